#pragma once

#include "engine/FrameContext.h"
#include "engine/gpu/ShaderProgram.h"
#include "engine/gpu/TargetPair.h"

namespace qelfx {

// The motion field: a fading trail of the input's luma changes at analysis size.
class MotionField {
 public:
  bool Compile();
  // Makes the pair at analysis size; a new trail starts empty and warms up. False when it
  // cannot be made.
  bool Ensure(Size field);
  // `sens`: Motion_Sens; `decay`: the trail's fade for this frame (see MotionDecay).
  void Run(const FrameContext& frame, float sens, float decay);
  // Releases program and targets; the warm-up counter is kept.
  void Release();

  const TargetPair& Field() const { return motionPair; }
  int ReadyPrograms() const { return int(motionProgram.Ready()); }

 private:
  ShaderProgram motionProgram;
  TargetPair motionPair;
  int motionWarm = 0;
};

// The fade of a motion trail over this frame: Motion_Decay per 1/60 s, raised to 60 * simDt so
// trails fade at the same speed at every frame rate. The value is kept below 1.
float MotionDecay(float motionDecay, float simDt);

}  // namespace qelfx
