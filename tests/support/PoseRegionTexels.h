#pragma once

// A region target of segment/person/PoseRegion.h read back.

#include "engine/gpu/RenderTarget.h"
#include "support/EngineHarness.h"

namespace qeltest {

// Texel 0 (centre, size in 0..1 of the frame), texel 1 (angle, valid, from landmarks, score).
struct Region {
  float cx, cy, w, h, angle, valid, fromLandmarks, score;
};

// The region in the first two texels of `row` (targets of several rows hold a region a row).
inline Region ReadRegion(const qelfx::RenderTarget& target, int row = 0) {
  const int width = static_cast<int>(target.Width());
  const Texels all = TextureTexels(target.Texture(), width, static_cast<int>(target.Height()));
  const float* t = &all[static_cast<size_t>(row) * width * 4];
  return {t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]};
}

}  // namespace qeltest
