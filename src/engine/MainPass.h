#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/FrameContext.h"
#include "engine/ProgramWarmUp.h"
#include "engine/gpu/ScopedBindings.h"
#include "engine/gpu/ShaderProgram.h"
#include "engine/gpu/SharedTargetPool.h"

namespace qelfx {

// Where the main pass draws: the host's framebuffer at full size, a shared render-size target
// that is then blitted (scaled up) into it, or the debris layer's effect target, which the
// layer's render pass then delivers with the pieces over it.
enum class MainPath { Direct, Scaled, Debris };

// The delivery of the main pass: the choice of its target, the scaled path's shared target and
// the blit program, compiled the first time a frame renders reduced.
class MainPass {
 public:
  // Renders reduced into the shared target when the frame's scale is below full and the blit
  // program and the target are ready; otherwise directly. The blit program is built here only
  // in a frame that builds now (FrameContext::buildNow).
  MainPath ChooseTarget(const FrameContext& frame);
  // The target of a path: the shared target when scaled, `debrisFx` on the debris path, null
  // when direct.
  const RenderTarget* Target(MainPath path, const RenderTarget* debrisFx) const;
  // Off the direct path: binds the target (the host's binding comes back when `binding` goes),
  // sets the viewport to it and clears it.
  static void BindTarget(const RenderTarget* target, std::optional<ffglex::ScopedFBOBinding>& binding);
  // Off the direct path the bound main program's `resolution` is the target's size; directly it
  // keeps the host's.
  static void SetResolution(const RenderTarget* target, ShaderProgram& main);
  // On the scaled path: draws the shared target over the host's viewport.
  void Blit(const FrameContext& frame);
  // One step of building the blit program in the background; true once it is built or failed.
  bool BuildStep();
  // Draws the blit program once when it is built (see ProgramWarmUp).
  // `reduced`: the size of the reduced target it is to read.
  void WarmUp(ProgramWarmUp& warm, const ScreenQuad& quad, Size reduced);
  // The lean main program's variants, one for each option of the effect's fixed choice (see
  // FixedChoice): how many there are (set before GL initialisation).
  void SetVariantCount(int count);
  int VariantCount() const { return static_cast<int>(variants.size()); }
  // The variant of `option` when it is built and was drawn once, else null.
  ShaderProgram* Variant(int option);
  // One step of building the variant of `option` from the text `fragment` makes: a compile or link step, or
  // else (built, not drawn yet) the program to draw once before a frame uses it, after which
  // VariantWarmed. Returns null and false in `busy` when there is nothing left to do for it.
  ShaderProgram* VariantBuildStep(int option, const std::string& vertex, const std::function<std::string()>& fragment, bool& busy);
  void VariantWarmed(int option);
  int ReadyVariants() const;
  // Releases the blit program, the variants and the shared target, and forgets failed compiles.
  void Release();

  const SharedTargetRef& ScaledTarget() const { return scaledTarget; }
  int ReadyPrograms() const { return int(blitProgram.Ready()); }
  bool BuildFailed() const { return blitFailed; }

 private:
  // Whether the blit program is built; compiles it when `buildNow` (once: a failure is not
  // retried until Release).
  bool BlitReady(bool buildNow);

  ShaderProgram blitProgram;
  bool blitFailed = false;
  struct MainVariant {
    ShaderProgram program;
    bool failed = false;
    bool warm = false;
  };
  std::vector<MainVariant> variants;
  SharedTargetRef scaledTarget;
};

}  // namespace qelfx
