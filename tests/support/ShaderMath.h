#pragma once

// CPU versions of GLSL built-ins that test oracles share, written from their definitions.

#include <algorithm>
#include <cmath>

namespace qeltest {

// smoothstep, with equal edges taken as a hard step at the edge (as the effect library does).
inline float Smoothstep(float a, float b, float x) {
  const float d = b - a;
  const float t = std::fabs(d) < 1e-20f ? (x < a ? 0.0f : 1.0f) : std::clamp((x - a) / d, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

}  // namespace qeltest
