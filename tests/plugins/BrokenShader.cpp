// An effect on the engine whose code does not compile: instantiation must fail with the
// driver's log on the standard output and leave nothing behind.

#include <new>

#include "engine/FXBase.h"
#include "ffgl/PluginIdentity.h"

namespace {

class BrokenShader : public qelfx::FXBase {
 public:
  BrokenShader() { SetupEffect("void main() { fragColor = vec4( undeclared_value ); }\n", qelfx::EffectSetup()); }
};

FFResult CreateBrokenShader(CFFGLPlugin** instance) {
  *instance = new (std::nothrow) BrokenShader();
  return *instance != nullptr ? ffgl::kSuccess : ffgl::kFail;
}

const ffgl::PluginIdentity gIdentity(&CreateBrokenShader, "QBRK", "Broken Shader", 2, 1, 1, 0,
                                     ffgl::kTypeEffect, "", "");

}  // namespace
