#pragma once

// Motion field at analysis size, and the motion history at input size that drives motion reveal.

namespace qelfx {

extern const char kMotionFS[];
extern const char kMotionHistFS[];

}  // namespace qelfx
