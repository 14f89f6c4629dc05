// A plugin with a planted stall for the show soak to find: from its 30th frame on, every 40th
// frame waits 400 ms, as a plugin that builds or reads something back in the middle of a show
// would. Its pictures are its input's.

#include <chrono>
#include <new>
#include <thread>

#include "ffgl/PluginIdentity.h"
#include "ffgl/QsPlugin.h"

namespace {

class PlantedStall : public ffglqs::Effect {
 public:
  PlantedStall() { SetFragmentShader("void main() { fragColor = texture( inputTexture, i_uv ); }\n"); }

  FFResult Render(ProcessOpenGLStruct* frame) override {
    if (++frames_ >= 30 && (frames_ - 30) % 40 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return Effect::Render(frame);
  }

 private:
  int frames_ = 0;
};

FFResult CreatePlantedStall(CFFGLPlugin** instance) {
  *instance = new (std::nothrow) PlantedStall();
  return *instance != nullptr ? ffgl::kSuccess : ffgl::kFail;
}

const ffgl::PluginIdentity gIdentity(&CreatePlantedStall, "QPST", "Planted Stall", 2, 1, 1, 0,
                                     ffgl::kTypeEffect, "", "");

}  // namespace
