// The debris render pass read back from the GPU: the effect passes through untouched without
// pieces, pieces hide behind the effect's opaque parts unless they fly at the camera, light goes
// into the glow layers, the contact shadow against its formula, blinking pixels, and the per-tile
// visit lists against the plain loop over every piece.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/gpu/ScopedBindings.h"
#include "support/DebrisReference.h"
#include "support/EngineHarness.h"
#include "support/GlObjects.h"
#include "support/TestEffect.h"

namespace qelfx {
namespace {

using qeltest::EngineHarness;
using qeltest::PieceState;
using qeltest::TestEffect;
using qeltest::Texels;

constexpr int kW = 64, kH = 36;
constexpr float kAspect = 64.0f / 36.0f;

void WritePieces(const DebrisLayer& layer, const std::vector<PieceState>& pieces) {
  for (int s = 0; s < 4; ++s) {
    Texels t(DebrisLayer::kPieces * 4, 0.0f);
    for (size_t i = 0; i < pieces.size(); ++i) {
      for (int c = 0; c < 4; ++c) t[i * 4 + c] = pieces[i][s * 4 + c];
    }
    qeltest::WriteTexture(layer.State(s, layer.Ping()).Texture(), DebrisLayer::kPieces, 1, t);
  }
}

// A live piece at rest: pos, life, size, z.
PieceState Piece(float x, float y, float life, float size, float z) {
  return {x, y, 0, 0, life, 0, 0.4f, 0, size, 3.0f, 0, 1, z, 0, 0.3f, 0};
}

// What a draw left bound that the host does not expect: anything but program 0, vertex array 0,
// no array, pixel pack or uniform buffer (uniform block binding 0 empty too), unit 0 active, no
// texture on any unit, `framebuffer` for drawing and reading and the viewport it was given.
// Empty when all is as it was.
std::string LeftBound(GLuint framebuffer, GLint x, GLint y, GLsizei w, GLsizei h) {
  std::string left;
  auto want = [&](GLenum name, GLint value, const char* what) {
    GLint got = -1;
    glGetIntegerv(name, &got);
    if (got != value) left += std::string(what) + " " + std::to_string(got) + "; ";
  };
  want(GL_CURRENT_PROGRAM, 0, "program");
  want(GL_VERTEX_ARRAY_BINDING, 0, "vertex array");
  want(GL_ARRAY_BUFFER_BINDING, 0, "array buffer");
  want(GL_PIXEL_PACK_BUFFER_BINDING, 0, "pixel pack buffer");
  want(GL_UNIFORM_BUFFER_BINDING, 0, "uniform buffer");
  GLint block = -1;
  glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &block);
  if (block != 0) left += "uniform block binding 0: " + std::to_string(block) + "; ";
  want(GL_ACTIVE_TEXTURE, GL_TEXTURE0, "active unit");
  want(GL_DRAW_FRAMEBUFFER_BINDING, static_cast<GLint>(framebuffer), "draw framebuffer");
  want(GL_READ_FRAMEBUFFER_BINDING, static_cast<GLint>(framebuffer), "read framebuffer");
  for (GLuint unit = 0; unit < 16; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    GLint texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    if (texture != 0) left += "texture " + std::to_string(texture) + " on unit " + std::to_string(unit) + "; ";
  }
  glActiveTexture(GL_TEXTURE0);
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  if (viewport[0] != x || viewport[1] != y || viewport[2] != w || viewport[3] != h) left += "viewport; ";
  return left;
}

class DebrisRender : public ::testing::Test {
 protected:
  TestEffect effect{TestEffect::Options{}};
  EngineHarness harness{effect, kW, kH};
  DebrisLayer& layer = effect.MutableDebris();
  RenderTarget fx;
  bool oddPacking = false;  // Render with the host's pixel packing far from the default

