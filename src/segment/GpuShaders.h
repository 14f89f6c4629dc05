#pragma once

// The program texts of the segmentation network's GPU passes (segment/GpuNetwork.h).

namespace qelfx::segment {

extern const char kNetVS[];
extern const char kNetInputFS[];
extern const char kNetConvFS[];
extern const char kNetDepthwiseFS[];
extern const char kNetMeanFS[];
extern const char kNetResizeFS[];
extern const char kNetTransposeFS[];

}  // namespace qelfx::segment
