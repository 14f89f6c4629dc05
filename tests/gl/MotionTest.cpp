// The motion field (analysis size, half floats) and the motion history (input size, 8 bits)
// read back from the GPU: where raw motion starts and is full, how trails fade and spread when
// the picture stands still, and when reveal is allowed to respond.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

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
using qeltest::Uniform;

constexpr float kLevel = 1.0f / 255.0f;

// One channel of a read-back picture as a w x h grid, with clamp-to-edge reads.
struct Channel {
  int w, h;
  std::vector<float> v;
  Channel(const Texels& texels, int width, int height, int channel) : w(width), h(height), v(texels.size() / 4) {
    for (size_t k = 0; k < v.size(); ++k) v[k] = texels[k * 4 + channel];
  }
  float At(int x, int y) const { return v[static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]; }
  float Max() const { return *std::max_element(v.begin(), v.end()); }
};

float MaxDifference(const Channel& got, const std::vector<float>& want) {
  float worst = 0;
  for (size_t k = 0; k < want.size(); ++k) worst = std::max(worst, std::abs(got.v[k] - want[k]));
  return worst;
}

// A host viewport this thin keeps the analysis field at its minimum of 16 rows, which spares
// the per-frame analysis (the physics above all) where a uniform picture makes every row alike.
constexpr int kThinWidth = 120, kThinHeight = 4, kThinRows = 16;

class Motion : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(qeltest::SharedGl().MakeCurrent()); }
  static Texels ReadMotionField(TestEffect& effect) {
    return qeltest::ReadTexture(effect.Motion().Field().Current().Texture(), 480, static_cast<int>(effect.Mask().Field().Current().Height()));
  }
  static Texels ReadReveal(TestEffect& effect) {
    return qeltest::ReadTexture(effect.History().Field().Current().Texture(), static_cast<int>(effect.Stabiliser().Inputs().Current().Width()),
                                static_cast<int>(effect.Stabiliser().Inputs().Current().Height()));
  }
  // Motion reveal on; Edge_Smooth 0 passes every alpha change through the stabiliser at once.
  static void RevealOn(FXBase& effect) {
    SetParam(effect, "Motion_Mode", 1);
    SetParam(effect, "Edge_Smooth", 0);
  }
};

TEST_F(Motion, FieldRawMotionStartsAt0063AndIsFullAt0178) {
  // Motion_Sens 0.6 (the default): thr = mix(0.14, 0.012, 0.6) = 0.0632, full at 2.5 thr + 0.02.
  const float changes[] = {0.06f, 0.066f, 0.12f, -0.12f, 0.178f, 0.3f};
  for (float change : changes) {
    TestEffect effect(TestEffect::Options{});
    EngineHarness host(effect, kThinWidth, kThinHeight);
    ASSERT_TRUE(host.Initialised());
    SetParam(effect, "Scope", 0);  // full frame, no reveal: the passes read the host's float texture
    const GLuint still = host.MakeInput(4, 4, Uniform(4, 4, 0.25f), 0, 0, GL_RGBA32F);
    const GLuint changed = host.MakeInput(4, 4, Uniform(4, 4, 0.25f + change), 0, 0, GL_RGBA32F);
    ASSERT_TRUE(host.Frame(still, 0.0));  // two warm-up frames
    ASSERT_TRUE(host.Frame(still, 1 / 60.0));
    ASSERT_TRUE(host.Frame(changed, 2 / 60.0));
    const Texels field = ReadMotionField(effect);
    const float raw = Smoothstep(0.0632f, 0.178f, std::abs(change));
    // Half floats: 0.25 is exact; the luma of the new frame rounds by at most 1.2e-4, which the
    // steepest part of the ramp turns into 1.6e-3.
    EXPECT_LT(MaxDifference(Channel(field, 480, kThinRows, 1), std::vector<float>(480 * kThinRows, raw)), 2e-3f) << change;
    // Nothing moved before, so the history is the raw motion itself.
    EXPECT_LT(MaxDifference(Channel(field, 480, kThinRows, 0), std::vector<float>(480 * kThinRows, raw)), 2e-3f) << change;
    EXPECT_LT(MaxDifference(Channel(field, 480, kThinRows, 2), std::vector<float>(480 * kThinRows, 0.25f + change)), 3e-4f);
  }
}

