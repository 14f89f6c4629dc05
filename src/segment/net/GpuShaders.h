#pragma once

// The program texts of the segmentation network's GPU passes (segment/net/GpuNetwork.h). Their
// vertex stage is the engine's pass vertex shader (kPassVS): each fragment finds its texel from
// gl_FragCoord, and its batch from the texel's row (batch b = row / the output's height h, in
// rows b * h .. b * h + h - 1): it reads only the rows of that batch of its inputs, whose bounds
// and padding are the batch's own. Each text below but the input's is that of a batch of one,
// where the batch is the constant 0; NetBatched gives the variant for batches of several.

#include <string>

namespace qelfx::segment {

// `text` (of one of the programs below) with NET_BATCHED defined after its version line.
std::string NetBatched(const std::string& text);
extern const char kNetInputFS[];
// The convolution's text after its version line; NetConvText gives a variant of it whole: a
// 1 x 1 kernel of stride 1 without padding, the input scaled, a tensor added to it.
extern const char kNetConvFS[];
std::string NetConvText(bool pointwise, bool scale, bool add);
// The same for the depthwise convolution: NetDepthwiseText(k) with the kernel's size k built in,
// or (0) read from its uniform.
extern const char kNetDepthwiseFS[];
std::string NetDepthwiseText(int kernel);
extern const char kNetMeanFS[];
extern const char kNetResizeFS[];
extern const char kNetTransposeFS[];
extern const char kNetMaxPoolFS[];
extern const char kNetDepthToSpaceFS[];
extern const char kNetGatherFS[];
extern const char kNetVectorConvsFS[];

}  // namespace qelfx::segment
