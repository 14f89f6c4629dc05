#pragma once

#include "engine/FrameContext.h"
#include "engine/MotionField.h"
#include "engine/gpu/RenderTarget.h"
#include "engine/gpu/ShaderProgram.h"
#include "engine/gpu/TargetPair.h"

namespace qelfx {

// The mask field: the person's coverage, a small and a large blur of it and the luma, at
// analysis size (480 texels wide), steadied over time so a keyed edge does not flicker.
class MaskField {
 public:
  // The field and blur programs, and apart from them the steadying program: the engine compiles
  // its programs in a fixed order. Without `fieldPass` only the blur: the motion field's joint
  // program draws the first pass (MotionField).
  bool CompilePasses(bool fieldPass);
  bool CompileSteadying();
  // Makes the targets at analysis size; a new field starts its warm-up. Made when any target is
  // new, Failed when they cannot be made.
  Ensured Ensure(Size field);
  // Field pass, two blur passes and the steadying pass, reading the frame's input. `maskMode`:
  // 0 alpha, 1 luma key, 2 the whole frame; `amin`: the least share of a change taken at once.
  // With a motion field in `motion`, the field pass is its joint draw.
  void Run(const FrameContext& frame, float maskMode, float lumaKey, float amin, const MotionStep& motion);
  // Releases programs and targets; the warm-up counter is kept.
  void Release();

  // The newest steadied field (r coverage, g small blur, b large blur, a luma).
  const TargetPair& Field() const { return maskFieldPair; }
  Size FieldSize() const;
  const ShaderProgram& FieldProgram() const { return fieldProgram; }
  // The field pass's target, which the motion field's joint draw writes too.
  const RenderTarget& FieldTarget() const { return fieldTarget; }
  int ReadyPrograms() const;

 private:
  ShaderProgram fieldProgram;
  ShaderProgram blurProgram;
  ShaderProgram fieldStabProgram;
  RenderTarget fieldTarget;
  RenderTarget blurTarget;
  TargetPair maskFieldPair;
  int maskFieldWarm = 2;
};

}  // namespace qelfx