TEST_F(Motion, HistoryCountsATexelFromAChangeOf0074) {
  // Motion_Sens 0.6: thr = 0.14 - 0.11 * 0.6 = 0.074, on luma or on 0.8 x the alpha change.
  struct Case {
    const char* what;
    float grey0, alpha0, grey1, alpha1;  // premultiplied grey and alpha before and after
    float raw;
  };
  const Case cases[] = {
      {"luma 0.0706", 100 * kLevel, 1, 118 * kLevel, 1, 0},
      {"luma 0.0745", 100 * kLevel, 1, 119 * kLevel, 1, 1},
      {"alpha 0.0902 (x 0.8 = 0.0722)", 0, 200 * kLevel, 0, 177 * kLevel, 0},
      {"alpha 0.0941 (x 0.8 = 0.0753)", 0, 200 * kLevel, 0, 176 * kLevel, 1},
  };
  for (const Case& c : cases) {
    TestEffect effect(TestEffect::Options{});
    EngineHarness host(effect, kThinWidth, kThinHeight);
    ASSERT_TRUE(host.Initialised());
    RevealOn(effect);
    const GLuint before = host.MakeInput(8, 8, Uniform(8, 8, c.grey0, c.alpha0));
    const GLuint after = host.MakeInput(8, 8, Uniform(8, 8, c.grey1, c.alpha1));
    ASSERT_TRUE(host.Frame(before, 0.0));
    ASSERT_TRUE(host.Frame(before, 1 / 60.0));
    ASSERT_TRUE(host.Frame(after, 2 / 60.0));
    // All nine texels around every pixel changed alike: raw motion is 0 or 1 everywhere.
    const Channel raw(ReadReveal(effect), 8, 8, 1);
    EXPECT_LT(MaxDifference(raw, std::vector<float>(64, c.raw)), 1e-6f) << c.what;
  }
}

TEST_F(Motion, RevealNeedsThreeChangedTexelsAroundAPixel) {
  // Pixels that turn from black to white in a 16 x 16 input.
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> changed;
    float peak;  // worked raw motion at the strongest pixel
  };
  const Case cases[] = {
      {"one pixel", {{7, 7}}, 0.0f},
      {"two pixels", {{7, 7}, {8, 7}}, 0.0f},
      {"three in a row", {{6, 7}, {7, 7}, {8, 7}}, 0.104f},
      {"a 3 x 3 block", {{6, 6}, {7, 6}, {8, 6}, {6, 7}, {7, 7}, {8, 7}, {6, 8}, {7, 8}, {8, 8}}, 1.0f},
      {"a corner pixel is read four times", {{0, 0}}, 0.648f},
  };
  for (const Case& c : cases) {
    TestEffect effect(TestEffect::Options{});
    EngineHarness host(effect, kThinWidth, kThinHeight);
    ASSERT_TRUE(host.Initialised());
    RevealOn(effect);
    Texels changedPicture = Uniform(16, 16, 0.0f);
    std::vector<int> mask(256, 0);
    for (auto [x, y] : c.changed) {
      mask[y * 16 + x] = 1;
      for (int ch = 0; ch < 3; ++ch) changedPicture[(y * 16 + x) * 4 + ch] = 1.0f;
    }
    const GLuint still = host.MakeInput(16, 16, Uniform(16, 16, 0.0f));
    const GLuint changed = host.MakeInput(16, 16, changedPicture);
    ASSERT_TRUE(host.Frame(still, 0.0));
    ASSERT_TRUE(host.Frame(still, 1 / 60.0));
    ASSERT_TRUE(host.Frame(changed, 2 / 60.0));

    // Count changed texels in each 3 x 3 neighbourhood, the border read again at the edge.
    std::vector<float> want(256);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        int n = 0;
        for (int j = -1; j <= 1; ++j) {
          for (int i = -1; i <= 1; ++i) n += mask[std::clamp(y + j, 0, 15) * 16 + std::clamp(x + i, 0, 15)];
        }
        want[y * 16 + x] = Smoothstep(2.5f, 5.0f, static_cast<float>(n));
      }
    }
    const Channel raw(ReadReveal(effect), 16, 16, 1);
    EXPECT_LT(MaxDifference(raw, want), 0.6f * kLevel) << c.what;  // 8 bits: half a level
    EXPECT_NEAR(raw.Max(), c.peak, 0.6f * kLevel) << c.what;
  }
}

