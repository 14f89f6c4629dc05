#pragma once

// The debris layer's simulation step on the CPU, written from its definition, for tests that
// read the GPU's step back.

#include <array>
#include <vector>

#include "debris/DebrisMaterials.h"

namespace qeltest {

// A small RGBA float picture, bottom row first, sampled like GL's linear filter (clamped).
struct FloatPicture {
  int w = 0, h = 0;
  std::vector<float> texels;
  std::array<float, 4> At(float u, float v) const;
};

// One piece's 16 values in the order of the four state textures.
using PieceState = std::array<float, 16>;

struct DebrisStepInputs {
  const FloatPicture* fx;
  const FloatPicture* mask;
  const FloatPicture* phys;
  const FloatPicture* motion;  // null: no motion passes
  float dt, amount, inertia, seed, aspect, collide, ground;
  const qelfx::DebrisMaterialRow* material;
};

float H21(float a, float b);
PieceState ReferenceDebrisStep(int i, const PieceState& in, const DebrisStepInputs& s);

}  // namespace qeltest
