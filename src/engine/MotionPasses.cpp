// Motion: a fading trail of luma changes at analysis size (the motion field), and a per-pixel
// trail of changes between the two newest stabilised inputs (the motion history), which the
// main wrapper uses to show the effect only where the person moves.

#include <algorithm>
#include <cmath>

#include "engine/FXBase.h"
#include "engine/shaders/MotionShaders.h"
#include "engine/shaders/PassShaders.h"

namespace qelfx {

float FXBase::MotionDecay(float fallback) const {
  const float d = std::clamp(ParamValue("Motion_Decay", fallback), 0.0f, 0.999f);
  const float exponent = 60.0f * simDt;
  return static_cast<float>(std::pow(static_cast<double>(d), static_cast<double>(exponent)));
}

bool FXBase::EnsureMotionHistory(unsigned width, unsigned height) {
  if (!motionHistProgram.Ready() && !revealFailed) {
    revealFailed = !motionHistProgram.Compile(kPassVS, "", kMotionHistFS);
  }
  if (!motionHistProgram.Ready()) return false;
  if (!revealPair[0].Exists()) {
    revealPair.Release();
    if (!revealPair[0].Create(width, height, GL_RGBA8) || !revealPair[1].Create(width, height, GL_RGBA8)) {
      revealPair.Release();
      return false;
    }
    // A fresh history holds no motion: nothing stale can flash up during the warm-up.
    ClearTarget(revealPair[0]);
    ClearTarget(revealPair[1]);
    revealWarm = 2;
  }
  return true;
}

void FXBase::RunMotionHistory(unsigned width, unsigned height) {
  const float sens = ParamValue("Motion_Sens", 0.6f);
  DrawPass(motionHistProgram, revealPair.Other(), quad,
           {{"curTex", 0, stabInputPair.Current().Texture()},
            {"prevTex", 1, stabInputPair.Other().Texture()},
            {"histTex", 2, revealPair.Current().Texture()}},
           [&](ShaderProgram& p) {
             p.SetVec2("texel", 1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
             p.SetFloat("thr", 0.14f - 0.11f * sens);
             p.SetFloat("decay", MotionDecay(0.92f));
             p.SetFloat("warm", revealWarm < 1 && stabInputWarm < 1 ? 1.0f : 0.0f);
           });
  revealPair.Flip();
  if (revealWarm > 0) --revealWarm;
}

void FXBase::RunMotionField(const Frame& frame) {
  DrawPass(motionProgram, motionPair.Other(), quad,
           {{"inputTexture", 0, frame.input}, {"prevTex", 1, motionPair.Current().Texture()}},
           [&](ShaderProgram& p) {
             p.SetVec2("maxUV", frame.maxU, frame.maxV);
             SetFieldTexel(p);
             p.SetFloat("sens", ParamValue("Motion_Sens", 0.5f));
             p.SetFloat("decay", MotionDecay(0.9f));
             p.SetFloat("warm", motionWarm < 1 ? 1.0f : 0.0f);
           });
  motionPair.Flip();
  if (motionWarm > 0) --motionWarm;
}

}  // namespace qelfx
