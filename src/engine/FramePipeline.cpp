// One host frame: the engine's stages in their fixed order, then the main pass and the
// delivery into the host's framebuffer.

#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "clocks/WorkPace.h"
#include "diag/PassTimer.h"
#include "engine/FXBase.h"
#include "ffgl/EffectShaderText.h"

namespace qelfx {

namespace {

const FFGLTextureStruct* FirstInput(const ProcessOpenGLStruct* frame) {
  if (frame == nullptr || frame->numInputTextures < 1 || frame->inputTextures == nullptr) return nullptr;
  const FFGLTextureStruct* input = frame->inputTextures[0];
  // A texture without a size cannot be sampled sensibly (its maxUV would divide by zero).
  if (input == nullptr || input->HardwareWidth == 0 || input->HardwareHeight == 0) return nullptr;
  return input;
}

}  // namespace

FFResult FXBase::Render(ProcessOpenGLStruct* hostFrame) {
  const FFGLTextureStruct* input = FirstInput(hostFrame);
  if (input == nullptr) return ffgl::kFail;
  if (!EnsureFieldGroup({kFieldWidth, FieldHeight(GetViewport().width, GetViewport().height)})) return ffgl::kFail;

  FrameContext frame = BeginFrame(*input);
  perfLog.FrameBegin();

  // The person segmentation is timed with the input stabiliser: both stand in for the input.
  PassTimerMark(PassGroup::Stab);
  SegmentInput(frame, *input);
  // The stabilisers' least share of a change, from the step the last frame left.
  const float amin = StabiliserMinimum(params.edgeSmooth.Value(), physics.SimDt(), true);
  const GLuint stabilised = StabiliseInput(frame, *input);
  if (stabilised != frame.input) {
    // The stabilised input is the picture alone, filling its texture.
    frame.input = stabilised;
    frame.maxU = frame.maxV = 1.0f;
  }

  PassTimerMark(PassGroup::Fields);
  RunAnalysis(frame, amin);
  frame.RestoreViewport();
  AfterAnalysis();
  frame.beatClock = barClock.Advance(GetBarPhase());

  PassTimerMark(PassGroup::Hist);
  if (echoes.Count() > 0) echoes.Capture(frame, params.delay.IfRegistered());
  PassTimerMark(PassGroup::Pre);
  if (prePass.Enabled()) prePass.Run(frame);
  PassTimerMark(PassGroup::State);
  if (statePass.Enabled()) statePass.Run(frame, prePass);

  PassTimerMark(PassGroup::Main);
  const int debrisRow = DebrisRow(frame);
  const MainPath path = debrisRow >= 0 ? MainPath::Debris : mainPass.ChooseTarget(frame);
  const int mainVariant = FrameMainVariant(frame);
  ShaderProgram* variant = mainPass.Variant(mainVariant);
  RunMainPass(frame, mainPass.Target(path, debris.EffectTarget()), variant != nullptr ? *variant : MainShader());
  PassTimerMark(PassGroup::Blit);
  if (path == MainPath::Scaled) mainPass.Blit(frame);
  PassTimerMark(PassGroup::Debris);
  if (path == MainPath::Debris) {
    debris.Run(frame,
               {params.debris.Value(), params.collide.Value(), params.ground.Value(), params.inertia.Value(), debrisRow},
               physics.SimDt());
  }
  PassTimerReport();
  perfLog.FrameEnd(frame.width, frame.height, frame.renderScale);
  if (!frame.buildNow) BuildInBackground(frame);

  lastFrame = FrameReport{frame, path, amin, debrisRow, mainVariant};
  return ffgl::kSuccess;
}

bool FXBase::EnsureFieldGroup(Size field) {
  // Every analysis target, at one size: a frame without all of them fails.
  const Ensured mask = maskField.Ensure(field);
  return mask != Ensured::Failed &&
         (!engineMotion || motionField.Ensure(field, maskField.FieldTarget(), mask == Ensured::Made)) &&
         physics.Ensure(field, genericInertia);
}

FrameContext FXBase::BeginFrame(const FFGLTextureStruct& input) {
  FrameContext frame;
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  frame.x = viewport[0];
  frame.y = viewport[1];
  frame.width = viewport[2];
  frame.height = viewport[3];
  frame.maxU = static_cast<float>(input.Width) / static_cast<float>(input.HardwareWidth);
  frame.maxV = static_cast<float>(input.Height) / static_cast<float>(input.HardwareHeight);
  frame.input = input.Handle;
  const std::optional<float> renderScale = params.renderScale.IfRegistered();
  frame.renderScale = RenderScale(renderScale.has_value(), renderScale.value_or(0.0f), frame.width, frame.height);
  frame.render = RenderSize(frame.width, frame.height, frame.renderScale);
  frame.inertiaShift = genericInertia && params.inertia.Value() > 0.0f;
  frame.hostTime = GetHostTime();
  frame.buildNow = !DrewFrame();
  frame.mainStandsIn = MainStandsIn();
  frame.field = maskField.FieldSize();
  frame.quad = &quad;
  frame.setEffectUniforms = [this](ShaderProgram& program) {
    SetFrameUniforms(program);
    SetParamUniforms(program);
  };
  return frame;
}

void FXBase::SegmentInput(FrameContext& frame, const FFGLTextureStruct& input) {
  const long chosen = std::lround(params.maskSource.Value());
  const std::optional<float> scope = params.scope.IfRegistered();
  // A full-frame scope takes the whole picture as the person: nothing to find.
  if (chosen != kMaskFromPersonAi || (scope.has_value() && *scope < 0.5f)) {
    if (chosen == kMaskFromAlpha || chosen == kMaskFromLuma) {
      keptMaskSource = static_cast<int>(chosen);
      maskChosen = true;
    }
    frame.maskSource = chosen == kMaskFromLuma ? kMaskFromLuma : kMaskFromAlpha;
    return;
  }
  // Made a piece a frame, from an instance's first frame too (all of it in one frame takes seconds).
  const GLuint keyed = segmenter.Run(frame, frame.input, input.HardwareWidth, input.HardwareHeight);
  frame.personKeyed = keyed != 0;
  frame.maskSource = keyed != 0 || segmenter.Failed() ? kMaskFromAlpha : keptMaskSource;
  if (keyed != 0) {
    frame.input = keyed;
  } else if (!maskChosen && !segmenter.Failed()) {
    // Meanwhile an instance that never drew another source draws the keyed look with nobody
    // found (a transparent input), not the whole picture as the person that the input's alpha
    // would make of an opaque clip.
    if (EnsureTarget(nobodyInput, 1, 1, GL_RGBA8) == Ensured::Made) ClearTarget(nobodyInput);
    if (nobodyInput.Exists()) {
      frame.input = nobodyInput.Texture();
      frame.maxU = frame.maxV = 1.0f;
    }
  }
}

GLuint FXBase::StabiliseInput(const FrameContext& frame, const FFGLTextureStruct& input) {
  const float edgeSmooth = params.edgeSmooth.Value();
  // While its program is being built the history waits: the frames leave out the reveal
  // meanwhile. One that failed is treated as before: the stabiliser runs, the reveal stays off.
  const bool revealWanted = engineMotion && params.motionMode.Value() > 0.5f && params.motion.Value() > kOnThreshold &&
                            (motionHistory.ProgramReady(frame.buildNow) || motionHistory.Failed());
  const std::optional<float> scope = params.scope.IfRegistered();
  const bool scopeIsPerson = !scope.has_value() || *scope >= 0.5f;
  if (!(scopeIsPerson && edgeSmooth > kOnThreshold) && !revealWanted) {
    stabiliser.Stop();
    motionHistory.Stop();
    return frame.input;
  }
  motionHistory.Start(revealWanted, stabiliser.Start());

  const Size size = InputStabiliser::SizeFor(frame, input.Width, input.Height);
  const Ensured made = stabiliser.Ensure(size);
  if (made != Ensured::Kept) motionHistory.Forget();  // it compares the stabiliser's two newest
  if (made == Ensured::Failed) return frame.input;    // the next frame tries again
  const bool historyReady =
      revealWanted && motionHistory.Ensure(static_cast<unsigned>(size.width), static_cast<unsigned>(size.height));

  const float simDt = physics.SimDt();
  stabiliser.Run(frame, frame.input, StabiliserMinimum(edgeSmooth, simDt, false));
  if (historyReady) {
    motionHistory.Run(frame, stabiliser.Newest(), stabiliser.Previous(), stabiliser.Warm(),
                      params.motionSensHistory.Value(), MotionDecay(params.motionDecayHistory.Value(), simDt));
  }
  frame.RestoreViewport();
  return stabiliser.Newest();
}

void FXBase::RunAnalysis(FrameContext& frame, float amin) {
  // The mask: the input's alpha (a keyer's, or the person segmentation's) or a luma key, or the
  // whole frame.
  const std::optional<float> scope = params.scope.IfRegistered();
  const float maskMode = !scope.has_value() || *scope >= 0.5f ? static_cast<float>(frame.maskSource) : 2.0f;
  // The engine's motion field is drawn with the mask field's first pass.
  MotionStep motion;
  if (engineMotion) {
    motion = {&motionField, params.motionSensField.Value(),
              MotionDecay(params.motionDecayField.Value(), physics.SimDt())};
  }
  maskField.Run(frame, maskMode, params.lumaKey.Value(), amin, motion);
  frame.maskField = maskField.Field().Current().Texture();
  if (engineMotion) frame.motionField = motionField.Field().Current().Texture();
  physics.Step(frame, params.inertia.Value());
  frame.physField = physics.Velocity().Current().Texture();
}

int FXBase::DebrisRow(const FrameContext& frame) {
  int row = DebrisLayer::WantedRow(params.material.Value(), params.debris.Value(), autoMaterial);
  if (row < 0) return -1;
  // A material whose programs are not built yet: the layer goes on with the one it drew last,
  // or stays off.
  if (!frame.buildNow && !debris.RowReady(row)) row = debris.RowReady(lastDebrisRow) ? lastDebrisRow : -1;
  if (row < 0 || !debris.Prepare(frame.render.width, frame.render.height, frame.buildNow)) return -1;
  lastDebrisRow = row;
  return row;
}

void FXBase::RunMainPass(const FrameContext& frame, const RenderTarget* target, ShaderProgram& main) {
  std::optional<ffglex::ScopedFBOBinding> bindTarget;
  MainPass::BindTarget(target, bindTarget);
  ffglex::ScopedShaderBinding bindProgram(main.Name());
  // A variant gets what the plugin layer wrote to MainShader() before the frame.
  if (&main != &MainShader()) {
    frame.setEffectUniforms(main);
    main.SetFloat("fxFixedOne", 1.0f);
  }
  ScopedPassInputs inputs;
  BindAnalysis(main, inputs, frame);
  MainPass::SetResolution(target, main);
  BindMainInputs(main, inputs, frame);

  if (brandKit) BindBrand(main.Name());
  BeforeMainDraw();
  quad.Draw();
  AfterMainDraw();
  if (brandKit) UnbindBrand();
}

int FXBase::FrameMainVariant(const FrameContext& frame) {
  if (!mainVariantsOn || mainPass.VariantCount() == 0 || !LeanThisFrame() || frame.mainStandsIn || !fixedChoice.drawn) {
    return -1;
  }
  const int option = fixedChoice.drawn(frame.beatClock);
  return mainPass.Variant(option) != nullptr ? option : -1;
}

void FXBase::BindMainInputs(ShaderProgram& main, ScopedPassInputs& inputs, const FrameContext& frame) {
  if (genericInertia) {
    // The wrapper shifts the effect by the inertial shift, made this frame at every size.
    inputs.Add(main, {"inertiaField", kUnitInertiaField, physics.InertiaField().Texture()});
    main.SetFloat("fxInertiaPre", 1.0f);
  }
  if (engineMotion) motionHistory.BindForMain(main, inputs);
  prePass.BindForReaders(main, inputs);
  statePass.BindForMain(main, inputs);
  echoes.BindForMain(main, inputs, frame.hostTime);
}

void FXBase::BuildInBackground(const FrameContext& frame) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const std::optional<float> renderScale = params.renderScale.IfRegistered();
  // What this frame's dials ask for and is not built comes first; then the rest in a fixed order.
  struct Job {
    bool wanted;
    BuildStep (FXBase::*step)(const FrameContext&);
  };
  // The lean main program's variants come last: they only save time, and what they would put off
  // would come in later.
  const Job jobs[] = {
      {frame.mainStandsIn, &FXBase::MainBuildStep},
      {engineMotion && params.motionMode.Value() > 0.5f, &FXBase::RevealBuildStep},
      {renderScale.has_value() && frame.renderScale < kFullScaleThreshold, &FXBase::BlitBuildStep},
      {DebrisLayer::WantedRow(params.material.Value(), params.debris.Value(), autoMaterial) >= 0,
       &FXBase::DebrisBuildStep},
      {false, &FXBase::FixedChoiceBuildStep},
  };
  // At least one step a frame; more while the budget lasts, or as many as the Frames pace gives.
  const bool byFrames = ProcessWorkPace() == WorkPace::Frames;
  int steps = 0;
  const auto more = [&] {
    if (steps == 0) return true;
    return byFrames ? steps < kBackgroundBuildSteps : Clock::now() - start < backgroundBudget;
  };
  for (const bool wantedPass : {true, false}) {
    for (const Job& job : jobs) {
      if (job.wanted != wantedPass) continue;
      while (more()) {
        const BuildStep done = (this->*job.step)(frame);
        if (done == BuildStep::Idle) break;
        ++steps;
        if (done == BuildStep::Last) break;
      }
    }
  }
  warmUp.Release();
  frame.RestoreViewport();
}

