// The debris layer's simulation and atlas read back from the GPU: its hash and one whole step
// against a CPU reference for pieces in chosen states and several materials and settings, the
// spawning rules of a still body, and the snapshot a new piece takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "debris/DebrisShaders.h"
#include "engine/shaders/PassShaders.h"
#include "support/DebrisReference.h"
#include "support/EngineHarness.h"
#include "support/GlObjects.h"
#include "support/TestEffect.h"

namespace qelfx {
namespace {

using qeltest::DebrisStepInputs;
using qeltest::EngineHarness;
using qeltest::FloatPicture;
using qeltest::PieceState;
using qeltest::TestEffect;
using qeltest::Texels;

constexpr int kRenderW = 64, kRenderH = 36;  // aspect 1.7778
constexpr int kFieldW = 48, kFieldH = 27;

FloatPicture Picture(int w, int h, float (*fn)(float u, float v, int c)) {
  FloatPicture p{w, h, std::vector<float>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) p.texels[(static_cast<size_t>(y) * w + x) * 4 + c] = fn((x + 0.5f) / w, (y + 0.5f) / h, c);
    }
  }
  return p;
}

// A round body in the middle of the picture: r coverage, g small blur, b large blur (0.5 on its
// outline), a luma.
float Body(float u, float v, int c) {
  const float d = std::hypot((u - 0.5f) * 1.7778f, v - 0.5f), edge = 0.22f - d;
  switch (c) {
    case 0: return edge > 0 ? 1.0f : 0.0f;
    case 1: return std::clamp(0.5f + edge * 8.0f, 0.0f, 1.0f);
    case 2: return std::clamp(0.5f + edge * 3.0f, 0.0f, 1.0f);
    default: return 0.5f;
  }
}
// The right half of the body moves up and to the right; the left half is still.
float MovingRight(float u, float, int c) { return u > 0.5f ? (c == 0 ? 0.25f : c == 1 ? 0.15f : 0.0f) : 0.0f; }
float Still(float, float, int) { return 0.0f; }
// An opaque picture but for a faint lower-left corner, where nothing may tear off.
float Effect(float u, float v, int c) {
  const float a = (u < 0.3f && v < 0.45f) ? 0.3f : 1.0f;
  return c == 3 ? a : a * (c == 0 ? u : c == 1 ? v : 0.5f);
}
float MovesAbove(float, float v, int) { return v > 0.4f ? 1.0f : 0.0f; }

// A texture holding a picture, filtered linearly like the engine's own targets.
struct PictureTexture {
  RenderTarget target;
  explicit PictureTexture(const FloatPicture& p) {
    EXPECT_TRUE(target.Create(static_cast<unsigned>(p.w), static_cast<unsigned>(p.h), GL_RGBA32F));
    qeltest::WriteTexture(target.Texture(), p.w, p.h, p.texels);
  }
};

// Every piece's 16 values, from or into the four state textures of one copy.
std::vector<PieceState> ReadPieces(const DebrisLayer& layer, int copy) {
  std::vector<PieceState> pieces(DebrisLayer::kPieces);
  for (int s = 0; s < 4; ++s) {
    const Texels t = qeltest::ReadTexture(layer.State(s, copy).Texture(), DebrisLayer::kPieces, 1);
    for (int i = 0; i < DebrisLayer::kPieces; ++i) {
      for (int c = 0; c < 4; ++c) pieces[i][s * 4 + c] = t[i * 4 + c];
    }
  }
  return pieces;
}
void WritePieces(const DebrisLayer& layer, int copy, const std::vector<PieceState>& pieces) {
  for (int s = 0; s < 4; ++s) {
    Texels t(DebrisLayer::kPieces * 4);
    for (int i = 0; i < DebrisLayer::kPieces; ++i) {
      for (int c = 0; c < 4; ++c) t[i * 4 + c] = pieces[i][s * 4 + c];
    }
    qeltest::WriteTexture(layer.State(s, copy).Texture(), DebrisLayer::kPieces, 1, t);
  }
}

