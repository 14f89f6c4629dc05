#pragma once

#include <set>
#include <string>

#include "platform/GL.h"

namespace qeltest {

// The GL objects alive in the current context, found by asking GL about every name up to a
// bound: an instance that leaves nothing behind leaves this set as it found it.
struct GlObjects {
  // A query name counts once a query has been begun or a timestamp recorded on it.
  std::set<GLuint> programs, shaders, textures, framebuffers, renderbuffers, buffers, vertexArrays, samplers, queries;
};

GlObjects LiveGlObjects(GLuint highestName = 4096);

// Describes every object alive in `after` that was not in `before`; empty when there is none.
std::string NewGlObjects(const GlObjects& before, const GlObjects& after);

// Drains and names the pending GL errors; empty when there is none.
std::string GlErrors();

}  // namespace qeltest
