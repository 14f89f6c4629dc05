#pragma once

// Body velocity and inertial spring, and the inertial shift made from the spring displacement.

namespace qelfx {

extern const char kFlowGradientFS[];
extern const char kPhysicsFS[];
extern const char kInertiaFS[];

}  // namespace qelfx
