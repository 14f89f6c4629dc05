// The CPU reference of the segmentation network: its building blocks against values worked out
// by hand from their definitions, and the whole network against the masks the model's own
// runtime made of the same pictures (tests/data/segment/README.md).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "ffglhost/Image.h"
#include "segment/model/EmbeddedModel.h"
#include "support/SegmentReference.h"

namespace qeltest {
namespace {

using qelfx::segment::Network;
using qelfx::segment::Op;
using qelfx::segment::OpKind;

std::string DataPath(const std::string& name) {
  // This file is tests/unit/SegmentReferenceTest.cpp; the data lives in tests/data/segment/.
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "segment" / name).string();
}

TEST(SegmentReference, SamePaddingPutsTheExtraRowAfter) {
  struct Case {
    int in, kernel, stride;
    SamePadding want;
  };
  const Case cases[] = {
      {144, 3, 2, {72, 0, 1}}, {256, 3, 2, {128, 0, 1}},  // the first convolution
      {18, 5, 2, {9, 1, 2}},   {32, 5, 2, {16, 1, 2}},    // the 5 x 5 stride 2 depthwise one
      {9, 5, 1, {9, 2, 2}},    {72, 3, 1, {72, 1, 1}},     // stride 1 keeps the size
      {7, 3, 2, {4, 1, 1}},    {5, 1, 1, {5, 0, 0}},
  };
  for (const Case& c : cases) {
    const SamePadding p = SamePad(c.in, c.kernel, c.stride);
    EXPECT_EQ(p.out, c.want.out) << c.in << " " << c.kernel << " " << c.stride;
    EXPECT_EQ(p.before, c.want.before) << c.in << " " << c.kernel << " " << c.stride;
    EXPECT_EQ(p.after, c.want.after) << c.in << " " << c.kernel << " " << c.stride;
  }
}

// Sample i of `out` reads position (i + 0.5) * in / out - 0.5, clamped to the edge texels.
TEST(SegmentReference, LinearSamplesSitAtTexelCentresAndClampAtTheEdges) {
  struct Case {
    int i, out, in;
    int i0, i1;
    float f;
  };
  const Case cases[] = {
      {0, 18, 9, 0, 0, 0.75f},     // -0.25: the first texel only
      {1, 18, 9, 0, 1, 0.25f},     // 0.25
      {2, 18, 9, 0, 1, 0.75f},     // 0.75
      {3, 18, 9, 1, 2, 0.25f},     // 1.25
      {17, 18, 9, 8, 8, 0.25f},    // 8.25: the last texel only
      {0, 256, 400, 0, 1, 0.28125f},   // 0.5 * 400 / 256 - 0.5
      {255, 256, 400, 398, 399, 0.71875f},  // 255.5 * 1.5625 - 0.5 = 398.71875
      {0, 144, 144, 0, 1, 0.0f},   // the same size: each texel itself
      {143, 144, 144, 143, 143, 0.0f},
  };
  for (const Case& c : cases) {
    const LinearTap t = LinearSample(c.i, c.out, c.in);
    EXPECT_EQ(t.i0, c.i0) << c.i << " of " << c.out << " from " << c.in;
    EXPECT_EQ(t.i1, c.i1) << c.i << " of " << c.out << " from " << c.in;
    EXPECT_FLOAT_EQ(t.f, c.f) << c.i << " of " << c.out << " from " << c.in;
  }
}

TEST(SegmentReference, ActivationsFollowTheirFormulas) {
  FloatMap x(1, 5, 1);
  x.v = {-4.0f, -1.5f, 0.0f, 1.0f, 4.0f};
  const FloatMap hs = HardSwish(x);
  const float hardSwish[] = {0.0f, -0.375f, 0.0f, 4.0f / 6.0f, 4.0f};  // x * relu6(x + 3) / 6
  const FloatMap relu = Relu(x);
  const FloatMap sig = Logistic(x);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(hs.v[i], hardSwish[i]) << x.v[i];
    EXPECT_FLOAT_EQ(relu.v[i], std::max(x.v[i], 0.0f)) << x.v[i];
    EXPECT_NEAR(sig.v[i], 1.0 / (1.0 + std::exp(-static_cast<double>(x.v[i]))), 1e-7) << x.v[i];
  }
}

