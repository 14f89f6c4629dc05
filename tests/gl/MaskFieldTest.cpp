// The mask field read back from the GPU and compared with a CPU evaluation of its formula:
// four sub-samples of coverage and luma, then the two separable blurs, then the steadying.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/EngineHarness.h"
#include "support/ShaderMath.h"
#include "support/SharedGl.h"
#include "support/TestEffect.h"

namespace qelfx {
namespace {

using qeltest::EngineHarness;
using qeltest::SetParam;
using qeltest::Texels;
using qeltest::TestEffect;
using qeltest::Smoothstep;

// The picture: w x h visible texels (premultiplied RGBA, bottom row first) inside a texture
// of hw x hh, sampled with nearest filtering so the CPU can reproduce every tap exactly.
struct Picture {
  int w, h, hw, hh;
  Texels rgba;
  const float* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
};

// Deterministic content: a soft-edged blob of alpha touching the left border, colours whose
// luma crosses the key, and "additive" texels with colour but no alpha.
Picture MakePicture() {
  Picture p{97, 53, 128, 64, {}};
  p.rgba.resize(static_cast<size_t>(p.w) * p.h * 4);
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      const float dx = (x - 10.0f) / 30.0f, dy = (y - 26.0f) / 20.0f;
      float a = std::clamp(1.5f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
      if (next() < 0.1f) a = 0.0f;
      const float r = next(), g = next() * 0.3f, b = next() * 0.2f;
      float* t = &p.rgba[(static_cast<size_t>(y) * p.w + x) * 4];
      const bool additive = a == 0.0f && next() < 0.5f;
      // Quantised to 8 bits so the CPU sees what the texture holds.
      auto q = [](float v) { return std::round(v * 255.0f) / 255.0f; };
      t[3] = q(a);
      t[0] = additive ? q(r) : q(r * t[3]);
      t[1] = additive ? q(g) : q(g * t[3]);
      t[2] = additive ? q(b) : q(b * t[3]);
    }
  }
  return p;
}

// GL's nearest sample of the texture at uv (over the whole hardware texture).
const float* Nearest(const Picture& p, float u, float v, const float* transparent) {
  const int x = std::clamp(static_cast<int>(std::floor(u * p.hw)), 0, p.hw - 1);
  const int y = std::clamp(static_cast<int>(std::floor(v * p.hh)), 0, p.hh - 1);
  return x < p.w && y < p.h ? p.At(x, y) : transparent;
}

// The field of one frame before steadying, as (coverage, small blur, large blur, luma).
Texels ReferenceField(const Picture& p, int rows, int mode, float key) {
  const int w = 480;
  const float ex = 1.0f / w, ey = 1.0f / rows;
  const float maxU = static_cast<float>(p.w) / p.hw, maxV = static_cast<float>(p.h) / p.hh;
  const float zero[4] = {0, 0, 0, 0};
  Texels raw(static_cast<size_t>(w) * rows * 4, 0.0f);
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < w; ++i) {
      float m = 0, l = 0;
      for (const auto& [sx, sy] : {std::pair{-1, -1}, {1, -1}, {-1, 1}, {1, 1}}) {
        const float u = std::clamp((i + 0.5f) * ex + sx * ex * 0.25f, 0.0f, 1.0f) * maxU;
        const float v = std::clamp((j + 0.5f) * ey + sy * ey * 0.25f, 0.0f, 1.0f) * maxV;
        const float* c = Nearest(p, u, v, zero);
        float s[3] = {0, 0, 0};
        if (c[3] > 1e-4f) for (int k = 0; k < 3; ++k) s[k] = c[k] / c[3];
        const float y = 0.299f * s[0] + 0.587f * s[1] + 0.114f * s[2];
        const float coverage = mode == 0 ? c[3]
                               : mode == 1 ? Smoothstep(key - 0.04f, key + 0.04f, y) * (c[3] < 1e-4f ? 0.0f : 1.0f)
                                           : 1.0f;
        m += coverage;
        l += y * c[3];
      }
      float* t = &raw[(static_cast<size_t>(j) * w + i) * 4];
      t[0] = m * 0.25f;
      t[3] = l * 0.25f;
    }
  }
  // Separable blurs, taps on texel centres, clamped at the border.
  auto at = [&](const Texels& f, int i, int j, int ch) {
    return f[(static_cast<size_t>(std::clamp(j, 0, rows - 1)) * w + std::clamp(i, 0, w - 1)) * 4 + ch];
  };
  auto blur = [&](const Texels& src, bool horizontal) {
    Texels out = src;
    for (int j = 0; j < rows; ++j) {
      for (int i = 0; i < w; ++i) {
        float small = 0, smallW = 0, large = 0, largeW = 0;
        for (int k = -4; k <= 4; ++k) {
          const float wt = std::exp(-k * k / 8.0f);
          small += wt * (horizontal ? at(src, i + k, j, 0) : at(src, i, j + k, 1));
          smallW += wt;
        }
        for (int k = -7; k <= 7; ++k) {
          const float wt = std::exp(-k * k / 32.0f);
          large += wt * (horizontal ? at(src, i + 3 * k, j, 0) : at(src, i, j + 3 * k, 2));
          largeW += wt;
        }
        float* t = &out[(static_cast<size_t>(j) * w + i) * 4];
        t[1] = small / smallW;
        t[2] = large / largeW;
      }
    }
    return out;
  };
  return blur(blur(raw, true), false);
}

