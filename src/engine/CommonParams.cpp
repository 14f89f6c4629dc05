// The common block of host parameters that every effect publishes after its own.

#include <algorithm>

#include "engine/FXBase.h"

namespace qelfx {

using ffglqs::ParamOption;
using ffglqs::ParamRange;

// The engine finds these parameters by name (EngineParams), so a renamed one would leave its
// handle on the fallback value without an error.
void FXBase::RegisterMotionParams() {
  AddParam(ParamOption::Create("Motion_Mode", {"No Motion", "Motion"}, 0));
  AddParam(ParamRange::Create("Motion", 1.0f, {0.0f, 1.0f}));
  AddParam(ParamRange::Create("Motion_Sens", 0.6f, {0.0f, 1.0f}));
  AddParam(ParamRange::Create("Motion_Decay", 0.92f, {0.0f, 0.99f}));  // a trail never sticks
}

// Studio_3D is published only with `with3D`; the mask preset changes only the defaults of Scope
// and Mask_Source, not which options exist.
void FXBase::RegisterCommonParams(bool with3D, MaskPreset maskPreset) {
  if (with3D) AddParam(ParamRange::Create("Studio_3D", 0.0f, {0.0f, 1.0f}));
  AddParam(ParamRange::Create("Debris", 0.35f, {0.0f, 1.0f}));
  AddParam(ParamRange::Create("Collide", 1.0f, {0.0f, 1.0f}));
  AddParam(ParamRange::Create("Ground", 1.0f, {0.0f, 1.0f}));
  // From the third option on, the order must match DebrisMaterial: "Fragment" is option 2 and
  // preset 0, "Digital" option 11 and preset 9.
  AddParam(ParamOption::Create("Material",
                               {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous",
                                "Gas Fire", "Light", "Sparks", "Sand Dust", "Digital"},
                               0));
  AddParam(ParamRange::Create("Edge_Smooth", 0.8f, {0.0f, 1.0f}));
  AddParam(ParamRange::Create("Inertia", 1.0f, {0.0f, 2.0f}));
  AddParam(ParamOption::Create("Scope", {"Full Frame", "Person"}, maskPreset == MaskPreset::FullFrameAlpha ? 0 : 1));
  // Only PersonLuma starts on the luma key; both other presets start on alpha, and segmentation is
  // never a default.
  AddParam(ParamOption::Create("Mask_Source", {"Alpha (QelAlpha)", "Luma Key", "Person (AI)"},
                               maskPreset == MaskPreset::PersonLuma ? 1 : 0));
  AddParam(ParamRange::Create("Luma_Key", 0.12f, {0.0f, 1.0f}));
  AddParam(ParamOption::Create("Render_Scale", {"Auto", "Full", "75%", "50%"}, 0));
}

// Covers only parameters already registered. GetName keeps its underscores, so lookups by name
// still work: "Luma_Key" is merely shown as "Luma Key".
void FXBase::SetDisplayNames() {
  for (unsigned i = 0; i < GetNumParams(); ++i) {
    ffglqs::Param* param = GetParam(i);
    std::string shown = param->GetName();
    std::replace(shown.begin(), shown.end(), '_', ' ');
    param->SetDisplayName(shown);
  }
}

}  // namespace qelfx
