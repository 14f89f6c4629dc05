#pragma once

#include <initializer_list>

#include <vector>

#include "engine/FrameSizing.h"
#include "engine/gpu/PassDraw.h"
#include "engine/gpu/RenderTarget.h"
#include "engine/gpu/ScreenQuad.h"
#include "engine/gpu/ShaderProgram.h"

namespace qelfx {

// Many drivers finish compiling a program only at its first draw, for the formats of the target
// and the textures bound then: on a CPU rasteriser that is seconds, a frozen picture in the frame
// where a dial first brings the program in. A warm-up draws such a program once, into a 1 x 1
// target of the format its pass writes and with small textures standing in for those its pass
// reads: of the same format, filtered and clamped like every target, and with sides that are
// powers of two where the real texture's are (Mesa's CPU rasteriser compiles apart for those).
class ProgramWarmUp {
 public:
  // A texture of `format` (GL_RGBA8, GL_RGBA16F or GL_RGBA32F) standing in for one of size
  // `like`, transparent black; 0 when it cannot be made.
  GLuint Source(GLenum format, Size like);
  // The side a stand-in has for a real side: 1 for a power of two, else 3.
  static int StandInSide(int side);
  // The 1 x 1 target of `format` to draw into; null when it cannot be made.
  const RenderTarget* Target(GLenum format);
  // Draws a ready program into the 1 x 1 target of `format` with `inputs`; nothing when the target
  // cannot be made. Framebuffer, program and textures are restored; the viewport is left at 1 x 1.
  void Draw(ShaderProgram& program, GLenum format, const ScreenQuad& quad, std::initializer_list<PassInput> inputs);
  // Releases the targets and textures (the programs stay warm).
  void Release();

 private:
  RenderTarget targets_[3];  // GL_RGBA8, GL_RGBA16F, GL_RGBA32F
  std::vector<RenderTarget> sources_;
};

}  // namespace qelfx
