// One host frame: the engine's stages in their fixed order, then the main pass and the
// delivery into the host's framebuffer.

#include <cmath>
#include <optional>

#include "diag/PassTimer.h"
#include "engine/FXBase.h"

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
  RunMainPass(frame, mainPass.Target(path, debris.EffectTarget()));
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
  if (!warmedUp) WarmUpPrograms(frame);

  lastFrame = FrameReport{frame, path, amin};
  return ffgl::kSuccess;
}

bool FXBase::EnsureFieldGroup(Size field) {
  // Every analysis target, at one size: a frame without all of them fails.
  return maskField.Ensure(field) && (!engineMotion || motionField.Ensure(field)) &&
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
    if (chosen == kMaskFromAlpha || chosen == kMaskFromLuma) keptMaskSource = static_cast<int>(chosen);
    frame.maskSource = chosen == kMaskFromLuma ? kMaskFromLuma : kMaskFromAlpha;
  } else {
    // An instance's first frame is slow anyway (see WarmUpPrograms): one that starts with the
    // option on makes it all there, and starts with the person found.
    const GLuint keyed = segmenter.Run(frame, frame.input, input.HardwareWidth, input.HardwareHeight, !warmedUp);
    frame.personKeyed = keyed != 0;
    if (keyed != 0) frame.input = keyed;
    frame.maskSource = keyed != 0 || segmenter.Failed() ? kMaskFromAlpha : keptMaskSource;
  }
}

GLuint FXBase::StabiliseInput(const FrameContext& frame, const FFGLTextureStruct& input) {
  const float edgeSmooth = params.edgeSmooth.Value();
  const bool revealWanted =
      engineMotion && params.motionMode.Value() > 0.5f && params.motion.Value() > kOnThreshold;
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
  maskField.Run(frame, maskMode, params.lumaKey.Value(), amin);
  frame.maskField = maskField.Field().Current().Texture();

  if (engineMotion) {
    motionField.Run(frame, params.motionSensField.Value(),
                    MotionDecay(params.motionDecayField.Value(), physics.SimDt()));
    frame.motionField = motionField.Field().Current().Texture();
  }
  physics.Step(frame, params.inertia.Value());
  frame.physField = physics.Velocity().Current().Texture();
}

int FXBase::DebrisRow(const FrameContext& frame) {
  const int row = DebrisLayer::WantedRow(params.material.Value(), params.debris.Value(), autoMaterial);
  if (row < 0 || !debris.Prepare(frame.render.width, frame.render.height)) return -1;
  return row;
}

void FXBase::RunMainPass(const FrameContext& frame, const RenderTarget* target) {
  std::optional<ffglex::ScopedFBOBinding> bindTarget;
  MainPass::BindTarget(target, bindTarget);
  ShaderProgram& main = MainShader();
  ffglex::ScopedShaderBinding bindProgram(main.Name());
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

void FXBase::WarmUpPrograms(const FrameContext& frame) {
  warmedUp = true;
  // A driver may finish a program for the textures bound at its draw: the main programs are
  // drawn with this frame's inputs, and once more as the motion reveal will bind them.
  // The reveal and its history have the stabiliser's size, which is the render size at most.
  const RenderTarget& stabilised = stabiliser.Inputs().Current();
  const Size revealSize = stabilised.Exists()
                              ? Size{static_cast<int>(stabilised.Width()), static_cast<int>(stabilised.Height())}
                              : frame.render;
  ShaderProgram* idle = IdleMainShader();
  if (idle != nullptr) WarmUpMainProgram(frame, *idle, {});
  if (engineMotion) {
    WarmUpMainProgram(frame, idle != nullptr && LeanThisFrame() ? *idle : MainShader(), revealSize);
    motionHistory.WarmUp(warmUp, quad, revealSize);
  }
  // The reduced target's size depends on the dial that asks for it: taken as half size here.
  mainPass.WarmUp(warmUp, quad, RenderSize(frame.width, frame.height, 0.5f));
  debris.WarmUp(quad, {0, frame.maskField, frame.physField, frame.motionField, physics.SimDt()}, frame.render,
                warmUp);
  warmUp.Release();
  frame.RestoreViewport();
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
