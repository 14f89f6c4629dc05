// Reference pictures of the sticker: a keyed figure rendered at a small size with a few
// settings and compared with the PNGs in tests/golden/. The cases avoid everything that moves
// with the frame clock `time` (the "Fairy Lights" and "Swirl Paint" backdrops and the 3D
// studio look), which runs on the wall clock in this program, so the pictures depend only on
// the input, the parameters and the host times.
//
// scripts/update-golden.sh rewrites the references (after looking at the new pictures!).

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gl/StickerFixture.h"
#include "samples/Figure.h"
#include "support/Golden.h"

namespace qeltest {
namespace {

constexpr int kW = 160, kH = 90;

struct GoldenCase {
  const char* name;
  std::vector<std::pair<const char*, float>> params;
  // Host bar phases of successive frames (empty: two frames at phase 0).
  std::vector<float> phases;
  // With cycling: the backdrop the last frame's bar must show.
  int cycledBackdrop = -1;
};

void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

const GoldenCase kCases[] = {
    // Every parameter at its default (Cycle 0.5 at bar 0: the checker without a tint).
    {"default", {}, {}},
    {"hearts_pink_wide_border",
     {{"Cycle", 0}, {"Backdrop", kHearts}, {"Pattern", 0.45f}, {"Tint", kPink}, {"Outline", 0.03f}, {"Shadow", 1}},
     {}},
    {"transparent_silhouette", {{"Cycle", 0}, {"Backdrop", kTransparent}, {"Tint", kSilhouette}, {"Hue", 0.5f}}, {}},
    {"quilt_mono_volume", {{"Cycle", 0}, {"Backdrop", kQuilt}, {"Tint", kMono}, {"Pattern", 1.5f}, {"Volume_3D", 0.8f}}, {}},
    {"garden_warm_half_mix_half_scale",
     {{"Cycle", 0}, {"Backdrop", kGarden}, {"Tint", kWarm}, {"Mix", 0.5f}, {"Render_Scale", 3}}, {}},
    // Cycling from "Stars" at full speed: the phase wraps before the third frame, a beat clock
    // of 1.25 is bar 2, which shows the checker backdrop (5 + 2 mod 7) with the tint it draws.
    {"cycle_bar_2", {{"Cycle", 1}, {"Backdrop", kStars}}, {0.3f, 0.8f, 0.25f}, kChecker},
};

class StickerGolden : public StickerTest, public testing::WithParamInterface<GoldenCase> {};

TEST_P(StickerGolden, MatchesTheReferencePicture) {
  const GoldenCase& c = GetParam();
  qelfx::IMAG_Florrin effect;
  EngineHarness host(effect, kW, kH);
  ASSERT_TRUE(host.Initialised());
  for (const auto& [name, value] : c.params) qeltest::SetParam(effect, name, value);
  host.MakeInput(kW, kH, ToTexels(samples::MakeFigure(kW, kH)));
  const std::vector<float> phases = c.phases.empty() ? std::vector<float>{0, 0} : c.phases;
  double time = 20.0;
  for (const float phase : phases) {
    effect.SetBeatInfo(120.0f, phase);
    ASSERT_TRUE(host.FrameWithLastInput(time));
    time += 1.0 / 60.0;
  }
  // A cycling case lands on the backdrop it was chosen for, one that does not move with time.
  if (c.cycledBackdrop >= 0) {
    auto param = [&](const std::string& name) {
      for (const auto& [n, v] : c.params) {
        if (n == name) return v;
      }
      return 0.0f;
    };
    const float beatClock = effect.LastFrame().beatClock;
    EXPECT_EQ(Cycled(beatClock, param("Cycle"), static_cast<int>(param("Backdrop"))).backdrop, c.cycledBackdrop) << beatClock;
  }
  const std::string failure = CheckGolden(c.name, ToImage(host.ReadOutput(), kW, kH));
  EXPECT_TRUE(failure.empty()) << failure;
}

INSTANTIATE_TEST_SUITE_P(Golden, StickerGolden, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qeltest
