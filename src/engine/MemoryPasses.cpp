// Memory passes: past input frames (echoes), the pre pass and the state passes.

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/FXBase.h"
#include "engine/shaders/PassShaders.h"

namespace qelfx {

namespace {

// Samplers whose texture a frame may lack (a pass that is off, an allocation or a program that
// failed). An unset sampler reads unit 0, the input picture: these read their own unit, left
// empty when there is nothing to bind, so they see (0, 0, 0, 1) instead.
const std::pair<const char*, int> kOptionalSamplers[] = {
    {"motionField", 3}, {"preTex", 4},   {"revealField", 6}, {"stateTex", 8},      {"echoTex0", 9},
    {"echoTex1", 10},   {"echoTex2", 11}, {"echoTex3", 12},   {"inertiaField", 15},
};

}  // namespace

void FXBase::BindAnalysis(ShaderProgram& program, ScopedPassInputs& inputs, const Frame& frame, GLuint physSampler) {
  for (const auto& [sampler, unit] : kOptionalSamplers) program.SetInt(sampler, unit);
  inputs.Add(program, {"inputTexture", 0, frame.input});
  inputs.Add(program, {"maskField", 1, maskFieldPair.Current().Texture()});
  if (engineMotion) inputs.Add(program, {"motionField", 3, motionPair.Current().Texture()});
  inputs.Add(program, {"physField", 5, physPair.Current().Texture(), physSampler});
  program.SetVec2("maxUV", frame.maxU, frame.maxV);
  SetFieldTexel(program);
  program.SetFloat("beatClock", frame.beatClock);
}

void FXBase::CaptureHistory(const Frame& frame) {
  const Size size = CappedScaledSize(frame.width, frame.height, historyScale);
  bool refill = false;
  if (static_cast<int>(echoWidth) != size.width || static_cast<int>(echoHeight) != size.height ||
      !echoTargets[0].Exists()) {
    for (RenderTarget& slot : echoTargets) slot.Release();
    bool ok = true;
    for (int i = 0; i < historyCount && ok; ++i) {
      ok = echoTargets[i].Create(static_cast<unsigned>(size.width), static_cast<unsigned>(size.height), GL_RGBA8);
    }
    echoWidth = ok ? static_cast<unsigned>(size.width) : 0;
    echoHeight = ok ? static_cast<unsigned>(size.height) : 0;
    refill = true;
  }
  const double now = GetHostTime();
  if (echoLastTime < 0.0 || now < echoLastTime || now - echoLastTime > 1.5) refill = true;

  const ffglqs::Param* delay = FindParam("Delay");
  const double interval = delay != nullptr ? std::max(0.02f, delay->GetValue()) : historyInterval;
  if (echoWidth == 0) return;
  if (!refill && now - echoLastTime < interval) return;

  auto capture = [&](int slot) {
    DrawPass(echoCopyProgram, echoTargets[slot], quad, {{"inputTexture", 0, frame.input}},
             [&](ShaderProgram& p) { p.SetVec2("maxUV", frame.maxU, frame.maxV); });
    echoTimes[slot] = now;
  };
  if (refill) {
    for (int i = 0; i < historyCount; ++i) capture(i);
    echoNext = 0;
  } else {
    capture(echoNext);
    echoNext = (echoNext + 1) % historyCount;
  }
  echoLastTime = now;
  RestoreViewport(frame);
}

void FXBase::RunPre(const Frame& frame) {
  const Size size = PreSize(frame.render.width, frame.render.height, preScale, prePixelBudget, preCellWidth,
                            preCellHeight);
  if (static_cast<int>(preWidth) != size.width || static_cast<int>(preHeight) != size.height ||
      !preTarget.Exists()) {
    preTarget.Release();
    const GLenum format = preCellWidth > 0 ? GL_RGBA32F : GL_RGBA16F;  // per-cell data keeps full precision
    const bool ok = preTarget.Create(static_cast<unsigned>(size.width), static_cast<unsigned>(size.height), format);
    preWidth = ok ? static_cast<unsigned>(size.width) : 0;
    preHeight = ok ? static_cast<unsigned>(size.height) : 0;
  }
  if (preWidth == 0) return;

  // The pass covers the whole target every frame, so it is never cleared.
  ffglex::ScopedFBOBinding bindTarget(preTarget.Framebuffer());
  glViewport(0, 0, static_cast<GLsizei>(preWidth), static_cast<GLsizei>(preHeight));
  ffglex::ScopedShaderBinding bindProgram(preProgram.Name());
  SetFrameUniforms(preProgram);
  SetParamUniforms(preProgram);
  preProgram.SetVec2("resolution", static_cast<float>(frame.render.width), static_cast<float>(frame.render.height));
  ScopedPassInputs inputs;
  BindAnalysis(preProgram, inputs, frame);
  preProgram.SetVec2("preTexel", 1.0f / static_cast<float>(preWidth), 1.0f / static_cast<float>(preHeight));
  quad.Draw();
  RestoreViewport(frame);
}

void FXBase::RunState(const Frame& frame) {
  const Size size = CappedScaledSize(frame.width, frame.height, stateScale);
  bool reset = false;
  if (static_cast<int>(stateWidth) != size.width || static_cast<int>(stateHeight) != size.height ||
      !statePair[0].Exists()) {
    statePair.Release();
    const unsigned w = static_cast<unsigned>(size.width);
    const unsigned h = static_cast<unsigned>(size.height);
    const bool ok = statePair[0].Create(w, h, GL_RGBA16F) && statePair[1].Create(w, h, GL_RGBA16F);
    stateWidth = ok ? w : 0;
    stateHeight = ok ? h : 0;
    reset = ok;
    if (!ok) statePair.Release();
  }
  const double now = GetHostTime();
  const double d = now - stateLastTime;
  if (stateLastTime < 0.0 || d < 0.0 || d > 1.0) reset = true;
  if (reset) {
    stateDt = 1.0f / 60.0f;
    if (stateWidth != 0) {
      ClearTarget(statePair[0]);
      ClearTarget(statePair[1]);
    }
  } else {
    stateDt = static_cast<float>(std::clamp(d, 1.0 / 240.0, 1.0 / 15.0));
  }
  stateLastTime = now;
  if (stateWidth == 0) return;

  for (int i = 0; i < statePasses; ++i) {
    {
      ffglex::ScopedFBOBinding bindTarget(statePair.Other().Framebuffer());
      glViewport(0, 0, static_cast<GLsizei>(stateWidth), static_cast<GLsizei>(stateHeight));
      ffglex::ScopedShaderBinding bindProgram(stateProgram.Name());
      stateProgram.SetInt("stateIter", i);
      SetFrameUniforms(stateProgram);
      SetParamUniforms(stateProgram);
      stateProgram.SetVec2("resolution", static_cast<float>(frame.width), static_cast<float>(frame.height));
      ScopedPassInputs inputs;
      BindAnalysis(stateProgram, inputs, frame);
      inputs.Add(stateProgram, {"stateTex", 8, statePair.Current().Texture()});
      stateProgram.SetVec2("stateTexel", 1.0f / static_cast<float>(stateWidth),
                           1.0f / static_cast<float>(stateHeight));
      stateProgram.SetFloat("stateDt", stateDt);
      if (preEnabled && preWidth != 0) {
        inputs.Add(stateProgram, {"preTex", 4, preTarget.Texture()});
        stateProgram.SetVec2("preTexel", 1.0f / static_cast<float>(preWidth), 1.0f / static_cast<float>(preHeight));
      }
      quad.Draw();
    }
    // Each pass reads what the one before it wrote.
    statePair.Flip();
  }
  RestoreViewport(frame);
}

void FXBase::BindMemoryForMain(ShaderProgram& program, ScopedPassInputs& inputs) {
  if (preEnabled && preWidth != 0) {
    inputs.Add(program, {"preTex", 4, preTarget.Texture()});
    program.SetVec2("preTexel", 1.0f / static_cast<float>(preWidth), 1.0f / static_cast<float>(preHeight));
  }
  if (stateEnabled && stateWidth != 0) {
    inputs.Add(program, {"stateTex", 8, statePair.Current().Texture()});
    program.SetVec2("stateTexel", 1.0f / static_cast<float>(stateWidth), 1.0f / static_cast<float>(stateHeight));
    program.SetFloat("stateDt", stateDt);
  }
  if (historyCount > 0 && echoWidth != 0) {
    static const char* const kSamplers[4] = {"echoTex0", "echoTex1", "echoTex2", "echoTex3"};
    const double now = GetHostTime();
    float ages[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      const int k = std::min(i, historyCount - 1);
      const int slot = ((echoNext - 1 - k) % historyCount + historyCount) % historyCount;
      inputs.Add(program, {kSamplers[i], static_cast<GLuint>(9 + i), echoTargets[slot].Texture()});
      ages[i] = static_cast<float>(std::max(0.0, now - echoTimes[slot]));
    }
    program.SetVec4("echoAge", ages[0], ages[1], ages[2], ages[3]);
    program.SetInt("echoCount", historyCount);
  }
}

}  // namespace qelfx
