#include "engine/BodyPhysics.h"

#include <algorithm>

#include "engine/shaders/PassShaders.h"
#include "engine/shaders/PhysicsShaders.h"

namespace qelfx {

bool BodyPhysics::Compile() { return physicsProgram.Compile(kPassVS, "", kPhysicsFS); }

bool BodyPhysics::CompileInertia() {
  if (!inertiaProgram.Compile(kPassVS, "", kInertiaFS)) return false;
  displacementSampler.CreateMipmapped();
  return true;
}

bool BodyPhysics::Ensure(Size field, bool withInertia) {
  const auto w = static_cast<unsigned>(field.width), h = static_cast<unsigned>(field.height);
  const Ensured velocity = EnsurePair(physPair, w, h, GL_RGBA16F);
  const Ensured spring = velocity == Ensured::Failed ? velocity : EnsurePair(physVPair, w, h, GL_RGBA16F);
  const Ensured low = spring == Ensured::Failed || !withInertia ? spring : EnsureTarget(inertiaTarget, w, h, GL_RGBA16F);
  if (low == Ensured::Failed) return false;
  if (velocity == Ensured::Kept && spring == Ensured::Kept && low == Ensured::Kept) return true;
  // The physics reads its own previous output: it starts at rest. The low-pass target is read
  // as a displacement by the main pass on large outputs: never let it hold garbage.
  for (const RenderTarget* target : {&physPair[0], &physPair[1], &physVPair[0], &physVPair[1], &inertiaTarget}) {
    ClearTarget(*target);
  }
  physWarm = 2;
  physLastTime = -1.0;
  return true;
}

void BodyPhysics::Step(const FrameContext& frame, float inertia) {
  // The engine's step follows the host's time: 1/60 s when there is no usable previous step,
  // and never more than 1/15 s, so a pause cannot fling anything.
  const double now = frame.hostTime;
  if (physLastTime < 0.0 || physLastTime >= now) {
    simDt = 1.0f / 60.0f;
  } else {
    simDt = static_cast<float>(std::clamp(now - physLastTime, 1.0 / 240.0, 1.0 / 15.0));
  }
  physLastTime = now;

  const GLuint field = frame.maskField;
  const GLuint velocity = physPair.Current().Texture();
  const GLuint spring = physVPair.Current().Texture();
  // Both stages read the same inputs: two outputs of one computation.
  for (int stage = 0; stage < 2; ++stage) {
    frame.Draw(physicsProgram, stage == 0 ? physVPair.Other() : physPair.Other(),
               {{"fieldTex", 0, field}, {"physTex", 1, velocity}, {"physVTex", 2, spring}}, [&](ShaderProgram& p) {
                 frame.SetFieldTexel(p);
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
    frame.Draw(inertiaProgram, inertiaTarget,
               {{"physTex", 0, physPair.Current().Texture(), displacementSampler.Name()}}, [&](ShaderProgram& p) {
                 p.SetFloat("aspYX", static_cast<float>(frame.height) / static_cast<float>(std::max(frame.width, 1)));
               });
  }
  frame.RestoreViewport();
}

void BodyPhysics::Release() {
  physicsProgram.Release();
  inertiaProgram.Release();
  physPair.Release();
  physVPair.Release();
  inertiaTarget.Release();
  displacementSampler.Release();
}

}  // namespace qelfx