FXBase::BuildStep FXBase::MainBuildStep(const FrameContext& frame) {
  if (ShaderProgram* building = MainToBuild()) {
    building->StepBuild();
    return BuildStep::More;
  }
  // A driver may finish a program for the textures bound at its draw: each main program is drawn
  // once with this frame's inputs before a frame uses it, and the full one once more as the
  // motion reveal binds it (a draw each: one may cost as much as a compile).
  if (engineMotion && !warmedRevealMain && mainShader.Ready()) {
    warmedRevealMain = true;
    WarmUpMainProgram(frame, mainShader, RevealSize(frame));
    return BuildStep::More;
  }
  ShaderProgram* cold = MainToWarm();
  if (cold == nullptr) return BuildStep::Idle;
  WarmUpMainProgram(frame, *cold, {});
  MainWarmed(*cold);
  return BuildStep::More;
}

FXBase::BuildStep FXBase::FixedChoiceBuildStep(const FrameContext& frame) {
  if (mainPass.VariantCount() == 0 || !HasLeanMain() || !fixedChoice.wanted) return BuildStep::Idle;
  for (const int option : fixedChoice.wanted(frame.beatClock)) {
    bool busy = false;
    ShaderProgram* cold = mainPass.VariantBuildStep(option, ffglqs::kEffectVS, [&] {
      return LeanMainText("#define FX_FIXED_CHOICE " + std::to_string(option) + "\n");
    }, busy);
    if (!busy) continue;
    if (cold != nullptr) {
      WarmUpMainProgram(frame, *cold, {});
      mainPass.VariantWarmed(option);
    }
    return BuildStep::More;
  }
  return BuildStep::Idle;
}

