// Body physics: the body's velocity from an optical-flow estimate on the mask field, and a
// damped spring thrown by its accelerations, which lets effects lag and overshoot the body.

#include <algorithm>

#include "engine/FXBase.h"

namespace qelfx {

void FXBase::RunPhysics(const Frame& frame) {
  // The engine's step follows the host's time: 1/60 s when there is no usable previous step,
  // and never more than 1/15 s, so a pause cannot fling anything.
  const double now = GetHostTime();
  if (physLastTime < 0.0 || physLastTime >= now) {
    simDt = 1.0f / 60.0f;
  } else {
    simDt = static_cast<float>(std::clamp(now - physLastTime, 1.0 / 240.0, 1.0 / 15.0));
  }
  physLastTime = now;

  const float inertia = ParamValue("Inertia", 1.0f);
  const GLuint field = maskFieldPair.Current().Texture();
  const GLuint velocity = physPair.Current().Texture();
  const GLuint spring = physVPair.Current().Texture();
  // Both stages read the same inputs: two outputs of one computation.
  for (int stage = 0; stage < 2; ++stage) {
    DrawPass(physicsProgram, stage == 0 ? physVPair.Other() : physPair.Other(), quad,
             {{"fieldTex", 0, field}, {"physTex", 1, velocity}, {"physVTex", 2, spring}}, [&](ShaderProgram& p) {
               SetFieldTexel(p);
               p.SetFloat("dt", simDt);
               p.SetFloat("warm", physWarm < 1 ? 1.0f : 0.0f);
               p.SetFloat("inertia", inertia);
               p.SetFloat("stage", static_cast<float>(stage));
             });
  }
  physPair.Flip();
  physVPair.Flip();
  if (physWarm > 0) --physWarm;
  // The inertial shift reads the displacement averaged over its taps' footprints: the smaller
  // levels of the new field, through the mipmap sampler (every other reader sees level 0).
  if (frame.inertiaShift) physPair.Current().UpdateMipmaps();

  // Large outputs read the low-passed displacement once per pixel instead of nine taps.
  if (frame.inertiaPre && frame.inertiaShift && inertiaTarget.Exists()) {
    DrawPass(inertiaProgram, inertiaTarget, quad,
             {{"physTex", 0, physPair.Current().Texture(), displacementSampler.Name()}},
             [&](ShaderProgram& p) {
               p.SetFloat("aspYX", static_cast<float>(frame.height) / static_cast<float>(std::max(frame.width, 1)));
             });
  }
  RestoreViewport(frame);
}

}  // namespace qelfx
