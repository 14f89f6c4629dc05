// Rendering is a pure function of the input frames, the parameters and the host times when
// the frame clock follows the host (FX_DEMO_CLOCK): two runs of the host tool give the same
// bytes, frame for frame, with everything that moves on: the performer, the fairy lights, the
// bars, the 3D looks and the engine's motion and physics. Dials turned mid-run bring their looks
// in on the same frames on any machine: the background build and the networks' first passes go a
// fixed share a frame then, however fast the driver compiles.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ffglhost/Image.h"
#include "samples/Clip.h"
#include "support/ToolRun.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 8;

class Determinism : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("qel_determinism_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "clip");
    samples::ClipOptions clip;
    clip.width = 160;
    clip.height = 90;
    for (int k = 0; k < kFrames; ++k) {
      std::string error;
      char name[32];
      std::snprintf(name, sizeof name, "clip_%03d.png", k);
      ASSERT_TRUE(ffglhost::SavePng((dir_ / "clip" / name).string(), samples::MakePerformerFrame(clip, k * 6), &error))
          << error;
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Renders the clip into folder `name` with the demo clock; the frames' file contents.
  static std::vector<std::string> Render(const std::string& name, const std::string& fps) {
    const fs::path out = dir_ / name;
    const std::string command =
        "FX_DEMO_CLOCK=1 " + std::string(QEL_FFGLHOST_PATH) + " render " + QEL_PLUGIN_PATH + " --input " +
        (dir_ / "clip").string() + " --out " + out.string() + " --size 160x90 --frames " + std::to_string(kFrames) +
        " --fps " + fps +
        " --bpm 480 --set Backdrop=\"Fairy Lights\" --set Cycle=1 --set Studio_3D=0.6 --set Volume_3D=0.5"
        " --set Material=Auto --set Motion_Mode=Motion --set Motion=0.5 > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return qeltest::ReadRenderedFrames(out.string(), kFrames);
  }

  // Renders the clip's first frame into folder `name`, with the dials that bring in code turned
  // one after another, under `environment` (assignments for the shell).
  static std::vector<std::string> RenderTurning(const std::string& name, const std::string& environment) {
    const fs::path out = dir_ / name;
    const std::string command =
        environment + " FX_DEMO_CLOCK=1 " + std::string(QEL_FFGLHOST_PATH) + " render " + QEL_PLUGIN_PATH +
        " --input " + (dir_ / "clip" / "clip_000.png").string() + " --out " + out.string() + " --frames " +
        std::to_string(kTurningFrames) +
        " --fps 30 --set-at 0.03:Studio_3D=0.6 --set-at 0.1:Mask_Source=\"Person (AI)\""
        " --set-at 0.2:Motion_Mode=Motion --set-at 0.3:Material=Solid --set-at 0.3:Debris=1"
        " --set-at 0.4:Render_Scale=50% --set-at 0.5:Volume_3D=0.5 > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return qeltest::ReadRenderedFrames(out.string(), kTurningFrames);
  }
  static constexpr int kTurningFrames = 48;

  static fs::path dir_;
};

fs::path Determinism::dir_;

TEST_F(Determinism, SameHostTimesGiveTheSameBytes) {
  const std::vector<std::string> first = Render("first", "10");
  const std::vector<std::string> second = Render("second", "10");
  for (int k = 0; k < kFrames; ++k) EXPECT_TRUE(first[k] == second[k]) << "frame " << k + 1;
  // Other host times give other pictures: the comparison above sees what time changes.
  const std::vector<std::string> other = Render("other", "12");
  int differing = 0;
  for (int k = 1; k < kFrames; ++k) differing += first[k] != other[k];
  EXPECT_GE(differing, kFrames - 2);
}

}  // namespace

namespace {

TEST_F(Determinism, TurnedDialsGiveTheSameBytesWithAColdDriverOnALoadedMachineAsWithAWarmOne) {
  // A warm shader cache of its own (the first render fills it) against none, with the driver on
  // one thread and two more threads kept busy meanwhile: the looks come in far later in time
  // there, but on the same frames.
  const fs::path cache = dir_ / "shader-cache";
  fs::create_directories(cache);
  const std::string warmCache = "MESA_SHADER_CACHE_DIR=" + cache.string();
  RenderTurning("filling", warmCache);
  const std::vector<std::string> warm = RenderTurning("warm", warmCache);
  std::atomic<bool> busy{true};
  std::vector<std::thread> load;
  for (int k = 0; k < 2; ++k) {
    load.emplace_back([&busy] {
      volatile unsigned spin = 0;
      while (busy.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  }
  const std::vector<std::string> cold = RenderTurning("cold", "MESA_SHADER_CACHE_DISABLE=true LP_NUM_THREADS=1");
  busy = false;
  for (std::thread& t : load) t.join();
  for (int k = 0; k < kTurningFrames; ++k) EXPECT_TRUE(warm[k] == cold[k]) << "frame " << k + 1;
}

}  // namespace
