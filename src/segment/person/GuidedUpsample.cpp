#include "segment/person/GuidedUpsample.h"

#include "engine/gpu/PassDraw.h"
#include "engine/shaders/PassShaders.h"
#include "segment/net/GpuNetwork.h"
#include "segment/person/GuidedShaders.h"

namespace qelfx::segment {

bool GuidedUpsample::CompileNext(bool* done, std::string* error, const char* keyFragment) {
  ShaderProgram* programs[kProgramCount] = {&stats_, &box_, &coeff_, &key_};
  const char* texts[kProgramCount] = {kGuideStatsFS, kGuideBoxFS, kGuideCoeffFS,
                                      keyFragment != nullptr ? keyFragment : kGuideKeyFS};
  const char* names[kProgramCount] = {"statistics", "box mean", "coefficient", "key"};
  *done = compiled_ >= kProgramCount;
  if (*done) return true;
  if (!programs[compiled_]->Compile(kPassVS, "", texts[compiled_])) {
    *error = std::string("the mask upsampling's ") + names[compiled_] + " program did not build";
    return false;
  }
  ++compiled_;
  *done = compiled_ >= kProgramCount;
  return true;
}

bool GuidedUpsample::Ensure(unsigned frameWidth, unsigned frameHeight, std::string* error) {
  bool remade = false;
  for (int i = 0; i < 4; ++i) {
    for (RenderTarget* t : {&moments_[i], &scratch_[i]}) {
      const Ensured e = EnsureTarget(*t, kGuideWidth, kGuideHeight, GL_RGBA32F);
      if (e == Ensured::Failed) {
        *error = "the mask upsampling's targets could not be made";
        return false;
      }
      remade = remade || e == Ensured::Made;
    }
  }
  if (remade || !momentsOut_.Exists()) {
    if (!momentsOut_.Create({&moments_[0], &moments_[1], &moments_[2], &moments_[3]}) ||
        !scratchOut_.Create({&scratch_[0], &scratch_[1], &scratch_[2], &scratch_[3]})) {
      *error = "the mask upsampling's framebuffers are not complete";
      return false;
    }
  }
  if (EnsureTarget(coefficients_, kGuideWidth, kGuideHeight, GL_RGBA16F) == Ensured::Failed ||
      EnsureTarget(keyed_, frameWidth, frameHeight, GL_RGBA8) == Ensured::Failed) {
    *error = "the keyed frame could not be made";
    return false;
  }
  return true;
}

bool GuidedUpsample::Drawn(int program) {
  const bool was = drawn_[program];
  drawn_[program] = true;
  return was;
}

bool GuidedUpsample::Run(const ScreenQuad& quad, GLuint frame, float maxU, float maxV, GLuint mask, bool onlyDrawn) {
  const unsigned w = kGuideWidth, h = kGuideHeight;
  auto box = [&](const RenderTarget* from, GLuint to, int layers, int dx, int dy) {
    DrawPass(box_, to, w, h, quad,
             {{"src0", 0, from[0].Texture()},
              {"src1", 1, from[layers > 1 ? 1 : 0].Texture()},
              {"src2", 2, from[layers > 1 ? 2 : 0].Texture()},
              {"src3", 3, from[layers > 1 ? 3 : 0].Texture()}},
             [&](ShaderProgram& p) {
               glUniform2i(p.Location("step"), dx, dy);
               glUniform1i(p.Location("radius"), kRadius);
               glUniform1i(p.Location("layers"), layers);
             });
  };
  DrawPass(stats_, momentsOut_.Name(), w, h, quad, {{"frame", 0, frame}, {"mask", 1, mask}}, [&](ShaderProgram& p) {
    p.SetVec2("maxUV", maxU, maxV);
    p.SetVec2("outSize", static_cast<float>(w), static_cast<float>(h));
  });
  if (!Drawn(0) && onlyDrawn) return false;
  box(moments_, scratchOut_.Name(), 4, 1, 0);
  box(scratch_, momentsOut_.Name(), 4, 0, 1);
  if (!Drawn(1) && onlyDrawn) return false;
  DrawPass(coeff_, coefficients_, quad,
           {{"colourMask", 0, moments_[0].Texture()},
            {"colourTimesMask", 1, moments_[1].Texture()},
            {"colourSquares0", 2, moments_[2].Texture()},
            {"colourSquares1", 3, moments_[3].Texture()}},
           [&](ShaderProgram& p) { p.SetFloat("eps", kEps); });
  if (!Drawn(2) && onlyDrawn) return false;
  box(&coefficients_, scratch_[0].Framebuffer(), 1, 1, 0);
  box(&scratch_[0], coefficients_.Framebuffer(), 1, 0, 1);
  DrawPass(key_, keyed_, quad, {{"frame", 0, frame}, {"coefficients", 1, coefficients_.Texture()}},
           [&](ShaderProgram& p) { p.SetVec2("maxUV", maxU, maxV); });
  Drawn(3);
  return true;
}

void GuidedUpsample::Release() {
  for (ShaderProgram* p : {&stats_, &box_, &coeff_, &key_}) p->Release();
  compiled_ = 0;
  for (bool& d : drawn_) d = false;
  momentsOut_.Release();
  scratchOut_.Release();
  for (int i = 0; i < 4; ++i) {
    moments_[i].Release();
    scratch_[i].Release();
  }
  coefficients_.Release();
  keyed_.Release();
}

size_t GuidedUpsample::GpuBytes() const {
  size_t bytes = TargetBytes(coefficients_) + TargetBytes(keyed_);
  for (int i = 0; i < 4; ++i) bytes += TargetBytes(moments_[i]) + TargetBytes(scratch_[i]);
  return bytes;
}

}  // namespace qelfx::segment
