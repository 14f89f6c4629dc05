#pragma once

// The GL state a host hands to a plugin and expects back: the host's framebuffer bound for
// drawing and reading, the viewport over it, program 0, texture unit 0 active, no texture or
// sampler bound on units 0..15, vertex array 0, no array/element/uniform/pixel buffer bound,
// blend, depth test, cull face and scissor off, colour writes on.

#include <GL/glew.h>

#include <string>

namespace ffglhost {

struct HostGlState {
  GLuint framebuffer = 0;
  int width = 0, height = 0;  // the viewport is (0, 0, width, height)
};

// Puts the current context into the expected state.
void ApplyHostGlState(const HostGlState& expected);

// Describes every difference from the expected state ("" when there is none). Queries only:
// the state is left as found, except that the active texture unit is visited and put back.
std::string DescribeGlStateDifferences(const HostGlState& expected);

// Reads and clears every pending GL error; returns the first (GL_NO_ERROR when none).
GLenum DrainGlErrors();

// "" when the current context takes a 2D texture of this size (and a viewport over it, when it
// is drawn into); otherwise why not, as "WxH is larger than this GL allows (WxH)".
std::string SizeBeyondGlLimits(int width, int height, bool drawnInto);

}  // namespace ffglhost
