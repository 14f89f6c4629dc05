#pragma once

// A region target of segment/person/PoseRegion.h read back.

#include "engine/gpu/RenderTarget.h"
#include "support/EngineHarness.h"

namespace qeltest {

// Texel 0 (centre, size in 0..1 of the frame), texel 1 (angle, valid, from landmarks, score).
struct Region {
  float cx, cy, w, h, angle, valid, fromLandmarks, score;
};

inline Region ReadRegion(const qelfx::RenderTarget& target) {
  const Texels t = TextureTexels(target.Texture(), 2, 1);
  return {t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]};
}

}  // namespace qeltest