// The transposed convolution of stride 2 with a 2 x 2 kernel: each output pixel sees exactly
// one input pixel, weighted by the kernel tap of its place in the 2 x 2 block.
TEST(SegmentReference, TransposedConvolutionSpreadsEachPixelOverItsBlock) {
  Op op;
  op.kind = OpKind::TransposeConvBias;
  op.weightShape = {1, 2, 2, 2};
  op.kernelH = op.kernelW = 2;
  op.strideH = op.strideW = 2;
  op.weights = {1, 10, 2, 20, 3, 30, 4, 40};  // [0][ky][kx][channel]
  op.bias = {0.5f};
  FloatMap x(2, 2, 2);
  x.v = {1, 0, 0, 1, 2, 0, 1, 1};  // (0,0) = (1,0), (0,1) = (0,1), (1,0) = (2,0), (1,1) = (1,1)
  const FloatMap y = TransposeConvBias(x, op);
  ASSERT_EQ(y.h, 4);
  ASSERT_EQ(y.w, 4);
  const float want[4][4] = {
      {1.5f, 2.5f, 10.5f, 20.5f},
      {3.5f, 4.5f, 30.5f, 40.5f},
      {2.5f, 4.5f, 11.5f, 22.5f},
      {6.5f, 8.5f, 33.5f, 44.5f},
  };
  for (int yy = 0; yy < 4; ++yy) {
    for (int xx = 0; xx < 4; ++xx) EXPECT_FLOAT_EQ(y.At(yy, xx, 0), want[yy][xx]) << yy << "," << xx;
  }
}

// The whole-body networks' pooling, padding and concatenation, worked out by hand on a 3 x 4 map
// whose value at (y, x) is 10 y + x: a 2 x 2 window of stride 2 takes its bottom-right value.
TEST(SegmentReference, PoolingPaddingAndConcatenationFollowTheirDefinitions) {
  FloatMap x(3, 4, 1);
  for (int y = 0; y < 3; ++y)
    for (int xx = 0; xx < 4; ++xx) x.At(y, xx, 0) = static_cast<float>(10 * y + xx);
  Op pool;
  pool.kind = OpKind::MaxPool2D;
  pool.kernelH = pool.kernelW = 2;
  pool.strideH = pool.strideW = 2;
  struct Case {
    qelfx::segment::Padding padding;
    int h, w;
    std::vector<float> want;
  };
  // SAME pads the last row after the map: its window holds row 2 alone, not a zero.
  const Case cases[] = {{qelfx::segment::Padding::Valid, 1, 2, {11, 13}},
                        {qelfx::segment::Padding::Same, 2, 2, {11, 13, 21, 23}}};
  for (const Case& c : cases) {
    pool.padding = c.padding;
    const FloatMap y = MaxPool2D(x, pool);
    ASSERT_EQ(y.h, c.h);
    ASSERT_EQ(y.w, c.w);
    EXPECT_EQ(y.v, c.want);
  }
  FloatMap negative = x;
  for (float& v : negative.v) v = -1.0f - v;
  pool.padding = qelfx::segment::Padding::Same;
  EXPECT_EQ(MaxPool2D(negative, pool).v, (std::vector<float>{-1, -3, -21, -23})) << "padding is never the largest";

  const FloatMap padded = Pad(x, 1, 0, 0, 2);
  ASSERT_EQ(padded.h, 4);
  ASSERT_EQ(padded.w, 6);
  EXPECT_EQ(padded.At(0, 0, 0), 0.0f);
  EXPECT_EQ(padded.At(1, 0, 0), 0.0f);
  EXPECT_EQ(padded.At(3, 3, 0), 23.0f);
  EXPECT_EQ(padded.At(3, 4, 0), 0.0f);

  FloatMap two(3, 4, 2);
  for (size_t i = 0; i < two.v.size(); ++i) two.v[i] = 100.0f + static_cast<float>(i);
  const FloatMap joined = ConcatenateChannels({&x, &two});
  ASSERT_EQ(joined.c, 3);
  EXPECT_EQ(joined.At(2, 1, 0), 21.0f);
  EXPECT_EQ(joined.At(2, 1, 1), two.At(2, 1, 0));
  EXPECT_EQ(joined.At(2, 1, 2), two.At(2, 1, 1));
}

