// The input stabiliser: smooths the input's alpha over time so a keyed edge does not flicker,
// lets large changes through at once, and stands in for the host's input in every later pass.

#include <algorithm>

#include "engine/FXBase.h"

namespace qelfx {

GLuint FXBase::RunInputStabiliser(const Frame& frame, const FFGLTextureStruct& input, bool revealWanted,
                                  bool scopeIsPerson, float edgeSmooth) {
  const bool wanted = (scopeIsPerson && edgeSmooth > 0.001f) || revealWanted;
  if (!wanted) {
    stabActive = false;
    revealActive = false;
    return input.Handle;
  }
  // Starting again after frames without it: the kept history is stale, warm up anew.
  if (!stabActive) {
    stabInputWarm = 2;
    revealWarm = 2;
  }
  if (revealWanted && !revealActive) revealWarm = 2;
  stabActive = true;
  revealActive = revealWanted;

  // The whole input texture, but never more than the render size when rendering reduced.
  unsigned w = std::max(1u, input.HardwareWidth);
  unsigned h = std::max(1u, input.HardwareHeight);
  if (frame.renderScale < 0.999f) {
    w = std::min(w, static_cast<unsigned>(frame.render.width));
    h = std::min(h, static_cast<unsigned>(frame.render.height));
  }
  if (w != stabWidth || h != stabHeight || !stabInputPair.BothExist()) {
    stabInputPair.Release();
    if (stabInputPair[0].Create(w, h, GL_RGBA8)) stabInputPair[1].Create(w, h, GL_RGBA8);
    revealPair.Release();
    stabWidth = w;
    stabHeight = h;
    stabInputWarm = 2;
    revealWarm = 2;
  }
  // A failed allocation leaves the host's input in use; the next frame tries again.
  if (!stabInputPair.BothExist()) return input.Handle;
  const bool historyReady = revealWanted && EnsureMotionHistory(w, h);

  DrawPass(inputStabProgram, stabInputPair.Other(), quad,
           {{"inputTexture", 0, input.Handle}, {"prevTex", 1, stabInputPair.Current().Texture()}},
           [&](ShaderProgram& p) {
             p.SetFloat("amin", StabiliserMinimum(edgeSmooth, simDt, false));
             p.SetFloat("warm", stabInputWarm < 1 ? 1.0f : 0.0f);
           });
  stabInputPair.Flip();
  if (stabInputWarm > 0) --stabInputWarm;

  if (historyReady) RunMotionHistory(w, h);
  RestoreViewport(frame);
  return stabInputPair.Current().Texture();
}

}  // namespace qelfx
