// The engine's main wrapper around the sticker: the 3D studio look switched by Studio_3D, and
// the generic inertia path, which must leave the sticker in place while the body is still.

#include <cmath>
#include <cstdio>

#include "gl/StickerFixture.h"
#include "samples/Figure.h"
#include "support/Golden.h"

namespace qeltest {
namespace {

constexpr int kW = 320, kH = 180;

struct Difference {
  double mean = 0;
  float max = 0;
};
Difference Compare(const Texels& a, const Texels& b) {
  Difference d;
  for (size_t i = 0; i < a.size(); ++i) {
    const float e = std::fabs(a[i] - b[i]);
    d.mean += e;
    d.max = std::max(d.max, e);
  }
  d.mean /= a.size();
  return d;
}

class StickerWrapper : public StickerTest {};

// At 0.001 and below the studio look is skipped entirely: the very same pixels as at 0. Just
// above it the look is faint, and at full strength it relights the whole picture.
TEST_F(StickerWrapper, StudioLookStartsAboveOneThousandth) {
  StickerRig rig(kW, kH);
  rig.host.MakeInput(kW, kH, ToTexels(samples::MakeFigure(kW, kH)));
  double time = 1.0;
  const Texels plain = rig.Frame(time, {{"Backdrop", kQuilt}, {"Studio_3D", 0.0f}});
  struct Case {
    float studio;
    double minMean, maxMean;  // bounds of the mean difference from Studio_3D 0
  };
  for (const Case c : {Case{0.0005f, 0, 0}, Case{0.001f, 0, 0}, Case{0.0015f, 1e-6, 1e-3}, Case{1.0f, 0.05, 1}}) {
    const Difference d = Compare(rig.FrameWithLook(time += 1.0 / 60, {{"Studio_3D", c.studio}}), plain);
    std::printf("Studio_3D %.4f: mean difference %.6f, max %.4f\n", c.studio, d.mean, d.max);
    EXPECT_GE(d.mean, c.minMean) << c.studio;
    EXPECT_LE(d.mean, c.maxMean) << c.studio;
  }
}

// While Studio_3D, Volume_3D and Motion_Mode are all exactly 0 the frame runs the lean main
// program, in which they are constants; any other value runs the full one. Values that switch
// nothing on yet (below the looks' thresholds) must give the lean program's picture byte for
// byte, over several frames so the temporal passes take part. (Motion_Mode, an option, is stored
// as the whole index it names: every value that names "No Motion" is exactly 0.)
TEST_F(StickerWrapper, LeanProgramGivesTheFullProgramsPicture) {
  struct Case {
    const char* name;
    float value;
  };
  for (const Case c : {Case{"Studio_3D", 0.0005f}, Case{"Volume_3D", 0.001f}}) {
    // Two instances through the same frames, one with the switch at 0 and one with it just off 0.
    StickerRig lean(kW, kH);
    StickerRig full(kW, kH);
    for (StickerRig* rig : {&lean, &full}) {
      rig->host.MakeInput(kW, kH, ToTexels(samples::MakeFigure(kW, kH)));
      for (const char* name : {"Studio_3D", "Volume_3D", "Motion_Mode"}) SetParam(rig->effect, name, 0.0f);
      SetParam(rig->effect, "Backdrop", kQuilt);  // still: the backdrop clock is the wall clock
    }
    SetParam(full.effect, c.name, c.value);
    for (int frame = 0; frame < 3; ++frame) {
      const double time = 1.0 + frame / 60.0;
      const Texels a = lean.Frame(time);
      const Texels b = full.Frame(time);
      EXPECT_TRUE(lean.effect.LeanThisFrame());
      EXPECT_FALSE(full.effect.LeanThisFrame()) << c.name;
      EXPECT_NE(lean.effect.MainShader().Name(), full.effect.MainShader().Name()) << c.name;
      EXPECT_EQ(Compare(a, b).max, 0.0f) << c.name << " " << c.value << " frame " << frame;
    }
  }
}

// The lit look over transparency: besides lighting the body, the studio look adds its own
// shadow and a rim around it where the flat sticker leaves the picture empty. The shadow falls
// down and to the right, so what is gained there lies, on average, right of and below the
// figure's own centre.
TEST_F(StickerWrapper, StudioLookCastsItsShadowDownAndRight) {
  StickerRig rig(kW, kH);
  rig.host.MakeInput(kW, kH, ToTexels(samples::MakeFigure(kW, kH)));
  const Texels flat = rig.Frame(1.0, {{"Backdrop", kTransparent}, {"Studio_3D", 0.0f}, {"Shadow", 0.0f}});
  const Texels lit = rig.FrameWithLook(1.0 + 1.0 / 60, {{"Studio_3D", 1.0f}});
  double fx = 0, fy = 0, fa = 0, gx = 0, gy = 0, ga = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const float a = TexelAt(flat, kW, x, y)[3];
      const float* l = TexelAt(lit, kW, x, y);
      fx += a * x, fy += a * y, fa += a;
      if (a == 0.0f) gx += l[3] * x, gy += l[3] * y, ga += l[3];
    }
  }
  std::printf("studio look: alpha %.1f gained around the figure, centred %+.2f px right and %+.2f px up of it\n", ga,
              gx / ga - fx / fa, gy / ga - fy / fa);
  EXPECT_GT(ga, 100.0);
  EXPECT_GT(gx / ga - fx / fa, 5.0);
  EXPECT_LT(gy / ga - fy / fa, -5.0);
}

