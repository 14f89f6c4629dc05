// State, pre and echo passes on the real GPU, observed through what the main pass reads.

#include <gtest/gtest.h>

#include <array>

#include "support/EngineHarness.h"
#include "support/SharedGl.h"
#include "support/TestEffect.h"

namespace qelfx {
namespace {

using qeltest::EngineHarness;
using qeltest::Texels;
using qeltest::TestEffect;

// Runs small shaders through a host harness and checks the picture they draw, so the state, echo
// and pre passes are mostly judged by what the main pass can read from them. Counting and Echoes
// build effects whose main shader writes stored values out as colour; a test then feeds frames at
// chosen times and reads single output texels back. Time is the main input: the gap between frames
// decides whether state accumulates or restarts and whether an echo is captured. Frame order
// therefore matters within a test, while each test builds its own effect and host.
class MemoryPasses : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no GL call runs without a current
  // context.
  void SetUp() override { ASSERT_TRUE(qeltest::SharedGl().MakeCurrent()); }
  // The output texel in the middle of the picture.
  static std::array<float, 4> Centre(const EngineHarness& host) {
    const Texels out = host.ReadOutput();
    // The host width is passed as the row length of the read-back picture, so it must match the
    // size the frame was drawn at.
    const float* t = qeltest::TexelAt(out, host.Width(), host.Width() / 2, host.Height() / 2);
    return {t[0], t[1], t[2], t[3]};
  }
};

// Each state pass adds one, adds its pass number, subtracts one (clamped at 0) and adds
// 30000 (clamped at 65000); the main pass shows the state and stateDt.
TestEffect::Options Counting(int passes) {
  // Starting from zero, alpha goes 30000, 60000, then hits the 65000 limit in the third pass, so
  // with nine passes it is saturated within the first frame.
  TestEffect::Options o;
  o.state = true;
  o.statePasses = passes;
  o.code =
      "vec4 fxState( vec2 uv ) { return stateAt( uv ) + vec4( 1.0, float( stateIter ), -1.0, 30000.0 ); }\n"
      "void main() { vec4 s = stateAt( i_uv / maxUV ); fragColor = vec4( s.r, s.g, s.a, stateDt ); }\n";
  return o;
}

TEST_F(MemoryPasses, StatePassesAccumulateAndResetWhenHistoryBreaks) {
  TestEffect effect(Counting(9));
  EngineHarness host(effect, 64, 36);
  ASSERT_TRUE(host.Initialised());
  host.MakeInput(4, 4, Texels(64, 1.0f));
  struct Step {
    const char* what;
    double time;
    float count, dt;
  };
  // A count of 9 marks a restart, and a restart also reports 1/60 instead of the real gap.
  // Otherwise nine is added and the gap is held between 1/240 and 1/15: 10.02 to 10.5 is 0.48 s
  // and becomes 1/15, 10.5 to 10.501 becomes 1/240.
  const Step steps[] = {
      {"first frame", 10.0, 9, 1.0f / 60},
      {"next frame", 10.02, 18, 0.02f},
      {"a long step is clamped", 10.5, 27, 1.0f / 15},
      {"a short step is clamped", 10.501, 36, 1.0f / 240},
      {"time jumps back", 5.0, 9, 1.0f / 60},
      {"pause of exactly one second", 6.0, 18, 1.0f / 15},
      {"pause over one second", 7.5, 9, 1.0f / 60},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(host.FrameWithLastInput(step.time)) << step.what;
    const auto c = Centre(host);
    EXPECT_EQ(c[0], step.count) << step.what;
    EXPECT_EQ(c[1], step.count / 9 * 36) << step.what;  // 0 + 1 + ... + 8 per frame
    EXPECT_EQ(c[2], 64992.0f) << step.what;  // clamped at 65000, which a half float holds as 64992
    EXPECT_NEAR(c[3], step.dt, 1e-6f) << step.what;
  }
  // A resize reallocates the state: it starts again.
  host.Resize(48, 36);
  // Only 0.01 s after the last step, so neither a backward jump nor a long pause can explain the
  // restart.
  ASSERT_TRUE(host.FrameWithLastInput(7.51));
  EXPECT_EQ(Centre(host)[0], 9.0f);
  // Negative results are stored as 0.
  const Texels state = qeltest::ReadTexture(effect.State().Pair().Current().Texture(), 48, 36);
  // Blue is read from the texture because the main pass doesn't show it; unclamped, nine passes
  // would leave -9.
  EXPECT_EQ(state[2], 0.0f);
}

TEST_F(MemoryPasses, WithoutStatePassesThePairIsStillClearedAndBound) {
  TestEffect effect(Counting(0));
  EngineHarness host(effect, 64, 36);
  ASSERT_TRUE(host.Initialised());
  host.MakeInput(4, 4, Texels(64, 1.0f));
  ASSERT_TRUE(host.FrameWithLastInput(0.0));
  // Zero alpha matters as well as zero red: the pair is cleared to all zeros, not to opaque black.
  const auto c = Centre(host);
  EXPECT_EQ(c[0], 0.0f);
  EXPECT_EQ(c[2], 0.0f);
  EXPECT_NEAR(c[3], 1.0f / 60, 1e-6f);
}

// Shows the red of the four echoes in the left half, their ages and count in the right half.
TestEffect::Options Echoes(int count, std::vector<std::pair<std::string, float>> ranges = {}) {
  TestEffect::Options o;
  o.history = count;
  o.ranges = std::move(ranges);
  o.code =
      "void main() { vec2 uv = i_uv / maxUV;\n"
      "  fragColor = uv.x < 0.5 ? vec4( echoAt( 0, uv ).r, echoAt( 1, uv ).r, echoAt( 2, uv ).r, echoAt( 3, uv ).r )\n"
      "                         : vec4( echoAge.xyz, float( echoCount ) ); }\n";
  return o;
}

struct EchoView {
  // One output texel carries four floats, so three ages share theirs with the count.
  float red[4];
  float age[3];
  float count;
};

EchoView ReadEchoes(const EngineHarness& host) {
  const Texels out = host.ReadOutput();
  // A quarter and three quarters of the width, x = 16 and 48 of 64, stay well clear of the
  // shader's split at the middle.
  const float* left = qeltest::TexelAt(out, host.Width(), host.Width() / 4, host.Height() / 2);
  const float* right = qeltest::TexelAt(out, host.Width(), host.Width() * 3 / 4, host.Height() / 2);
  return {{left[0], left[1], left[2], left[3]}, {right[0], right[1], right[2]}, right[3]};
}

GLuint Red(EngineHarness& host, float level) {
  Texels t(64, 0.0f);
  // Levels are given in 255ths, so 51 means 0.2; alpha 1 leaves the premultiplied red equal to the
  // plain one.
  for (int k = 0; k < 16; ++k) t[k * 4] = level / 255.0f, t[k * 4 + 3] = 1.0f;
  return host.MakeInput(4, 4, t);
}

TEST_F(MemoryPasses, EchoesHoldPastFramesNewestFirst) {
  TestEffect effect(Echoes(3));
  EngineHarness host(effect, 64, 36);
  ASSERT_TRUE(host.Initialised());
  // The first frame fills every slot; the next two, 0.125 s apart, each push one capture in front
  // of it. Eighths of a second are exact in binary, which keeps the ages exact too.
  ASSERT_TRUE(host.Frame(Red(host, 51), 0.0));
  ASSERT_TRUE(host.Frame(Red(host, 102), 0.125));
  ASSERT_TRUE(host.Frame(Red(host, 153), 0.25));
  const EchoView v = ReadEchoes(host);
  EXPECT_NEAR(v.red[0], 153 / 255.0f, 1e-6f);
  EXPECT_NEAR(v.red[1], 102 / 255.0f, 1e-6f);
  EXPECT_NEAR(v.red[2], 51 / 255.0f, 1e-6f);
  EXPECT_NEAR(v.red[3], 51 / 255.0f, 1e-6f);  // beyond the count: the oldest again
  EXPECT_NEAR(v.age[0], 0.0f, 1e-6f);
  EXPECT_NEAR(v.age[1], 0.125f, 1e-6f);
  EXPECT_NEAR(v.age[2], 0.25f, 1e-6f);
  EXPECT_EQ(v.count, 3.0f);

  // Within the interval nothing is captured; a jump back in time refills every slot.
  ASSERT_TRUE(host.Frame(Red(host, 204), 0.3));
  // At 0.3 only 0.05 s have passed since the capture at 0.25, so 153 is still the newest.
  EXPECT_NEAR(ReadEchoes(host).red[0], 153 / 255.0f, 1e-6f);
  ASSERT_TRUE(host.Frame(Red(host, 255), 0.1));
  const EchoView refilled = ReadEchoes(host);
  for (float red : refilled.red) EXPECT_NEAR(red, 1.0f, 1e-6f);
}

TEST_F(MemoryPasses, OneEchoSlotShowsEverywhere) {
  TestEffect effect(Echoes(1));
  EngineHarness host(effect, 64, 36);
  ASSERT_TRUE(host.Initialised());
  ASSERT_TRUE(host.Frame(Red(host, 51), 0.0));
  ASSERT_TRUE(host.Frame(Red(host, 102), 0.125));
  const EchoView v = ReadEchoes(host);
  // Indices 1 to 3 all fall back to the single slot, which the second capture has overwritten.
  for (float red : v.red) EXPECT_NEAR(red, 102 / 255.0f, 1e-6f);
  EXPECT_EQ(v.count, 1.0f);
}

TEST_F(MemoryPasses, DelayParameterSetsTheIntervalButNotBelowTwoHundredths) {
  TestEffect effect(Echoes(2, {{"Delay", 0.01f}}));
  EngineHarness host(effect, 64, 36);
  ASSERT_TRUE(host.Initialised());
  ASSERT_TRUE(host.Frame(Red(host, 51), 0.0));       // refill
  // 0.015 s would satisfy the requested 0.01, so skipping this frame shows that the 0.02 minimum
  // applies.
  ASSERT_TRUE(host.Frame(Red(host, 102), 0.015));    // too soon for 0.02
  ASSERT_TRUE(host.Frame(Red(host, 153), 0.03125));  // captured
  const EchoView v = ReadEchoes(host);
  EXPECT_NEAR(v.red[0], 153 / 255.0f, 1e-6f);
  // Had 102 been captured it would stand here; 51 comes from the refill at time 0, hence the age
  // of 0.03125.
  EXPECT_NEAR(v.red[1], 51 / 255.0f, 1e-6f);
  EXPECT_NEAR(v.age[1], 0.03125f, 1e-6f);
}

TEST_F(MemoryPasses, PrePassOnAFixedGridKeepsFullPrecisionAndItsRange) {
  TestEffect::Options o;
  o.pre = true;
  // The grid differs from the 160 x 90 viewport, so a width of 64 can only come from these
  // settings.
  o.preCellWidth = 64;
  o.preCellHeight = 36;
  o.code =
      "vec4 fxPre( vec2 uv ) { return vec4( 1.0 / 3.0, -5.0, 70000.0, uv.x ); }\n"
      "void main() { fragColor = preCell( i_uv / maxUV ); }\n";
  TestEffect effect(o);
  EngineHarness host(effect, 160, 90);
  ASSERT_TRUE(host.Initialised());
  host.MakeInput(4, 4, Texels(64, 1.0f));
  ASSERT_TRUE(host.FrameWithLastInput(0.0));
  GLint format = 0, width = 0;
  glBindTexture(GL_TEXTURE_2D, effect.Pre().Target().Texture());
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(format, GL_RGBA32F);
  EXPECT_EQ(width, 64);
  const auto c = Centre(host);
  EXPECT_EQ(c[0], 1.0f / 3.0f);  // single precision, not half
  EXPECT_EQ(c[1], -5.0f);        // negative values survive the pre pass
  // The upper limit cuts 70000 to 65000, which single precision holds exactly, unlike the 64992 of
  // the half-float state.
  EXPECT_EQ(c[2], 65000.0f);
}

}  // namespace
}  // namespace qelfx
