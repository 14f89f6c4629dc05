#include <algorithm>

#include "engine/FXBase.h"
#include "engine/ShaderAssembly.h"

namespace qelfx {

void FXBase::SetupEffect(const std::string& effectCode, int with3D, int autoMaterialPreset, int maskPreset) {
  autoMaterial = std::clamp(autoMaterialPreset, 0, 9);

  // An effect that brings its own motion controls gets none of the engine's motion block.
  engineMotion = FindParam("Motion_Sens") == nullptr;
  if (engineMotion) RegisterMotionParams();

  // Effects that read the body's velocity or inertia themselves place their own
  // displacement; the others are shifted as a whole by the main wrapper.
  genericInertia = effectCode.find("bodyVel") == std::string::npos &&
                   effectCode.find("inertia") == std::string::npos;

  RegisterCommonParams(with3D != 0, maskPreset);
  SetDisplayNames();

  MainSwitches switches;
  switches.genericInertia = genericInertia;
  switches.make3D = with3D != 0;
  switches.motionReveal = engineMotion;
  switches.brand = brandKit;
  SetFragmentShader(AssembleMainSource(effectCode, switches));
  if (preEnabled) preSource = AssembleVariantSource(effectCode, Variant::Pre);
  if (stateEnabled) stateSource = AssembleVariantSource(effectCode, Variant::State);
}

}  // namespace qelfx
