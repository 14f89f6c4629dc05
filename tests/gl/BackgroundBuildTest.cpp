// Which programs an instance's first frame builds, how a dial turned to a look whose programs are
// not built yet is drawn until they are, and that a build under way leaves nothing behind.
// Every instance here takes one build step a frame (a budget of zero), so the counts of frames
// do not depend on the machine's speed.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "clocks/WorkPace.h"
#include "engine/gpu/ProgramCache.h"
#include "gl/StickerFixture.h"
#include "platform/ContextKey.h"
#include "samples/Figure.h"
#include "support/GlObjects.h"
#include "support/Golden.h"
#include "support/TestEffect.h"

namespace qeltest {
namespace {

constexpr int kW = 160, kH = 90;
// Frames after which every program a dial can bring in is built and drawn once, one step a frame
// (some 90 steps: four for each program that is not built, a warm-up draw for most).
constexpr int kBuildFrames = 120;

size_t CachedPrograms() { return qelfx::ProgramCache::Instance().EntryCount(qelfx::platform::CurrentContextKey()); }

struct FirstFrameCase {
  const char* name;
  std::vector<std::pair<const char*, float>> params;
  // Programs made by GL initialisation and the first frame together.
  size_t programs;
};

void PrintTo(const FirstFrameCase& c, std::ostream* out) { *out << c.name; }

// GL initialisation makes the engine's 16 (mask field and motion in one, the blur and the
// steadying, nine state passes, physics, stabilisers, inertia) and the lean main program.
const FirstFrameCase kFirstFrames[] = {
    {"defaults", {{"Render_Scale", 1}}, 17},
    // The full main program as well.
    {"studio_3d", {{"Render_Scale", 1}, {"Studio_3D", 1}}, 18},
    // The full main program and the reveal's history.
    {"motion_reveal", {{"Render_Scale", 1}, {"Motion_Mode", 1}}, 19},
    // The blit from the reduced target.
    {"half_scale", {{"Render_Scale", 3}}, 18},
    // The debris layer's simulation, atlas, render, visit lists and composite, and the tile
    // program of the one material drawn.
    {"debris", {{"Render_Scale", 1}, {"Material", 3}, {"Debris", 1}}, 24},
};

class FirstFrame : public StickerTest, public testing::WithParamInterface<FirstFrameCase> {};

TEST_P(FirstFrame, BuildsOnlyWhatItDrawsAndTheRestInTheBackground) {
  const FirstFrameCase& c = GetParam();
  const size_t before = CachedPrograms();
  {
    qelfx::IMAG_Florrin effect;
    effect.SetBackgroundBuildBudget(std::chrono::milliseconds(0));
    EngineHarness host(effect, kW, kH);
    ASSERT_TRUE(host.Initialised());
    for (const auto& [name, value] : c.params) qeltest::SetParam(effect, name, value);
    host.MakeInput(kW, kH, ToTexels(samples::MakeFigure(kW, kH)));
    ASSERT_TRUE(host.FrameWithLastInput(0.0));
    EXPECT_EQ(CachedPrograms() - before, c.programs);
    EXPECT_FALSE(effect.LastFrame().mainStandsIn);
    // The background builds every other program; the frames go on meanwhile.
    for (int frame = 1; frame <= kBuildFrames; ++frame) ASSERT_TRUE(host.FrameWithLastInput(frame / 60.0));
    // Both main programs, the blit, the reveal's history and the debris layer's 16: 36 programs,
    // 35 entries ("Water" and "Viscous" share their tile program: the same constants); then the
    // lean main program's variants for the seven backdrops the default cycle steps through.
    EXPECT_EQ(CachedPrograms() - before, 42u);
    EXPECT_EQ(effect.Main().ReadyVariants(), 7);
    EXPECT_EQ(effect.Debris().ReadyPrograms(), 16);
    EXPECT_EQ(effect.Main().ReadyPrograms(), 1);
    EXPECT_EQ(effect.History().ReadyPrograms(), 1);
  }
  EXPECT_EQ(CachedPrograms(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstFrame, testing::ValuesIn(kFirstFrames),
                         [](const testing::TestParamInfo<FirstFrameCase>& info) { return info.param.name; });

struct SwitchCase {
  const char* name;
  const char* dial;
  float value;
  bool mainProgram;  // the look needs the full main program (else the blit)
};

void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.name; }

// Looks whose passes keep no state of their own, so that once built the frames are those of an
// instance that had the look from its first frame. (The studio look is left out: its rim moves
// with the wall clock, which runs apart for two instances.)
const SwitchCase kSwitches[] = {
    // The lean main program stands in for the full one.
    {"volume_3d", "Volume_3D", 0.8f, true},
    // The full-size path stands in for the reduced one and its blit.
    {"half_scale", "Render_Scale", 3.0f, false},
};

class DialSwitch : public StickerTest, public testing::WithParamInterface<SwitchCase> {};

TEST_P(DialSwitch, DrawsTheOldLookUntilTheProgramIsBuiltThenTheNewOneExactly) {
  const SwitchCase& c = GetParam();
  constexpr int kSwitchFrame = 2, kFrames = 16;
  const Texels input = ToTexels(samples::MakeFigure(kW, kH));
  // The reference has the look from its first frame, which builds it at once.
  qelfx::IMAG_Florrin reference, turned;
  reference.SetBackgroundBuildBudget(std::chrono::milliseconds(0));
  turned.SetBackgroundBuildBudget(std::chrono::milliseconds(0));
  EngineHarness referenceHost(reference, kW, kH), turnedHost(turned, kW, kH);
  ASSERT_TRUE(referenceHost.Initialised() && turnedHost.Initialised());
  for (auto* effect : {&reference, &turned}) {
    qeltest::SetParam(*effect, "Cycle", 0);
    qeltest::SetParam(*effect, "Render_Scale", 1);
  }
  qeltest::SetParam(reference, c.dial, c.value);
  referenceHost.MakeInput(kW, kH, input);
  turnedHost.MakeInput(kW, kH, input);

  int firstEqual = -1;
  for (int frame = 0; frame < kFrames; ++frame) {
    if (frame == kSwitchFrame) qeltest::SetParam(turned, c.dial, c.value);
    ASSERT_TRUE(referenceHost.FrameWithLastInput(frame / 60.0));
    ASSERT_TRUE(turnedHost.FrameWithLastInput(frame / 60.0)) << "frame " << frame;
    if (frame < kSwitchFrame) continue;
    const bool equal = referenceHost.ReadOutput() == turnedHost.ReadOutput();
    const bool standsIn = c.mainProgram ? turned.LastFrame().mainStandsIn
                                        : turned.LastFrame().path != qelfx::MainPath::Scaled;
    if (frame == kSwitchFrame) {
      // The switch frame cannot have the program: it draws the old look.
      EXPECT_TRUE(standsIn);
      EXPECT_FALSE(equal) << "the look changes no pixel of this picture: the case shows nothing";
    }
    EXPECT_EQ(equal, !standsIn) << "frame " << frame;
    if (firstEqual < 0 && equal) firstEqual = frame;
    // From the first frame with the look on, every frame is the reference's.
    if (firstEqual >= 0) {
      EXPECT_TRUE(equal) << "frame " << frame;
    }
  }
  EXPECT_EQ(reference.LastFrame().path, c.mainProgram ? qelfx::MainPath::Direct : qelfx::MainPath::Scaled);
  // The background started on the other main program at the frame before the switch; a program
  // takes four steps (two compiles, a link and its check) and a warm-up draw or two: one step
  // a frame.
  ASSERT_GE(firstEqual, 0) << "the look never came";
  EXPECT_LE(firstEqual, kSwitchFrame + 8);
}

INSTANTIATE_TEST_SUITE_P(Looks, DialSwitch, testing::ValuesIn(kSwitches),
                         [](const testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

class DebrisSwitchTest : public StickerTest {};

// Debris turned on in a later frame, before the layer's programs are built: the layer stays off,
// or keeps to the material it drew, until the wanted material's own tile program is built and
// drawn once. Without it the layer would draw through the render program, every piece at every
// pixel: the same picture at many times the cost of a frame.
TEST_F(DebrisSwitchTest, TheLayerWaitsForTheMaterialsOwnProgram) {
  qelfx::IMAG_Florrin effect;
  effect.SetBackgroundBuildBudget(std::chrono::milliseconds(0));
  EngineHarness host(effect, kW, kH);
  ASSERT_TRUE(host.Initialised());
  qeltest::SetParam(effect, "Render_Scale", 1);
  host.MakeInput(kW, kH, ToTexels(samples::MakeFigure(kW, kH)));
  ASSERT_TRUE(host.FrameWithLastInput(0.0));
  // The first material turned on with nothing of the layer built; the last one (warmed last of
  // all) in the frame after the first is drawn.
  const float materials[] = {2.0f, 11.0f};
  int frame = 1;
  int previous = -1;
  for (const float material : materials) {
    qeltest::SetParam(effect, "Material", material);
    qeltest::SetParam(effect, "Debris", 1.0f);
    const int wanted = qelfx::DebrisLayer::WantedRow(material, 1.0f, 0);
    ASSERT_GE(wanted, 0);
    // The frames until it is drawn.
    const int switchFrame = frame;
    int firstDrawn = -1;
    for (; frame < switchFrame + kBuildFrames && firstDrawn < 0; ++frame) {
      ASSERT_TRUE(host.FrameWithLastInput(frame / 60.0)) << "frame " << frame;
      const int drawn = effect.LastFrame().debrisRow;
      // Only with the material's own programs, built and drawn once.
      if (drawn >= 0) {
        EXPECT_TRUE(effect.Debris().RowReady(drawn)) << "frame " << frame;
      }
      if (drawn == wanted) {
        if (firstDrawn < 0) firstDrawn = frame;
        continue;
      }
      EXPECT_LT(firstDrawn, 0) << "frame " << frame << ": the wanted material was drawn, then left";
      EXPECT_EQ(drawn, previous) << "frame " << frame << ": neither the material drawn before nor off";
    }
    ASSERT_GE(firstDrawn, 0) << "material " << material << " never drawn";
    // It took a build: the switch frame itself could not draw it.
    EXPECT_GT(firstDrawn, switchFrame);
    previous = wanted;
  }
  EXPECT_EQ(GlErrors(), "");
}

// De-initialising with a build under way: the stages compiled so far, the program not yet
// linked and the warm-up's targets go, and nothing stays in the program cache.
struct StopCase {
  const char* name;
  int frames;         // frames drawn before de-initialisation
  bool inMainProgram;  // the full main program is being built, else the debris layer's
};

class StopMidBuild : public testing::TestWithParam<StopCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(SharedGl().MakeCurrent()); }
};

TEST_P(StopMidBuild, LeavesNothingBehind) {
  const GlObjects before = LiveGlObjects();
  const size_t cached = CachedPrograms();
  {
    TestEffect::Options o;
    o.code = "void main() { fragColor = srcPM( i_uv / maxUV ); }\n";
    TestEffect effect(o);
    effect.SetBackgroundBuildBudget(std::chrono::milliseconds(0));
    EngineHarness host(effect, 96, 54);
    ASSERT_TRUE(host.Initialised());
    qeltest::SetParam(effect, "Debris", 1.0f);
    host.MakeInput(96, 54, Uniform(96, 54, 0.5f));
    for (int frame = 0; frame < GetParam().frames; ++frame) ASSERT_TRUE(host.FrameWithLastInput(frame / 60.0));
    // Some programs are made, and some are still being built.
    EXPECT_GT(CachedPrograms(), cached);
    if (GetParam().inMainProgram) {
      EXPECT_TRUE(effect.mainShader.Building());
    } else {
      EXPECT_GT(effect.Debris().ReadyPrograms(), 0);
      EXPECT_LT(effect.Debris().ReadyPrograms(), 16);
    }
    ASSERT_EQ(effect.DeInitGL(), ffgl::kSuccess);
    EXPECT_EQ(effect.ReadyEngineProgramCount(), 0);
    EXPECT_FALSE(effect.mainShader.Building());
  }
  EXPECT_EQ(NewGlObjects(before, LiveGlObjects()), "");
  EXPECT_EQ(CachedPrograms(), cached);
  EXPECT_EQ(GlErrors(), "");
}

const StopCase kStops[] = {
    // One step: the full main program's vertex stage is compiled.
    {"main_program_one_stage_in", 2, true},
    // Four steps a program (compile two stages, link, check): the main program and its two
    // warm-up draws, the reveal's history and the blit come first.
    {"debris_layer_partly_built", 24, false},
};

INSTANTIATE_TEST_SUITE_P(Points, StopMidBuild, testing::ValuesIn(kStops),
                         [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// The pace decides how far the frame after the first goes: on the Time pace (a host's) while the
// budget lasts, so that a budget longer than the whole build makes all of it there; on the Frames
// pace (the demo clock's, and this program's) one step whatever the budget.
TEST_F(StickerTest, TheTimePaceBuildsWhileTheBudgetLastsTheFramesPaceOneStep) {
  struct Restore {
    ~Restore() { qelfx::SetProcessWorkPace(qelfx::WorkPace::Frames); }
  } restore;
  for (const qelfx::WorkPace pace : {qelfx::WorkPace::Time, qelfx::WorkPace::Frames}) {
    const bool byTime = pace == qelfx::WorkPace::Time;
    SCOPED_TRACE(byTime ? "time" : "frames");
    qelfx::SetProcessWorkPace(pace);
    qelfx::IMAG_Florrin effect;
    effect.SetBackgroundBuildBudget(std::chrono::hours(1));
    EngineHarness host(effect, kW, kH);
    ASSERT_TRUE(host.Initialised());
    qeltest::SetParam(effect, "Render_Scale", 1);
    host.MakeInput(kW, kH, ToTexels(samples::MakeFigure(kW, kH)));
    ASSERT_TRUE(host.FrameWithLastInput(0.0));
    ASSERT_TRUE(host.FrameWithLastInput(1 / 60.0));
    EXPECT_EQ(effect.Debris().ReadyPrograms(), byTime ? 16 : 0);
    EXPECT_EQ(effect.History().ReadyPrograms(), byTime ? 1 : 0);
    EXPECT_EQ(effect.Main().ReadyPrograms(), byTime ? 1 : 0);
  }
}

}  // namespace
}  // namespace qeltest
