#pragma once

// The program texts of the segmentation network's GPU passes (segment/GpuNetwork.h). Their
// vertex stage is the engine's pass vertex shader (kPassVS): each fragment finds its texel from
// gl_FragCoord.

namespace qelfx::segment {

extern const char kNetInputFS[];
extern const char kNetConvFS[];
extern const char kNetDepthwiseFS[];
extern const char kNetMeanFS[];
extern const char kNetResizeFS[];
extern const char kNetTransposeFS[];
extern const char kNetMaxPoolFS[];
extern const char kNetDepthToSpaceFS[];
extern const char kNetGatherFS[];

}  // namespace qelfx::segment

namespace qelfx::segment {

// The edge-aware upsampling of the network's mask (segment/GuidedUpsample.h): a guided filter
// whose guide is the frame's colour, worked out at a low resolution and applied at the frame's.
extern const char kGuideStatsFS[];
extern const char kGuideBoxFS[];
extern const char kGuideCoeffFS[];
extern const char kGuideKeyFS[];

}  // namespace qelfx::segment
