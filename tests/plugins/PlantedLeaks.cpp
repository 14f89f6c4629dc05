// A plugin with planted leaks for the soak's cycles to find: every instance creates a texture
// it never deletes and keeps 16 MB of memory it never frees, as a plugin that forgets half of
// its clean-up would.

#include <cstring>
#include <new>
#include <vector>

#include "ffgl/PluginIdentity.h"
#include "ffgl/QsPlugin.h"
#include "platform/GL.h"

namespace {

// Held here, where no compiler can prove it unused.
std::vector<char*> gHoard;

class PlantedLeaks : public ffglqs::Effect {
 public:
  PlantedLeaks() { SetFragmentShader("void main() { fragColor = texture( inputTexture, i_uv ); }\n"); }

  FFResult Init() override {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindTexture(GL_TEXTURE_2D, 0);
    constexpr size_t kBytes = size_t{16} << 20;
    char* block = new (std::nothrow) char[kBytes];
    if (block != nullptr) {
      std::memset(block, 1, kBytes);
      gHoard.push_back(block);
    }
    return ffgl::kSuccess;
  }
};

FFResult CreatePlantedLeaks(CFFGLPlugin** instance) {
  *instance = new (std::nothrow) PlantedLeaks();
  return *instance != nullptr ? ffgl::kSuccess : ffgl::kFail;
}

const ffgl::PluginIdentity gIdentity(&CreatePlantedLeaks, "QPLK", "Planted Leaks", 2, 1, 1, 0,
                                     ffgl::kTypeEffect, "", "");

}  // namespace
