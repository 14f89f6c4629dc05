#pragma once

// The network's mask brought to the frame's full resolution along the person's real edges: a
// guided filter (He, Sun and Tang) whose guide is the frame's colour. Its local linear model of
// the mask as a function of colour is fitted on the network's own 256 x 144 grid,
// smoothed, and applied to every pixel of the frame with that pixel's own colour, so the
// mask's edge follows the colour edge inside each of the network's 7-pixel steps at 1080p.
//
// Its result is the keyed frame: the frame's premultiplied colour times the mask, at the frame
// texture's size, RGBA8, as a keyer upstream would deliver it.

#include <string>

#include "engine/gpu/Framebuffer.h"
#include "engine/gpu/RenderTarget.h"
#include "engine/gpu/ScreenQuad.h"
#include "engine/gpu/ShaderProgram.h"

namespace qelfx::segment {

class GuidedUpsample {
 public:
  static constexpr int kGuideWidth = 256;
  static constexpr int kGuideHeight = 144;
  static constexpr int kRadius = 2;      // of the box means, in guide texels
  static constexpr float kEps = 1e-3f;   // how much colour contrast an edge needs to be kept
  static constexpr int kProgramCount = 4;

  // Compiles the next program not compiled yet; *done once all are. `keyFragment` replaces the
  // key program's text (null: the usual one).
  bool CompileNext(bool* done, std::string* error, const char* keyFragment = nullptr);
  // Makes the targets for a frame texture of this size (kept when they are right).
  bool Ensure(unsigned frameWidth, unsigned frameHeight, std::string* error);
  // Keys `frame` by `mask` (the network's output) into Keyed(). With `onlyDrawn`, stops after
  // the first pass whose program has not drawn yet and returns false; true when every pass ran.
  bool Run(const ScreenQuad& quad, GLuint frame, float maxU, float maxV, GLuint mask, bool onlyDrawn = false);
  void Release();

  const RenderTarget& Keyed() const { return keyed_; }
  // The bytes of its targets.
  size_t GpuBytes() const;

 private:
  bool Drawn(int program);
  ShaderProgram stats_, box_, coeff_, key_;
  int compiled_ = 0;
  bool drawn_[kProgramCount] = {};
  RenderTarget moments_[4], scratch_[4];  // the guide's statistics, and the box means' halfway
  // The linear model, smoothed in place via scratch_[0]; half floats where the key pass reads
  // it: a CPU rasteriser filters them at half the cost of full floats, and the mask moves by
  // less than a step of 8 bits.
  RenderTarget coefficients_;
  Framebuffer momentsOut_, scratchOut_;
  RenderTarget keyed_;
};

}  // namespace qelfx::segment
