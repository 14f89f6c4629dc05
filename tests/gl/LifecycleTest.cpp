// GL initialisation and de-initialisation of the engine on a real context: which programs
// exist, how they are shared, and that nothing is left behind.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "effects/IMAG_Florrin.h"
#include "engine/gpu/ProgramCache.h"
#include "engine/gpu/SharedTargetPool.h"
#include "engine/shaders/PassShaders.h"
#include "ffgl/EffectShaderText.h"
#include "engine/gpu/ScopedBindings.h"
#include "platform/ContextKey.h"
#include "support/GlObjects.h"
#include "support/SharedGl.h"
#include "support/TestEffect.h"

namespace qelfx {
namespace {

using qeltest::GlErrors;
using qeltest::LiveGlObjects;
using qeltest::NewGlObjects;
using qeltest::TestEffect;

const FFGLViewportStruct kViewport{0, 0, 64, 36};

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qeltest::SharedGl().MakeCurrent());
    ASSERT_EQ(GlErrors(), "");
  }
  void TearDown() override { EXPECT_EQ(GlErrors(), ""); }
};

TEST_F(Lifecycle, FlorrinCompilesEveryProgramAndLeavesNothingBehind) {
  const qeltest::GlObjects before = LiveGlObjects();
  const size_t cached = ProgramCache::Instance().EntryCount(platform::CurrentContextKey());
  {
    IMAG_Florrin effect;
    ASSERT_EQ(effect.InitGL(&kViewport), ffgl::kSuccess);
    EXPECT_TRUE(effect.GetViewport().width == 64 && effect.GetViewport().height == 36);
    // Field and motion (one program), blur, the state program and one of its own for each pass
    // after the first (nine in all), flow gradients and physics, input and field stabilisers,
    // inertia low-pass.
    EXPECT_EQ(effect.ReadyEngineProgramCount(), 16);
    // And the main program once: the lean one, which the defaults ask for (Studio_3D, Volume_3D
    // and Motion_Mode at 0). The full one is built by a frame that asks for it.
    EXPECT_EQ(ProgramCache::Instance().EntryCount(platform::CurrentContextKey()), cached + 17);
    EXPECT_NE(NewGlObjects(before, LiveGlObjects()), "");
    EXPECT_EQ(effect.DeInitGL(), ffgl::kSuccess);
    EXPECT_EQ(effect.ReadyEngineProgramCount(), 0);
  }
  EXPECT_EQ(NewGlObjects(before, LiveGlObjects()), "");
  EXPECT_EQ(ProgramCache::Instance().EntryCount(platform::CurrentContextKey()), cached);
}

TEST_F(Lifecycle, MinimalEngineCompilesExactlySixPrograms) {
  TestEffect::Options o;
  o.ownMotionSens = true;                                  // no engine motion block
  o.code = "// rides inertia itself\nvoid main() { fragColor = vec4( 0.0 ); }\n";  // no generic inertia
  TestEffect effect(o);
  ASSERT_EQ(effect.InitGL(&kViewport), ffgl::kSuccess);
  EXPECT_EQ(effect.ReadyEngineProgramCount(), 6);  // field, blur, flow gradients, physics, both stabilisers
  EXPECT_TRUE(effect.Mask().FieldProgram().Ready());
  EXPECT_EQ(effect.State().ReadyPrograms(), 0);
  effect.DeInitGL();
}

TEST_F(Lifecycle, InstancesShareProgramsAndOneSurvivesTheOther) {
  auto first = std::make_unique<TestEffect>(TestEffect::Options{});
  TestEffect second(TestEffect::Options{});
  ASSERT_EQ(first->InitGL(&kViewport), ffgl::kSuccess);
  const size_t cached = ProgramCache::Instance().EntryCount(platform::CurrentContextKey());
  ASSERT_EQ(second.InitGL(&kViewport), ffgl::kSuccess);
  EXPECT_EQ(ProgramCache::Instance().EntryCount(platform::CurrentContextKey()), cached);
  ASSERT_NE(first->MainShader().Name(), 0u);
  EXPECT_EQ(first->MainShader().Name(), second.MainShader().Name());
  EXPECT_EQ(first->Mask().FieldProgram().Name(), second.Mask().FieldProgram().Name());

  first->DeInitGL();
  first.reset();
  ASSERT_TRUE(glIsProgram(second.MainShader().Name()));
  // The survivor still draws with it.
  RenderTarget target;
  ASSERT_TRUE(target.Create(8, 8, GL_RGBA8));
  {
    ffglex::ScopedFBOBinding bind(target.Framebuffer());
    glViewport(0, 0, 8, 8);
    ffglex::ScopedShaderBinding use(second.MainShader().Name());
    second.quad.Draw();
  }
  EXPECT_EQ(GlErrors(), "");
  target.Release();
  second.DeInitGL();
}

