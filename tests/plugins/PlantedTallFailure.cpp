// A plugin with a planted fault for the soak to find: like an analysis target sized by the
// output's aspect ratio that outgrows the GL limits, it answers fail for every frame whose
// viewport is more than 17 times as tall as it is wide. Ordinary outputs draw.

#include <new>

#include "ffgl/PluginIdentity.h"
#include "ffgl/QsPlugin.h"

namespace {

class PlantedTallFailure : public ffglqs::Effect {
 public:
  PlantedTallFailure() {
    SetFragmentShader(
        "void main() {\n"
        "  fragColor = texture( inputTexture, i_uv );\n"
        "}\n");
  }
  FFResult Render(ProcessOpenGLStruct* frame) override {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (viewport[3] > 17 * viewport[2]) return ffgl::kFail;
    return Effect::Render(frame);
  }
};

FFResult CreatePlantedTallFailure(CFFGLPlugin** instance) {
  *instance = new (std::nothrow) PlantedTallFailure();
  return *instance != nullptr ? ffgl::kSuccess : ffgl::kFail;
}

const ffgl::PluginIdentity gIdentity(&CreatePlantedTallFailure, "QPTF", "Planted Tall", 2, 1, 1, 0,
                                     ffgl::kTypeEffect, "", "");

}  // namespace