Size FXBase::RevealSize(const FrameContext& frame) const {
  // The reveal and its history have the stabiliser's size, which is the render size at most.
  const RenderTarget& stabilised = stabiliser.Inputs().Current();
  return stabilised.Exists() ? Size{static_cast<int>(stabilised.Width()), static_cast<int>(stabilised.Height())}
                             : frame.render;
}

FXBase::BuildStep FXBase::RevealBuildStep(const FrameContext& frame) {
  if (!engineMotion || motionHistory.Failed() || motionHistory.ProgramReady(false)) return BuildStep::Idle;
  // Built and drawn in one step, before a frame can run it cold.
  if (!motionHistory.BuildStep()) return BuildStep::More;
  motionHistory.WarmUp(warmUp, quad, RevealSize(frame));
  return BuildStep::Last;
}

FXBase::BuildStep FXBase::BlitBuildStep(const FrameContext& frame) {
  if (mainPass.ReadyPrograms() > 0 || mainPass.BuildFailed()) return BuildStep::Idle;
  // Built and drawn in one step, before a frame can run it cold. The reduced target's size
  // depends on the dial that asks for it: taken as half size here.
  if (!mainPass.BuildStep()) return BuildStep::More;
  mainPass.WarmUp(warmUp, quad, RenderSize(frame.width, frame.height, 0.5f));
  return BuildStep::Last;
}

