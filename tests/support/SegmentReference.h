#pragma once

// The person segmentation network run on the CPU in float32, one operator at a time, written
// from the operators' definitions: the reference the GPU passes are held to. Plain loops, no
// fusing or reordering, so that each operator can be read against its definition.

#include <vector>

#include "ffglhost/Image.h"
#include "segment/model/TfliteModel.h"

namespace qeltest {

// A float picture of h rows of w pixels of c channels, top row first, channels innermost (the
// network's NHWC layout with batch 1).
struct FloatMap {
  int h = 0, w = 0, c = 0;
  std::vector<float> v;

  FloatMap() = default;
  FloatMap(int rows, int columns, int channels)
      : h(rows), w(columns), c(channels), v(static_cast<size_t>(rows) * columns * channels, 0.0f) {}
  float& At(int y, int x, int ch) { return v[(static_cast<size_t>(y) * w + x) * c + ch]; }
  float At(int y, int x, int ch) const { return v[(static_cast<size_t>(y) * w + x) * c + ch]; }
};

// TF's SAME padding of one axis: the output has ceil(in / stride) samples; the padding it needs
// in all is split with the smaller half before the first sample and the extra one after the last.
struct SamePadding {
  int out, before, after;
};
SamePadding SamePad(int in, int kernel, int stride);

// Samples positions of `in` texels for `out` samples spread over the same extent, at texel
// centres: sample i reads position (i + 0.5) * in / out - 0.5, between texels `i0` and `i1` with
// weight `f` on `i1`, each index clamped to [0, in - 1] (GL's linear filter with clamp to edge;
// also the network's half-pixel bilinear resize).
struct LinearTap {
  int i0, i1;
  float f;
};
LinearTap LinearSample(int i, int out, int in);

// The operators, each on whole maps.
FloatMap Conv2D(const FloatMap& x, const qelfx::segment::Op& op);
FloatMap DepthwiseConv2D(const FloatMap& x, const qelfx::segment::Op& op);
FloatMap TransposeConvBias(const FloatMap& x, const qelfx::segment::Op& op);
FloatMap Relu(const FloatMap& x);
FloatMap HardSwish(const FloatMap& x);
FloatMap Logistic(const FloatMap& x);
FloatMap MeanOverPicture(const FloatMap& x);
// Elementwise; a 1 x 1 operand is broadcast over the other's height and width.
FloatMap Mul(const FloatMap& a, const FloatMap& b);
FloatMap Add(const FloatMap& a, const FloatMap& b);
FloatMap ResizeBilinear(const FloatMap& x, int outH, int outW);
// Zeros around height and width.
FloatMap Pad(const FloatMap& x, int top, int bottom, int left, int right);
FloatMap MaxPool2D(const FloatMap& x, const qelfx::segment::Op& op);
FloatMap ConcatenateChannels(const std::vector<const FloatMap*>& parts);
// Along the width: the n of a 3-D [1, n, c] tensor held as 1 x n x c.
FloatMap ConcatenateWidths(const std::vector<const FloatMap*>& parts);
FloatMap DepthToSpace(const FloatMap& x, int block);
// An operator's fused activation on its output (None returns it as it is).
FloatMap Activate(const FloatMap& x, qelfx::segment::FusedActivation activation);

// Runs the operators of any network whose inputs `t` holds, by tensor index (`t` has one entry
// per tensor); the outputs of the operators are written into it.
void RunOperators(const qelfx::segment::Network& net, std::vector<FloatMap>& t);
// Runs the network on a 144 x 256 x 3 input; every tensor the operators write, by tensor index
// (the input included), so that a test can look at any operator's output.
std::vector<FloatMap> RunSegmentNetwork(const qelfx::segment::Network& net, const FloatMap& input);
// The network's output, 144 x 256 x 1.
FloatMap SegmentMask(const qelfx::segment::Network& net, const FloatMap& input);

// The network's pre-processing: the whole frame (RGBA8, top row first; alpha ignored) stretched
// to w x h by bilinear sampling at texel centres (LinearSample on both axes, no averaging over a
// larger footprint when shrinking), RGB scaled to [0, 1].
FloatMap StretchToInput(const ffglhost::Image& frame, int w = qelfx::segment::kInputWidth,
                        int h = qelfx::segment::kInputHeight);
// The mask stretched back to the frame's size by the same rule.
FloatMap StretchMask(const FloatMap& mask, int w, int h);

// The selfie network compiled into the plugin, loaded once (a failure to load fails the test
// that asked).
const qelfx::segment::Network& EmbeddedSelfieNetwork();

}  // namespace qeltest
