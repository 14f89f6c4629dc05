#pragma once

#include <optional>

#include "engine/FrameContext.h"
#include "engine/gpu/ScopedBindings.h"
#include "engine/gpu/ShaderProgram.h"
#include "engine/gpu/SharedTargetPool.h"

namespace qelfx {

// Where the main pass draws: the host's framebuffer at full size, or a shared render-size target
// that is then blitted (scaled up) into it. The debris layer's own target joins the choice once
// that layer exists.
enum class MainPath { Direct, Scaled };

// The delivery of the main pass: the choice of its target, the scaled path's shared target and
// the blit program, compiled the first time a frame renders reduced.
class MainPass {
 public:
  // Renders reduced into the shared target when the frame's scale is below full and the blit
  // program and the target are ready; otherwise directly.
  MainPath ChooseTarget(const FrameContext& frame);
  // On the scaled path: binds the shared target (the host's binding comes back when `binding`
  // goes), sets the viewport to it and clears it.
  void BindTarget(MainPath path, std::optional<ffglex::ScopedFBOBinding>& binding) const;
  // On the scaled path the bound main program's `resolution` is the target's size; directly it
  // keeps the host's.
  void SetResolution(MainPath path, ShaderProgram& main) const;
  // On the scaled path: draws the shared target over the host's viewport.
  void Blit(const FrameContext& frame);
  // Releases the blit program and the shared target, and forgets a failed compile.
  void Release();

  const SharedTargetRef& ScaledTarget() const { return scaledTarget; }
  int ReadyPrograms() const { return int(blitProgram.Ready()); }

 private:
  ShaderProgram blitProgram;
  bool blitFailed = false;
  SharedTargetRef scaledTarget;
};

}  // namespace qelfx