  void SetUp() override {
    ASSERT_TRUE(layer.Prepare(kW, kH));
    ASSERT_TRUE(fx.Create(kW, kH, GL_RGBA32F));
    qeltest::FillTarget(layer.Atlas(layer.Ping()), 0.3f, 0.6f, 0.9f, 1.0f);
  }
  // The effect's picture: opaque red on the left half, transparent on the right.
  void HalfOpaque() {
    Texels t(kW * kH * 4, 0.0f);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW / 2; ++x) {
        float* p = &t[(y * kW + x) * 4];
        p[0] = 0.8f, p[1] = 0.1f, p[2] = 0.1f, p[3] = 1.0f;
      }
    }
    qeltest::WriteTexture(fx.Texture(), kW, kH, t);
  }
  // Draws the pieces over the effect into a float target of w x h inside a larger one at (x, y).
  Texels Render(DebrisMaterial material, int w = kW, int h = kH, int x = 0, int y = 0) {
    RenderTarget out;
    EXPECT_TRUE(out.Create(static_cast<unsigned>(w + x + 3), static_cast<unsigned>(h + y + 2), GL_RGBA32F));
    qeltest::FillTarget(out, 9, 9, 9, 9);  // anything outside the viewport shows
    {
      ffglex::ScopedFBOBinding bind(out.Framebuffer());
      glViewport(x, y, w, h);
      // A host may leave its pixel storage as it likes: the layer's own copies must not care.
      if (oddPacking) glPixelStorei(GL_PACK_SKIP_PIXELS, 5), glPixelStorei(GL_PACK_ROW_LENGTH, 300);
      layer.Draw(effect.quad, x, y, w, h, fx.Texture(), 1.0f / 60.0f, static_cast<int>(material));
      if (oddPacking) {
        GLint skip = 0, row = 0;
        glGetIntegerv(GL_PACK_SKIP_PIXELS, &skip);
        glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
        EXPECT_EQ(skip, 5);
        EXPECT_EQ(row, 300);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0), glPixelStorei(GL_PACK_ROW_LENGTH, 0);
      }
      EXPECT_EQ(qeltest::GlErrors(), "");
      EXPECT_EQ(LeftBound(out.Framebuffer(), x, y, w, h), "");
      glViewport(0, 0, kW, kH);
    }
    const Texels all = qeltest::ReadTexture(out.Texture(), w + x + 3, h + y + 2);
    Texels inside(static_cast<size_t>(w) * h * 4);
    for (int j = 0; j < h; ++j) {
      std::memcpy(&inside[static_cast<size_t>(j) * w * 4], &all[(static_cast<size_t>(j + y) * (w + x + 3) + x) * 4],
                  sizeof(float) * w * 4);
    }
    return inside;
  }
  // The tile path, with the material's own program and with the general one that stands in when
  // that does not build, against the plain loop: the same bits. `effect` is the picture in fx.
  void ExpectTilesGiveThePlainLoopsPicture(DebrisMaterial material, int w, int h, int x, int y, const Texels& effect) {
    layer.SetPlainLoop(true);
    const Texels plain = Render(material, w, h, x, y);
    EXPECT_FALSE(layer.UsedBins());
    layer.SetPlainLoop(false);
    for (const bool own : {true, false}) {
      layer.SetMaterialPrograms(own);
      oddPacking = own;
      const Texels tiled = Render(material, w, h, x, y);
      oddPacking = false;
      EXPECT_TRUE(layer.UsedBins());
      EXPECT_EQ(layer.UsedMaterialProgram(), own);
      ASSERT_EQ(plain.size(), tiled.size());
      int differ = 0;
      for (size_t k = 0; k < plain.size(); ++k) differ += std::memcmp(&plain[k], &tiled[k], sizeof(float)) != 0;
      EXPECT_EQ(differ, 0) << "worst " << Differs(plain, tiled) << (own ? " (own program)" : " (general)");
    }
    layer.SetMaterialPrograms(true);
    // Not vacuous: the pieces change the picture.
    int changed = 0;
    qeltest::FloatPicture pic{kW, kH, effect};
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        const auto f = pic.At((i + 0.5f) / w, (j + 0.5f) / h);
        changed += std::abs(qeltest::TexelAt(plain, w, i, j)[3] - f[3]) > 0.05f;
      }
    }
    EXPECT_GT(changed, 10);
  }
  static float Differs(const Texels& a, const Texels& b) {
    float worst = 0;
    for (size_t k = 0; k < a.size(); ++k) worst = std::max(worst, std::abs(a[k] - b[k]));
    return worst;
  }
};

