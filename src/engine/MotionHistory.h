#pragma once

#include "engine/FrameContext.h"
#include "engine/ProgramWarmUp.h"
#include "engine/gpu/ShaderProgram.h"
#include "engine/gpu/TargetPair.h"

namespace qelfx {

// The motion history: a per-pixel trail of the changes between the two newest stabilised
// inputs, which the main wrapper uses to show the effect only where the person moves. It runs
// with the input stabiliser, at its size; its program is compiled the first time it is wanted.
class MotionHistory {
 public:
  // The stabiliser runs this frame: the history runs too when `wanted`. Its kept trail is stale
  // (it warms up anew) when the stabiliser starts again or the history was off.
  void Start(bool wanted, bool stabiliserRestarted);
  // Neither runs this frame.
  void Stop() { revealActive = false; }
  // The stabiliser's textures were made anew: the trail is dropped and made again when wanted.
  void Forget();
  // Whether the program is built; with `buildNow` it is compiled here (once: a failure is not
  // retried until GL de-initialisation).
  bool ProgramReady(bool buildNow);
  // One step of building the program in the background; true once it is built or failed.
  bool BuildStep();
  // Makes the pair at the stabiliser's size, empty, once the program is built. False when
  // either is missing.
  bool Ensure(unsigned width, unsigned height);
  // `current` and `previous`: the two newest stabilised inputs; `stabiliserWarm`: the
  // stabiliser's warm-up counter after its pass. `sens`: Motion_Sens; `decay`: see MotionDecay.
  void Run(const FrameContext& frame, GLuint current, GLuint previous, int stabiliserWarm, float sens, float decay);
  // Draws the program once when it is built (see ProgramWarmUp).
  // `size`: the stabiliser's.
  void WarmUp(ProgramWarmUp& warm, const ScreenQuad& quad, Size size);
  // Releases program and targets and forgets a failed compile; the warm-up counter is kept.
  void Release();

  // The trail, bound to the main pass as `revealField` while it exists.
  const TargetPair& Field() const { return revealPair; }
  void BindForMain(ShaderProgram& program, ScopedPassInputs& inputs) const;
  int ReadyPrograms() const { return int(motionHistProgram.Ready()); }
  bool Failed() const { return revealFailed; }
  // What a failed compile leaves behind, for tests (the program's text is fixed and compiles).
  void FailForTesting() { revealFailed = true; }

 private:
  ShaderProgram motionHistProgram;
  TargetPair revealPair;
  int revealWarm = 2;
  bool revealActive = false;
  bool revealFailed = false;
};

}  // namespace qelfx
