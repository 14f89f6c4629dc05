// The input stabiliser read back from the GPU: how far the alpha moves per frame, what colour a
// fading pixel keeps, when the stabiliser stands in for the host's input and at what size and
// depth it does so.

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

// The stabilised targets hold 8 bits per channel.
constexpr float kLevel = 1.0f / 255.0f;

float Q8(float v) { return std::round(v * 255.0f) / 255.0f; }

// A w x h picture of one premultiplied colour.
Texels Uniform(int w, int h, float r, float g, float b, float a) {
  Texels t(static_cast<size_t>(w) * h * 4);
  for (size_t k = 0; k < t.size(); k += 4) {
    t[k] = r;
    t[k + 1] = g;
    t[k + 2] = b;
    t[k + 3] = a;
  }
  return t;
}

// Largest difference between any texel of `texels` and one colour.
float MaxError(const Texels& texels, const float (&want)[4]) {
  float worst = 0;
  for (size_t k = 0; k < texels.size(); ++k) worst = std::max(worst, std::abs(texels[k] - want[k % 4]));
  return worst;
}

// Level 0 of a texture as GL itself reports it.
struct TextureLevel {
  GLint width = 0, height = 0, format = 0;
};
TextureLevel DescribeTexture(GLuint texture) {
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, texture);
  TextureLevel level;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &level.width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &level.height);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &level.format);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return level;
}

// A host viewport this thin keeps the analysis field at its minimum of 16 rows, which spares
// the per-frame analysis (the physics above all) where a test does not look at the field.
constexpr int kThinWidth = 120, kThinHeight = 4;

// Draws the input as the main pass receives it.
TestEffect::Options Copy() {
  TestEffect::Options o;
  o.code = "void main() { fragColor = srcPM( i_uv / maxUV ); }\n";
  return o;
}

class Stabiliser : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(qeltest::SharedGl().MakeCurrent()); }
  static Texels ReadStabilised(TestEffect& effect) {
    return qeltest::ReadTexture(effect.Stabiliser().Inputs().Current().Texture(), static_cast<int>(effect.Stabiliser().Inputs().Current().Width()),
                                static_cast<int>(effect.Stabiliser().Inputs().Current().Height()));
  }
};

TEST_F(Stabiliser, SmallAlphaChangesMoveAminOfTheWayLargeOnesAtOnce) {
  struct Case {
    const char* what;
    float from, to;  // alpha before and after, on 8-bit levels
    double dt;       // host time per frame
    float edgeSmooth, motionMode;
    float amin;  // worked value of 1 - (0.9 * Edge_Smooth)^(60 dt)
  };
  const Case cases[] = {
      {"a flicker of 0.05 moves 28% of the way", 128 * kLevel, 141 * kLevel, 1 / 60.0, 0.8f, 0, 0.28f},
      {"at 30 frames per second it moves 48% per frame", 128 * kLevel, 141 * kLevel, 1 / 30.0, 0.8f, 0, 0.4816f},
      {"a step of 0.2 is followed faster", 51 * kLevel, 102 * kLevel, 1 / 60.0, 0.8f, 0, 0.28f},
      {"a step of 0.45 is taken at once", 26 * kLevel, 141 * kLevel, 1 / 60.0, 0.8f, 0, 0.28f},
      {"so is a larger fall", 230 * kLevel, 51 * kLevel, 1 / 60.0, 0.8f, 0, 0.28f},
      {"Edge_Smooth 0 with motion reveal: the flicker passes", 128 * kLevel, 141 * kLevel, 1 / 60.0, 0.0f, 1, 1.0f},
  };
  const float straight[3] = {0.6f, 0.4f, 0.2f};
  for (const Case& c : cases) {
    TestEffect effect(Copy());
    EngineHarness host(effect, kThinWidth, kThinHeight);
    ASSERT_TRUE(host.Initialised());
    SetParam(effect, "Edge_Smooth", c.edgeSmooth);
    SetParam(effect, "Motion_Mode", c.motionMode);
    auto picture = [&](float a) {
      return host.MakeInput(4, 4, Uniform(4, 4, Q8(straight[0] * a), Q8(straight[1] * a), Q8(straight[2] * a), a));
    };
    const GLuint from = picture(c.from), to = picture(c.to);

    // Two warm-up frames pass the alpha through, whatever came before.
    ASSERT_TRUE(host.Frame(to, 0.0));
    ASSERT_TRUE(host.Frame(from, c.dt));
    const float before[4] = {Q8(straight[0] * c.from), Q8(straight[1] * c.from), Q8(straight[2] * c.from), c.from};
    EXPECT_LT(MaxError(ReadStabilised(effect), before), 1e-6f) << c.what;

    ASSERT_TRUE(host.Frame(to, 2 * c.dt));
    const float k = std::clamp(c.amin + Smoothstep(0.1f, 0.45f, std::abs(c.to - c.from)), 0.0f, 1.0f);
    const float alpha = c.from + k * (c.to - c.from);
    // The colour is the current straight colour times the smoothed alpha.
    float want[4] = {0, 0, 0, alpha};
    for (int ch = 0; ch < 3; ++ch) want[ch] = Q8(straight[ch] * c.to) / c.to * alpha;
    // 8-bit targets: half a level of rounding, plus the worked amin's four decimals.
    EXPECT_LT(MaxError(ReadStabilised(effect), want), 0.6f * kLevel) << c.what;
  }
}

