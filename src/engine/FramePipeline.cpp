// One host frame: the engine's passes in their fixed order, then the main pass and the
// delivery into the host's framebuffer.

#include <cmath>
#include <optional>

#include "diag/PassTimer.h"
#include "engine/FXBase.h"
#include "engine/shaders/PassShaders.h"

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

void FXBase::RestoreViewport(const Frame& frame) const {
  glViewport(frame.x, frame.y, frame.width, frame.height);
}

FXBase::Frame FXBase::SizeFrame(const FFGLTextureStruct& input) const {
  Frame frame;
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  frame.x = viewport[0];
  frame.y = viewport[1];
  frame.width = viewport[2];
  frame.height = viewport[3];
  frame.maxU = static_cast<float>(input.Width) / static_cast<float>(input.HardwareWidth);
  frame.maxV = static_cast<float>(input.Height) / static_cast<float>(input.HardwareHeight);
  frame.input = input.Handle;
  const ffglqs::Param* renderScaleOption = FindParam("Render_Scale");
  frame.renderScale = RenderScale(renderScaleOption != nullptr,
                                  renderScaleOption != nullptr ? renderScaleOption->GetValue() : 0.0f, frame.width,
                                  frame.height);
  frame.render = RenderSize(frame.width, frame.height, frame.renderScale);
  frame.inertiaPre = genericInertia && static_cast<double>(frame.render.width) * frame.render.height > 4000000.0;
  frame.inertiaShift = genericInertia && ParamValue("Inertia", 1.0f) > 0.0f;
  return frame;
}

FFResult FXBase::Render(ProcessOpenGLStruct* hostFrame) {
  const FFGLTextureStruct* input = FirstInput(hostFrame);
  if (input == nullptr) return ffgl::kFail;
  if (!EnsureFieldGroup(FieldHeight(GetViewport().width, GetViewport().height))) return ffgl::kFail;

  // The mask: the input's alpha or a luma key, or the whole frame.
  const ffglqs::Param* scope = FindParam("Scope");
  const bool scopeIsPerson = scope == nullptr || scope->GetValue() >= 0.5f;
  const float maskMode = scopeIsPerson ? std::round(ParamValue("Mask_Source", 0.0f)) : 2.0f;
  const float lumaKey = ParamValue("Luma_Key", 0.12f);

  Frame frame = SizeFrame(*input);
  perfLog.FrameBegin();

  PassTimerMark(PassGroup::Stab);  // input stabiliser and motion history
  const float edgeSmooth = ParamValue("Edge_Smooth", 0.8f);
  const float amin = StabiliserMinimum(edgeSmooth, simDt, true);  // simDt as the last frame left it
  const bool revealWanted =
      engineMotion && ParamValue("Motion_Mode", 0.0f) > 0.5f && ParamValue("Motion", 1.0f) > 0.001f;
  frame.input = RunInputStabiliser(frame, *input, revealWanted, scopeIsPerson, edgeSmooth);

  PassTimerMark(PassGroup::Fields);  // mask field, motion field, physics
  RunMaskField(frame, maskMode, lumaKey, amin);
  if (engineMotion) RunMotionField(frame);
  RunPhysics(frame);

  RestoreViewport(frame);
  AfterAnalysis();
  frame.beatClock = barClock.Advance(GetBarPhase());

  PassTimerMark(PassGroup::Hist);
  if (historyCount > 0) CaptureHistory(frame);
  PassTimerMark(PassGroup::Pre);
  if (preEnabled) RunPre(frame);
  PassTimerMark(PassGroup::State);
  if (stateEnabled) RunState(frame);

  PassTimerMark(PassGroup::Main);
  const MainPath path = ChooseMainTarget(frame);
  RunMainPass(frame, path);
  PassTimerMark(PassGroup::Blit);
  if (path == MainPath::Scaled) Blit(frame);
  PassTimerMark(PassGroup::Debris);  // the debris layer draws here once it exists
  PassTimerReport();
  perfLog.FrameEnd(frame.width, frame.height, frame.renderScale);

  lastFrame = FrameReport{frame, path, amin};
  return ffgl::kSuccess;
}

FXBase::MainPath FXBase::ChooseMainTarget(const Frame& frame) {
  // The debris layer's own target joins the choice once that layer exists.
  if (frame.renderScale < 0.999f) {
    if (!blitProgram.Ready() && !blitFailed) blitFailed = !blitProgram.Compile(kPassVS, "", kBlitFS);
    if (blitProgram.Ready() &&
        SharedTargetPool::Instance().Acquire(scaledTarget, static_cast<unsigned>(frame.render.width),
                                             static_cast<unsigned>(frame.render.height))) {
      scaledWidth = static_cast<unsigned>(frame.render.width);
      scaledHeight = static_cast<unsigned>(frame.render.height);
      return MainPath::Scaled;
    }
    scaledWidth = scaledHeight = 0;
  }
  return MainPath::Direct;
}

void FXBase::RunMainPass(const Frame& frame, MainPath path) {
  // On the scaled path the main pass draws into the shared render-size target, cleared first;
  // the host's framebuffer binding comes back when the scope ends.
  const bool offscreen = path == MainPath::Scaled;
  std::optional<ffglex::ScopedFBOBinding> bindTarget;
  if (offscreen) {
    bindTarget.emplace(scaledTarget->target.Framebuffer());
    glViewport(0, 0, static_cast<GLsizei>(scaledWidth), static_cast<GLsizei>(scaledHeight));
    ClearTarget(scaledTarget->target);
  }

  ffglex::ScopedShaderBinding bindProgram(mainShader.Name());
  ShaderProgram& main = mainShader;
  ScopedPassInputs inputs;
  BindAnalysis(main, inputs, frame, frame.inertiaShift ? displacementSampler.Name() : 0);
  if (offscreen) main.SetVec2("resolution", static_cast<float>(scaledWidth), static_cast<float>(scaledHeight));
  if (genericInertia) {
    if (frame.inertiaPre) inputs.Add(main, {"inertiaField", 15, inertiaTarget.Texture()});
    main.SetFloat("fxInertiaPre", frame.inertiaPre ? 1.0f : 0.0f);
  }
  if (engineMotion && revealPair.Current().Exists()) {
    inputs.Add(main, {"revealField", 6, revealPair.Current().Texture()});
  }
  BindMemoryForMain(main, inputs);

  if (brandKit) BindBrand(main.Name());
  BeforeMainDraw();
  quad.Draw();
  AfterMainDraw();
  if (brandKit) UnbindBrand();
}

void FXBase::Blit(const Frame& frame) {
  RestoreViewport(frame);
  ffglex::ScopedShaderBinding bindProgram(blitProgram.Name());
  ScopedPassInputs inputs(blitProgram, {{"src", 0, scaledTarget->target.Texture()}});
  quad.Draw();
}

}  // namespace qelfx
