// The effect's last step, `finish`: Mix blends colour and coverage from the input to the
// effect, and Volume_3D lights the result as a rounded body where the mask field has one.

#include <cmath>
#include <cstdio>

#include "effects/ImagHelpersGLSL.h"
#include "gl/StickerFixture.h"
#include "samples/Figure.h"
#include "support/Golden.h"
#include "support/TestEffect.h"

namespace qeltest {
namespace {

// Four columns, each calling finish with a straight colour and a coverage, some outside 0..1.
struct FinishCase {
  std::array<float, 3> col;
  float alpha;
};
const FinishCase kFinishCases[4] = {
    {{1.5f, -0.2f, 0.5f}, 0.6f}, {{0.3f, 0.6f, 0.9f}, 1.7f}, {{0.8f, 0.1f, 2.0f}, -0.3f}, {{0.25f, 0.5f, 0.75f}, 0.4f}};

TestEffect::Options FinishEffect() {
  TestEffect::Options o;
  o.ranges = {{"Volume_3D", 0.0f}, {"Mix", 1.0f}};
  o.code = std::string(qelfx::kImagHelpersGLSL) +
           "void main()\n"
           "{\n"
           "    SETUP\n"
           "    int k = int( uv.x * 4.0 );\n"
           "    vec3 col = k == 0 ? vec3( 1.5, -0.2, 0.5 ) : k == 1 ? vec3( 0.3, 0.6, 0.9 )\n"
           "             : k == 2 ? vec3( 0.8, 0.1, 2.0 ) : vec3( 0.25, 0.5, 0.75 );\n"
           "    float al = k == 0 ? 0.6 : k == 1 ? 1.7 : k == 2 ? -0.3 : 0.4;\n"
           "    fragColor = finish( col, al, uv );\n"
           "}\n";
  return o;
}

// finish on the CPU for a straight input colour `in` of alpha `inA`, with Volume_3D 0.
std::array<float, 4> Finish(const FinishCase& f, const std::array<float, 3>& in, float inA, float mix) {
  const float aa = inA + (std::clamp(f.alpha, 0.0f, 1.0f) - inA) * mix;
  std::array<float, 4> out{0, 0, 0, std::clamp(aa, 0.0f, 1.0f)};
  for (int c = 0; c < 3; ++c) {
    const float colour = in[c] + (std::clamp(f.col[c], 0.0f, 1.0f) - in[c]) * mix;
    out[c] = std::min(std::clamp(colour * aa, 0.0f, 1.0f), out[3]);  // safePM
  }
  return out;
}

class StickerFinish : public StickerTest {};

TEST_F(StickerFinish, MixBlendsTheInputIntoTheClampedComposite) {
  TestEffect effect(FinishEffect());
  const int w = 64, h = 16;
  EngineHarness host(effect, w, h);
  ASSERT_TRUE(host.Initialised());
  SetParam(effect, "Edge_Smooth", 0.0f);
  const std::array<float, 3> in{0.2f, 0.4f, 0.6f};
  const float inA = 0.5f;
  host.MakeInput(w, h, MakeTexels(w, h, [&](float, float) { return std::array<float, 4>{in[0], in[1], in[2], inA}; }), 0, 0,
                 GL_RGBA32F);
  double time = 1.0;
  for (const float mix : {1.0f, 0.5f, 0.0f}) {
    SetParam(effect, "Mix", mix);
    ASSERT_TRUE(host.FrameWithLastInput(time += 1.0 / 60));
    const Texels out = host.ReadOutput();
    for (int k = 0; k < 4; ++k) {
      const std::array<float, 4> want = Finish(kFinishCases[k], in, inA, mix);
      const float* got = TexelAt(out, w, k * w / 4 + w / 8, h / 2);
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 1e-5f) << "Mix " << mix << ", case " << k << ", channel " << c;
    }
  }
}

// The rounded-volume light fades in with the mask field's coverage and small blur: where
// r + g / 2 of the field is at most 0.02 all around a pixel, Volume_3D must leave it exactly
// as it was; over the body it changes the picture.
TEST_F(StickerFinish, VolumeChangesOnlyWhereTheFieldHasABody) {
  const int w = 320, h = 180;
  StickerRig rig(w, h);
  rig.host.MakeInput(w, h, ToTexels(samples::MakeFigure(w, h)));
  const Texels flat = rig.Frame(1.0, {{"Backdrop", kChecker}, {"Volume_3D", 0.0f}});
  const Texels lit = rig.FrameWithLook(1.0 + 1.0 / 60, {{"Volume_3D", 1.0f}});
  const int fw = 480, fh = static_cast<int>(rig.effect.Mask().Field().Current().Height());
  const Texels field = ReadTexture(rig.effect.Mask().Field().Current().Texture(), fw, fh);
  auto body = [&](int x, int y) {
    const float* f = TexelAt(field, fw, std::clamp(x, 0, fw - 1), std::clamp(y, 0, fh - 1));
    return f[0] + f[1] * 0.5f;
  };
  int none = 0, noneChanged = 0, full = 0, fullChanged = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The four field texels the pixel's filtered read blends.
      const float fx = (x + 0.5f) / w * fw - 0.5f, fy = (y + 0.5f) / h * fh - 0.5f;
      const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
      const float lo = std::min({body(x0, y0), body(x0 + 1, y0), body(x0, y0 + 1), body(x0 + 1, y0 + 1)});
      const float hi = std::max({body(x0, y0), body(x0 + 1, y0), body(x0, y0 + 1), body(x0 + 1, y0 + 1)});
      const float* a = TexelAt(flat, w, x, y);
      const float* b = TexelAt(lit, w, x, y);
      const bool changed = std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]) + std::fabs(a[3] - b[3]) > 0;
      if (hi <= 0.02f) ++none, noneChanged += changed;
      if (lo >= 0.25f) ++full, fullChanged += std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]) > 0.01f;
    }
  }
  std::printf("Volume_3D: %d of %d pixels without a body changed, %d of %d on the body changed by more than 0.01\n",
              noneChanged, none, fullChanged, full);
  EXPECT_GT(none, w * h / 2);
  EXPECT_EQ(noneChanged, 0);
  EXPECT_GT(full, 2000);
  EXPECT_GT(fullChanged, full / 2);
}

}  // namespace
}  // namespace qeltest
