// The frame pipeline as a whole: where the main pass draws, what it reads, and what a frame
// that cannot run leaves behind.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/gpu/SharedTargetPool.h"
#include "support/EngineHarness.h"
#include "support/SharedGl.h"
#include "support/TestEffect.h"

namespace qelfx {
namespace {

using qeltest::EngineHarness;
using qeltest::SetParam;
using qeltest::Texels;
using qeltest::TestEffect;

class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(qeltest::SharedGl().MakeCurrent()); }
};

// Draws the input as it is: what reaches the host shows how the input was sampled. (The
// tests that use it switch the input stabiliser off with Edge_Smooth 0, so the passes read the
// host's texture itself.)
TestEffect::Options Copy() {
  TestEffect::Options o;
  o.code = "void main() { fragColor = srcPM( i_uv / maxUV ); }\n";
  return o;
}

// A smooth opaque gradient: red along x, green along y.
Texels Gradient(int w, int h) {
  Texels t(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float* p = &t[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = (x + 0.5f) / w;
      p[1] = (y + 0.5f) / h;
      p[2] = 0.25f;
      p[3] = 1.0f;
    }
  }
  return t;
}

float MeanDifference(const Texels& a, const Texels& b) {
  double sum = 0;
  for (size_t k = 0; k < a.size(); ++k) sum += std::abs(a[k] - b[k]);
  return static_cast<float>(sum / a.size());
}

TEST_F(Pipeline, RenderScaleChoosesTheDirectOrTheScaledPath) {
  struct Case {
    float option;
    MainPath path;
    Size render;
  };
  const Case cases[] = {{1, MainPath::Direct, {96, 54}},
                        {2, MainPath::Scaled, {72, 41}},  // 40.5 rounds away from zero
                        {3, MainPath::Scaled, {48, 27}},
                        {0, MainPath::Direct, {96, 54}}};
  for (const Case& c : cases) {
    TestEffect effect(Copy());
    EngineHarness host(effect, 96, 54);
    ASSERT_TRUE(host.Initialised());
    SetParam(effect, "Render_Scale", c.option);
    SetParam(effect, "Edge_Smooth", 0.0f);
    const Texels input = Gradient(96, 54);
    host.MakeInput(96, 54, input, 0, 0, GL_RGBA32F);
    ASSERT_TRUE(host.FrameWithLastInput(0.0));
    EXPECT_EQ(effect.LastFrame().path, c.path) << c.option;
    EXPECT_EQ(effect.LastFrame().render, c.render) << c.option;
    const Texels out = host.ReadOutput();
    if (c.path == MainPath::Direct) {
      EXPECT_LT(MeanDifference(out, input), 1e-5f) << c.option;
    } else {
      // Drawn at the render size and scaled up by the blit: close, not equal.
      ASSERT_NE(effect.Main().ScaledTarget().Entry(), nullptr);
      EXPECT_EQ(effect.Main().ScaledTarget().Target()->Width(), static_cast<unsigned>(c.render.width));
      EXPECT_LT(MeanDifference(out, input), 0.01f) << c.option;
      EXPECT_GT(MeanDifference(out, input), 1e-5f) << c.option;
    }
  }
}

TEST_F(Pipeline, TwoScaledInstancesShareOneTarget) {
  const size_t entries = SharedTargetPool::Instance().EntryCount();
  TestEffect a(Copy()), b(Copy());
  EngineHarness hostA(a, 64, 36), hostB(b, 64, 36);
  for (auto [effect, host] : {std::pair{&a, &hostA}, {&b, &hostB}}) {
    SetParam(*effect, "Render_Scale", 3);
    host->MakeInput(64, 36, Gradient(64, 36));
    ASSERT_TRUE(host->FrameWithLastInput(0.0));
  }
  ASSERT_NE(a.Main().ScaledTarget().Entry(), nullptr);
  EXPECT_EQ(a.Main().ScaledTarget().Entry(), b.Main().ScaledTarget().Entry());
  EXPECT_EQ(SharedTargetPool::Instance().EntryCount(), entries + 1);
  // GL de-initialisation gives back one instance's reference; the other keeps the target.
  a.DeInitGL();
  EXPECT_EQ(a.Main().ScaledTarget().Entry(), nullptr);
  EXPECT_EQ(b.Main().ScaledTarget().Entry()->refCount, 1);
  EXPECT_EQ(SharedTargetPool::Instance().EntryCount(), entries + 1);
}