// pos, vel, life, grav, angle, spin, size, phase, spawned, lifetime scale, z, vz, tilt, tilt speed
std::vector<PieceState> ChosenPieces() {
  std::vector<PieceState> p(DebrisLayer::kPieces, PieceState{});
  p[0] = {0.2f, 0.8f, 0.1f, 0.2f, 0.7f, 4.9f, 0.3f, 2.0f, 0.02f, 5.0f, 0.0f, 1.2f, 0.1f, -0.3f, 0.2f, 1.0f};   // flying
  p[1] = {0.58f, 0.55f, -0.3f, -0.1f, 0.8f, 2.0f, 0.0f, 1.0f, 0.015f, 9.0f, 0.0f, 0.9f, 0.0f, 0.0f, 0.0f, 0.0f};  // in the body
  p[2] = {0.58f, 0.45f, -0.3f, 0.1f, 0.995f, 2.0f, 0.0f, 0.0f, 0.015f, 9.0f, 0.0f, 0.9f, 0.0f, 0.0f, 0.0f, 0.0f};  // newborn in it
  p[3] = {0.45f, 0.55f, 0.3f, 0.1f, 0.8f, 2.0f, 0.0f, 0.0f, 0.015f, 9.0f, 0.0f, 0.9f, 0.5f, 0.0f, 0.0f, 0.0f};  // in front of it
  p[4] = {0.4f, 0.02f, 0.05f, -0.4f, 0.6f, 3.0f, 0.0f, 3.0f, 0.02f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.4f, 2.0f};  // hits the floor
  p[5] = {-0.01f, 0.5f, -0.2f, 0.0f, 0.6f, 3.0f, 0.0f, 0.0f, 0.02f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};  // left side
  p[6] = {1.01f, 0.6f, 0.3f, 0.1f, 0.6f, 3.0f, 0.0f, 0.0f, 0.02f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};    // right side
  p[7] = {0.3f, 0.3f, 0.0f, 0.0f, 0.004f, 1.0f, 0.0f, 0.0f, 0.02f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};    // dying
  p[8] = {0.5f, -0.19f, 0.0f, -1.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.02f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};  // leaving
  p[9] = {0.7f, 0.03f, 0.0f, -0.01f, 0.5f, 4.0f, 0.0f, 0.0f, 0.01f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 2.9f, 0.0f};  // lying down
  // Every other slot is dead and may spawn.
  return p;
}

class DebrisSim : public ::testing::Test {
 protected:
  TestEffect effect{TestEffect::Options{}};
  EngineHarness harness{effect, kRenderW, kRenderH};
  DebrisLayer& layer = effect.MutableDebris();
  FloatPicture fx = Picture(kRenderW, kRenderH, Effect);
  FloatPicture mask = Picture(kFieldW, kFieldH, Body);
  FloatPicture moving = Picture(kFieldW, kFieldH, MovingRight);
  FloatPicture still = Picture(kFieldW, kFieldH, Still);
  FloatPicture motion = Picture(kFieldW, kFieldH, MovesAbove);
  PictureTexture fxTex{fx}, maskTex{mask}, movingTex{moving}, stillTex{still}, motionTex{motion};

  void SetUp() override { ASSERT_TRUE(layer.Prepare(kRenderW, kRenderH)); }

  // One step of the layer from `before`; the pieces it wrote and the reference's inputs.
  std::vector<PieceState> Step(const std::vector<PieceState>& before, const DebrisSettings& settings, bool body,
                               bool withMotion, float dt, DebrisStepInputs* reference) {
    WritePieces(layer, layer.Ping(), before);
    DebrisFields fields{fxTex.target.Texture(), maskTex.target.Texture(),
                        body ? movingTex.target.Texture() : stillTex.target.Texture(),
                        withMotion ? motionTex.target.Texture() : 0u, dt};
    layer.Simulate(effect.quad, fields, settings);
    EXPECT_EQ(qeltest::GlErrors(), "");
    const float seed = static_cast<float>(layer.FrameCount() % 9973) * 0.61803f + 1.0f;
    *reference = {&fx, &mask, body ? &moving : &still, withMotion ? &motion : nullptr, dt, settings.amount,
                  settings.inertia, seed, 64.0f / 36.0f, settings.collide, settings.ground,
                  &kDebrisMaterials[settings.row]};
    return ReadPieces(layer, 1 - layer.Ping());
  }
};