TEST_F(Lifecycle, PoolTargetIsSharedPerSizeAndFreedWithItsLastHolder) {
  SharedTargetPool& pool = SharedTargetPool::Instance();
  const size_t entries = pool.EntryCount();
  SharedTargetRef a, b;
  ASSERT_TRUE(a.Acquire(32, 18));
  ASSERT_TRUE(b.Acquire(32, 18));
  EXPECT_EQ(a.Entry(), b.Entry());
  EXPECT_EQ(a.Entry()->refCount, 2);
  EXPECT_EQ(pool.EntryCount(), entries + 1);
  const GLuint texture = a.Target()->Texture();

  ASSERT_TRUE(a.Acquire(32, 18));  // asking again for the same size keeps it
  EXPECT_EQ(b.Entry()->refCount, 2);

  a.Release();  // gives back its reference only
  EXPECT_EQ(a.Entry(), nullptr);
  EXPECT_EQ(b.Entry()->refCount, 1);
  EXPECT_TRUE(glIsTexture(texture));
  {
    // A reference is handed on by moving; the one left behind holds nothing.
    SharedTargetRef moved = std::move(b);
    EXPECT_EQ(b.Entry(), nullptr);
    EXPECT_EQ(moved.Entry()->refCount, 1);
  }  // the last holder goes away: the target goes with it
  EXPECT_EQ(pool.EntryCount(), entries);
  EXPECT_FALSE(glIsTexture(texture));
}

TEST_F(Lifecycle, PoolMovesAHolderToAnotherSize) {
  SharedTargetPool& pool = SharedTargetPool::Instance();
  const size_t entries = pool.EntryCount();
  SharedTargetRef ref;
  ASSERT_TRUE(ref.Acquire(16, 16));
  ASSERT_TRUE(ref.Acquire(24, 16));
  EXPECT_EQ(ref.Entry()->width, 24u);
  EXPECT_EQ(pool.EntryCount(), entries + 1);  // the 16 x 16 entry went with its last holder
  EXPECT_FALSE(ref.Acquire(1u << 20, 16));    // larger than GL allows
  EXPECT_EQ(ref.Entry(), nullptr);
  EXPECT_EQ(pool.EntryCount(), entries);
}

// Hosts with one render thread per output drive instances in two contexts at once; each
// thread's holders must see only their own context's entries, with their own counts.
TEST_F(Lifecycle, PoolKeepsTwoThreadsInTwoContextsApart) {
  SharedTargetPool& pool = SharedTargetPool::Instance();
  const size_t entries = pool.EntryCount();
  std::unique_ptr<ffglhost::GlContext> contexts[2];
  for (auto& context : contexts) {
    std::string error;
    context = ffglhost::GlContext::Create(4, 1, &error);
    ASSERT_TRUE(context) << error;
  }
  std::string failures[2];
  std::atomic<int> ready{0};
  auto work = [&](int t) {
    std::string& failure = failures[t];
    if (!contexts[t]->MakeCurrent()) {
      failure = "cannot make the context current";
      ready.fetch_add(2);  // the other one must not wait for this one
      return;
    }
    void* key = platform::CurrentContextKey();
    // Both start together, so that their rounds overlap.
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (int round = 0; round < 10000 && failure.empty(); ++round) {
      // Sizes change every round, so entries come and go on both threads all the time.
      const unsigned width = 8 + static_cast<unsigned>(round % 5) * 4 + static_cast<unsigned>(t);
      SharedTargetRef a, b, c;
      if (!a.Acquire(width, 8) || !b.Acquire(width, 8) || !c.Acquire(width, 12)) {
        failure = "acquire failed in round " + std::to_string(round);
      } else if (a.Entry() != b.Entry() || a.Entry() == c.Entry() || a.Entry()->context != key ||
                 c.Entry()->context != key || a.Entry()->refCount != 2 || c.Entry()->refCount != 1) {
        failure = "entries or counts mixed up in round " + std::to_string(round);
      } else {
        b.Release();
        if (a.Entry()->refCount != 1) failure = "release miscounted in round " + std::to_string(round);
      }
    }
    if (failure.empty() && glGetError() != GL_NO_ERROR) failure = "GL error";
    ffglhost::GlContext::ReleaseCurrent();
  };
  std::thread first(work, 0);
  std::thread second(work, 1);
  first.join();
  second.join();
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
  EXPECT_EQ(pool.EntryCount(), entries);  // every target went with its last holder
  ASSERT_TRUE(qeltest::SharedGl().MakeCurrent());
}

