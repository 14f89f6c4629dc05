// A plugin with a planted fault for the soak to find: when its input sits in a larger hardware
// texture it samples it through a second unit and forgets to unbind it there, as a padded-input
// code path written in a hurry would. Inputs of their own size leave the state clean.

#include <new>

#include "ffgl/PluginIdentity.h"
#include "ffgl/QsPlugin.h"
#include "platform/GL.h"

namespace {

class PlantedStateLeak : public ffglqs::Effect {
 public:
  PlantedStateLeak() { SetFragmentShader("void main() { fragColor = texture( inputTexture, i_uv ); }\n"); }

  FFResult Render(ProcessOpenGLStruct* frame) override {
    const FFResult result = Effect::Render(frame);
    if (result == ffgl::kSuccess) {
      const FFGLTextureStruct& input = *frame->inputTextures[0];
      if (input.HardwareWidth != input.Width || input.HardwareHeight != input.Height) {
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, input.Handle);
        glActiveTexture(GL_TEXTURE0);
      }
    }
    return result;
  }
};

FFResult CreatePlantedStateLeak(CFFGLPlugin** instance) {
  *instance = new (std::nothrow) PlantedStateLeak();
  return *instance != nullptr ? ffgl::kSuccess : ffgl::kFail;
}

const ffgl::PluginIdentity gIdentity(&CreatePlantedStateLeak, "QPSL", "Planted Leak", 2, 1, 1, 0,
                                     ffgl::kTypeEffect, "", "");

}  // namespace
