#pragma once

// Shared by the sticker tests: an IMAG_Florrin whose engine state can be read, parameters set
// by name, simple input pictures, and CPU versions of the few shader formulas the tests check
// the GPU against (written from the formulas, not from the shader text).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <utility>
#include <string>

#include "effects/IMAG_Florrin.h"
#include "support/EngineHarness.h"
#include "support/SharedGl.h"
#include "support/ShaderMath.h"

namespace qeltest {


// Backdrop and tint option indices.
enum Backdrop { kChecker = 0, kHearts, kFairyLights, kQuilt, kSwirl, kStars, kGarden, kTransparent };
enum Tint { kNone = 0, kPink, kSepia, kMono, kPurple, kWarm, kSilhouette };


// What most sticker tests start from: no cycling, and no edge smoothing, so that no stabiliser
// stands in for the input and every pass samples the input texture exactly as it was made.
inline void Steady(qelfx::FXBase& effect) {
  SetParam(effect, "Cycle", 0.0f);
  SetParam(effect, "Edge_Smooth", 0.0f);
}

// A w x h picture (premultiplied, bottom row first) from straight colour and alpha per texel
// centre, in texel coordinates.
using TexelFunction = std::function<std::array<float, 4>(float x, float y)>;
inline Texels MakeTexels(int w, int h, const TexelFunction& f) {
  Texels t(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::array<float, 4> c = f(x + 0.5f, y + 0.5f);
      float* p = &t[(static_cast<size_t>(y) * w + x) * 4];
      for (int k = 0; k < 3; ++k) p[k] = c[k] * c[3];
      p[3] = c[3];
    }
  }
  return t;
}

// An opaque disc of colour `rgb` with a one-texel anti-aliased edge, on transparency.
inline Texels Disc(int w, int h, float cx, float cy, float radius, std::array<float, 3> rgb = {0.2f, 0.5f, 0.8f}) {
  return MakeTexels(w, h, [=](float x, float y) {
    const float a = std::clamp(radius + 0.5f - std::hypot(x - cx, y - cy), 0.0f, 1.0f);
    return std::array<float, 4>{rgb[0], rgb[1], rgb[2], a};
  });
}

// ---- CPU versions of shader formulas ----

inline float Fract(float x) { return x - std::floor(x); }
inline float Luma(const std::array<float, 3>& c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

inline float Hash11(float p) {
  p = Fract(p * 0.1031f);
  p = p * (p + 33.33f);
  p = p * (p + p);
  return Fract(p);
}

// Hue h (0..1, wrapped), saturation sat, full value: the six-sector hue wheel.
inline std::array<float, 3> HueRgb(float h, float sat) {
  h = Fract(h);
  std::array<float, 3> c{};
  const float offsets[3] = {0.0f, 2.0f / 3.0f, 1.0f / 3.0f};
  for (int k = 0; k < 3; ++k) {
    const float p = std::fabs(Fract(h + offsets[k]) * 6.0f - 3.0f);
    c[k] = 1.0f + (std::clamp(p - 1.0f, 0.0f, 1.0f) - 1.0f) * sat;
  }
  return c;
}

// The person's colour c under tint t (straight colour, not yet clamped).
inline std::array<float, 3> TintIt(const std::array<float, 3>& c, int t, float hue) {
  const float L = Luma(c);
  auto mix = [L](std::array<float, 3> a, std::array<float, 3> b) {
    return std::array<float, 3>{a[0] + (b[0] - a[0]) * L, a[1] + (b[1] - a[1]) * L, a[2] + (b[2] - a[2]) * L};
  };
  switch (t) {
    case kPink: return mix({0.55f, 0.2f, 0.4f}, {1.0f, 0.85f, 0.92f});
    case kSepia: return mix({0.25f, 0.15f, 0.08f}, {0.95f, 0.85f, 0.65f});
    case kMono: {
      const float m = Smoothstep(0.05f, 0.95f, L);
      return {m, m, m};
    }
    case kPurple: return mix({0.18f, 0.1f, 0.35f}, {0.85f, 0.75f, 1.0f});
    case kWarm: return {c[0] * 1.1f, c[1] * 0.95f, c[2] * 0.75f};
    case kSilhouette: {
      std::array<float, 3> s = HueRgb(0.08f + hue, 0.55f);
      for (float& v : s) v *= 0.55f;
      return s;
    }
    default: return c;
  }
}

// The cycling rule: backdrop and tint for a bar clock, a chosen backdrop and Cycle > 0.
struct CycleChoice {
  int backdrop, tint;
};
inline CycleChoice Cycled(float beatClock, float cycle, int backdrop) {
  const float bar = std::floor(beatClock * (0.5f + cycle * 1.5f));
  CycleChoice c{backdrop, 0};
  if (backdrop != kTransparent) c.backdrop = static_cast<int>(std::fmod(bar + backdrop, 7.0f));
  c.tint = static_cast<int>(std::fmod(std::floor(Hash11(bar * 1.3f) * 7.0f), 7.0f));
  if (Hash11(bar * 2.1f) < 0.4f) c.tint = kNone;
  return c;
}

// An instance and its host, steady, for tests that render several frames.
struct StickerRig {
  qelfx::IMAG_Florrin effect;
  EngineHarness host;
  StickerRig(int width, int height) : host(effect, width, height) {
    EXPECT_TRUE(host.Initialised());
    Steady(effect);
  }
  // Sets the parameters, processes a frame of the last input at `time` and reads it back.
  Texels Frame(double time, std::initializer_list<std::pair<const char*, float>> params = {}) {
    for (const auto& [name, value] : params) SetParam(effect, name, value);
    EXPECT_TRUE(host.FrameWithLastInput(time));
    return host.ReadOutput();
  }
  // The same, then again at `time` while the main program the parameters ask for is still being
  // built in the background (the look they turn on is left out until then).
  Texels FrameWithLook(double time, std::initializer_list<std::pair<const char*, float>> params) {
    Texels out = Frame(time, params);
    for (int k = 0; k < 16 && effect.LastFrame().mainStandsIn; ++k) out = Frame(time);
    EXPECT_FALSE(effect.LastFrame().mainStandsIn);
    return out;
  }
};

class StickerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SharedGl().MakeCurrent()); }
};

}  // namespace qeltest