// The detector's rearrangements and the fused activations, by hand: DEPTH_TO_SPACE of a 1 x 2 map
// of 8 channels (value 10 x + ch) with block 2 gives a 2 x 4 map of 2 channels, the block's row
// and column choosing the channel pair; two [1, n, c] tensors joined along n; RELU6 clamps to
// 0..6 and RELU only below.
TEST(SegmentReference, DepthToSpaceJoinsAndFusedActivationsFollowTheirDefinitions) {
  FloatMap x(1, 2, 8);
  for (int xx = 0; xx < 2; ++xx)
    for (int ch = 0; ch < 8; ++ch) x.At(0, xx, ch) = static_cast<float>(10 * xx + ch);
  const FloatMap d = DepthToSpace(x, 2);
  ASSERT_EQ(d.h, 2);
  ASSERT_EQ(d.w, 4);
  ASSERT_EQ(d.c, 2);
  // Row by row, channel pairs: (0, 1) (2, 3) (10, 11) (12, 13), then (4, 5) (6, 7) (14, 15) (16, 17).
  EXPECT_EQ(d.v, (std::vector<float>{0, 1, 2, 3, 10, 11, 12, 13, 4, 5, 6, 7, 14, 15, 16, 17}));

  FloatMap a(1, 2, 3), b(1, 1, 3);
  for (size_t i = 0; i < a.v.size(); ++i) a.v[i] = static_cast<float>(i);
  for (size_t i = 0; i < b.v.size(); ++i) b.v[i] = 100.0f + static_cast<float>(i);
  const FloatMap joined = ConcatenateWidths({&a, &b});
  ASSERT_EQ(joined.w, 3);
  ASSERT_EQ(joined.c, 3);
  EXPECT_EQ(joined.v, (std::vector<float>{0, 1, 2, 3, 4, 5, 100, 101, 102}));

  FloatMap v(1, 1, 5);
  v.v = {-2.0f, 0.0f, 3.5f, 6.0f, 9.0f};
  using qelfx::segment::FusedActivation;
  EXPECT_EQ(Activate(v, FusedActivation::None).v, v.v);
  EXPECT_EQ(Activate(v, FusedActivation::Relu).v, (std::vector<float>{0, 0, 3.5f, 6, 9}));
  EXPECT_EQ(Activate(v, FusedActivation::Relu6).v, (std::vector<float>{0, 0, 3.5f, 6, 6}));
}

// A 3 x 3 stride 2 convolution on a 3 x 4 map. SAME: 2 x 2 samples; the rows need 2 of padding
// (one before, one after), the columns 1 (after the last).
TEST(SegmentReference, StridedConvolutionPadsTheExtraAfterTheLastSample) {
  Op op;
  op.kind = OpKind::Conv2D;
  op.weightShape = {1, 3, 3, 1};
  op.kernelH = op.kernelW = 3;
  op.strideH = op.strideW = 2;
  op.padding = qelfx::segment::Padding::Same;
  op.weights = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  op.bias = {0.0f};
  FloatMap x(3, 4, 1);
  for (int i = 0; i < 12; ++i) x.v[i] = static_cast<float>(1 << i);  // every sum tells its pixels
  const FloatMap y = Conv2D(x, op);
  ASSERT_EQ(y.h, 2);
  ASSERT_EQ(y.w, 2);
  auto sum = [&](int y0, int y1, int x0, int x1) {
    float s = 0;
    for (int yy = y0; yy <= y1; ++yy) {
      for (int xx = x0; xx <= x1; ++xx) s += x.At(yy, xx, 0);
    }
    return s;
  };
  EXPECT_FLOAT_EQ(y.At(0, 0, 0), sum(0, 1, 0, 2));  // rows -1..1, columns 0..2
  EXPECT_FLOAT_EQ(y.At(0, 1, 0), sum(0, 1, 2, 3));  // columns 2..4
  EXPECT_FLOAT_EQ(y.At(1, 0, 0), sum(1, 2, 0, 2));  // rows 1..3
  EXPECT_FLOAT_EQ(y.At(1, 1, 0), sum(1, 2, 2, 3));
}

// How close a network output is to a mask of the model's runtime, both as 8-bit levels. The
// runtime's mask is quantised to 1/255: the output is quantised the same way before the person
// (at least half) is compared.
struct MaskAgreement {
  double meanDifference = 0;  // of the probabilities, 0..1
  double maxDifference = 0;
  double iou = 0;  // of the person at 0.5
};