// The studio look lights and tone-maps after the effect's own guard: what reaches the host must
// still be a valid premultiplied colour (0 <= rgb <= alpha <= 1), also in a float framebuffer.
TEST_F(StickerWrapper, StudioLookHandsTheHostValidPremultipliedColour) {
  StickerRig rig(kW, kH);
  rig.host.MakeInput(kW, kH, ToTexels(samples::MakeFigure(kW, kH)));
  const Texels lit = rig.Frame(1.0, {{"Backdrop", kTransparent}, {"Studio_3D", 1.0f}, {"Volume_3D", 1.0f}});
  int invalid = 0;
  for (size_t i = 0; i < lit.size(); i += 4) {
    const float a = lit[i + 3];
    bool ok = a >= 0.0f && a <= 1.0f;
    for (int c = 0; c < 3; ++c) ok = ok && lit[i + c] >= 0.0f && lit[i + c] <= a + 1e-6f;
    invalid += ok ? 0 : 1;
  }
  EXPECT_EQ(invalid, 0);
}

// A still figure leaves the body physics at zero; the generic inertia path then displaces
// nothing, so Inertia 0 and Inertia 1 give the very same pixels, frame after frame.
TEST_F(StickerWrapper, InertiaLeavesAStillStickerInPlace) {
  const Texels figure = ToTexels(samples::MakeFigure(kW, kH));
  Texels last[2];
  for (int k = 0; k < 2; ++k) {
    StickerRig rig(kW, kH);
    EXPECT_TRUE(rig.effect.GenericInertia());
    rig.host.MakeInput(kW, kH, figure);
    SetParam(rig.effect, "Inertia", static_cast<float>(k));
    for (int frame = 0; frame < 3; ++frame) last[k] = rig.Frame(2.0 + frame / 60.0);
    const Texels phys = ReadTexture(rig.effect.Physics().Velocity().Current().Texture(), 480, static_cast<int>(rig.effect.Mask().Field().Current().Height()));
    EXPECT_EQ(*std::max_element(phys.begin(), phys.end()), 0.0f);
    EXPECT_EQ(*std::min_element(phys.begin(), phys.end()), 0.0f);
  }
  EXPECT_EQ(last[0], last[1]);
}

// The picture may sit in the corner of a larger texture (maxUV below 1, the padding transparent):
// every pass reads it through the picture's own 0..1 coordinates and on the picture's texel
// grid, so the sticker comes out the same to the last bit. Two ways this went wrong: the
// coordinate i_uv / maxUV is a hair off the texel centres when maxUV is no power of two, and
// the border's jump flooding, which thresholds the mask, turned that into whole pixels of
// border (up to 79/255 on an input one texel larger than its picture); and the stabiliser,
// sized from the texture rather than the picture, held the picture on a coarser grid when
// rendering reduced (up to 111/255).
TEST_F(StickerWrapper, PictureInsideALargerTextureGivesTheSameSticker) {
  struct Case {
    const char* name;
    int textureWidth, textureHeight;
    float edgeSmooth, renderScale, motionMode;  // Render_Scale 1 is full size, 3 half
  };
  constexpr Case kCases[] = {
      {"no smoothing", 512, 256, 0.0f, 1, 0},
      {"no smoothing, one texel of padding", kW + 1, kH + 1, 0.0f, 1, 0},
      {"no smoothing, half size", 512, 256, 0.0f, 3, 0},
      {"smoothed", 512, 256, 0.8f, 1, 0},
      {"smoothed, half size", 512, 256, 0.8f, 3, 0},
      {"smoothed, one texel of padding, half size", kW + 1, kH + 1, 0.8f, 3, 0},
      {"motion reveal", 512, 256, 0.8f, 1, 1},
  };
  const Texels figure = ToTexels(samples::MakeFigure(kW, kH));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Texels out[2];
    for (int k = 0; k < 2; ++k) {
      StickerRig rig(kW, kH);
      rig.host.MakeInput(kW, kH, figure, k == 0 ? 0 : c.textureWidth, k == 0 ? 0 : c.textureHeight);
      double time = 1.0;
      for (int frame = 0; frame < 3; ++frame, time += 1.0 / 60) {
        out[k] = rig.Frame(time, {{"Backdrop", kHearts}, {"Outline", 0.03f}, {"Shadow", 1.0f},
                                  {"Edge_Smooth", c.edgeSmooth}, {"Render_Scale", c.renderScale},
                                  {"Motion_Mode", c.motionMode}, {"Motion", 1.0f}});
      }
      // The stabilised input that stands in for the host's is the picture alone.
      const float maxU = k == 1 && c.edgeSmooth == 0.0f ? static_cast<float>(kW) / c.textureWidth : 1.0f;
      EXPECT_EQ(rig.effect.LastFrame().maxU, maxU);
    }
    const Difference d = Compare(out[0], out[1]);
    std::printf("%s: largest difference %.4f, mean %.2e\n", c.name, d.max, d.mean);
    EXPECT_EQ(d.max, 0.0f);
  }
}

}  // namespace
}  // namespace qeltest