TEST_F(DebrisRender, NoLivePieceGivesTheEffectClampedAndUpscaled) {
  Texels t(kW * kH * 4);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (size_t k = 0; k < t.size(); k += 4) {
    t[k + 3] = u(rng);
    for (int c = 0; c < 3; ++c) t[k + c] = u(rng) * 1.2f;  // some straight colours above alpha
  }
  qeltest::WriteTexture(fx.Texture(), kW, kH, t);
  // Dead pieces, some lying on the floor: no shadow from the dead.
  std::vector<PieceState> pieces(DebrisLayer::kPieces, PieceState{});
  for (int i = 0; i < 10; ++i) pieces[i] = Piece(0.1f * i, 0.04f, 0.0f, 0.03f, 0.0f);
  WritePieces(layer, pieces);
  const Texels same = Render(DebrisMaterial::Solid);
  // The pixel centres meet the texel centres up to the rounding of the interpolated uv.
  for (size_t k = 0; k < t.size(); k += 4) {
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(same[k + c], std::min(t[k + c], t[k + 3]), 1e-4f) << k;
    ASSERT_NEAR(same[k + 3], t[k + 3], 1e-4f);
  }
  // Twice the size: the linear filter scales it up.
  const Texels up = Render(DebrisMaterial::Solid, 2 * kW, 2 * kH);
  qeltest::FloatPicture pic{kW, kH, t};
  float worst = 0;
  for (int y = 0; y < 2 * kH; ++y) {
    for (int x = 0; x < 2 * kW; ++x) {
      const auto f = pic.At((x + 0.5f) / (2 * kW), (y + 0.5f) / (2 * kH));
      const float* o = qeltest::TexelAt(up, 2 * kW, x, y);
      worst = std::max(worst, std::abs(o[3] - f[3]));
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(o[c] - std::min(f[c], f[3])));
    }
  }
  EXPECT_LT(worst, 2e-3f);
}

TEST_F(DebrisRender, OnlyPiecesFlyingAtTheCameraCoverTheOpaqueEffect) {
  HalfOpaque();
  std::vector<PieceState> none(DebrisLayer::kPieces, PieceState{});
  WritePieces(layer, none);
  const Texels bare = Render(DebrisMaterial::Solid);

  struct Case {
    float x, z;
    bool shows;
  };
  const Case cases[] = {{0.25f, 0.0f, false},  // behind the opaque half
                        {0.25f, 0.5f, false},
                        {0.25f, -0.04f, false},
                        {0.25f, -0.5f, true},  // at the camera: in front of it
                        {0.75f, 0.0f, true},   // over the transparent half
                        {0.75f, 1.0f, true}};
  for (const Case& c : cases) {
    std::vector<PieceState> pieces = none;
    pieces[5] = Piece(c.x, 0.5f, 0.9f, 0.05f, c.z);
    WritePieces(layer, pieces);
    const Texels got = Render(DebrisMaterial::Solid);
    EXPECT_EQ(Differs(got, bare) > 0.05f, c.shows) << "x " << c.x << " z " << c.z;
  }
}

TEST_F(DebrisRender, LightGlowsBehindTheEffectAndInFrontOfIt) {
  HalfOpaque();
  std::vector<PieceState> pieces(DebrisLayer::kPieces, PieceState{});
  WritePieces(layer, pieces);
  const Texels bare = Render(DebrisMaterial::Light);
  pieces[0] = Piece(0.75f, 0.5f, 0.9f, 0.03f, 0.0f);  // over the transparent half
  pieces[1] = Piece(0.25f, 0.5f, 0.9f, 0.03f, 0.0f);  // behind the opaque half
  WritePieces(layer, pieces);
  const Texels got = Render(DebrisMaterial::Light);
  int lit = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const float* o = qeltest::TexelAt(got, kW, x, y);
      const float* b = qeltest::TexelAt(bare, kW, x, y);
      if (x < kW / 2) {
        for (int c = 0; c < 4; ++c) ASSERT_EQ(o[c], b[c]) << x << "," << y;
      } else if (o[3] > 0.0f) {
        ++lit;
        // Only the glow layer is there: its alpha is its brightest channel.
        EXPECT_NEAR(o[3], std::min(std::max({o[0], o[1], o[2]}), 1.0f), 1e-5f) << x << "," << y;
      }
    }
  }
  EXPECT_GT(lit, 4);
  // In front of the opaque half, the glow brightens the red.
  pieces[1][12] = -0.5f;
  WritePieces(layer, pieces);
  const Texels front = Render(DebrisMaterial::Light);
  float gain = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW / 2; ++x) gain = std::max(gain, qeltest::TexelAt(front, kW, x, y)[1] - 0.1f);
  }
  EXPECT_GT(gain, 0.2f);
}

