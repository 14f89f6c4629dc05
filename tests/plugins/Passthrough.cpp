// The simplest plugin on our FFGL layer: draws its input unchanged. It proves the layer and
// the host tool on something that cannot go wrong in the effect, and is the baseline that
// benchmarks compare against.

#include <new>

#include "ffgl/PluginIdentity.h"
#include "ffgl/QsPlugin.h"

namespace {

class Passthrough : public ffglqs::Effect {
 public:
  Passthrough() { SetFragmentShader("void main() { fragColor = texture( inputTexture, i_uv ); }\n"); }
};

FFResult CreatePassthrough(CFFGLPlugin** instance) {
  *instance = new (std::nothrow) Passthrough();
  return *instance != nullptr ? ffgl::kSuccess : ffgl::kFail;
}

const ffgl::PluginIdentity gIdentity(&CreatePassthrough, "QPTH", "Passthrough", 2, 1, 1, 0, ffgl::kTypeEffect,
                                     "", "");

}  // namespace
