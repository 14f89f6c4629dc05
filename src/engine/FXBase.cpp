#include "engine/FXBase.h"

#include <algorithm>

#include "engine/shaders/EchoCopyShader.h"
#include "engine/shaders/FieldShaders.h"
#include "engine/shaders/InputStabShader.h"
#include "engine/shaders/MotionShaders.h"
#include "engine/shaders/PassShaders.h"
#include "engine/shaders/PhysicsShaders.h"
#include "ffgl/EffectShaderText.h"

namespace qelfx {

FXBase::FXBase() {
  SetMinInputs(1);
  SetMaxInputs(1);
}

FXBase::~FXBase() = default;

void FXBase::EnableState(float scale, int passes) {
  stateEnabled = true;
  stateScale = scale;
  statePasses = passes;
}

void FXBase::EnablePre(float scale, double pixelBudget, int cellWidth, int cellHeight) {
  preEnabled = true;
  preScale = scale;
  prePixelBudget = pixelBudget;
  preCellWidth = cellWidth;
  preCellHeight = cellHeight;
}

void FXBase::EnableHistory(int count, float scale, float interval) {
  historyCount = std::clamp(count, 0, 4);  // there are four echo slots
  historyScale = scale;
  historyInterval = interval;
}

bool FXBase::CompileAux(ShaderProgram& program, const char* fragment) {
  return program.Compile(kPassVS, "", fragment);
}

bool FXBase::CompileVariant(ShaderProgram& program, const std::string& source) {
  return program.Compile(ffglqs::kEffectVS, "", FragmentPrelude() + source);
}

FFResult FXBase::Init() {
  // The order is fixed: a failure stops at the first program that does not compile, and
  // the SDK then releases what was made through Clean().
  const bool ok = CompileAux(fieldProgram, kFieldFS) &&
                  CompileAux(blurProgram, kFieldBlurFS) &&
                  (!engineMotion || CompileAux(motionProgram, kMotionFS)) &&
                  (!stateEnabled || CompileVariant(stateProgram, stateSource)) &&
                  (!preEnabled || CompileVariant(preProgram, preSource)) &&
                  (historyCount <= 0 || CompileAux(echoCopyProgram, kEchoCopyFS)) &&
                  CompileAux(physicsProgram, kPhysicsFS) &&
                  CompileAux(inputStabProgram, kInputStabFS) &&
                  CompileAux(fieldStabProgram, kFieldStabFS) &&
                  (!genericInertia || CompileAux(inertiaProgram, kInertiaFS));
  if (ok && genericInertia) displacementSampler.CreateMipmapped();
  return ok ? ffgl::kSuccess : ffgl::kFail;
}

void FXBase::Clean() {
  for (ShaderProgram* program :
       {&blitProgram, &echoCopyProgram, &preProgram, &stateProgram, &motionProgram, &physicsProgram,
        &inertiaProgram, &inputStabProgram, &fieldStabProgram, &motionHistProgram, &fieldProgram,
        &blurProgram}) {
    program->Release();
  }
  for (RenderTarget& echo : echoTargets) echo.Release();
  for (TargetPair* pair : {&statePair, &motionPair, &physPair, &physVPair, &stabInputPair, &maskFieldPair,
                           &revealPair}) {
    pair->Release();
  }
  for (RenderTarget* target : {&preTarget, &inertiaTarget, &fieldTarget, &blurTarget}) target->Release();
  SharedTargetPool::Instance().Release(scaledTarget);
  displacementSampler.Release();
  perfLog.ReleaseGL();

  stabWidth = stabHeight = 0;
  echoWidth = echoHeight = 0;
  preWidth = preHeight = 0;
  stateWidth = stateHeight = 0;
  scaledWidth = scaledHeight = 0;
  fieldWidth = fieldHeight = 0;
  echoNext = 0;
  echoLastTime = -1.0;
  stateLastTime = -1.0;
  stabActive = false;
  revealActive = false;
  debrisFailed = false;
  revealFailed = false;
  blitFailed = false;
}

int FXBase::ReadyEngineProgramCount() const {
  int count = 0;
  for (const ShaderProgram* program :
       {&blitProgram, &echoCopyProgram, &preProgram, &stateProgram, &motionProgram, &physicsProgram,
        &inertiaProgram, &inputStabProgram, &fieldStabProgram, &motionHistProgram, &fieldProgram,
        &blurProgram}) {
    count += program->Ready() ? 1 : 0;
  }
  return count;
}

void FXBase::BeforeMainDraw() {}
void FXBase::AfterMainDraw() {}
void FXBase::AfterAnalysis() {}
void FXBase::BindBrand(GLuint) {}
void FXBase::UnbindBrand() {}

}  // namespace qelfx