float MaxDifference(const Texels& a, const Texels& b) {
  float worst = 0;
  for (size_t k = 0; k < a.size(); ++k) worst = std::max(worst, std::abs(a[k] - b[k]));
  return worst;
}

class MaskField : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(qeltest::SharedGl().MakeCurrent()); }

  static Texels ReadMaskField(TestEffect& effect) {
    return qeltest::ReadTexture(effect.Mask().Field().Current().Texture(), 480, static_cast<int>(effect.Mask().Field().Current().Height()));
  }
};

TEST_F(MaskField, FirstFrameMatchesTheFormulaInEveryMode) {
  const Picture picture = MakePicture();
  struct Case {
    const char* what;
    float scope, source, key;
    int mode;
  };
  const Case cases[] = {
      {"alpha", 1, 0, 0.12f, 0},
      {"luma key", 1, 1, 0.12f, 1},
      {"low luma key: transparent texels never count, whatever their colour", 1, 1, 0.02f, 1},
      {"full frame, whatever the source says", 0, 1, 0.12f, 2},
  };
  // The engine draws the field pass together with its motion field; an effect with motion
  // parameters of its own draws it alone.
  for (const bool ownMotion : {false, true}) {
    for (const Case& c : cases) {
      TestEffect::Options o;
      o.ownMotionSens = ownMotion;
      TestEffect effect(o);
      EngineHarness host(effect, 480, 270);  // 16:9, 270 field rows
      ASSERT_TRUE(host.Initialised());
      SetParam(effect, "Scope", c.scope);
      SetParam(effect, "Mask_Source", c.source);
      SetParam(effect, "Luma_Key", c.key);
      SetParam(effect, "Edge_Smooth", 0.0f);  // no input stabiliser: the field reads the host's texture
      host.MakeInput(picture.w, picture.h, picture.rgba, picture.hw, picture.hh, GL_RGBA8, GL_NEAREST);
      ASSERT_TRUE(host.FrameWithLastInput(0.0));
      ASSERT_EQ(effect.Mask().Field().Current().Height(), 270u);
      const Texels expected = ReferenceField(picture, 270, c.mode, c.key);
      // Half floats hold about three decimal digits.
      EXPECT_LT(MaxDifference(ReadMaskField(effect), expected), 2e-3f) << c.what << (ownMotion ? ", alone" : "");
      if (c.mode == 2) {
        EXPECT_FLOAT_EQ(ReadMaskField(effect)[2], 1.0f) << "full frame stays 1 up to the border";
      }
    }
  }
}

