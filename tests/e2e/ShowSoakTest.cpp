// The show soak (ffglhost show): its judgements of frame times and memory series, and short
// shows of the passthrough plugin, which must pass, and of plugins with planted faults, each of
// which it must find and name.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ffglhost/Show.h"
#include "support/ToolRun.h"

namespace {

namespace fs = std::filesystem;

TEST(ShowJudgement, NeighbourMedianTakesFourEachSideAndNotTheFrameItself) {
  const std::vector<double> ms = {100, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1000};
  struct Case {
    size_t frame;
    double median;
  };
  const Case cases[] = {
      {0, 2.5},   // 1 2 3 4: only after
      {5, 5.0},   // 1 2 3 4 | 6 7 8 9: the frame's own 5 left out
      {10, 7.5},  // 6 7 8 9: only before
      {2, 4.5},   // 100 1 | 3 4 5 6: the fewer before, still four after
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ffglhost::NeighbourMedian(ms, c.frame), c.median) << c.frame;
  EXPECT_EQ(ffglhost::NeighbourMedian({42}, 0), 0);
}

TEST(ShowJudgement, SeriesGrowthComparesTheMediansOfTheFirstAndLastThirds) {
  struct Case {
    const char* name;
    std::vector<double> samples;
    bool judged;
    double growth;
  };
  const Case cases[] = {
      {"flat", {500, 500, 500, 500, 500, 500}, true, 0.0},
      {"swinging but level", {480, 520, 500, 530, 470, 500, 510, 490, 500}, true, 0.0},
      {"a slow leak", {100, 101, 102, 103, 104, 105, 106, 107, 108}, true, 107.0 / 101 - 1},
      {"a spike in the last third is not growth", {100, 100, 100, 100, 100, 100, 100, 300, 100}, true, 0.0},
      {"from nothing to something", {0, 0, 0, 0, 2, 2}, true, 1.0},
      {"shrinking", {120, 120, 110, 110, 100, 100}, true, -1.0 / 6},
      {"too few", {1, 2, 3, 4, 5}, false, 0.0},
  };
  for (const Case& c : cases) {
    bool judged = !c.judged;
    EXPECT_NEAR(ffglhost::SeriesGrowth(c.samples, &judged), c.growth, 1e-9) << c.name;
    EXPECT_EQ(judged, c.judged) << c.name;
  }
}

class ShowSoakTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "show_soak_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Small layers and many frames, so that memory settles in the warm-up and a leak of a few MB
// stands out; two pictures (one keyed) and the clip's frames as input. The planted stall is
// 400 ms against frames of a few ms: the floor keeps a loaded machine's hiccups out.
TEST_F(ShowSoakTest, PassesTheCorrectPluginAndFindsEachPlantedFault) {
  const fs::path data = fs::path(__FILE__).parent_path().parent_path() / "data";
  struct Case {
    const char* plugin;
    int status;
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {"Passthrough", 0, {" 0 violations", "twins: ", " 0 differing"}},
      {"PlantedGrowth", 1, {"process memory grows after the warm-up", "C heap in use grows after the warm-up",
                            "plugin textures (thread 1) grows",
                            "GL names (thread 2) grows", "GL names left alive after its layers were destroyed"}},
      {"PlantedStall", 1, {"life 1 frame 30 (", "a stall, "}},
      {"PlantedSharedCounter", 1, {"the picture differs from its clean twin's in 4 bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    const qeltest::ToolRun run = qeltest::RunTool(
        QEL_FFGLHOST_PATH,
        {"show", std::string(QEL_TEST_PLUGIN_DIR) + "/" + c.plugin + ".so", "--input",
         (data / "pose" / "basketball1_320x240.png").string(), (data / "pose" / "stuff_320x240.png").string(),
         (data / "segment" / "clip").string(), "--size", "160x90", "--big-size", "320x180", "--frames", "400",
         "--warmup-frames", "200", "--sample-frames", "5", "--dial-frames", "8", "--scene-frames", "30", "--big-life",
         "20", "--big-absence", "30", "--stall-floor", "100", "--quiet"},
        dir_.string());
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const std::string& finding : c.findings) EXPECT_NE(run.out.find(finding), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