TEST_F(Lifecycle, ProgramDeletedBehindTheCachesBackIsCompiledAnew) {
  ShaderProgram a;
  ASSERT_TRUE(a.Compile(kPassVS, "", kBlitFS));
  const GLuint stale = a.Name();
  glDeleteProgram(stale);
  ShaderProgram b;
  ASSERT_TRUE(b.Compile(kPassVS, "", kBlitFS));
  EXPECT_TRUE(glIsProgram(b.Name()));
  // Releasing the holder of the stale entry must not touch the new program, even when GL
  // gave it the same name again.
  a.Release();
  EXPECT_TRUE(glIsProgram(b.Name()));
  b.Release();
}

TEST_F(Lifecycle, DeinitialisingTwiceOrWithoutInitialisingIsHarmless) {
  TestEffect never(TestEffect::Options{});
  EXPECT_EQ(never.DeInitGL(), ffgl::kSuccess);
  EXPECT_EQ(never.DeInitGL(), ffgl::kSuccess);
  TestEffect twice(TestEffect::Options{});
  ASSERT_EQ(twice.InitGL(&kViewport), ffgl::kSuccess);
  EXPECT_EQ(twice.DeInitGL(), ffgl::kSuccess);
  EXPECT_EQ(twice.DeInitGL(), ffgl::kSuccess);
  EXPECT_EQ(twice.ReadyEngineProgramCount(), 0);
}

TEST_F(Lifecycle, ASecondContextCompilesEverythingAnew) {
  TestEffect::Options o;
  o.state = true;
  o.code = "vec4 fxState( vec2 uv ) { return stateAt( uv ) + 1.0; }\nvoid main() { fragColor = vec4( 0.0 ); }\n";
  TestEffect effect(o);
  ASSERT_EQ(effect.InitGL(&kViewport), ffgl::kSuccess);
  ASSERT_EQ(effect.DeInitGL(), ffgl::kSuccess);

  std::string error;
  std::unique_ptr<ffglhost::GlContext> other = ffglhost::GlContext::Create(4, 1, &error);
  ASSERT_TRUE(other) << error;
  ASSERT_TRUE(other->MakeCurrent());
  void* key = platform::CurrentContextKey();
  ASSERT_EQ(ProgramCache::Instance().EntryCount(key), 0u);
  ASSERT_EQ(effect.InitGL(&kViewport), ffgl::kSuccess);
  EXPECT_TRUE(glIsProgram(effect.MainShader().Name()));
  // The lean main program and the engine's.
  EXPECT_EQ(ProgramCache::Instance().EntryCount(key), 1u + effect.ReadyEngineProgramCount());
  EXPECT_EQ(GlErrors(), "");
  effect.DeInitGL();
  EXPECT_EQ(ProgramCache::Instance().EntryCount(key), 0u);
  ASSERT_TRUE(qeltest::SharedGl().MakeCurrent());
}

TEST_F(Lifecycle, BrokenEffectCodeFailsInitialisationWithTheDriverLog) {
  const qeltest::GlObjects before = LiveGlObjects();
  TestEffect::Options o;
  o.code = "void main() { fragColor = not_declared_anywhere; }\n";
  TestEffect broken(o);
  ::testing::internal::CaptureStdout();
  const FFResult result = broken.InitGL(&kViewport);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, ffgl::kFail);
  EXPECT_NE(printed.find("Fragment Shader error: "), std::string::npos) << printed;
  EXPECT_NE(printed.find("not_declared_anywhere"), std::string::npos) << printed;
  broken.DeInitGL();
  EXPECT_EQ(NewGlObjects(before, LiveGlObjects()), "");
}

}  // namespace
}  // namespace qelfx
