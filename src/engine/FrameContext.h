#pragma once

#include <functional>

#include "engine/FrameSizing.h"
#include "engine/gpu/PassDraw.h"
#include "engine/gpu/ScreenQuad.h"
#include "engine/gpu/ShaderProgram.h"
#include "platform/GL.h"

namespace qelfx {

// Texture units of the passes that run effect code (pre, state and main): every pass binds
// each texture on its unit here, and effect code finds it there.
enum TextureUnit : GLuint {
  kUnitInput = 0,
  kUnitMaskField = 1,
  kUnitMotionField = 3,
  kUnitPre = 4,
  kUnitPhysField = 5,
  kUnitRevealField = 6,
  kUnitState = 8,
  kUnitEcho0 = 9,  // the echoes take 9 to 12, newest first
  kUnitInertiaField = 15,
};

// One frame's facts, formed at its start and kept for diagnostics and tests.
struct FrameFacts {
  GLint x = 0, y = 0, width = 0, height = 0;  // the viewport the host set
  float renderScale = 1.0f;
  Size render;
  bool inertiaShift = false;  // the main wrapper shifts the effect: generic inertia, Inertia > 0
  float maxU = 1.0f, maxV = 1.0f;  // the part of `input` the picture covers (1 once stabilised)
  GLuint input = 0;  // the input every pass of the frame reads
  // Where the passes read the person from: 0 the input's alpha, 1 a luma key of the input. With
  // "Person (AI)" the input is the keyed picture and the source its alpha (0), or, while the
  // segmentation is being made, the source the frames before had.
  int maskSource = 0;
  bool personKeyed = false;  // the input is the camera picture keyed by the segmentation
  float beatClock = 0.0f;
  // The instance's first frame: a program it draws is built at once. Later frames draw without
  // a program that is not built yet (the look it brings is left out) and build it in the
  // background (see FXBase::BuildInBackground).
  bool buildNow = false;
  // The main program in use is the lean one standing in for the full one, not built yet.
  bool mainStandsIn = false;
};

// What every stage of a frame reads: the frame's facts, the host's time, the analysis size and
// the textures the stages before it left (0 when absent). A stage draws into its own targets and
// restores the host's viewport when it ends.
struct FrameContext : FrameFacts {
  double hostTime = 0.0;
  Size field;  // every analysis target: 480 x fieldHeight
  const ScreenQuad* quad = nullptr;
  GLuint maskField = 0;
  GLuint motionField = 0;
  GLuint physField = 0;
  // Writes the per-frame and parameter uniforms into a bound program that runs effect code.
  std::function<void(ShaderProgram&)> setEffectUniforms;

  void RestoreViewport() const { glViewport(x, y, width, height); }
  // `fieldTexel`: one texel of the analysis targets, for every pass that reads them.
  void SetFieldTexel(ShaderProgram& program) const;
  // Draws the screen quad with `program` into all of `target` (see DrawPass).
  template <typename SetUniforms>
  void Draw(ShaderProgram& program, const RenderTarget& target, std::initializer_list<PassInput> inputs,
            SetUniforms&& uniforms) const {
    DrawPass(program, target, *quad, inputs, std::forward<SetUniforms>(uniforms));
  }
};

// Binds what the pre, state and main passes all read: the input, the mask field, the motion and
// physics fields, `maxUV`, `fieldTexel`, the bar clock and the frame's mask source (over the
// parameter's own value: "Person (AI)" reads the keyed input's alpha), and points every optional
// sampler at its own unit. Called after the effect's parameter uniforms are set.
void BindAnalysis(ShaderProgram& program, ScopedPassInputs& inputs, const FrameContext& frame);

}  // namespace qelfx
