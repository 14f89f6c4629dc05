#pragma once

#include "engine/FrameContext.h"
#include "engine/gpu/Framebuffer.h"
#include "engine/gpu/RenderTarget.h"
#include "engine/gpu/ShaderProgram.h"
#include "engine/gpu/TargetPair.h"

namespace qelfx {

// The motion field: a fading trail of the input's luma changes at analysis size. It is drawn
// together with the mask field's first pass, which reads the same points of the input: one
// program with two outputs, the mask field's target and this trail.
class MotionField {
 public:
  // The joint program (the mask field's first pass and this field).
  bool Compile();
  // Makes the pair at analysis size and the framebuffers that join it to the mask field's first
  // target (`fieldTarget`, of the same size; `fieldMade`: that target is new since the last call);
  // a new trail starts empty and warms up. False when they cannot be made.
  bool Ensure(Size field, const RenderTarget& fieldTarget, bool fieldMade);
  // One draw: the mask field's first pass (`maskMode`, `lumaKey`, see MaskField::Run) into the
  // joined target, and the trail. `sens`: Motion_Sens; `decay`: the trail's fade for this frame
  // (see MotionDecay).
  void RunWithField(const FrameContext& frame, float maskMode, float lumaKey, float sens, float decay);
  // Releases program and targets; the warm-up counter is kept.
  void Release();

  const TargetPair& Field() const { return motionPair; }
  int ReadyPrograms() const { return int(motionProgram.Ready()); }

 private:
  ShaderProgram motionProgram;
  TargetPair motionPair;
  Framebuffer joint[2];  // the mask field's first target with motionPair[i]
  int motionWarm = 0;
};

// What the mask field's pass draws with it: the trail's settings for this frame.
struct MotionStep {
  MotionField* field = nullptr;
  float sens = 0.0f;
  float decay = 0.0f;
};

// The fade of a motion trail over this frame: Motion_Decay per 1/60 s, raised to 60 * simDt so
// trails fade at the same speed at every frame rate. The value is kept below 1.
float MotionDecay(float motionDecay, float simDt);

}  // namespace qelfx
