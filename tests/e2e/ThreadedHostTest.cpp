// Plugins driven the way hosts with one render thread per output drive them: two instances of
// one binary, each in a context of its own on a thread of its own, rendering at the same time.
// On llvmpipe, which crashes now and then when two contexts draw at once, the plugin's calls take
// turns (ffgl/DriverLock.h); without that about one run in six of the debris session crashed.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ffglhost/GlContext.h"
#include "ffglhost/InputTexture.h"
#include "ffglhost/PluginInstance.h"
#include "ffglhost/PluginLibrary.h"
#include "samples/Figure.h"
#include "support/SharedGl.h"

namespace {

using ffglhost::GlContext;
using ffglhost::PluginLibrary;

struct Session {
  const char* name;
  std::string path;
  std::vector<std::pair<uint32_t, float>> sets;  // parameter index, value
  int frames;
};

// Renders `session` on this thread in `context`; "" when every call succeeded cleanly, else what
// went wrong first. `ready` lines the two threads up before their first frame.
std::string RenderOnOwnThread(const PluginLibrary& library, GlContext& context, const Session& session,
                              std::atomic<int>& ready) {
  struct Released {
    ~Released() { GlContext::ReleaseCurrent(); }
  };
  auto lineUp = [&ready](int count) {
    ready.fetch_add(count);
    while (ready.load() < 2) std::this_thread::yield();
  };
  if (!context.MakeCurrent()) {
    lineUp(2);
    return "cannot make the context current";
  }
  Released released;
  std::string error;
  std::string failure;
  {
    auto input = ffglhost::InputTexture::Create(samples::MakeFigure(96, 54), &error);
    auto instance = input ? ffglhost::PluginInstance::Create(library, 96, 54, &error) : nullptr;
    lineUp(1);
    if (!instance) return "cannot instantiate: " + error;
    for (const auto& [index, value] : session.sets) {
      if (!instance->SetParameter(index, value)) return "set parameter " + std::to_string(index) + " failed";
    }
    for (int frame = 0; frame < session.frames && failure.empty(); ++frame) {
      instance->SetTime(frame / 60.0);
      if (!instance->ProcessFrame(input->Name(), 96, 54, 96, 54)) {
        failure = "frame " + std::to_string(frame) + ": " + instance->LastError();
      }
    }
    if (failure.empty() && !instance->Destroy(&error)) failure = "deinstantiate: " + error;
  }
  if (failure.empty() && glGetError() != GL_NO_ERROR) failure = "GL error";
  return failure;
}

class ThreadedHost : public ::testing::TestWithParam<Session> {
 protected:
  void TearDown() override { ASSERT_TRUE(qeltest::SharedGl().MakeCurrent()); }
};

TEST_P(ThreadedHost, TwoInstancesRenderInTwoContextsAtOnce) {
  const Session& session = GetParam();
  // One library object per thread, as the host's own bookkeeping is not shared between threads;
  // the binary behind them is loaded once.
  std::unique_ptr<PluginLibrary> libraries[2];
  std::unique_ptr<GlContext> contexts[2];
  for (int t = 0; t < 2; ++t) {
    std::string error;
    libraries[t] = PluginLibrary::Load(session.path, &error);
    ASSERT_TRUE(libraries[t]) << error;
    contexts[t] = GlContext::Create(4, 1, &error);
    ASSERT_TRUE(contexts[t]) << error;
  }
  std::string failures[2];
  std::atomic<int> ready{0};
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    threads[t] = std::thread([&, t] { failures[t] = RenderOnOwnThread(*libraries[t], *contexts[t], session, ready); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
}

// Qel_Florrin with the debris layer on and a reduced render size: both draw through targets of
// the process-wide pool, of the same size in both contexts.
INSTANTIATE_TEST_SUITE_P(
    Plugins, ThreadedHost,
    ::testing::Values(Session{"QelFlorrin", QEL_PLUGIN_PATH, {{14, 1.0f}, {17, 9.0f}, {23, 2.0f}}, 24},
                      Session{"Passthrough", std::string(QEL_TEST_PLUGIN_DIR) + "/Passthrough.so", {}, 300}),
    [](const ::testing::TestParamInfo<Session>& info) { return std::string(info.param.name); });

}  // namespace
