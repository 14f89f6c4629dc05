// Qel_Florrin under a careless host: GL state the interface does not promise a plugin (blending,
// culling, a scissor box, a depth or stencil test, masks, pixel buffers and storage, sampler
// objects, ...) left set around every call, and input textures made in ways the interface does
// not describe (opaque padding, nearest filtering with mipmaps). Each case renders a walking
// figure through the host tool, which fails a call that leaves a GL error, does not give the
// host's state back or writes its depth or stencil; every frame must then be the clean run's,
// byte for byte.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "ffglhost/GlState.h"
#include "ffglhost/Image.h"
#include "samples/Clip.h"
#include "support/ToolRun.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 4;
// Smaller than the analysis field (480 texels wide), so that every internal target is larger
// than the host's viewport and a scissor box over the viewport would cut it. The input is smaller
// still: read between its texels, its filtering shows.
constexpr const char* kSize = "320x180";
constexpr int kInputWidth = 256, kInputHeight = 144;

// The looks rendered, each with every passage of state: the debris composite (which draws
// pieces over its own depth) with the motion field and the stabiliser, and the scaled path
// with the stabiliser off, where the passes read the host's texture directly.
struct Look {
  const char* name;
  const char* sets;
};
constexpr Look kLooks[] = {
    {"debris", "--set Cycle=0 --set Material=1 --set Debris=1 --set Motion_Mode=1"},
    {"scaled", "--set Cycle=0 --set Render_Scale=3 --set Edge_Smooth=0"},
};

class HostState : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("qel_host_state_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "clip");
    samples::ClipOptions clip;
    clip.width = kInputWidth;
    clip.height = kInputHeight;
    for (int k = 0; k < kFrames; ++k) {
      std::string error;
      char name[32];
      std::snprintf(name, sizeof name, "clip_%03d.png", k);
      ASSERT_TRUE(ffglhost::SavePng((dir_ / "clip" / name).string(), samples::MakePerformerFrame(clip, k * 5), &error))
          << error;
    }
  }
  static void TearDownTestSuite() {
    if (std::getenv("QEL_KEEP_RENDERS") == nullptr) fs::remove_all(dir_);
  }

  // Renders the clip with the demo clock (the pictures follow the host's time alone) into
  // folder `name`; the frames' file contents, empty when the render failed.
  static std::vector<std::string> Render(const std::string& name, const Look& look, const std::string& host,
                                         const std::string& environment = "") {
    const fs::path out = dir_ / (std::string(look.name) + "_" + name);
    const std::string command = environment + " FX_DEMO_CLOCK=1 " + std::string(QEL_FFGLHOST_PATH) + " render " + QEL_PLUGIN_PATH +
                                " --input " + (dir_ / "clip").string() + " --out " + out.string() + " --size " + kSize +
                                " --frames " + std::to_string(kFrames) + " --quiet " + look.sets + " " + host;
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    if (status != 0) return {};
    return qeltest::ReadRenderedFrames(out.string(), kFrames);
  }

  static void ExpectSameFrames(const std::vector<std::string>& clean, const std::vector<std::string>& frames,
                               const std::string& what) {
    ASSERT_EQ(frames.size(), clean.size()) << what << ": the render failed";
    for (size_t k = 0; k < frames.size(); ++k) {
      EXPECT_TRUE(frames[k] == clean[k]) << what << ": frame " << k + 1 << " differs from the clean run's";
    }
  }

  static fs::path dir_;
};

fs::path HostState::dir_;

TEST_F(HostState, EveryHostileStateGivesTheCleanPicture) {
  std::vector<std::string> names;
  for (const ffglhost::HostileStateName& n : ffglhost::HostileStateNames()) names.push_back(n.name);
  names.push_back("all");
  for (const Look& look : kLooks) {
    const std::vector<std::string> clean = Render("clean", look, "");
    ASSERT_EQ(clean.size(), static_cast<size_t>(kFrames));
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(look.name) + " under " + name);
      ExpectSameFrames(clean, Render(name, look, "--host-state " + name), std::string(look.name) + " under " + name);
    }
  }
}

// Inputs made as the interface does not describe, each against the same picture made plainly.
TEST_F(HostState, HowTheInputTextureWasMadeDoesNotShow) {
  struct Case {
    const char* name;
    const char* plain;  // the clean run's input
    const char* odd;    // the same picture in the odd texture
  };
  constexpr Case kCases[] = {
      // The picture in the corner of a larger texture (maxUV 0.5 x 0.5625) is read on its own
      // texel grid and through its own coordinates.
      {"padding", "", "--texture-size 512x256"},
      // Sampling clamps at the picture's edge, not half a texel inside it, unless told.
      {"opaque padding", "--texture-size 512x256", "--texture-size 512x256 --opaque-padding"},
      // The texture's own filter, mipmaps and wrap give way to the plugin's sampler.
      {"nearest with mipmaps", "", "--nearest-mipmaps"},
      {"both, under every hostile state", "--texture-size 512x256",
       "--texture-size 512x256 --opaque-padding --nearest-mipmaps --host-state all"},
  };
  for (const Look& look : kLooks) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(look.name) + ", " + c.name);
      const std::string label = std::string(c.name);
      std::string folder = label;
      for (char& ch : folder) ch = ch == ' ' || ch == ',' ? '_' : ch;
      const std::vector<std::string> clean = Render(folder + "_plain", look, c.plain);
      ExpectSameFrames(clean, Render(folder + "_odd", look, c.odd), std::string(look.name) + ", " + label);
    }
  }
}

// The person segmentation runs passes of its own (the network, its upsampling) on the host's
// texture: under every hostile state at once, from an odd texture, it keys the same picture.
TEST_F(HostState, PersonSegmentationUnderACarelessHost) {
  const Look person{"person_ai", "--set Cycle=0 --set Mask_Source=2"};
  const std::vector<std::string> clean = Render("plain", person, "--texture-size 512x256");
  ExpectSameFrames(clean,
                   Render("careless", person,
                          "--texture-size 512x256 --opaque-padding --nearest-mipmaps --host-state all"),
                   "Person (AI) under every hostile state");
}

// Every target is cleared or drawn whole before it is first read: filled with what no pass writes
// (NaN, magenta) when made, the pictures stay the same to the byte, over the frames in which
// the stabiliser, the fields, the histories and the debris state are made.
TEST_F(HostState, NoTargetIsReadBeforeItIsWritten) {
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.name);
    const std::vector<std::string> clean = Render("unpoisoned", look, "");
    ExpectSameFrames(clean, Render("poisoned", look, "", "QEL_POISON_TARGETS=1"),
                     std::string(look.name) + " with poisoned targets");
  }
}

}  // namespace