TEST_F(DebrisSim, HashMatchesTheCpuOverTheSeedsOfManyFrames) {
  // The hash the simulation and the render pass call, evaluated for every slot and the seeds of
  // 64 frames spread over the whole seed cycle.
  const std::string fs = std::string("#version 410 core\nin vec2 uv;\nout vec4 fragColor;\n") + kDebrisHashGLSL +
                         "void main() {\n"
                         "  float i = floor( gl_FragCoord.x );\n"
                         "  precise float seed = mod( floor( gl_FragCoord.y ) * 157.0 + 1.0, 9973.0 ) * 0.61803 + 1.0;\n"
                         "  precise float ai = i * 1.37 + 3.0;\n"
                         "  fragColor = vec4( h21( i, seed ), h21( seed, i + 5.0 ), h21( ai, seed * 1.1 ), h21( seed * 0.7, i + 11.0 ) );\n"
                         "}\n";
  ShaderProgram program;
  ASSERT_TRUE(program.Compile(kPassVS, "", fs));
  RenderTarget out;
  ASSERT_TRUE(out.Create(96, 64, GL_RGBA32F));
  DrawPass(program, out, effect.quad, {}, [](ShaderProgram&) {});
  glViewport(0, 0, kRenderW, kRenderH);
  const Texels got = qeltest::ReadTexture(out.Texture(), 96, 64);
  int off = 0;
  float worst = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 96; ++x) {
      const float i = static_cast<float>(x);
      const float seed = std::fmod(y * 157.0f + 1.0f, 9973.0f) * 0.61803f + 1.0f;
      const float want[4] = {qeltest::H21(i, seed), qeltest::H21(seed, i + 5), qeltest::H21(i * 1.37f + 3, seed * 1.1f),
                             qeltest::H21(seed * 0.7f, i + 11)};
      for (int c = 0; c < 4; ++c) {
        const float e = std::abs(got[(y * 96 + x) * 4 + c] - want[c]);
        worst = std::max(worst, std::min(e, 1.0f - e));  // a fract may wrap
        if (std::min(e, 1.0f - e) > 1e-5f) ++off;
      }
    }
  }
  EXPECT_EQ(off, 0) << "worst " << worst;
}

TEST_F(DebrisSim, OneStepMatchesTheCpuReferenceForEveryPiece) {
  struct Case {
    DebrisMaterial material;
    float collide, ground;
    bool withMotion;
  };
  const Case cases[] = {{DebrisMaterial::Fragment, 1, 1, true},  {DebrisMaterial::Solid, 1, 1, false},
                        {DebrisMaterial::Water, 1, 1, true},     {DebrisMaterial::GasFire, 1, 1, true},
                        {DebrisMaterial::Light, 1, 1, true},     {DebrisMaterial::Digital, 0.6f, 1, false},
                        {DebrisMaterial::Sparks, 0, 1, true},    {DebrisMaterial::LeafPaper, 1, 0.5f, true},
                        {DebrisMaterial::SandDust, 1, 1, true}};
  int spawnedTotal = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.material));
    const DebrisSettings settings{1.0f, c.collide, c.ground, 1.0f, static_cast<int>(c.material)};
    DebrisStepInputs ref{};
    const std::vector<PieceState> before = ChosenPieces();
    const std::vector<PieceState> got = Step(before, settings, true, c.withMotion, 1.0f / 60.0f, &ref);
    for (int i = 0; i < DebrisLayer::kPieces; ++i) {
      const PieceState want = qeltest::ReferenceDebrisStep(i, before[i], ref);
      spawnedTotal += want[10] > 0.5f;
      for (int v = 0; v < 16; ++v) {
        EXPECT_NEAR(got[i][v], want[v], 2e-4f + 2e-4f * std::abs(want[v])) << "piece " << i << " value " << v;
      }
    }
  }
  // The body's moving half must have torn pieces off, or the spawning went untested.
  EXPECT_GT(spawnedTotal, 20);
}

// What the rules say without the reference: side walls, floor and body pass-through.
TEST_F(DebrisSim, CollisionSwitchesDecideWhoBounces) {
  struct Case {
    DebrisMaterial material;
    float collide, ground;
    bool sides, floor;
  };
  const Case cases[] = {{DebrisMaterial::Solid, 1, 1, true, true},
                        {DebrisMaterial::Light, 1, 1, false, false},  // passes through everything
                        {DebrisMaterial::Solid, 0, 1, false, false},
                        {DebrisMaterial::Solid, 1, 0.5f, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.material) * 100 + static_cast<int>(c.collide * 10 + c.ground));
    DebrisStepInputs ref{};
    std::vector<PieceState> before = ChosenPieces();
    before[4][5] = 3.0f;  // Light's small gravity is irrelevant here: the piece falls
    const std::vector<PieceState> got =
        Step(before, {0.0f, c.collide, c.ground, 1.0f, static_cast<int>(c.material)}, true, true, 1.0f / 60.0f, &ref);
    EXPECT_EQ(got[5][0] >= 0.0f && got[5][2] >= 0.0f, c.sides) << "left side";
    EXPECT_EQ(got[6][0] <= 1.0f && got[6][2] <= 0.0f, c.sides) << "right side";
    EXPECT_EQ(got[4][1] >= 0.03f + 0.5f * before[4][8] - 1e-6f, c.floor) << "floor";
    // The newborn piece in the body is never pushed: it flies as if there were no body.
    DebrisStepInputs free = ref;
    free.collide = 0;
    EXPECT_NEAR(got[2][0], qeltest::ReferenceDebrisStep(2, before[2], free)[0], 1e-5f);
  }
}