MaskAgreement Compare(const FloatMap& ours, const ffglhost::Image& runtime) {
  MaskAgreement a;
  double sum = 0;
  long both = 0, either = 0;
  for (int y = 0; y < ours.h; ++y) {
    for (int x = 0; x < ours.w; ++x) {
      const double p = ours.At(y, x, 0);
      const int level = runtime.Pixel(x, y)[0];
      const double d = std::fabs(p - level / 255.0);
      sum += d;
      a.maxDifference = std::max(a.maxDifference, d);
      const bool mine = std::lround(p * 255.0) >= 128;
      const bool theirs = level >= 128;
      both += mine && theirs;
      either += mine || theirs;
    }
  }
  a.meanDifference = sum / (static_cast<double>(ours.h) * ours.w);
  a.iou = either > 0 ? static_cast<double>(both) / either : 1.0;
  return a;
}

TEST(SegmentReference, MatchesTheModelsOwnRuntimeOnPictures) {
  const char* pictures[] = {"astronaut", "camera", "cap12_f0050", "cap12_f0950", "cap12_f1125"};
  const Network& net = EmbeddedSelfieNetwork();
  ASSERT_EQ(net.ops.size(), 136u);
  std::printf("%-12s %10s %10s %8s %10s\n", "picture", "mean diff", "max diff", "IoU", "forward");
  for (const char* name : pictures) {
    SCOPED_TRACE(name);
    ffglhost::Image picture, mask;
    std::string error;
    ASSERT_TRUE(ffglhost::LoadPng(DataPath(std::string(name) + "_256x144.png"), &picture, &error)) << error;
    ASSERT_TRUE(ffglhost::LoadPng(DataPath(std::string(name) + "_256x144.mask.png"), &mask, &error)) << error;
    ASSERT_EQ(picture.width, 256);
    ASSERT_EQ(picture.height, 144);
    ASSERT_EQ(mask.width, 256);
    ASSERT_EQ(mask.height, 144);

    // At the network's own size the pre-processing takes each texel as it is.
    const FloatMap input = StretchToInput(picture);
    for (int y = 0; y < 144; y += 13) {
      for (int x = 0; x < 256; x += 7) {
        for (int ch = 0; ch < 3; ++ch) ASSERT_FLOAT_EQ(input.At(y, x, ch), picture.Pixel(x, y)[ch] / 255.0f);
      }
    }
    const auto start = std::chrono::steady_clock::now();
    const FloatMap out = SegmentMask(net, input);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(out.h, 144);
    ASSERT_EQ(out.w, 256);
    ASSERT_EQ(out.c, 1);

    const MaskAgreement a = Compare(out, mask);
    std::printf("%-12s %10.5f %10.5f %8.5f %8.1f ms\n", name, a.meanDifference, a.maxDifference, a.iou, ms);
    EXPECT_LE(a.meanDifference, 0.01);
    EXPECT_GE(a.iou, 0.98);
    EXPECT_LE(a.maxDifference, 2.0 / 255.0);  // the runtime's rounding to 8 bits, and a little
  }
}

// A frame at its own size (400 x 300) stretched to the network's, and the mask stretched back,
// against the runtime's mask of the whole frame.
TEST(SegmentReference, MatchesTheModelsOwnRuntimeOnAWholeFrame) {
  ffglhost::Image frame, mask;
  std::string error;
  ASSERT_TRUE(ffglhost::LoadPng(DataPath("cap12_f0950_400x300.png"), &frame, &error)) << error;
  ASSERT_TRUE(ffglhost::LoadPng(DataPath("cap12_f0950_400x300.mask.png"), &mask, &error)) << error;
  ASSERT_EQ(mask.width, frame.width);
  ASSERT_EQ(mask.height, frame.height);
  const FloatMap small = SegmentMask(EmbeddedSelfieNetwork(), StretchToInput(frame));
  const FloatMap full = StretchMask(small, frame.width, frame.height);
  ASSERT_EQ(full.w, frame.width);
  ASSERT_EQ(full.h, frame.height);
  const MaskAgreement a = Compare(full, mask);
  std::printf("%dx%d frame: mean diff %.5f, max diff %.5f, IoU %.5f\n", frame.width, frame.height, a.meanDifference,
              a.maxDifference, a.iou);
  EXPECT_LE(a.meanDifference, 0.01);
  EXPECT_GE(a.iou, 0.98);
  EXPECT_LE(a.maxDifference, 2.0 / 255.0);
}

}  // namespace
}  // namespace qeltest
