// The debris layer inside the engine's frame: when it runs and when it stands still, what a
// render-size change and a de-initialisation keep, and that without live pieces the picture is
// the one the layer's absence gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/EngineHarness.h"
#include "support/GlObjects.h"
#include "support/TestEffect.h"

namespace qelfx {
namespace {

using qeltest::EngineHarness;
using qeltest::SetParam;
using qeltest::TestEffect;
using qeltest::Texels;

constexpr int kW = 96, kH = 54;
constexpr int kPicW = 240, kPicH = 135;

TestEffect::Options DrawsTheInput() {
  TestEffect::Options o;
  o.code = "void main() { fragColor = srcPM( i_uv / maxUV ); }\n";
  return o;
}

// An opaque disc on transparency, `travelled` pixels to the right (and half that up) of its start.
Texels Disc(float travelled) {
  const float cx = 100 + travelled, cy = 60 + travelled * 0.5f;
  Texels t(static_cast<size_t>(kPicW) * kPicH * 4);
  for (int y = 0; y < kPicH; ++y) {
    for (int x = 0; x < kPicW; ++x) {
      const float a = std::clamp((30.0f - std::hypot(x + 0.5f - cx, y + 0.5f - cy)) / 4.0f, 0.0f, 1.0f);
      float* p = &t[(static_cast<size_t>(y) * kPicW + x) * 4];
      p[0] = 0.7f * a, p[1] = 0.5f * a, p[2] = 0.2f * a, p[3] = a;
    }
  }
  return t;
}

// The 16 values of every piece, texture by texture.
std::vector<Texels> Pieces(const DebrisLayer& layer) {
  std::vector<Texels> out;
  for (int s = 0; s < 4; ++s) out.push_back(qeltest::ReadTexture(layer.State(s, layer.Ping()).Texture(), 96, 1));
  return out;
}
int Live(const DebrisLayer& layer) {
  const Texels life = qeltest::ReadTexture(layer.State(1, layer.Ping()).Texture(), 96, 1);
  int n = 0;
  for (int i = 0; i < 96; ++i) n += life[i * 4] > 0.0f;
  return n;
}

constexpr float kNone = 0, kAuto = 1, kSolid = 3;

class DebrisLifecycle : public ::testing::Test {
 protected:
  TestEffect effect{DrawsTheInput()};
  EngineHarness host{effect, kW, kH};
  GLuint input = host.MakeInput(kPicW, kPicH, Disc(0), 0, 0, GL_RGBA32F);
  int frame = 0;
  float travelled = 0;  // by the disc

