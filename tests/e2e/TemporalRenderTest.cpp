// Qel_Florrin over moving, keyed performer frames through the host tool: what the temporal
// analysis does to the pictures a VJ sees. A shimmering matte edge is steadied, and the sticker
// trails the performer's moves and swings past where a move stops.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// A wide picture keeps the analysis field small (480 x 160), and with it the per-frame cost.
constexpr int kWidth = 384, kHeight = 128;

class TemporalRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("qel_temporal_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() {
    if (std::getenv("QEL_KEEP_RENDERS") == nullptr) fs::remove_all(dir_);
  }

  // Writes the frames as a folder of PNG files, in order.
  static fs::path WriteClip(const std::string& name, const std::vector<ffglhost::Image>& frames) {
    const fs::path folder = dir_ / name;
    fs::create_directories(folder);
    for (size_t i = 0; i < frames.size(); ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "in_%03zu.png", i);
      std::string error;
      EXPECT_TRUE(ffglhost::SavePng((folder / file).string(), frames[i], &error)) << error;
    }
    return folder;
  }

  // Renders every input frame once at 60 frames per second and returns the output frames.
  static std::vector<ffglhost::Image> Render(const fs::path& clip, size_t frames, const std::string& name,
                                             const std::string& sets) {
    const fs::path out = dir_ / name;
    const std::string command = std::string(QEL_FFGLHOST_PATH) + " render " + QEL_PLUGIN_PATH + " --input " +
                                clip.string() + " --out " + out.string() + " --size " + std::to_string(kWidth) + "x" +
                                std::to_string(kHeight) + " --frames " + std::to_string(frames) +
                                " --set Backdrop=Transparent --set Cycle=0 --set Shadow=0 " + sets;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<ffglhost::Image> images(frames);
    for (size_t i = 0; i < frames; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "frame_%05zu.png", i + 1);
      std::string error;
      EXPECT_TRUE(ffglhost::LoadPng((out / file).string(), &images[i], &error)) << error;
    }
    return images;
  }

  // Alpha-weighted mean x of a picture, in pixels.
  static double CentreX(const ffglhost::Image& image) {
    double sum = 0, weight = 0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const double a = image.Pixel(x, y)[3];
        sum += a * (x + 0.5);
        weight += a;
      }
    }
    return weight > 0 ? sum / weight : 0;
  }

  static fs::path dir_;
};

fs::path TemporalRender::dir_;

TEST_F(TemporalRender, EdgeSmoothingSteadiesAShimmeringMatte) {
  // The performer stands still; only the keyer's shimmer changes the matte edge from frame to
  // frame (by up to a sixteenth of alpha per pixel).
  const samples::ClipOptions options{kWidth, kHeight, 120, 60};
  const samples::PerformerPose pose = samples::PoseAt(options, 0);
  std::vector<ffglhost::Image> frames;
  for (int i = 0; i < 12; ++i) frames.push_back(samples::DrawPerformer(options, pose, i));
  const fs::path clip = WriteClip("shimmer", frames);

  // The matte's edge: pixels whose alpha differs between any two input frames.
  std::vector<bool> edge(static_cast<size_t>(kWidth) * kHeight, false);
  for (size_t i = 1; i < frames.size(); ++i) {
    for (size_t p = 0; p < edge.size(); ++p) edge[p] = edge[p] || frames[i].rgba[p * 4 + 3] != frames[0].rgba[p * 4 + 3];
  }
  // Mean change of the output at the edge from one frame to the next, once warmed up.
  auto flicker = [&](const std::vector<ffglhost::Image>& out) {
    double sum = 0, n = 0;
    for (size_t i = 5; i < out.size(); ++i) {
      for (size_t p = 0; p < edge.size(); ++p) {
        if (!edge[p]) continue;
        for (int ch = 0; ch < 4; ++ch) sum += std::abs(out[i].rgba[p * 4 + ch] - out[i - 1].rgba[p * 4 + ch]);
        n += 4;
      }
    }
    return sum / n;
  };
  const double smooth = flicker(Render(clip, frames.size(), "shimmer_08", "--set Edge_Smooth=0.8"));
  const double raw = flicker(Render(clip, frames.size(), "shimmer_0", "--set Edge_Smooth=0"));
  std::printf("edge flicker: Edge_Smooth 0.8 %.3f, 0 %.3f levels per channel and frame\n", smooth, raw);
  EXPECT_GT(raw, 1.0) << "the shimmer reaches the picture without smoothing";
  EXPECT_LT(smooth, 0.5 * raw);
}

TEST_F(TemporalRender, TheStickerTrailsAMoveAndSwingsPastItsEnd) {
  // The performer stands for 3 frames, walks right at 2.5 pixels per frame for 14 frames
  // (0.39 picture widths per second), then stands again.
  const samples::ClipOptions options{kWidth, kHeight, 120, 60};
  const samples::PerformerPose still = samples::PoseAt(options, 0);
  std::vector<ffglhost::Image> frames;
  std::vector<double> inputX;
  for (int i = 0; i < 36; ++i) {
    const float shift = 2.5f * static_cast<float>(std::clamp(i - 2, 0, 14)) / kHeight;  // picture heights
    samples::PerformerPose pose = still;
    for (samples::PerformerPose::Point* p :
         {&pose.hip, &pose.neck, &pose.head, &pose.ponytailRoot, &pose.ponytailTip, &pose.shoulder[0], &pose.shoulder[1],
          &pose.elbow[0], &pose.elbow[1], &pose.hand[0], &pose.hand[1], &pose.hipJoint[0], &pose.hipJoint[1],
          &pose.knee[0], &pose.knee[1], &pose.ankle[0], &pose.ankle[1], &pose.toe[0], &pose.toe[1]}) {
      p->x += shift;
    }
    frames.push_back(samples::DrawPerformer(options, pose, 0));
    inputX.push_back(CentreX(frames.back()));
  }
  const fs::path clip = WriteClip("walk", frames);
  const std::vector<ffglhost::Image> rigid = Render(clip, frames.size(), "walk_inertia0", "--set Inertia=0");
  const std::vector<ffglhost::Image> springy = Render(clip, frames.size(), "walk_inertia2", "--set Inertia=2");
  // Where the sticker is against where the performer is, in pixels (positive: ahead).
  const double cap = 0.04 * kWidth;  // the 0.02 uv cap of the shift, doubled by Inertia 2
  double leastBehind = -1e9, overshoot = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const double rigidOffset = CentreX(rigid[i]) - inputX[i], springyOffset = CentreX(springy[i]) - inputX[i];
    EXPECT_LT(std::abs(rigidOffset), 0.5) << "frame " << i << ": without inertia the sticker stays on the performer";
    EXPECT_LT(std::abs(springyOffset), cap + 2) << "frame " << i << ": never further off than the capped shift";
    if (i < 3) {
      EXPECT_LT(std::abs(springyOffset - rigidOffset), 0.5) << "frame " << i << ": at rest before the move";
    }
    if (i >= 10 && i <= 16) leastBehind = std::max(leastBehind, springyOffset);  // the walk's last frames
    if (i > 16) overshoot = std::max(overshoot, springyOffset);
  }
  std::printf("sticker vs performer at Inertia 2: at least %.1f px behind late in the walk, up to %.1f px ahead after it\n",
              -leastBehind, overshoot);
  EXPECT_LT(leastBehind, -0.5 * cap) << "the sticker trails the walk";
  EXPECT_GT(overshoot, 0.4 * cap) << "and swings past where the walk ends";
}

}  // namespace
