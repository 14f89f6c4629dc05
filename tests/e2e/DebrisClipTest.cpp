// The debris layer on the dancing performer through the host tool and the built plugin: every
// material tears pieces off where the dancer moves, and none appear with the layer off.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "ffglhost/Image.h"
#include "samples/Clip.h"

namespace {

namespace fs = std::filesystem;

// A wide picture keeps the analysis field small (480 x 160).
constexpr int kWidth = 384, kHeight = 128, kFrames = 24;

class DebrisClip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("qel_debris_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "clip");
    const samples::ClipOptions options{kWidth, kHeight, 120, 60};
    for (int i = 0; i < kFrames; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "in_%03d.png", i);
      std::string error;
      EXPECT_TRUE(ffglhost::SavePng((dir_ / "clip" / file).string(), samples::MakePerformerFrame(options, i), &error))
          << error;
    }
  }
  static void TearDownTestSuite() {
    if (std::getenv("QEL_KEEP_RENDERS") == nullptr) fs::remove_all(dir_);
  }

  // The last of kFrames frames rendered at 60 frames per second with these settings.
  static ffglhost::Image Last(const std::string& name, const std::string& sets) {
    const fs::path out = dir_ / name;
    const std::string command = "FX_DEMO_CLOCK=1 " + std::string(QEL_FFGLHOST_PATH) + " render " + QEL_PLUGIN_PATH +
                                " --input " + (dir_ / "clip").string() + " --out " + out.string() + " --size " +
                                std::to_string(kWidth) + "x" + std::to_string(kHeight) + " --frames " +
                                std::to_string(kFrames) + " --fps 60 --set Backdrop=Transparent --set Cycle=0 " +
                                sets + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    char file[32];
    std::snprintf(file, sizeof file, "frame_%05d.png", kFrames);
    ffglhost::Image image;
    std::string error;
    EXPECT_TRUE(ffglhost::LoadPng((out / file).string(), &image, &error)) << error;
    return image;
  }

  static fs::path dir_;
};

fs::path DebrisClip::dir_;

TEST_F(DebrisClip, EveryMaterialTearsPiecesOffWhereTheDancerMoves) {
  const ffglhost::Image off = Last("off", "--set Debris=1 --set Material=None");
  // Where the dancer was during the clip, widened by a fifth of the picture height: the pieces
  // start on her outline, and though fast ones fly further, most stay close in 24 frames.
  const samples::ClipOptions options{kWidth, kHeight, 120, 60};
  int x0 = kWidth, x1 = 0;
  for (int i = 0; i < kFrames; ++i) {
    const ffglhost::Image in = samples::MakePerformerFrame(options, i);
    for (int y = 0; y < in.height; ++y) {
      for (int x = 0; x < in.width; ++x) {
        if (in.Pixel(x, y)[3] > 128) x0 = std::min(x0, x), x1 = std::max(x1, x);
      }
    }
  }
  const int margin = kHeight / 5;
  const char* materials[] = {"Fragment", "Solid", "Leaf Paper", "Water", "Viscous",
                             "Gas Fire", "Light", "Sparks",     "Sand Dust", "Digital"};
  for (const char* material : materials) {
    const std::string name = material;
    const ffglhost::Image on = Last(name.substr(0, name.find(' ')), std::string("--set Debris=1 --set \"Material=") + material + "\"");
    int changed = 0;
    double sumX = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // Pieces over transparency (the backdrop), not the sticker itself.
        if (off.Pixel(x, y)[3] > 8) continue;
        if (on.Pixel(x, y)[3] < 24) continue;
        ++changed;
        sumX += x;
      }
    }
    EXPECT_GT(changed, 20) << material;
    const double meanX = changed > 0 ? sumX / changed : -1;
    EXPECT_TRUE(meanX >= x0 - margin && meanX <= x1 + margin) << material << ": pieces around x " << meanX
                                                              << ", the dancer within " << x0 << ".." << x1;
  }
}

}  // namespace
