#pragma once

#include "engine/FrameContext.h"
#include "engine/gpu/RenderTarget.h"
#include "engine/gpu/Sampler.h"
#include "engine/gpu/ShaderProgram.h"
#include "engine/gpu/TargetPair.h"

namespace qelfx {

// Body physics: the body's velocity from an optical-flow estimate on the mask field, and a
// damped spring thrown by its accelerations, which lets effects lag and overshoot the body. With
// generic inertia it also owns what the main wrapper's inertial shift reads: the displacement's
// mipmaps (through a mipmap sampler) and, for large outputs, the once-per-frame low-pass.
class BodyPhysics {
 public:
  bool Compile();
  // The low-pass program and the mipmap sampler, for effects shifted by generic inertia.
  bool CompileInertia();
  // Makes the physics targets at analysis size (and the low-pass target with `withInertia`);
  // new ones start at rest and the step starts anew. False when any cannot be made.
  bool Ensure(Size field, bool withInertia);
  // Updates simDt from the host time, runs both physics stages on the mask field and, when the
  // frame shifts the effect, prepares what the shift reads.
  void Step(const FrameContext& frame, float inertia);
  // Releases programs, targets and the sampler; the warm-up counter, physLastTime and simDt are
  // kept.
  void Release();

  // rg the body's velocity in uv per second, ba the spring's displacement in uv (`physField`).
  const TargetPair& Velocity() const { return physPair; }
  // The spring's own velocity.
  const TargetPair& Spring() const { return physVPair; }
  // The low-passed displacement of large outputs (`inertiaField`).
  const RenderTarget& InertiaField() const { return inertiaTarget; }
  GLuint DisplacementSampler() const { return displacementSampler.Name(); }
  // The engine's step in seconds: the host time since the last step, 1/240 .. 1/15, or 1/60
  // when there is no usable last step.
  float SimDt() const { return simDt; }
  double LastTime() const { return physLastTime; }
  int ReadyPrograms() const { return int(physicsProgram.Ready()) + int(inertiaProgram.Ready()); }

 private:
  ShaderProgram physicsProgram;
  ShaderProgram inertiaProgram;
  TargetPair physPair;
  TargetPair physVPair;
  RenderTarget inertiaTarget;
  Sampler displacementSampler;  // mipmap filtering of the physics field for the inertial shift
  int physWarm = 0;
  double physLastTime = -1.0;
  float simDt = 1.0f / 60.0f;
};

}  // namespace qelfx