TEST_F(DebrisRender, ContactShadowFollowsItsFormulaOnlyInTheBottomBand) {
  std::vector<PieceState> pieces(DebrisLayer::kPieces, PieceState{});
  const float px = 0.4f, py = 0.2f, size = 0.06f;  // 0.17 above the floor line: just under 0.2
  pieces[3] = Piece(px, py, 0.8f, size, 0.0f);
  pieces[4] = Piece(0.8f, 0.25f, 0.8f, size, 0.0f);  // too high for a shadow
  WritePieces(layer, pieces);
  const Texels got = Render(DebrisMaterial::Fragment);
  const float persp = 1.0f, cpx = kAspect / 2 + (px * kAspect - kAspect / 2) * persp;
  int shaded = 0;
  float worst = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const float u = (x + 0.5f) / kW, v = (y + 0.5f) / kH;
      if (v > 0.12f) continue;  // clear of the pieces themselves
      const float* o = qeltest::TexelAt(got, kW, x, y);
      float want = 0;
      if (v < 0.08f) {
        const float sx = u * kAspect - cpx, sy = (v - 0.03f) * 5.0f;
        want = std::exp(-(sx * sx + sy * sy) / (size * size * 2)) * std::exp(-(py - 0.03f) * 12) * 0.5f;
      }
      shaded += want > 0.01f;
      worst = std::max(worst, std::abs(o[3] - want));
      EXPECT_EQ(o[0] + o[1] + o[2], 0.0f) << "the shadow is black";
    }
  }
  EXPECT_GT(shaded, 6);
  EXPECT_LT(worst, 1e-4f);
}

TEST_F(DebrisRender, DigitalPiecesBlinkWithTheHash) {
  std::vector<PieceState> pieces(DebrisLayer::kPieces, PieceState{});
  const int i = 17;
  pieces[i] = Piece(0.5f, 0.5f, 1.0f, 0.1f, 0.0f);
  pieces[i][11] = 1.4f;
  WritePieces(layer, pieces);
  RenderTarget still;  // nothing tears off: no body, no velocity
  ASSERT_TRUE(still.Create(8, 8, GL_RGBA32F));
  qeltest::FillTarget(still, 0, 0, 0, 0);
  int shown = 0, hidden = 0;
  for (int frame = 0; frame < 16; ++frame) {
    layer.Simulate(effect.quad, {fx.Texture(), still.Texture(), still.Texture(), 0, 1.0f / 15.0f},
                   {0.0f, 1.0f, 1.0f, 1.0f, static_cast<int>(DebrisMaterial::Digital)});
    layer.CaptureAtlas(effect.quad, fx.Texture());  // carries the tile over
    layer.Flip();
    const Texels got = Render(DebrisMaterial::Digital);
    float alpha = 0;
    for (size_t k = 3; k < got.size(); k += 4) alpha += got[k];
    const bool blinkedOff = qeltest::H21(static_cast<float>(i), std::floor(layer.Time() * 15.0f)) < 0.18f;
    EXPECT_EQ(alpha > 0.5f, !blinkedOff) << "frame " << frame << " time " << layer.Time();
    (blinkedOff ? hidden : shown)++;
  }
  EXPECT_GT(shown, 0);
  EXPECT_GT(hidden, 0);
}

