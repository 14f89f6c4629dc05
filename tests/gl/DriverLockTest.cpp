// The lock that keeps the plugin's GL calls in different contexts from overlapping on drivers
// that crash when they do.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ffgl/DriverLock.h"
#include "ffglhost/GlContext.h"
#include "platform/GL.h"
#include "support/SharedGl.h"

namespace {

TEST(DriverLock, OnlyRenderersThatShareOneRasteriserAreSerialised) {
  struct Case {
    const char* renderer;
    bool serialised;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
      {"NVIDIA GeForce RTX 3080/PCIe/SSE2", false},
      {"AMD Radeon RX 6800 XT (radeonsi, navi21, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
      {"Intel(R) UHD Graphics 630", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ffgl::RendererNeedsSerialisedCalls(c.renderer), c.serialised)
        << (c.renderer != nullptr ? c.renderer : "(null)");
  }
}

// Two contexts on two threads: while one holds the lock, the other's call waits for it.
TEST(DriverLock, ACallInAnotherContextWaitsForTheOneUnderWay) {
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  ASSERT_NE(renderer, nullptr);
  if (!ffgl::RendererNeedsSerialisedCalls(renderer)) GTEST_SKIP() << renderer << " draws in parallel";
  std::string error;
  std::unique_ptr<ffglhost::GlContext> other = ffglhost::GlContext::Create(4, 1, &error);
  ASSERT_TRUE(other) << error;

  std::optional<ffgl::ScopedDriverLock> held;
  held.emplace();
  ASSERT_TRUE(held->Locked());
  std::atomic<bool> started{false};
  std::atomic<bool> entered{false};
  bool lockedThere = false;
  bool unlockedWithoutContext = false;
  bool madeCurrent = false;
  std::thread thread([&] {
    {
      ffgl::ScopedDriverLock none;  // no context current yet: nothing to serialise
      unlockedWithoutContext = !none.Locked();
    }
    madeCurrent = other->MakeCurrent();
    started = true;
    if (!madeCurrent) return;
    {
      ffgl::ScopedDriverLock lock;
      lockedThere = lock.Locked();
      entered = true;
    }
    ffglhost::GlContext::ReleaseCurrent();
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(entered) << "the second context's call ran while the first one's was under way";
  held.reset();
  thread.join();
  ASSERT_TRUE(madeCurrent);
  EXPECT_TRUE(entered);
  EXPECT_TRUE(lockedThere);
  EXPECT_TRUE(unlockedWithoutContext);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
