#include "ffgl/GlewInit.h"

#include "platform/GL.h"

namespace ffgl {

bool EnsureGlew() {
  static const bool ok = [] {
    glewExperimental = GL_TRUE;  // core profiles hide the legacy extension string GLEW reads
    const bool initialised = glewInit() == GLEW_OK;
    // glewInit probes the context in ways a core profile reports as errors; those are not
    // the host's, so drain them.
    if (initialised) {
      for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
      }
    }
    return initialised;
  }();
  return ok;
}

}  // namespace ffgl
