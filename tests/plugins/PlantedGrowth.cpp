// A plugin with a planted slow leak for the show soak to find: every fourth frame it makes a
// 256 x 256 texture and takes 2 MB of memory that it keeps for good, as a plugin that allocates
// a per-frame buffer in the wrong place would. Its pictures are its input's.

#include <cstring>
#include <new>
#include <vector>

#include "ffgl/PluginIdentity.h"
#include "ffgl/QsPlugin.h"
#include "platform/GL.h"

namespace {

class PlantedGrowth : public ffglqs::Effect {
 public:
  PlantedGrowth() { SetFragmentShader("void main() { fragColor = texture( inputTexture, i_uv ); }\n"); }

  FFResult Render(ProcessOpenGLStruct* frame) override {
    const FFResult drawn = Effect::Render(frame);
    if (frames_++ % 4 == 0) {
      GLint bound = 0;
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
      GLuint texture = 0;
      glGenTextures(1, &texture);
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
      constexpr size_t kBytes = size_t{2} << 20;
      char* block = new (std::nothrow) char[kBytes];
      if (block != nullptr) {
        std::memset(block, 1, kBytes);
        hoard_.push_back(block);
      }
    }
    return drawn;
  }

 private:
  int frames_ = 0;
  std::vector<char*> hoard_;  // never freed
};

FFResult CreatePlantedGrowth(CFFGLPlugin** instance) {
  *instance = new (std::nothrow) PlantedGrowth();
  return *instance != nullptr ? ffgl::kSuccess : ffgl::kFail;
}

const ffgl::PluginIdentity gIdentity(&CreatePlantedGrowth, "QPGR", "Planted Growth", 2, 1, 1, 0,
                                     ffgl::kTypeEffect, "", "");

}  // namespace
