#include "engine/FXBase.h"

#include "ffgl/EffectShaderText.h"

namespace qelfx {

FXBase::FXBase() {
  SetMinInputs(1);
  SetMaxInputs(1);
}

FXBase::~FXBase() = default;

void FXBase::EnableState(float scale, int passes) { statePass.Configure(scale, passes); }

void FXBase::EnablePre(float scale, double pixelBudget, int cellWidth, int cellHeight) {
  prePass.Configure(scale, pixelBudget, cellWidth, cellHeight);
}

void FXBase::EnableHistory(int count, float scale, float interval) { echoes.Configure(count, scale, interval); }

FFResult FXBase::Init() {
  // Every parameter is registered by now (SetupEffect comes last in an effect's constructor).
  params.Bind(*this);
  // The order is fixed: a failure stops at the first program that does not compile, and
  // our FFGL layer then releases what was made through Clean().
  const bool ok = maskField.CompilePasses(!engineMotion) &&
                  (!engineMotion || motionField.Compile()) &&
                  (!statePass.Enabled() || statePass.Compile(ffglqs::kEffectVS, FragmentPrelude() + stateSource)) &&
                  (!prePass.Enabled() || prePass.Compile(ffglqs::kEffectVS, FragmentPrelude() + preSource)) &&
                  (echoes.Count() <= 0 || echoes.Compile()) &&
                  physics.Compile() &&
                  stabiliser.Compile() &&
                  maskField.CompileSteadying() &&
                  (!genericInertia || physics.CompileInertia());
  return ok ? ffgl::kSuccess : ffgl::kFail;
}

void FXBase::Clean() {
  stabiliser.Release();
  motionHistory.Release();
  maskField.Release();
  motionField.Release();
  physics.Release();
  echoes.Release();
  prePass.Release();
  statePass.Release();
  mainPass.Release();
  debris.Release();
  segmenter.Release();
  nobodyInput.Release();
  warmUp.Release();
  warmedRevealMain = false;
  lastDebrisRow = -1;
  perfLog.ReleaseGL();
}

// The segmenter and the warm-up are released in Clean but not counted here.
int FXBase::ReadyEngineProgramCount() const {
  return stabiliser.ReadyPrograms() + motionHistory.ReadyPrograms() + maskField.ReadyPrograms() +
         motionField.ReadyPrograms() + physics.ReadyPrograms() + echoes.ReadyPrograms() + prePass.ReadyPrograms() +
         statePass.ReadyPrograms() + mainPass.ReadyPrograms() + debris.ReadyPrograms();
}

// Empty defaults, so an effect overrides only the hooks it needs.
void FXBase::BeforeMainDraw() {}
void FXBase::AfterMainDraw() {}
void FXBase::AfterAnalysis() {}
void FXBase::BindBrand(GLuint) {}
void FXBase::UnbindBrand() {}

}  // namespace qelfx
