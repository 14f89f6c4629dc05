#include "effects/IMAG_Florrin.h"

#include "effects/ImagHelpersGLSL.h"
#include "effects/StickerGLSL.h"

#include <cmath>

namespace qelfx {

using ffglqs::ParamOption;
using ffglqs::ParamRange;

namespace {

constexpr int kBackdrops = 8;  // the seven patterns and "Transparent"
constexpr int kTransparent = 7;

}  // namespace

std::string FlorrinFragmentCode() { return std::string(kImagHelpersGLSL) + kStickerGLSL; }

IMAG_Florrin::IMAG_Florrin() {
  // The distance field to the person is rebuilt by jump flooding every frame: nine steps
  // (128 down to 1, then 1 again) at half the viewport in each direction.
  EnableState(0.5f, 9);

  AddParam(ParamOption::Create("Backdrop",
                               {"Checker Flowers", "Hearts", "Fairy Lights", "Quilt", "Swirl Paint", "Stars",
                                "Garden", "Transparent"},
                               0));
  AddParam(ParamRange::Create("Cycle", 0.5f, {0.0f, 1.0f}));
  AddParam(ParamOption::Create("Tint", {"None", "Pink", "Sepia", "Mono", "Purple", "Warm", "Silhouette"}, 0));
  AddParam(ParamRange::Create("Outline", 0.012f, {0.0f, 0.04f}));
  AddParam(ParamRange::Create("Shadow", 0.4f, {0.0f, 1.0f}));
  AddParam(ParamRange::Create("Pattern", 1.0f, {0.3f, 3.0f}));
  AddParam(ParamRange::Create("Hue", 0.0f, {0.0f, 1.0f}));
  AddParam(ParamRange::Create("Volume_3D", 0.0f, {0.0f, 1.0f}));
  AddParam(ParamRange::Create("Mix", 1.0f, {0.0f, 1.0f}));

  EffectSetup setup;
  setup.with3D = true;
  setup.autoMaterial = DebrisMaterial::LeafPaper;  // what "Auto" debris is made of
  setup.maskPreset = MaskPreset::PersonAlpha;
  setup.leanWhileZero = {"Volume_3D"};  // the rounded-volume light of finish()
  // The lean main program has one variant per backdrop, which draws only that one's code.
  setup.fixedChoice.options = kBackdrops;
  setup.fixedChoice.drawn = [this](float beatClock) { return BackdropDrawn(beatClock); };
  setup.fixedChoice.wanted = [this](float beatClock) {
    const int now = BackdropDrawn(beatClock);
    const int chosen = ChosenBackdrop();
    std::vector<int> options{now >= 0 ? now : chosen};
    // Cycling steps through the seven patterns from the chosen one ("Transparent" stays).
    if (Value("Cycle") > 0.0f && chosen != kTransparent && chosen >= 0) {
      for (int k = 1; k < kTransparent; ++k) options.push_back((options[0] + k) % kTransparent);
    }
    return options;
  };
  SetupEffect(FlorrinFragmentCode(), setup);
}

IMAG_Florrin::~IMAG_Florrin() = default;

float IMAG_Florrin::Value(const char* name) const {
  const ffglqs::Param* param = FindParam(name);
  return param != nullptr ? param->GetValue() : 0.0f;
}

int IMAG_Florrin::ChosenBackdrop() const {
  // As the fragment code rounds it: int( Backdrop + 0.5 ), in single precision.
  const int chosen = static_cast<int>(Value("Backdrop") + 0.5f);
  return chosen >= 0 && chosen < kBackdrops ? chosen : -1;
}

int IMAG_Florrin::BackdropDrawn(float beatClock) const {
  // The fragment code's cycle, in single precision: bar = floor( beatClock * ( 0.5 + Cycle * 1.5 ) ).
  const int chosen = ChosenBackdrop();
  const float cycle = Value("Cycle");
  if (chosen < 0 || !(cycle > 0.0f) || chosen == kTransparent) return chosen;
  const float bars = beatClock * (0.5f + cycle * 1.5f);
  const float bar = std::floor(bars);
  // Near a step the GPU may round (or fuse the multiply-add) to the other side: not sure then.
  const float margin = 1e-4f + std::fabs(bars) * 1e-6f;
  if (!std::isfinite(bars) || bars - bar < margin || bar + 1.0f - bars < margin || std::fabs(bar) > 1e6f) return -1;
  // mod( bar + bd, 7.0 ), as GLSL defines it.
  const float stepped = bar + static_cast<float>(chosen);
  const int drawn = static_cast<int>(stepped - 7.0f * std::floor(stepped / 7.0f));
  return drawn >= 0 && drawn < kTransparent ? drawn : -1;
}

}  // namespace qelfx
