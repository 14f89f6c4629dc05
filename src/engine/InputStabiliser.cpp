/*
 * Draws each input together with the previous result into a pair of targets that swap roles every
 * run. The calls go Start, Ensure, Run, after which the current target holds the new picture. All
 * three share a countdown that tells the shader when the history can be used.
 */
#include "engine/InputStabiliser.h"

#include <algorithm>

#include "engine/shaders/InputStabShader.h"
#include "engine/shaders/PassShaders.h"

namespace qelfx {

bool InputStabiliser::Compile() { return inputStabProgram.Compile(kPassVS, "", kInputStabFS); }

bool InputStabiliser::Start() {
  const bool restarted = !stabActive;
  if (restarted) stabInputWarm = 2;
  stabActive = true;
  return restarted;
}

Size InputStabiliser::SizeFor(const FrameContext& frame, unsigned pictureWidth, unsigned pictureHeight) {
  unsigned w = std::max(1u, pictureWidth);
  unsigned h = std::max(1u, pictureHeight);
  if (frame.renderScale < kFullScaleThreshold) {
    w = std::min(w, static_cast<unsigned>(frame.render.width));
    h = std::min(h, static_cast<unsigned>(frame.render.height));
  }
  return {static_cast<int>(w), static_cast<int>(h)};
}

Ensured InputStabiliser::Ensure(Size size) {
  const Ensured made =
      EnsurePair(stabInputPair, static_cast<unsigned>(size.width), static_cast<unsigned>(size.height), GL_RGBA8);
  // A failed allocation restarts the countdown too, but only newly made targets are cleared.
  if (made != Ensured::Kept) stabInputWarm = 2;
  if (made == Ensured::Made) {
    // The first frames read the previous one's colour where the input is transparent.
    ClearTarget(stabInputPair[0]);
    ClearTarget(stabInputPair[1]);
  }
  return made;
}

void InputStabiliser::Run(const FrameContext& frame, GLuint hostInput, float amin) {
  // Reads the current target and writes the other, since a texture must not be sampled while it is
  // drawn into.
  frame.Draw(inputStabProgram, stabInputPair.Other(),
             {{"inputTexture", 0, hostInput}, {"prevTex", 1, stabInputPair.Current().Texture()}},
             [&](ShaderProgram& p) {
               p.SetVec2("maxUV", frame.maxU, frame.maxV);
               p.SetFloat("amin", amin);
               // After a restart two runs pass 0; the third finds the countdown at 0 and passes 1.
               p.SetFloat("warm", stabInputWarm < 1 ? 1.0f : 0.0f);
             });
  stabInputPair.Flip();
  if (stabInputWarm > 0) --stabInputWarm;
}

void InputStabiliser::Release() {
  inputStabProgram.Release();
  stabInputPair.Release();
  // The next Start then counts as a restart and sets the countdown again.
  stabActive = false;
}

}  // namespace qelfx
