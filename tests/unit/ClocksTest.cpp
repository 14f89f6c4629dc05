#include <gtest/gtest.h>

#include <cmath>

#include "clocks/BarClock.h"
#include "clocks/FrameClock.h"

namespace qelfx {
namespace {

TEST(BarClock, CountsABarWhenThePhaseWraps) {
  struct Step {
    float phase;
    float beatClock;
  };
  const std::vector<std::vector<Step>> sequences = {
      {{0.8f, 0.8f}, {0.9f, 0.9f}, {0.05f, 1.0f + 0.05f}, {0.2f, 1.0f + 0.2f}},
      {{0.7f, 0.7f}, {0.3f, 0.3f}},          // a drop by less than half a bar is no wrap
      {{0.95f, 0.95f}, {0.3f, 1.0f + 0.3f}},  // a drop by more than half is one
      {{0.0f, 0.0f}, {0.0f, 0.0f}},          // no beat information: phase 0 throughout
  };
  for (const auto& sequence : sequences) {
    BarClock clock;
    for (const Step& step : sequence) {
      EXPECT_EQ(clock.Advance(step.phase), step.beatClock) << step.phase;  // exact, in single precision
    }
  }
}

TEST(FrameClock, DemoClockFollowsTheHostTime) {
  struct Step {
    double hostTime;
    float time, deltaTime;
  };
  const std::vector<std::vector<Step>> sequences = {
      {{10.0, 10.0f, 0.25f}, {10.5, 10.5f, 0.25f}},  // steps are capped at a quarter second
      {{4095.9, 4095.9f, 0.25f}, {4096.2, static_cast<float>(std::fmod(4096.2, 4096.0)), 0.0f}},
      {{0.0, 0.0f, 0.0f}, {0.0, 0.0f, 0.0f}, {0.0, 0.0f, 0.0f}},  // the host never sets the time
      {{1.0, 1.0f, 0.25f}, {1.01, 1.01f, 1.01f - 1.0f}, {0.5, 0.5f, 0.0f}},
  };
  for (const auto& sequence : sequences) {
    FrameClock clock(0);
    int frame = 0;
    for (const Step& step : sequence) {
      clock.Advance(ClockMode::Demo, step.hostTime, 123456789);
      EXPECT_EQ(clock.Time(), step.time) << step.hostTime;
      EXPECT_EQ(clock.DeltaTime(), step.deltaTime) << step.hostTime;
      EXPECT_EQ(clock.Frame(), ++frame);
    }
  }
  FrameClock wrapped(0);
  wrapped.Advance(ClockMode::Demo, 4096.2, 0);
  EXPECT_NEAR(wrapped.Time(), 0.2f, 1e-4f);
}

TEST(FrameClock, WallClockCountsSecondsSinceConstruction) {
  const int64_t start = 5'000'000'000;
  FrameClock clock(start);
  clock.Advance(ClockMode::Wall, 999.0, start + 1'500'000'000);
  EXPECT_FLOAT_EQ(clock.Time(), 1.5f);
  EXPECT_FLOAT_EQ(clock.DeltaTime(), 1.5f);  // the first frame's delta is the whole time since start
  clock.Advance(ClockMode::Wall, 999.0, start + 1'250'000'000);  // wall clock set back
  EXPECT_FLOAT_EQ(clock.Time(), 1.25f);
  EXPECT_FLOAT_EQ(clock.DeltaTime(), -0.25f);
  EXPECT_EQ(clock.Frame(), 2);
}

}  // namespace
}  // namespace qelfx
