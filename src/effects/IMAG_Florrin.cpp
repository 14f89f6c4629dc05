#include "effects/IMAG_Florrin.h"

#include "effects/ImagHelpersGLSL.h"
#include "effects/StickerGLSL.h"

namespace qelfx {

using ffglqs::ParamOption;
using ffglqs::ParamRange;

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
  SetupEffect(FlorrinFragmentCode(), setup);
}

IMAG_Florrin::~IMAG_Florrin() = default;

}  // namespace qelfx
