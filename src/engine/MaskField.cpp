// The mask field: the person's coverage, two blurs of it and the luma, at 480 texels wide,
// steadied over time. Also the allocation of every analysis-size target.

#include "engine/FXBase.h"
#include "engine/PassDraw.h"

namespace qelfx {

namespace {

bool Recreate(RenderTarget& target, int width, int height) {
  target.Release();
  return target.Create(static_cast<unsigned>(width), static_cast<unsigned>(height), GL_RGBA16F);
}

}  // namespace

bool FXBase::EnsureFieldGroup(int rows) {
  const unsigned width = kFieldWidth;
  const unsigned height = static_cast<unsigned>(rows);
  const bool present = fieldWidth == width && fieldHeight == height && fieldTarget.Exists() &&
                       blurTarget.Exists() && maskFieldPair.BothExist() &&
                       (!engineMotion || motionPair.BothExist()) && physPair.BothExist() && physVPair.BothExist() &&
                       (!genericInertia || inertiaTarget.Exists());
  if (present) return true;

  const int w = kFieldWidth;
  if (!Recreate(fieldTarget, w, rows) || !Recreate(blurTarget, w, rows)) return false;
  if (!Recreate(maskFieldPair[0], w, rows) || !Recreate(maskFieldPair[1], w, rows)) return false;
  fieldWidth = width;
  fieldHeight = height;
  maskFieldWarm = 2;

  // Motion and physics read their own previous output: they start from zero.
  if (engineMotion) {
    if (!Recreate(motionPair[0], w, rows) || !Recreate(motionPair[1], w, rows)) return false;
    ClearTarget(motionPair[0]);
    ClearTarget(motionPair[1]);
    motionWarm = 2;
  }
  for (int half = 0; half < 2; ++half) {
    if (!Recreate(physPair[half], w, rows) || !Recreate(physVPair[half], w, rows)) return false;
    if (half == 0 && genericInertia) {
      if (!Recreate(inertiaTarget, w, rows)) return false;
      // Read as a displacement by the main pass on large outputs: never let it hold garbage.
      ClearTarget(inertiaTarget);
    }
    ClearTarget(physPair[half]);
    ClearTarget(physVPair[half]);
  }
  physWarm = 2;
  physLastTime = -1.0;
  return true;
}

void FXBase::SetFieldTexel(ShaderProgram& program) const {
  program.SetVec2("fieldTexel", 1.0f / static_cast<float>(kFieldWidth), 1.0f / static_cast<float>(fieldHeight));
}

void FXBase::RunMaskField(const Frame& frame, float maskMode, float lumaKey, float amin) {
  const float texelX = 1.0f / static_cast<float>(kFieldWidth);
  const float texelY = 1.0f / static_cast<float>(fieldHeight);

  DrawPass(fieldProgram, fieldTarget, quad, {{"inputTexture", 0, frame.input}}, [&](ShaderProgram& p) {
    p.SetVec2("maxUV", frame.maxU, frame.maxV);
    SetFieldTexel(p);
    p.SetFloat("maskMode", maskMode);
    p.SetFloat("lumaKey", lumaKey);
  });
  DrawPass(blurProgram, blurTarget, quad, {{"src", 0, fieldTarget.Texture()}}, [&](ShaderProgram& p) {
    p.SetVec2("dir", texelX, 0.0f);
    p.SetFloat("passIndex", 0.0f);
  });
  DrawPass(blurProgram, fieldTarget, quad, {{"src", 0, blurTarget.Texture()}}, [&](ShaderProgram& p) {
    p.SetVec2("dir", 0.0f, texelY);
    p.SetFloat("passIndex", 1.0f);
  });
  DrawPass(fieldStabProgram, maskFieldPair.Other(), quad,
           {{"curTex", 0, fieldTarget.Texture()}, {"prevTex", 1, maskFieldPair.Current().Texture()}},
           [&](ShaderProgram& p) {
             p.SetFloat("amin", amin);
             p.SetFloat("warm", maskFieldWarm < 1 ? 1.0f : 0.0f);
           });
  maskFieldPair.Flip();
  if (maskFieldWarm > 0) --maskFieldWarm;
}

}  // namespace qelfx
