#include "engine/FrameContext.h"

#include <utility>

namespace qelfx {

namespace {

// Samplers whose texture a frame may lack (a pass that is off, an allocation or a program that
// failed). An unset sampler reads unit 0, the input picture: these read their own unit, left
// empty when there is nothing to bind, so they see (0, 0, 0, 1) instead.
const std::pair<const char*, TextureUnit> kOptionalSamplers[] = {
    {"motionField", kUnitMotionField}, {"preTex", kUnitPre},          {"revealField", kUnitRevealField},
    {"stateTex", kUnitState},          {"echoTex0", kUnitEcho0},      {"echoTex1", TextureUnit(kUnitEcho0 + 1)},
    {"echoTex2", TextureUnit(kUnitEcho0 + 2)}, {"echoTex3", TextureUnit(kUnitEcho0 + 3)},
    {"inertiaField", kUnitInertiaField},
};

}  // namespace

void FrameContext::SetFieldTexel(ShaderProgram& program) const {
  program.SetVec2("fieldTexel", 1.0f / static_cast<float>(field.width), 1.0f / static_cast<float>(field.height));
}

void BindAnalysis(ShaderProgram& program, ScopedPassInputs& inputs, const FrameContext& frame) {
  for (const auto& [sampler, unit] : kOptionalSamplers) program.SetInt(sampler, static_cast<int>(unit));
  inputs.Add(program, {"inputTexture", kUnitInput, frame.input});
  inputs.Add(program, {"maskField", kUnitMaskField, frame.maskField});
  if (frame.motionField != 0) inputs.Add(program, {"motionField", kUnitMotionField, frame.motionField});
  inputs.Add(program, {"physField", kUnitPhysField, frame.physField});
  program.SetVec2("maxUV", frame.maxU, frame.maxV);
  frame.SetFieldTexel(program);
  program.SetFloat("beatClock", frame.beatClock);
  program.SetFloat("Mask_Source", static_cast<float>(frame.maskSource));
}

}  // namespace qelfx