TEST_F(Motion, AStillPictureOnlyFadesAndSpreadsTheTrails) {
  // Frames 1/30 s apart: Motion_Decay 0.92 fades by 0.92^2 = 0.8464 per frame; 0 clears at once.
  struct Case {
    float motionDecay, perFrame;
  };
  const Case cases[] = {{0.92f, 0.8464f}, {0.0f, 0.0f}};
  for (const Case& c : cases) {
    TestEffect effect(TestEffect::Options{});
    EngineHarness host(effect, 64, 8);  // a field of 480 x 60
    ASSERT_TRUE(host.Initialised());
    RevealOn(effect);
    SetParam(effect, "Motion_Decay", c.motionDecay);
    // A grey 32 x 18 picture in which a bright 5 x 4 block appears once and then stays.
    Texels block = Uniform(32, 18, 0.25f);
    for (int y = 6; y < 10; ++y) {
      for (int x = 12; x < 17; ++x) {
        for (int ch = 0; ch < 3; ++ch) block[(y * 32 + x) * 4 + ch] = 0.9f;
      }
    }
    const GLuint grey = host.MakeInput(32, 18, Uniform(32, 18, 0.25f));
    const GLuint withBlock = host.MakeInput(32, 18, block);
    const double dt = 1 / 30.0;
    ASSERT_TRUE(host.Frame(grey, 0.0));
    ASSERT_TRUE(host.Frame(grey, dt));
    ASSERT_TRUE(host.Frame(withBlock, 2 * dt));
    ASSERT_GT(Channel(ReadMotionField(effect), 480, 60, 0).Max(), 0.9f);
    ASSERT_GT(Channel(ReadReveal(effect), 32, 18, 0).Max(), 0.9f);

    for (int frame = 3; frame < 6; ++frame) {
      const Channel field(ReadMotionField(effect), 480, 60, 0);
      const Channel history(ReadReveal(effect), 32, 18, 0);
      ASSERT_TRUE(host.Frame(withBlock, frame * dt));
      const Texels newField = ReadMotionField(effect);
      const Texels newHistory = ReadReveal(effect);

      // Motion field: half of the texel and half of its four neighbours' mean, faded.
      std::vector<float> wantField(480 * 60);
      for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 480; ++x) {
          const float nb = 0.25f * (field.At(x + 1, y) + field.At(x - 1, y) + field.At(x, y + 1) + field.At(x, y - 1));
          wantField[y * 480 + x] = (0.5f * field.At(x, y) + 0.5f * nb) * c.perFrame;
        }
      }
      // Motion history: half of the pixel and an eighth of each pixel two away, faded.
      std::vector<float> wantHistory(32 * 18);
      for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 32; ++x) {
          const float spread = history.At(x + 2, y) + history.At(x - 2, y) + history.At(x, y + 2) + history.At(x, y - 2);
          wantHistory[y * 32 + x] = (0.5f * history.At(x, y) + 0.125f * spread) * c.perFrame;
        }
      }
      EXPECT_EQ(Channel(newField, 480, 60, 1).Max(), 0.0f) << "no raw motion in a still picture";
      EXPECT_EQ(Channel(newHistory, 32, 18, 1).Max(), 0.0f) << "no raw motion in a still picture";
      // Half floats below 1: 5e-4 at most per texel; 8 bits: half a level, plus the worked decay's 4 decimals.
      EXPECT_LT(MaxDifference(Channel(newField, 480, 60, 0), wantField), 1e-3f) << c.motionDecay << " " << frame;
      EXPECT_LT(MaxDifference(Channel(newHistory, 32, 18, 0), wantHistory), 0.6f * kLevel)
          << c.motionDecay << " " << frame;
    }
  }
}