// The tile path (the effect over the viewport, then the pieces in the quads of the tiles the
// visit lists mark, by the program made for the material or by the general one) leaves out only
// what cannot show: the same bits as the plain loop over all 96 pieces with the general program,
// for every material, with pieces everywhere, on the floor, near and far, on the corners and
// borders of the tiles and just outside the picture; in viewports with an offset, of sizes that
// are no multiple of the tile, scaling the effect up and down.
TEST_F(DebrisRender, VisitListsGiveThePlainLoopsPictureBitForBit) {
  Texels t(kW * kH * 4);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      float* p = &t[(y * kW + x) * 4];
      const float a = (x / 8 + y / 8) % 2 ? 1.0f : 0.0f;
      p[0] = a * x / kW, p[1] = a * y / kH, p[2] = a * 0.5f, p[3] = a;
    }
  }
  qeltest::WriteTexture(fx.Texture(), kW, kH, t);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<PieceState> random(DebrisLayer::kPieces, PieceState{});
  for (int i = 0; i < 80; ++i) {
    PieceState& p = random[i];
    p = {u(rng) * 1.2f - 0.1f, i % 4 == 0 ? 0.03f + 0.2f * u(rng) : u(rng), (u(rng) - 0.5f) * 2, (u(rng) - 0.5f) * 2,
         u(rng), 1, u(rng) * 6, 0, 0.005f + 0.04f * u(rng), u(rng) * 97, 0, 1, (u(rng) - 0.4f) * 1.5f, 0,
         u(rng) * 3, 0};
  }
  struct Viewport {
    int w, h, x, y;
  };
  const Viewport viewports[] = {{150, 83, 7, 5},  // the effect scaled up, offset
                                {kW, kH, 0, 0},   // the render size, 36 rows: a partial tile row
                                {47, 29, 3, 11}};  // scaled down, every tile row and column partial
  for (const Viewport& v : viewports) {
    SCOPED_TRACE(std::to_string(v.w) + "x" + std::to_string(v.h));
    // The last 16 pieces sit on tile corners and just over tile borders, small enough to touch
    // only a pixel or two of a neighbour, and a few just outside the picture.
    std::vector<PieceState> pieces = random;
    for (int k = 0; k < 16; ++k) {
      const float tx = static_cast<float>(16 * (1 + k % 4)), ty = static_cast<float>(16 * (1 + k / 8));
      const float nudge = (k % 3 - 1) * 1.5f;  // a pixel and a half either way, or none
      float px = (tx + nudge) / v.w, py = (ty - nudge) / v.h;
      if (k == 5) px = 1.0f + 2.0f / v.w;
      if (k == 6) py = -1.5f / v.h;
      pieces[80 + k] = Piece(px, py, 0.3f + 0.04f * k, 0.002f + 0.001f * (k % 5), (k % 4 - 1.5f) * 0.3f);
      pieces[80 + k][2] = k % 2 ? 0.4f : 0.0f;  // some move: stretched, blurred, turned along
      pieces[80 + k][6] = 0.5f * k;
    }
    WritePieces(layer, pieces);
    for (int material = 0; material < kDebrisMaterialCount; ++material) {
      SCOPED_TRACE(material);
      ExpectTilesGiveThePlainLoopsPicture(static_cast<DebrisMaterial>(material), v.w, v.h, v.x, v.y, t);
    }
  }
}

// The bounds of where a piece's cover can show, met on a fine grid: a 512 x 288 viewport, whose
// 16-pixel tiles are small against pieces of 9 to 37 pixels' size, of every age, speed, depth and
// turn, so that a region the bounds left out would take pixels with it.
TEST_F(DebrisRender, CoverBoundsHoldForLargePiecesOnAFineGrid) {
  Texels t(kW * kH * 4, 0.0f);
  qeltest::WriteTexture(fx.Texture(), kW, kH, t);
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<PieceState> pieces(DebrisLayer::kPieces, PieceState{});
  for (PieceState& p : pieces) {
    p = {u(rng), 0.15f + 0.85f * u(rng), (u(rng) - 0.5f) * 3, (u(rng) - 0.5f) * 3,
         std::max(u(rng), 0.01f), 1, u(rng) * 6, 0, 0.03f + 0.1f * u(rng), u(rng) * 97, 0, 1, (u(rng) - 0.4f), 0,
         u(rng) * 3, 0};
  }
  WritePieces(layer, pieces);
  for (int material = 0; material < kDebrisMaterialCount; ++material) {
    SCOPED_TRACE(material);
    ExpectTilesGiveThePlainLoopsPicture(static_cast<DebrisMaterial>(material), 512, 288, 0, 0, t);
  }
}

}  // namespace
}  // namespace qelfx
