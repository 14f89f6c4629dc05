// The main program's wrapper around an effect, read back from the float host framebuffer: the
// motion reveal (the effect only where the picture moves) and the inertial shift of the effect.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "samples/Clip.h"
#include "support/EngineHarness.h"
#include "support/Golden.h"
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
using qeltest::Uniform;

class Wrapper : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(qeltest::SharedGl().MakeCurrent()); }
};

TEST_F(Wrapper, MotionRevealShowsTheEffectWhereThePictureMoves) {
  // The effect is a flat blue; the input a grey picture with a bright square that moves two
  // pixels per frame. Input, output and reveal field are all 120 x 24, so every output pixel
  // reads one texel of each (and the analysis field stays a small 480 x 96).
  struct Case {
    const char* what;
    float motionMode, motion;
  };
  const Case cases[] = {{"full strength", 1, 1.0f}, {"half strength", 1, 0.5f}, {"reveal off", 0, 1.0f}};
  const int w = 120, h = 24;
  const float effectColour[4] = {0.1f, 0.2f, 0.9f, 1.0f};
  for (const Case& c : cases) {
    TestEffect::Options o;
    o.code = "void main() { fragColor = vec4( 0.1, 0.2, 0.9, 1.0 ); }\n";
    TestEffect effect(o);
    EngineHarness host(effect, w, h);
    ASSERT_TRUE(host.Initialised());
    SetParam(effect, "Motion_Mode", c.motionMode);
    SetParam(effect, "Motion", c.motion);
    SetParam(effect, "Inertia", 0);
    const GLuint input = host.MakeInput(w, h, Uniform(w, h, 0.3f));
    for (int frame = 0; frame < 6; ++frame) {
      Texels picture = Uniform(w, h, 0.3f);
      for (int y = 7; y < 17; ++y) {
        for (int x = 40 + 2 * frame; x < 50 + 2 * frame; ++x) {
          for (int ch = 0; ch < 3; ++ch) picture[(y * w + x) * 4 + ch] = 0.9f;
        }
      }
      qeltest::WriteTexture(input, w, h, picture);
      ASSERT_TRUE(host.Frame(input, frame / 60.0));
    }
    const Texels out = host.ReadOutput();
    const Texels source = qeltest::ReadTexture(effect.Stabiliser().Inputs().Current().Texture(), w, h);
    if (c.motionMode < 0.5f) {
      float worst = 0;
      for (size_t k = 0; k < out.size(); ++k) worst = std::max(worst, std::abs(out[k] - effectColour[k % 4]));
      EXPECT_LT(worst, 1e-6f) << c.what << ": the effect everywhere";
      continue;
    }
    const Texels reveal = qeltest::ReadTexture(effect.History().Field().Current().Texture(), w, h);
    float worst = 0;
    int moving = 0, still = 0;
    for (size_t p = 0; p < out.size() / 4; ++p) {
      const float mv = Smoothstep(0.02f, 0.5f, reveal[p * 4]);
      const float amount = 1.0f + (mv - 1.0f) * c.motion;
      for (int ch = 0; ch < 4; ++ch) {
        const float want = source[p * 4 + ch] + (effectColour[ch] - source[p * 4 + ch]) * amount;
        worst = std::max(worst, std::abs(out[p * 4 + ch] - want));
      }
      moving += mv == 1.0f ? 1 : 0;
      still += reveal[p * 4] == 0.0f ? 1 : 0;
    }
    EXPECT_LT(worst, 1e-5f) << c.what;
    ASSERT_GT(moving, 20) << c.what;
    ASSERT_GT(still, 200) << c.what;
    // Worked values: a still corner shows the input at full strength, an even mix at half.
    const float corner = out[0], grey = source[0];
    EXPECT_NEAR(grey, 0.3f, 0.5f / 255);
    EXPECT_NEAR(corner, c.motion == 1.0f ? grey : 0.5f * (grey + effectColour[0]), 1e-6f) << c.what;
  }
}