TEST_F(MaskField, SteadyingTakesSmallChangesSlowlyAndLargeOnesAtOnce) {
  TestEffect effect(TestEffect::Options{});
  EngineHarness host(effect, 64, 36);
  ASSERT_TRUE(host.Initialised());
  // Full frame keeps the input stabiliser out of the way; the steadying shows on the luma.
  SetParam(effect, "Scope", 0.0f);
  auto grey = [&](float level) {
    Texels t(64, 1.0f);
    for (int k = 0; k < 16; ++k) t[k * 4] = t[k * 4 + 1] = t[k * 4 + 2] = level;
    return host.MakeInput(4, 4, t);
  };
  const float a = 128.0f / 255.0f, b = 141.0f / 255.0f;  // 0.051 apart: below where speed-up starts
  const GLuint half = grey(a), bit = grey(b), white = grey(1.0f);
  auto luma = [&] { return ReadMaskField(effect)[(10 * 480 + 240) * 4 + 3]; };

  // Two warm-up frames pass the field through unchanged, whatever it was before.
  ASSERT_TRUE(host.Frame(white, 0.0));
  ASSERT_TRUE(host.Frame(half, 1.0 / 60));
  EXPECT_NEAR(luma(), a, 1e-3f);
  // Then a small change moves amin = 0.28 of the way per frame ...
  ASSERT_TRUE(host.Frame(bit, 2.0 / 60));
  EXPECT_NEAR(effect.LastFrame().amin, 0.28f, 1e-6f);
  EXPECT_NEAR(luma(), a + 0.28f * (b - a), 1.5e-3f);
  // ... and a change of 0.35 or more is taken at once.
  ASSERT_TRUE(host.Frame(white, 3.0 / 60));
  EXPECT_NEAR(luma(), 1.0f, 1e-3f);
}

TEST_F(MaskField, WithoutEdgeSmoothingTheFieldFollowsTheInput) {
  TestEffect effect(TestEffect::Options{});
  EngineHarness host(effect, 64, 36);
  ASSERT_TRUE(host.Initialised());
  SetParam(effect, "Edge_Smooth", 0.0f);
  const float lowAlpha = 51.0f / 255.0f, highAlpha = 77.0f / 255.0f;
  Texels low(64, 0.0f), high(64, 0.0f);
  for (int k = 0; k < 16; ++k) {
    low[k * 4 + 3] = lowAlpha;
    high[k * 4 + 3] = highAlpha;
  }
  const GLuint lowInput = host.MakeInput(4, 4, low);
  const GLuint highInput = host.MakeInput(4, 4, high);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(host.Frame(i % 2 ? highInput : lowInput, i / 60.0));
  EXPECT_EQ(effect.LastFrame().amin, 1.0f);
  EXPECT_NEAR(ReadMaskField(effect)[(10 * 480 + 240) * 4], highAlpha, 1e-3f);
}

TEST_F(MaskField, ChangingTheViewportAspectReallocatesTheGroup) {
  TestEffect effect(TestEffect::Options{});
  EngineHarness host(effect, 64, 36);
  ASSERT_TRUE(host.Initialised());
  host.MakeInput(4, 4, Texels(64, 1.0f));
  ASSERT_TRUE(host.FrameWithLastInput(0.0));
  EXPECT_EQ(effect.Mask().Field().Current().Height(), 270u);
  host.Resize(64, 48);  // 16:9 to 4:3
  ASSERT_TRUE(host.FrameWithLastInput(1.0 / 60));
  EXPECT_EQ(effect.Mask().Field().Current().Height(), 360u);
  // The new field is drawn into the new targets (the motion field's joint draw too): the opaque
  // picture covers it.
  EXPECT_NEAR(ReadMaskField(effect)[(180 * 480 + 240) * 4], 1.0f, 1e-3f);
}

}  // namespace
}  // namespace qelfx