TEST_F(Motion, RevealRespondsFromTheThirdFrameAfterItIsSwitchedOn) {
  TestEffect effect(TestEffect::Options{});
  EngineHarness host(effect, kThinWidth, kThinHeight);
  ASSERT_TRUE(host.Initialised());
  SetParam(effect, "Edge_Smooth", 0.8f);  // the stabiliser runs before reveal is switched on
  // The whole picture changes every frame; the reveal field reports it only when warmed up.
  const GLuint dark = host.MakeInput(8, 8, Uniform(8, 8, 0.2f));
  const GLuint light = host.MakeInput(8, 8, Uniform(8, 8, 0.6f));
  struct Step {
    float motionMode;
    float raw;  // expected raw motion in the reveal field (when it runs)
  };
  // Its programs are built in the background first, a step a frame; the frames meanwhile leave
  // the reveal out.
  ASSERT_TRUE(host.Frame(dark, 0.0));
  SetParam(effect, "Motion_Mode", 1.0f);
  int frame = 1;
  for (; effect.History().ReadyPrograms() == 0 && frame < 100; ++frame) {
    ASSERT_TRUE(host.Frame(frame % 2 ? light : dark, static_cast<double>(frame) / 60));
    EXPECT_FALSE(effect.History().Field().Current().Exists()) << frame;
  }
  ASSERT_GT(effect.History().ReadyPrograms(), 0);
  const Step steps[] = {{0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 0}, {1, 0}, {1, 0}, {1, 1}};
  for (size_t i = 0; i < std::size(steps); ++i, ++frame) {
    SetParam(effect, "Motion_Mode", steps[i].motionMode);
    ASSERT_TRUE(host.Frame(frame % 2 ? light : dark, static_cast<double>(frame) / 60));
    // The motion field runs all along and sees the change once its own warm-up is over.
    if (i >= 2) {
      EXPECT_GT(Channel(ReadMotionField(effect), 480, kThinRows, 1).Max(), 0.99f) << i;
    }
    if (steps[i].motionMode > 0.5f) {
      EXPECT_EQ(Channel(ReadReveal(effect), 8, 8, 1).Max(), steps[i].raw) << i;
    }
  }
}

TEST_F(Motion, WithoutTheHistoryProgramEverythingElseRuns) {
  TestEffect::Options o;
  o.code = "void main() { fragColor = vec4( 0.0, 0.0, 1.0, 1.0 ); }\n";
  TestEffect effect(o);
  {
    EngineHarness host(effect, kThinWidth, kThinHeight);
    ASSERT_TRUE(host.Initialised());
    RevealOn(effect);
    // What a failed compilation of the history program leaves behind.
    effect.MutableHistory().FailForTesting();
    const GLuint dark = host.MakeInput(8, 8, Uniform(8, 8, 0.2f));
    const GLuint light = host.MakeInput(8, 8, Uniform(8, 8, 0.6f));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(host.Frame(i % 2 ? light : dark, i / 60.0));
    EXPECT_EQ(effect.History().ReadyPrograms(), 0);
    EXPECT_FALSE(effect.History().Field()[0].Exists());
    // The stabiliser, the mask field and the motion field still run.
    EXPECT_NEAR(qeltest::ReadTexture(effect.Stabiliser().Inputs().Current().Texture(), 8, 8)[0], 0.6f, 0.6f * kLevel);
    EXPECT_NEAR(qeltest::ReadTexture(effect.Mask().Field().Current().Texture(), 480, kThinRows)[3], 0.6f, 3e-3f);
    EXPECT_GT(Channel(ReadMotionField(effect), 480, kThinRows, 1).Max(), 0.99f);
    // With no motion history nothing counts as moving, so the input shows, not the effect's
    // blue (an unset revealField sampler would read the input texture on unit 0 as motion).
    const Texels out = host.ReadOutput();
    EXPECT_NEAR(out[0], 0.6f, 0.6f * kLevel);
    EXPECT_NEAR(out[2], 0.6f, 0.6f * kLevel);
  }
  // GL de-initialisation forgets the failure: a new GL life builds the program again.
  EngineHarness host(effect, kThinWidth, kThinHeight);
  ASSERT_TRUE(host.Initialised());
  EXPECT_FALSE(effect.History().Failed());
  RevealOn(effect);
  const GLuint dark = host.MakeInput(8, 8, Uniform(8, 8, 0.2f));
  ASSERT_TRUE(host.Frame(dark, 0.0));
  EXPECT_EQ(effect.History().ReadyPrograms(), 1);
  EXPECT_TRUE(effect.History().Field()[0].Exists());
}

}  // namespace
}  // namespace qelfx
