// A plugin with a planted fault for the soak to find: it un-premultiplies its input and hands
// the straight colour back, so wherever the input is partly transparent its colour exceeds its
// alpha. Opaque and fully transparent pixels come out right, which is why it needs looking for.

#include <new>

#include "ffgl/PluginIdentity.h"
#include "ffgl/QsPlugin.h"

namespace {

class PlantedStraightAlpha : public ffglqs::Effect {
 public:
  PlantedStraightAlpha() {
    SetFragmentShader(
        "void main() {\n"
        "  vec4 c = texture( inputTexture, i_uv );\n"
        "  fragColor = c.a > 0.0 ? vec4( c.rgb / c.a, c.a ) : vec4( 0.0 );\n"
        "}\n");
  }
};

FFResult CreatePlantedStraightAlpha(CFFGLPlugin** instance) {
  *instance = new (std::nothrow) PlantedStraightAlpha();
  return *instance != nullptr ? ffgl::kSuccess : ffgl::kFail;
}

const ffgl::PluginIdentity gIdentity(&CreatePlantedStraightAlpha, "QPSA", "Planted Alpha", 2, 1, 1, 0,
                                     ffgl::kTypeEffect, "", "");

}  // namespace
