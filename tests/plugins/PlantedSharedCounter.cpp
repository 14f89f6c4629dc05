// A plugin with a planted fault for the show soak's twins to find: one frame counter for all its
// instances, as a plugin with a static where a member belongs would have. In every other frame
// of the process it clears its bottom-left pixel, so two instances fed the same calls draw
// different pictures. Otherwise its pictures are its input's.

#include <new>

#include "ffgl/PluginIdentity.h"
#include "ffgl/QsPlugin.h"
#include "platform/GL.h"

namespace {

int gFrames = 0;  // shared by every instance: the fault

class PlantedSharedCounter : public ffglqs::Effect {
 public:
  PlantedSharedCounter() { SetFragmentShader("void main() { fragColor = texture( inputTexture, i_uv ); }\n"); }

  FFResult Render(ProcessOpenGLStruct* frame) override {
    const FFResult drawn = Effect::Render(frame);
    if (gFrames++ % 2 == 1) {
      GLint box[4];
      GLfloat clear[4];
      const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
      glGetIntegerv(GL_SCISSOR_BOX, box);
      glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
      glEnable(GL_SCISSOR_TEST);
      glScissor(0, 0, 1, 1);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      glClearColor(clear[0], clear[1], clear[2], clear[3]);
      glScissor(box[0], box[1], box[2], box[3]);
      if (!scissor) glDisable(GL_SCISSOR_TEST);
    }
    return drawn;
  }
};

FFResult CreatePlantedSharedCounter(CFFGLPlugin** instance) {
  *instance = new (std::nothrow) PlantedSharedCounter();
  return *instance != nullptr ? ffgl::kSuccess : ffgl::kFail;
}

const ffgl::PluginIdentity gIdentity(&CreatePlantedSharedCounter, "QPSC", "Planted Shared Counter", 2, 1, 1, 0,
                                     ffgl::kTypeEffect, "", "");

}  // namespace