TEST_F(Stabiliser, AFadingPixelKeepsItsColour) {
  struct Case {
    const char* what;
    float previous[4], current[4];  // premultiplied, on 8-bit levels
    float straight[3];              // the colour the output must carry
  };
  const float p = 26 * kLevel;  // a faint red, alpha 0.1
  const Case cases[] = {
      {"gone: the colour of the last visible frame", {p, 0, 0, p}, {0, 0, 0, 0}, {1, 0, 0}},
      {"alpha 0.016 is too faint to trust", {p, 0, 0, p}, {0, 4 * kLevel, 0, 4 * kLevel}, {1, 0, 0}},
      {"alpha 0.031 brings its own colour", {p, 0, 0, p}, {0, 8 * kLevel, 0, 8 * kLevel}, {0, 1, 0}},
      {"never visible: black", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    TestEffect effect(Copy());
    EngineHarness host(effect, kThinWidth, kThinHeight);
    ASSERT_TRUE(host.Initialised());
    const GLuint previous = host.MakeInput(4, 4, Uniform(4, 4, c.previous[0], c.previous[1], c.previous[2], c.previous[3]));
    const GLuint current = host.MakeInput(4, 4, Uniform(4, 4, c.current[0], c.current[1], c.current[2], c.current[3]));
    ASSERT_TRUE(host.Frame(previous, 0.0));
    ASSERT_TRUE(host.Frame(previous, 1 / 60.0));
    ASSERT_TRUE(host.Frame(current, 2 / 60.0));
    const float k = 0.28f + Smoothstep(0.1f, 0.45f, std::abs(c.current[3] - c.previous[3]));
    const float alpha = c.previous[3] + k * (c.current[3] - c.previous[3]);
    const float want[4] = {c.straight[0] * alpha, c.straight[1] * alpha, c.straight[2] * alpha, alpha};
    EXPECT_LT(MaxError(ReadStabilised(effect), want), 0.6f * kLevel) << c.what;
  }
}

TEST_F(Stabiliser, StandsInForTheHostsInputOnlyForSmoothingOrReveal) {
  struct Case {
    const char* what;
    float scope, edgeSmooth, motionMode, motion;
    bool runs;
  };
  const Case cases[] = {
      {"person with edge smoothing", 1, 0.8f, 0, 1, true},
      {"person without edge smoothing", 1, 0.0f, 0, 1, false},
      {"full frame, no motion", 0, 0.8f, 0, 1, false},
      {"full frame with motion reveal", 0, 0.8f, 1, 1, true},
      {"motion reveal at strength 0 is off", 0, 0.8f, 1, 0, false},
  };
  for (const Case& c : cases) {
    TestEffect effect(Copy());
    EngineHarness host(effect, kThinWidth, kThinHeight);
    ASSERT_TRUE(host.Initialised());
    SetParam(effect, "Scope", c.scope);
    SetParam(effect, "Edge_Smooth", c.edgeSmooth);
    SetParam(effect, "Motion_Mode", c.motionMode);
    SetParam(effect, "Motion", c.motion);
    // A 16-bit input whose colour lies 0.4 of a level above three 8-bit levels.
    const GLuint input = host.MakeInput(kThinWidth, kThinHeight,
                                        Uniform(kThinWidth, kThinHeight, 128.4f * kLevel, 77.4f * kLevel,
                                                200.4f * kLevel, 1.0f),
                                        0, 0, GL_RGBA16);
    const Texels stored = qeltest::ReadTexture(input, kThinWidth, kThinHeight);
    ASSERT_TRUE(host.Frame(input, 0.0));

    float source[4];
    for (int ch = 0; ch < 4; ++ch) source[ch] = c.runs ? Q8(stored[ch]) : stored[ch];
    ASSERT_GT(std::abs(Q8(stored[0]) - stored[0]), 1e-3f);  // the two cases are told apart
    // The main pass, the mask field (a = luma) and the motion field (b = luma) all read it.
    EXPECT_LT(MaxError(host.ReadOutput(), source), 1e-5f) << c.what;
    const float luma = 0.299f * source[0] + 0.587f * source[1] + 0.114f * source[2];
    const Texels mask = qeltest::ReadTexture(effect.Mask().Field().Current().Texture(), 480, 16);
    const Texels motion = qeltest::ReadTexture(effect.Motion().Field().Current().Texture(), 480, 16);
    // Half floats near 0.5 are a quarter of a thousandth apart; the cases differ by 1.6e-3.
    EXPECT_NEAR(mask[(8 * 480 + 240) * 4 + 3], luma, 3e-4f) << c.what;
    EXPECT_NEAR(motion[(8 * 480 + 240) * 4 + 2], luma, 3e-4f) << c.what;
    if (c.runs) {
      EXPECT_EQ(DescribeTexture(effect.Stabiliser().Inputs().Current().Texture()).format, GL_RGBA8) << c.what;
      EXPECT_EQ(effect.History().Field()[0].Exists(), c.motionMode > 0.5f) << c.what;
    }
  }
}

// The stabiliser holds the picture, not the texture around it: a padded texture must give the
// texel grid a texture of the picture's size gives.
TEST_F(Stabiliser, CoversThePictureOrTheReducedRenderSize) {
  struct Case {
    float renderScale;  // option index: 1 "Full", 3 "50%"
    int pictureWidth, pictureHeight;  // in a 2048 x 2048 texture
    int width, height;
  };
  const Case cases[] = {{1, 1920, 1080, 1920, 1080}, {3, 1920, 1080, 960, 540}, {3, 640, 360, 640, 360}};
  for (const Case& c : cases) {
    TestEffect effect(Copy());
    EngineHarness host(effect, 1920, 1080);
    ASSERT_TRUE(host.Initialised());
    SetParam(effect, "Render_Scale", c.renderScale);
    SetParam(effect, "Motion_Mode", 1);  // the motion history follows the stabiliser's size
    // The host reports the picture in a 2048 x 2048 texture; the content is tiny.
    const GLuint input = host.MakeInput(4, 4, Uniform(4, 4, 0.5f, 0.5f, 0.5f, 1.0f));
    ASSERT_TRUE(host.Frame(input, 0.0, c.pictureWidth, c.pictureHeight, 2048, 2048));
    for (const RenderTarget* target : {&effect.Stabiliser().Inputs()[0], &effect.Stabiliser().Inputs()[1], &effect.History().Field()[0],
                                       &effect.History().Field()[1]}) {
      const TextureLevel level = DescribeTexture(target->Texture());
      EXPECT_EQ(level.width, c.width) << c.renderScale << " " << c.pictureWidth;
      EXPECT_EQ(level.height, c.height) << c.renderScale << " " << c.pictureWidth;
      EXPECT_EQ(level.format, GL_RGBA8) << c.renderScale;
    }
    // The later passes read it as a picture that fills its texture.
    EXPECT_EQ(effect.LastFrame().maxU, 1.0f);
    EXPECT_EQ(effect.LastFrame().maxV, 1.0f);
  }
}

}  // namespace
}  // namespace qelfx