TEST_F(Pipeline, MaxUvMapsThePictureInsideALargerTexture) {
  TestEffect effect(Copy());
  EngineHarness host(effect, 96, 54);
  ASSERT_TRUE(host.Initialised());
  SetParam(effect, "Edge_Smooth", 0.0f);
  // The host reports a 1920 x 1080 picture in a 2048 x 2048 texture; only maxUV depends on it.
  GLuint texture = host.MakeInput(4, 4, Texels(64, 1.0f));
  ASSERT_TRUE(host.Frame(texture, 0.0, 1920, 1080, 2048, 2048));
  EXPECT_EQ(effect.LastFrame().maxU, 0.9375f);
  EXPECT_EQ(effect.LastFrame().maxV, 0.52734375f);

  // With real content: a 96 x 54 gradient in a 128 x 128 texture comes out whole.
  const Texels input = Gradient(96, 54);
  host.MakeInput(96, 54, input, 128, 128, GL_RGBA32F);
  ASSERT_TRUE(host.FrameWithLastInput(1.0 / 60));
  EXPECT_LT(MeanDifference(host.ReadOutput(), input), 1e-5f);
}

TEST_F(Pipeline, FrameWithoutInputFailsAndChangesNothing) {
  TestEffect::Options o = Copy();
  o.state = true;
  o.code = "vec4 fxState( vec2 uv ) { return stateAt( uv ) + 1.0; }\n" + o.code;
  TestEffect effect(o);
  EngineHarness host(effect, 64, 36);
  ASSERT_TRUE(host.Initialised());
  host.MakeInput(64, 36, Gradient(64, 36));
  ASSERT_TRUE(host.FrameWithLastInput(0.0));
  ASSERT_TRUE(host.FrameWithLastInput(1.0 / 60));

  const Texels output = host.ReadOutput();
  const Texels field = qeltest::ReadTexture(effect.Mask().Field().Current().Texture(), 480, 270);
  const Texels state = qeltest::ReadTexture(effect.State().Pair().Current().Texture(), 64, 36);
  const int fieldIndex = effect.Mask().Field().Index(), stateIndex = effect.State().Pair().Index();
  const float beat = effect.LastFrame().beatClock;
  for (GLuint none : {0u, 12345u}) {  // no record at all; a record without a size
    EXPECT_FALSE(host.Frame(none, 2.0 / 60, none ? 64 : 0, none ? 36 : 0, 0, 0));
  }
  EXPECT_EQ(host.ReadOutput(), output);
  EXPECT_EQ(qeltest::ReadTexture(effect.Mask().Field().Current().Texture(), 480, 270), field);
  EXPECT_EQ(qeltest::ReadTexture(effect.State().Pair().Current().Texture(), 64, 36), state);
  EXPECT_EQ(effect.Mask().Field().Index(), fieldIndex);
  EXPECT_EQ(effect.State().Pair().Index(), stateIndex);
  EXPECT_EQ(effect.LastFrame().beatClock, beat);
}

TEST_F(Pipeline, EveryPassSeesTheSameBarClock) {
  TestEffect::Options o;
  o.state = true;
  o.code =
      "vec4 fxState( vec2 uv ) { return vec4( beatClock ); }\n"
      "void main() { fragColor = vec4( stateAt( i_uv / maxUV ).r, beatClock, 0.0, 1.0 ); }\n";
  TestEffect effect(o);
  EngineHarness host(effect, 32, 18);
  ASSERT_TRUE(host.Initialised());
  host.MakeInput(4, 4, Texels(64, 1.0f));
  const float phases[] = {0.8f, 0.9f, 0.05f, 0.2f};
  const float beats[] = {0.8f, 0.9f, 1.05f, 1.2f};
  for (int i = 0; i < 4; ++i) {
    effect.SetBeatInfo(120.0f, phases[i]);
    ASSERT_TRUE(host.FrameWithLastInput(i / 60.0));
    const Texels out = host.ReadOutput();
    EXPECT_NEAR(out[1], beats[i], 1e-6f);
    EXPECT_NEAR(out[0], beats[i], 1e-3f);  // the state holds it as a half float
  }
}

}  // namespace
}  // namespace qelfx