TEST_F(Wrapper, TheInertialShiftIsCappedAndSmallOnesAreIgnored) {
  // The effect draws its own sampling position, so the output tells by how much it was shifted.
  // A uniform displacement is seeded into the physics field; the frame's spring step eases it
  // a little, and the wrapper shifts by what that step left: nothing below 0.0015 uv, a soft
  // start up to 0.005 uv, at most 0.02 uv, times Inertia.
  struct Case {
    const char* what;
    float dx, dy, inertia;
    float worked;  // the shift's length, where the rule gives it without the spring's easing
  };
  const Case cases[] = {
      {"below the threshold", 0.001f, 0, 1, 0},
      {"inside the soft start", 0.003f, 0, 1, -1},
      {"in full", 0.01f, 0, 1, -1},
      {"capped", 0.05f, 0, 1, 0.02f},
      {"capped along its direction", 0.03f, -0.04f, 1, 0.02f},
      {"capped before inertia 2 doubles it", 0.05f, 0, 2, 0.04f},
      {"inertia 0: no shift", 0.05f, 0, 0, 0},
  };
  const int w = 120, h = 4;  // a field of 480 x 16
  for (const Case& c : cases) {
    TestEffect effect(qeltest::DrawsItsPosition());
    EngineHarness host(effect, w, h);
    ASSERT_TRUE(host.Initialised());
    SetParam(effect, "Scope", 0);
    SetParam(effect, "Inertia", c.inertia);
    host.MakeInput(4, 4, Uniform(4, 4, 0.5f));
    ASSERT_TRUE(host.FrameWithLastInput(0.0));
    ASSERT_TRUE(host.FrameWithLastInput(1 / 60.0));
    qeltest::FillTarget(effect.Physics().Velocity().Current(), 0, 0, c.dx, c.dy);
    ASSERT_TRUE(host.FrameWithLastInput(2 / 60.0));

    const Texels phys = qeltest::ReadTexture(effect.Physics().Velocity().Current().Texture(), 480, 16);
    const float d[2] = {phys[2], phys[3]};
    const float length = std::hypot(d[0], d[1]);
    const float scale =
        std::min(1.0f, 0.02f / length) * Smoothstep(0.0015f, 0.005f, length) * c.inertia;
    const Texels out = host.ReadOutput();
    float worst = 0, shiftLength = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const float* p = &out[(static_cast<size_t>(y) * w + x) * 4];
        const float shift[2] = {(x + 0.5f) / w - p[0], (y + 0.5f) / h - p[1]};
        worst = std::max({worst, std::abs(shift[0] - d[0] * scale), std::abs(shift[1] - d[1] * scale)});
        shiftLength = std::hypot(shift[0], shift[1]);
      }
    }
    EXPECT_LT(worst, 2e-6f) << c.what;  // float arithmetic on positions near 1
    if (c.worked >= 0) {
      EXPECT_NEAR(shiftLength, c.worked, 2e-6f) << c.what;
    }
  }
}

TEST_F(Wrapper, TheShiftStaysSmoothOverADancingPerformer) {
  // The dancer's fast limbs and patterned clothes throw neighbouring texels of the spring in
  // different directions. The effect draws its own sampling position; the shift it is given
  // must still vary smoothly from pixel to pixel, or the picture shreds.
  const samples::ClipOptions clip{480, 270, 120, 60};
  TestEffect effect(qeltest::DrawsItsPosition());
  EngineHarness host(effect, clip.width, clip.height);
  ASSERT_TRUE(host.Initialised());
  float tear = 0, largest = 0;
  for (int frame = 0; frame < 40; ++frame) {
    const Texels input = qeltest::ToTexels(samples::MakePerformerFrame(clip, frame));
    ASSERT_TRUE(host.Frame(host.MakeInput(clip.width, clip.height, input), frame / 60.0));
    if (frame < 10) continue;
    const Texels out = host.ReadOutput();
    auto shift = [&](int x, int y, int axis) {
      const float* p = &out[(static_cast<size_t>(y) * clip.width + x) * 4];
      return ((axis == 0 ? x : y) + 0.5f) - p[axis] * (axis == 0 ? clip.width : clip.height);  // pixels
    };
    for (int y = 0; y + 1 < clip.height; ++y) {
      for (int x = 0; x + 1 < clip.width; ++x) {
        for (int axis = 0; axis < 2; ++axis) {
          const float s = shift(x, y, axis);
          largest = std::max(largest, std::abs(s));
          tear = std::max({tear, std::abs(shift(x + 1, y, axis) - s), std::abs(shift(x, y + 1, axis) - s)});
        }
      }
    }
  }
  std::printf("over the dance: largest shift %.2f px, largest step between neighbours %.2f px\n", largest, tear);
  // The shift is capped at 0.02 uv, 9.6 pixels here. Where single texels of the field decide
  // it, neighbours step apart by more than that; smoothly varying, the steps stay a fraction.
  EXPECT_GT(largest, 3.0f) << "the effect rides the body";
  EXPECT_LT(tear, 4.0f) << "neighbouring pixels stay together";
}

}  // namespace
}  // namespace qelfx
