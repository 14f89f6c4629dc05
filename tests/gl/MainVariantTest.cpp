// The lean main program's variants with one backdrop built in: a frame that runs one draws what
// the lean program draws, byte for byte, and the frames run one only once it is built, for the
// backdrop the frame draws.

#include <cmath>
#include <cstdio>
#include <vector>

#include "clocks/FrameClock.h"
#include "gl/StickerFixture.h"
#include "samples/Figure.h"
#include "support/Golden.h"

namespace qeltest {
namespace {

constexpr int kW = 320, kH = 180;

class MainVariant : public StickerTest {};

// Frames of the last input at `time` until the variant of `backdrop` draws (it is built in the
// background); false when it never does.
bool UntilVariantDraws(StickerRig& rig, double time, int backdrop) {
  for (int k = 0; k < 400; ++k) {
    rig.Frame(time);
    if (rig.effect.LastFrame().mainVariant != backdrop) continue;
    std::printf("backdrop %d: its variant draws in frame %d of the wait\n", backdrop, k + 1);
    return true;
  }
  return false;
}

// Each backdrop drawn by its variant and by the lean program in turn, at the same host time: the
// same bytes. Fairy lights and the swirl move with the frame clock, the wall clock in a plain
// test run: they take part under FX_DEMO_CLOCK (ctest's main_variants), where it is the host's.
TEST_F(MainVariant, EachBackdropsVariantDrawsTheLeanProgramsPicture) {
  const bool hostClock = qelfx::ProcessClockMode() == qelfx::ClockMode::Demo;
  std::vector<int> backdrops = {kChecker, kHearts, kQuilt, kStars, kGarden, kTransparent};
  if (hostClock) backdrops.insert(backdrops.end(), {kFairyLights, kSwirl});
  StickerRig rig(kW, kH);
  rig.host.MakeInput(kW, kH, ToTexels(samples::MakeFigure(kW, kH)));
  for (const char* name : {"Studio_3D", "Volume_3D", "Motion_Mode"}) SetParam(rig.effect, name, 0.0f);
  const double time = 3.25;
  // Half mixed with the input, a wide border and a full shadow: the picture's alpha passes through
  // every blend after the backdrop's, whose opaque alpha the compiler must not fold into them.
  struct Look {
    float mix, outline, shadow;
  };
  for (const int backdrop : backdrops) {
   for (const Look look : {Look{1.0f, 0.012f, 1.0f}, Look{0.5f, 0.03f, 1.0f}}) {
    SetParam(rig.effect, "Mix", look.mix);
    SetParam(rig.effect, "Outline", look.outline);
    SetParam(rig.effect, "Shadow", look.shadow);
    SetParam(rig.effect, "Backdrop", static_cast<float>(backdrop));
    ASSERT_TRUE(UntilVariantDraws(rig, time, backdrop)) << "backdrop " << backdrop;
    const Texels variant = rig.Frame(time);
    rig.effect.SetMainVariants(false);
    const Texels lean = rig.Frame(time);
    EXPECT_EQ(rig.effect.LastFrame().mainVariant, -1);
    rig.effect.SetMainVariants(true);
    const Texels again = rig.Frame(time);
    EXPECT_EQ(rig.effect.LastFrame().mainVariant, backdrop);
    ASSERT_EQ(variant, again) << "backdrop " << backdrop << ": the frames are not steady";
    size_t differ = 0;
    for (size_t i = 0; i < lean.size(); ++i) differ += lean[i] != variant[i] ? 1 : 0;
    EXPECT_EQ(differ, 0u) << "backdrop " << backdrop << " at Mix " << look.mix << ": values that differ from the lean program's";
   }
  }
}

// The full main program has no variants, and the frame's backdrop alone picks one: with the
// cycle on, a frame whose bar clock lies near a step runs the lean program.
TEST_F(MainVariant, OnlyTheLeanProgramsFramesWithASureBackdropRunAVariant) {
  StickerRig rig(kW, kH);
  rig.host.MakeInput(kW, kH, ToTexels(samples::MakeFigure(kW, kH)));
  for (const char* name : {"Studio_3D", "Volume_3D", "Motion_Mode"}) SetParam(rig.effect, name, 0.0f);
  SetParam(rig.effect, "Backdrop", kHearts);
  ASSERT_TRUE(UntilVariantDraws(rig, 2.0, kHearts));
  SetParam(rig.effect, "Volume_3D", 0.5f);
  for (int k = 0; k < 40; ++k) {
    rig.Frame(2.0);
    EXPECT_EQ(rig.effect.LastFrame().mainVariant, -1) << "frame " << k << " with the full program's look on";
  }
}

// The backdrop a frame draws, as the fragment code's cycle steps it, and no answer near a step.
TEST(MainVariantChoice, BackdropDrawnFollowsTheCycleAndStaysOutOfItsSteps) {
  qelfx::IMAG_Florrin effect;
  struct Case {
    float backdrop, cycle, beatClock;
    int drawn;
  };
  // Cycle 0.5: 1.25 steps a bar.
  const Case cases[] = {
      {kHearts, 0.0f, 37.3f, kHearts},         {kTransparent, 0.5f, 5.5f, kTransparent},
      {kQuilt, 0.5f, 0.5f, kQuilt},            {kQuilt, 0.5f, 0.9f, kSwirl},  // 1.125 steps
      {kGarden, 0.5f, 2.0f, kHearts},          // 2.5 steps: 6 + 2 wraps to 1
      {kChecker, 0.5f, 0.8f, -1},              // exactly on a step (1.0)
      {kChecker, 0.5f, 0.79999f, -1},          // within rounding of it
      {kChecker, 1.0f, 100.25f, 4},            // 200.5 steps: 200 mod 7
  };
  for (const Case& c : cases) {
    SetParam(effect, "Backdrop", c.backdrop);
    SetParam(effect, "Cycle", c.cycle);
    EXPECT_EQ(effect.BackdropDrawn(c.beatClock), c.drawn) << c.backdrop << " " << c.cycle << " " << c.beatClock;
    if (c.drawn >= 0 && c.cycle > 0.0f) {
      EXPECT_EQ(Cycled(c.beatClock, c.cycle, static_cast<int>(c.backdrop)).backdrop, c.drawn);
    }
  }
}

}  // namespace
}  // namespace qeltest
