#include <algorithm>

#include "engine/FXBase.h"
#include "engine/ShaderAssembly.h"

namespace qelfx {

void FXBase::SetupEffect(const std::string& effectCode, const EffectSetup& setup) {
  autoMaterial = std::clamp(static_cast<int>(setup.autoMaterial), 0, 9);

  // An effect that brings its own motion controls gets none of the engine's motion block.
  engineMotion = FindParam("Motion_Sens") == nullptr;
  if (engineMotion) RegisterMotionParams();

  genericInertia = UsesGenericInertia(effectCode);

  RegisterCommonParams(setup.with3D, setup.maskPreset);
  SetDisplayNames();

  MainSwitches switches;
  switches.genericInertia = genericInertia;
  switches.make3D = setup.with3D;
  switches.motionReveal = engineMotion;
  switches.brand = brandKit;
  SetFragmentShader(AssembleMainSource(effectCode, switches));
  // At their default 0 the studio look and the motion reveal change no pixel; frames that
  // leave all of these at 0 run a main program without their code.
  LeanWhileZero("Studio_3D");
  LeanWhileZero("Motion_Mode");
  for (const std::string& name : setup.leanWhileZero) LeanWhileZero(name);
  fixedChoice = setup.fixedChoice;
  mainPass.SetVariantCount(std::max(fixedChoice.options, 0));
  if (prePass.Enabled()) preSource = AssembleVariantSource(effectCode, Variant::Pre);
  if (statePass.Enabled()) stateSource = AssembleVariantSource(effectCode, Variant::State);
}

}  // namespace qelfx
