#pragma once

#include "engine/FrameContext.h"
#include "engine/gpu/Framebuffer.h"
#include "engine/gpu/RenderTarget.h"
#include "engine/gpu/ShaderProgram.h"
#include "engine/gpu/TargetPair.h"

namespace qelfx {

// Body physics: the body's velocity from an optical-flow estimate on the mask field, and a
// damped spring thrown by its accelerations, which lets effects lag and overshoot the body. With
// generic inertia it also makes, once per frame, the shift that the main wrapper applies to the
// whole effect (`inertiaField`).
class BodyPhysics {
 public:
  bool Compile();
  // The inertial shift's program, for effects shifted by generic inertia.
  bool CompileInertia();
  // Makes the physics targets at analysis size (and the inertial shift's at InertiaSize with
  // `withInertia`); new ones start at rest and the step starts anew. False when any cannot be
  // made.
  bool Ensure(Size field, bool withInertia);
  // Updates simDt from the host time, runs both physics stages on the mask field and, when the
  // frame shifts the effect, makes the inertial shift.
  void Step(const FrameContext& frame, float inertia);
  // Releases programs and targets; the warm-up counter, physLastTime and simDt are kept.
  void Release();

  // rg the body's velocity in uv per second, ba the spring's displacement in uv (`physField`).
  const TargetPair& Velocity() const { return physPair; }
  // The spring's own velocity.
  const TargetPair& Spring() const { return physVPair; }
  // The inertial shift (`inertiaField`): rg the shift in uv, b the coverage around. It is the
  // spring displacement averaged over the person (weighted by coverage), so the body moves as
  // one piece however much its texels' springs differ, in full on and near the body and fading
  // in proportion to the coverage around (a Gaussian of kNearScale picture heights) further
  // out. Its grid is a quarter of the analysis size; read with linear filtering it is smooth,
  // so the shifted picture never folds.
  const RenderTarget& InertiaField() const { return inertiaTarget; }
  static Size InertiaSize(Size field);
  static constexpr float kNearScale = 0.3f;
  // The engine's step in seconds: the host time since the last step, 1/240 .. 1/15, or 1/60
  // when there is no usable last step.
  float SimDt() const { return simDt; }
  double LastTime() const { return physLastTime; }
  int ReadyPrograms() const {
    return int(flowGradientProgram.Ready()) + int(physicsProgram.Ready()) + int(inertiaProgram.Ready());
  }
  // The grid of what the flow window reads (kFlowGradientFS): half-texel spacing, kFlowPad
  // analysis texels beyond the picture on every side.
  static Size FlowGridSize(Size field);
  static constexpr int kFlowPad = 3;

 private:
  ShaderProgram flowGradientProgram;
  ShaderProgram physicsProgram;
  ShaderProgram inertiaProgram;
  RenderTarget flowGrid;  // gradients and change of the tracked signal, full precision
  TargetPair physPair;
  TargetPair physVPair;
  // The step writes both pairs in one draw: stepTargets[i] draws into physVPair[i] and physPair[i]
  // (the pairs share their index).
  Framebuffer stepTargets[2];
  RenderTarget inertiaGather;  // weighted sums at the shift's size
  RenderTarget inertiaTotal;   // one texel: the mean displacement
  RenderTarget inertiaBlur;    // the coverage blurred across
  RenderTarget inertiaTarget;
  int physWarm = 0;
  double physLastTime = -1.0;
  float simDt = 1.0f / 60.0f;

  void MakeInertialShift(const FrameContext& frame);
};

}  // namespace qelfx
