#pragma once

// The motion history at input size that drives motion reveal (the motion field at analysis size is
// made with the mask field: FieldShaders.h).

namespace qelfx {

extern const char kMotionHistFS[];

}  // namespace qelfx
