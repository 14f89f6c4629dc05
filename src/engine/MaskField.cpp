#include "engine/MaskField.h"

#include "engine/shaders/FieldShaders.h"
#include "engine/shaders/PassShaders.h"

namespace qelfx {

bool MaskField::CompilePasses(bool fieldPass) {
  return (!fieldPass || fieldProgram.Compile(kPassVS, "", FieldPassFS(false))) &&
         blurProgram.Compile(kPassVS, "", kFieldBlurFS);
}

bool MaskField::CompileSteadying() { return fieldStabProgram.Compile(kPassVS, "", kFieldStabFS); }

Ensured MaskField::Ensure(Size field) {
  const auto w = static_cast<unsigned>(field.width), h = static_cast<unsigned>(field.height);
  const Ensured a = EnsureTarget(fieldTarget, w, h, GL_RGBA16F);
  const Ensured b = a == Ensured::Failed ? a : EnsureTarget(blurTarget, w, h, GL_RGBA16F);
  const Ensured c = b == Ensured::Failed ? b : EnsurePair(maskFieldPair, w, h, GL_RGBA16F);
  if (c == Ensured::Failed) return Ensured::Failed;
  if (a == Ensured::Kept && b == Ensured::Kept && c == Ensured::Kept) return Ensured::Kept;
  maskFieldWarm = 2;
  return Ensured::Made;
}

Size MaskField::FieldSize() const {
  return {static_cast<int>(maskFieldPair.Current().Width()), static_cast<int>(maskFieldPair.Current().Height())};
}

void MaskField::Run(const FrameContext& frame, float maskMode, float lumaKey, float amin, const MotionStep& motion) {
  const float texelX = 1.0f / static_cast<float>(frame.field.width);
  const float texelY = 1.0f / static_cast<float>(frame.field.height);

  if (motion.field != nullptr) {
    motion.field->RunWithField(frame, maskMode, lumaKey, motion.sens, motion.decay);
  } else {
    frame.Draw(fieldProgram, fieldTarget, {{"inputTexture", 0, frame.input}}, [&](ShaderProgram& p) {
      p.SetVec2("maxUV", frame.maxU, frame.maxV);
      frame.SetFieldTexel(p);
      p.SetFloat("maskMode", maskMode);
      p.SetFloat("lumaKey", lumaKey);
    });
  }
  frame.Draw(blurProgram, blurTarget, {{"src", 0, fieldTarget.Texture()}}, [&](ShaderProgram& p) {
    p.SetVec2("dir", texelX, 0.0f);
    p.SetFloat("passIndex", 0.0f);
  });
  frame.Draw(blurProgram, fieldTarget, {{"src", 0, blurTarget.Texture()}}, [&](ShaderProgram& p) {
    p.SetVec2("dir", 0.0f, texelY);
    p.SetFloat("passIndex", 1.0f);
  });
  frame.Draw(fieldStabProgram, maskFieldPair.Other(),
             {{"curTex", 0, fieldTarget.Texture()}, {"prevTex", 1, maskFieldPair.Current().Texture()}},
             [&](ShaderProgram& p) {
               p.SetFloat("amin", amin);
               p.SetFloat("warm", maskFieldWarm < 1 ? 1.0f : 0.0f);
             });
  maskFieldPair.Flip();
  if (maskFieldWarm > 0) --maskFieldWarm;
}

void MaskField::Release() {
  fieldProgram.Release();
  blurProgram.Release();
  fieldStabProgram.Release();
  fieldTarget.Release();
  blurTarget.Release();
  maskFieldPair.Release();
}

int MaskField::ReadyPrograms() const {
  return int(fieldProgram.Ready()) + int(blurProgram.Ready()) + int(fieldStabProgram.Ready());
}

}  // namespace qelfx