  // Frames of the disc moving `speed` pixels a frame.
  void Frames(int n, float speed) {
    for (int k = 0; k < n; ++k, ++frame, travelled += speed) {
      qeltest::WriteTexture(input, kPicW, kPicH, Disc(travelled));
      ASSERT_TRUE(host.Frame(input, frame / 60.0));
    }
  }
  // Frames of the disc standing still until `done` holds after one (the background build makes
  // a step a frame, however fast the machine is); false when it still does not after `limit`.
  template <typename Done>
  bool FramesUntil(Done done, int limit = 200) {
    for (int k = 0; k < limit; ++k) {
      Frames(1, 0.0f);
      if (done()) return true;
    }
    return false;
  }
  bool DrawsDebris() const { return effect.LastFrame().path == MainPath::Debris; }
};

TEST_F(DebrisLifecycle, OnFreezesOffAndComesBackWithEveryPieceDeadAfterDeinitialisation) {
  const DebrisLayer& layer = effect.Debris();
  SetParam(effect, "Debris", 1.0f);
  SetParam(effect, "Material", kNone);
  // The frames after the first build the layer's programs ahead of need, in the background, and
  // leave no piece, target or clock tick behind.
  ASSERT_TRUE(FramesUntil([&] { return layer.ReadyPrograms() > 0; }));
  EXPECT_EQ(effect.LastFrame().path, MainPath::Direct);
  EXPECT_FALSE(layer.State(0, 0).Exists());
  EXPECT_FALSE(layer.Atlas(0).Exists());
  EXPECT_EQ(layer.FrameCount(), 0);
  EXPECT_EQ(layer.Time(), 0.0f);
  EXPECT_EQ(layer.Ping(), 0);

  SetParam(effect, "Material", kSolid);
  // Until its programs are built the layer stays off and counts nothing; then every frame counts.
  ASSERT_TRUE(FramesUntil([&] { return DrawsDebris() || layer.FrameCount() > 0; }));
  EXPECT_EQ(layer.FrameCount(), 1);
  Frames(19, 3.0f);
  EXPECT_EQ(effect.LastFrame().path, MainPath::Debris);
  EXPECT_EQ(layer.FrameCount(), 20);
  ASSERT_GT(Live(layer), 0) << "the moving disc tears pieces off";

  // Off by material or by amount (the test is strictly greater): everything stands still.
  for (auto [material, amount] : {std::pair{kNone, 1.0f}, std::pair{kAuto, 0.001f}}) {
    SetParam(effect, "Material", material);
    SetParam(effect, "Debris", amount);
    const std::vector<Texels> before = Pieces(layer);
    const float time = layer.Time();
    Frames(4, 3.0f);
    EXPECT_NE(effect.LastFrame().path, MainPath::Debris);
    EXPECT_EQ(Pieces(layer), before);
    EXPECT_EQ(layer.Time(), time);
    EXPECT_EQ(layer.FrameCount(), 20);
  }

  // A new render size exchanges only the effect target: pieces and pictures live on.
  const std::vector<Texels> pieces = Pieces(layer);
  const Texels atlas = qeltest::ReadTexture(layer.Atlas(layer.Ping()).Texture(), 384, 256);
  ASSERT_TRUE(effect.MutableDebris().Prepare(kW / 2, kH / 2));
  EXPECT_EQ(layer.Width(), kW / 2);
  EXPECT_EQ(layer.EffectTarget()->Width(), static_cast<unsigned>(kW / 2));
  EXPECT_EQ(Pieces(layer), pieces);
  EXPECT_EQ(qeltest::ReadTexture(layer.Atlas(layer.Ping()).Texture(), 384, 256), atlas);

  // De-initialisation leaves no name of the layer; its clock and count stay.
  std::vector<GLuint> textures, framebuffers;
  for (int copy = 0; copy < 2; ++copy) {
    for (int s = 0; s < 4; ++s) {
      textures.push_back(layer.State(s, copy).Texture());
      framebuffers.push_back(layer.State(s, copy).Framebuffer());
    }
    textures.push_back(layer.Atlas(copy).Texture());
    framebuffers.push_back(layer.Atlas(copy).Framebuffer());
  }
  const float time = layer.Time();
  const int ping = layer.Ping();
  ASSERT_EQ(effect.DeInitGL(), ffgl::kSuccess);
  for (GLuint t : textures) EXPECT_FALSE(glIsTexture(t)) << t;
  for (GLuint f : framebuffers) EXPECT_FALSE(glIsFramebuffer(f)) << f;
  EXPECT_EQ(layer.ReadyPrograms(), 0);
  EXPECT_EQ(layer.EffectTarget(), nullptr);
  EXPECT_EQ(layer.Width(), 0);
  EXPECT_EQ(layer.Time(), time);
  EXPECT_EQ(layer.Ping(), ping);
  EXPECT_EQ(layer.FrameCount(), 20);

  // The next active frame starts from dead pieces: whatever lives was born in it.
  const FFGLViewportStruct viewport{0, 0, kW, kH};
  ASSERT_EQ(effect.InitGL(&viewport), ffgl::kSuccess);
  SetParam(effect, "Material", kSolid);
  SetParam(effect, "Debris", 1.0f);
  Frames(1, 3.0f);
  EXPECT_EQ(effect.LastFrame().path, MainPath::Debris);
  EXPECT_EQ(layer.FrameCount(), 21);
  const std::vector<Texels> fresh = Pieces(layer);
  for (int i = 0; i < 96; ++i) {
    if (fresh[1][i * 4] > 0.0f) {
      EXPECT_EQ(fresh[2][i * 4 + 2], 1.0f) << "piece " << i << " outlived the release";
    }
  }
}

TEST_F(DebrisLifecycle, WithoutLivePiecesThePictureIsTheLayersAbsence) {
  // A still disc tears nothing off ("Solid" does not drip); the picture goes through the
  // layer's 8-bit effect target, so it matches the direct picture to the byte.
  SetParam(effect, "Debris", 1.0f);
  SetParam(effect, "Material", kNone);
  Frames(4, 0.0f);
  const Texels direct = host.ReadOutput();
  SetParam(effect, "Material", kSolid);
  ASSERT_TRUE(FramesUntil([&] { return DrawsDebris(); }));
  Frames(3, 0.0f);
  EXPECT_EQ(effect.LastFrame().path, MainPath::Debris);
  EXPECT_EQ(Live(effect.Debris()), 0);
  float worst = 0;
  for (size_t k = 0; k < direct.size(); ++k) worst = std::max(worst, std::abs(host.ReadOutput()[k] - direct[k]));
  EXPECT_LE(worst, 0.5f / 255 + 1e-5f);
}

TEST_F(DebrisLifecycle, AtHalfScaleTheLayerDeliversTheReducedPicture) {
  SetParam(effect, "Render_Scale", 3);  // "50%"
  SetParam(effect, "Debris", 1.0f);
  SetParam(effect, "Material", kSolid);
  Frames(2, 3.0f);
  EXPECT_EQ(effect.LastFrame().path, MainPath::Debris);
  EXPECT_EQ(effect.Debris().Width(), kW / 2);
  EXPECT_EQ(effect.Debris().Height(), kH / 2);
  // The host's whole viewport is written: the disc's colour reaches the output.
  const Texels out = host.ReadOutput();
  float alpha = 0;
  for (size_t k = 3; k < out.size(); k += 4) alpha = std::max(alpha, out[k]);
  EXPECT_GT(alpha, 0.9f);
}

}  // namespace
}  // namespace qelfx
