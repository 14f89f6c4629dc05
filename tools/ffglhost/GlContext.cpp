#include "ffglhost/GlContext.h"

#include <GL/glew.h>

namespace ffglhost {

bool LoadGlEntryPointsOnce() {
  static bool loaded = false;
  if (loaded) return true;
  glewExperimental = GL_TRUE;
  if (glewInit() != GLEW_OK) return false;
  // glewInit queries extensions the old way, which a core profile answers with an error.
  while (glGetError() != GL_NO_ERROR) {
  }
  loaded = true;
  return true;
}

}  // namespace ffglhost
