#pragma once

namespace qelfx::segment {

// The edge-aware upsampling of the network's mask (segment/person/GuidedUpsample.h): a guided filter
// whose guide is the frame's colour, worked out at a low resolution and applied at the frame's.
extern const char kGuideStatsFS[];
extern const char kGuideBoxFS[];
extern const char kGuideCoeffFS[];
extern const char kGuideKeyFS[];

}  // namespace qelfx::segment
