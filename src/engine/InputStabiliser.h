#pragma once

#include "engine/FrameContext.h"
#include "engine/gpu/ShaderProgram.h"
#include "engine/gpu/TargetPair.h"

namespace qelfx {

// The input stabiliser: smooths the input's alpha over time so a keyed edge does not flicker,
// lets large changes through at once, and stands in for the host's input in every later pass.
class InputStabiliser {
 public:
  bool Compile();
  // It runs this frame. True when it starts again after frames without it: the kept history is
  // stale, so it warms up anew.
  bool Start();
  // It does not run this frame.
  void Stop() { stabActive = false; }
  // The size it works at: the input's picture (not its texture, which may be larger), but never
  // more than the render size when rendering reduced. Its output is that picture alone, filling
  // the target (maxUV 1), whatever padding the host's texture had.
  static Size SizeFor(const FrameContext& frame, unsigned pictureWidth, unsigned pictureHeight);
  // Makes its textures at `size` (new ones warm up); Failed leaves the host's input in use, and
  // the next frame tries again.
  Ensured Ensure(Size size);
  // Blends the host's input into the newest stabilised input; `amin`: the least share of a
  // change taken at once.
  void Run(const FrameContext& frame, GLuint hostInput, float amin);
  // Releases program and textures; it is stopped, the warm-up counter is kept.
  void Release();

  // The two newest stabilised inputs (the newest is what the frame's later passes read).
  const TargetPair& Inputs() const { return stabInputPair; }
  GLuint Newest() const { return stabInputPair.Current().Texture(); }
  GLuint Previous() const { return stabInputPair.Other().Texture(); }
  int Warm() const { return stabInputWarm; }
  bool Active() const { return stabActive; }
  int ReadyPrograms() const { return int(inputStabProgram.Ready()); }

 private:
  ShaderProgram inputStabProgram;
  TargetPair stabInputPair;
  int stabInputWarm = 2;
  bool stabActive = false;
};

}  // namespace qelfx
