#pragma once

// Body velocity and inertial spring, and the once-per-frame low-pass of the spring displacement.

namespace qelfx {

extern const char kPhysicsFS[];
extern const char kInertiaFS[];

}  // namespace qelfx