FXBase::BuildStep FXBase::DebrisBuildStep(const FrameContext& frame) {
  if (debris.Failed()) return BuildStep::Idle;
  const DebrisFields fields{0, frame.maskField, frame.physField, frame.motionField, physics.SimDt()};
  // The programs the layer cannot run without, drawn once (the layer runs from the next frame;
  // without visit lists yet a material's draw runs the render program), then the visit lists'
  // and the materials', one material's draw a step.
  if (!debris.CoreReady()) {
    if (debris.BuildStep()) return BuildStep::Last;  // failed
    if (debris.CoreReady()) debris.WarmUp(quad, fields, frame.render, warmUp, 0, 1);
    return BuildStep::More;
  }
  const int wanted = DebrisLayer::WantedRow(params.material.Value(), params.debris.Value(), autoMaterial);
  if (!debris.BuildStep(wanted)) return BuildStep::More;
  const int row = wanted >= 0 && !debris.RowReady(wanted) ? wanted : debris.NextColdRow();
  if (row >= kDebrisMaterialCount) return BuildStep::Idle;
  debris.WarmUp(quad, fields, frame.render, warmUp, row, row + 1);
  return debris.NextColdRow() >= kDebrisMaterialCount ? BuildStep::Last : BuildStep::More;
}

void FXBase::WarmUpMainProgram(const FrameContext& frame, ShaderProgram& main, std::optional<Size> reveal) {
  // Stand-ins are made before anything is bound: making a texture binds it.
  const RenderTarget* target = warmUp.Target(GL_RGBA8);
  const GLuint standIn =
      reveal.has_value() && !motionHistory.Field().Current().Exists() ? warmUp.Source(GL_RGBA8, *reveal) : 0;
  if (target == nullptr || !main.Ready()) return;
  std::optional<ffglex::ScopedFBOBinding> bindTarget;
  MainPass::BindTarget(target, bindTarget);
  ffglex::ScopedShaderBinding bindProgram(main.Name());
  ScopedPassInputs inputs;
  BindAnalysis(main, inputs, frame);
  BindMainInputs(main, inputs, frame);
  if (standIn != 0) inputs.Add(main, {"revealField", kUnitRevealField, standIn});
  quad.Draw();
}

}  // namespace qelfx
