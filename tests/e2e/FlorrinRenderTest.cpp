// Qel_Florrin rendered through the host tool's command line on a keyed figure: the pictures a
// VJ would get, checked for what must hold whatever the exact pixels are.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "ffglhost/Image.h"
#include "samples/Figure.h"

namespace {

namespace fs = std::filesystem;

class FlorrinRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("qel_render_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::string error;
    ASSERT_TRUE(ffglhost::SavePng((dir_ / "figure.png").string(), samples::MakeFigure(1280, 720), &error)) << error;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Renders two frames with the given settings and returns the last one.
  static ffglhost::Image Render(const std::string& name, const std::string& sets) {
    const fs::path out = dir_ / (name + ".png");
    const std::string command = std::string(QEL_FFGLHOST_PATH) + " render " + QEL_PLUGIN_PATH + " --input " +
                                (dir_ / "figure.png").string() + " --out " + out.string() +
                                " --size 1280x720 --frames 2 --set Cycle=0 " + sets;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    ffglhost::Image image;
    std::string error;
    EXPECT_TRUE(ffglhost::LoadPng(out.string(), &image, &error)) << error;
    return image;
  }

  static double MeanDifference(const ffglhost::Image& a, const ffglhost::Image& b) {
    if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) return 255.0;
    double sum = 0;
    for (size_t k = 0; k < a.rgba.size(); ++k) sum += std::abs(a.rgba[k] - b.rgba[k]);
    return sum / a.rgba.size();
  }
  static const uint8_t* Pixel(const ffglhost::Image& image, int x, int y) {
    return &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
  }

  static fs::path dir_;
};

fs::path FlorrinRender::dir_;

TEST_F(FlorrinRender, BackdropsDifferAndTheStickerCoversTheFigure) {
  const ffglhost::Image checker = Render("checker", "--set Backdrop=\"Checker Flowers\"");
  const ffglhost::Image hearts = Render("hearts", "--set Backdrop=Hearts");
  const ffglhost::Image clear = Render("transparent", "--set Backdrop=Transparent");
  ASSERT_EQ(checker.width, 1280);
  EXPECT_GT(MeanDifference(checker, hearts), 10.0);
  // Generated backdrops are opaque; "Transparent" lets the host see through the corners.
  for (const auto* image : {&checker, &hearts}) EXPECT_EQ(Pixel(*image, 5, 5)[3], 255);
  EXPECT_EQ(Pixel(clear, 5, 5)[3], 0);
  // The figure's torso is drawn opaque in every case, in its own colours (no tint).
  const ffglhost::Image figure = samples::MakeFigure(1280, 720);
  for (const auto* image : {&checker, &hearts, &clear}) {
    const uint8_t* torso = Pixel(*image, 640, 330);
    const uint8_t* want = Pixel(figure, 640, 330);
    EXPECT_EQ(torso[3], 255);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(torso[c], want[c], 3) << c;
  }
  // Just outside the figure's outline the white sticker border shows.
  const uint8_t* border = Pixel(clear, 640 + static_cast<int>(0.09f * 720) + 4, 330);
  EXPECT_GT(border[3], 200);
  EXPECT_GT(std::min({border[0], border[1], border[2]}), 240);
}

TEST_F(FlorrinRender, HalfRenderScaleLooksLikeFullScale) {
  const ffglhost::Image full = Render("full", "--set Render_Scale=Full");
  const ffglhost::Image half = Render("half", "--set Render_Scale=50%");
  const double difference = MeanDifference(full, half);
  EXPECT_GT(difference, 0.0);   // drawn at 640 x 360 and scaled up: not the same pixels
  EXPECT_LT(difference, 12.0);  // but the same picture
}

TEST_F(FlorrinRender, PassTimesAreReportedEveryThirtyFrames) {
  const std::string command = "FX_PASS_TIMES=1 " + std::string(QEL_FFGLHOST_PATH) + " render " + QEL_PLUGIN_PATH +
                              " --input " + (dir_ / "figure.png").string() + " --out " + (dir_ / "timed.png").string() +
                              " --size 64x36 --frames 61 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string printed;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) printed += buffer;
  EXPECT_EQ(pclose(pipe), 0) << printed;
  size_t lines = 0;
  for (size_t at = printed.find("passes ms: stab "); at != std::string::npos; at = printed.find("passes ms: stab ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << printed;  // after frames 30 and 60
  EXPECT_NE(printed.find(" fields "), std::string::npos);
  EXPECT_NE(printed.find(" debris "), std::string::npos);
}

}  // namespace