TEST_F(DebrisSim, AStillBodySpawnsOnlyDripsOfLiquids) {
  for (DebrisMaterial material : {DebrisMaterial::Solid, DebrisMaterial::Water, DebrisMaterial::Viscous}) {
    SCOPED_TRACE(static_cast<int>(material));
    const bool liquid = material != DebrisMaterial::Solid;
    int drips = 0;
    for (int frame = 0; frame < 12; ++frame) {
      DebrisStepInputs ref{};
      const std::vector<PieceState> dead(DebrisLayer::kPieces, PieceState{});
      const std::vector<PieceState> got =
          Step(dead, {1.0f, 1.0f, 1.0f, 1.0f, static_cast<int>(material)}, false, true, 1.0f / 60.0f, &ref);
      for (int i = 0; i < DebrisLayer::kPieces; ++i) {
        if (got[i][10] < 0.5f) {
          EXPECT_EQ(got[i][4], 0.0f) << "piece " << i << " came alive without spawning";
          continue;
        }
        ++drips;
        EXPECT_TRUE(liquid) << "piece " << i;
        EXPECT_FLOAT_EQ(got[i][2], 0.0f);
        EXPECT_FLOAT_EQ(got[i][3], -0.05f);
        EXPECT_FLOAT_EQ(got[i][13], 0.0f);
        EXPECT_LT(got[i][1], 0.5f) << "a drip leaves the body's underside";
      }
    }
    if (liquid) {
      EXPECT_GT(drips, 0);
    }
  }
}

TEST_F(DebrisSim, GasRisesAndOthersFall) {
  for (DebrisMaterial material : {DebrisMaterial::GasFire, DebrisMaterial::Solid, DebrisMaterial::Fragment}) {
    DebrisStepInputs ref{};
    const std::vector<PieceState> dead(DebrisLayer::kPieces, PieceState{});
    const std::vector<PieceState> got =
        Step(dead, {1.0f, 1.0f, 1.0f, 1.0f, static_cast<int>(material)}, true, true, 1.0f / 60.0f, &ref);
    int born = 0;
    for (const PieceState& p : got) {
      if (p[10] < 0.5f) continue;
      ++born;
      const float lo = material == DebrisMaterial::GasFire ? -1.08f : material == DebrisMaterial::Solid ? 3.92f : 0.02f;
      const float hi = material == DebrisMaterial::GasFire ? -0.72f : material == DebrisMaterial::Solid ? 5.88f : 0.14f;
      EXPECT_TRUE(p[5] >= lo && p[5] <= hi) << p[5];
    }
    EXPECT_GT(born, 0) << static_cast<int>(material);
  }
}

TEST_F(DebrisSim, ANewPieceShowsItsSnapshotAndOtherTilesKeepTheirs) {
  DebrisStepInputs ref{};
  const std::vector<PieceState> before = ChosenPieces();
  // The previous atlas: one colour everywhere.
  qeltest::FillTarget(layer.Atlas(layer.Ping()), 0.2f, 0.4f, 0.6f, 1.0f);
  const std::vector<PieceState> got =
      Step(before, {1.0f, 1.0f, 1.0f, 1.0f, static_cast<int>(DebrisMaterial::Solid)}, true, true, 1.0f / 60.0f, &ref);
  layer.CaptureAtlas(effect.quad, fxTex.target.Texture());
  glViewport(0, 0, kRenderW, kRenderH);
  ASSERT_EQ(qeltest::GlErrors(), "");
  const Texels atlas = qeltest::ReadTexture(layer.Atlas(1 - layer.Ping()).Texture(), 384, 256);
  int born = 0;
  for (int i = 0; i < DebrisLayer::kPieces; ++i) {
    const int tx = (i % 12) * 32, ty = (i / 12) * 32;
    born += got[i][10] > 0.5f;
    for (int y = 1; y < 32; y += 5) {
      for (int x = 2; x < 32; x += 5) {
        const float* t = qeltest::TexelAt(atlas, 384, tx + x, ty + y);
        float want[4] = {0.2f, 0.4f, 0.6f, 1.0f};
        if (got[i][10] > 0.5f) {
          const float lx = (x + 0.5f) / 32 * 2 - 1, ly = (y + 0.5f) / 32 * 2 - 1;
          const auto s = fx.At(got[i][0] + lx * got[i][8] / (64.0f / 36.0f), got[i][1] + ly * got[i][8]);
          std::copy(s.begin(), s.end(), want);
        }
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(t[c], want[c], 1.5f / 255) << "piece " << i << " texel " << x << "," << y;
      }
    }
  }
  EXPECT_GT(born, 3);
}

}  // namespace
}  // namespace qelfx
