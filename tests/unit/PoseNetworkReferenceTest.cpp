// Both whole-body networks run end to end by the CPU reference (support/SegmentReference) with
// the tracking maths of support/PoseReference, against the models' own runtime on real pictures
// (tests/data/pose): the detector on the letterboxed picture gives the region, the landmark
// network on the region's crop gives the 33 points and the segmentation laid back over the
// picture. About 630 M multiply-adds a picture in plain loops.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ffglhost/Image.h"
#include "segment/model/EmbeddedModel.h"
#include "segment/model/TfliteModel.h"
#include "support/PoseReference.h"
#include "support/SegmentReference.h"

namespace qeltest {
namespace {

using qelfx::segment::EmbeddedFile;
using qelfx::segment::Network;

std::string DataPath(const std::string& name) {
  // This file is tests/unit/PoseNetworkReferenceTest.cpp; the data lives in tests/data/pose/.
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "pose" / name).string();
}

Network Load(EmbeddedFile file) {
  Network net;
  std::string error;
  EXPECT_TRUE(qelfx::segment::LoadNetwork(file.data, file.size, &net, &error)) << error;
  return net;
}

// The network run on `input`: every tensor by index.
std::vector<FloatMap> RunNetwork(const Network& net, FloatMap input) {
  std::vector<FloatMap> t(net.tensors.size());
  t[net.input] = std::move(input);
  RunOperators(net, t);
  return t;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Picture {
  const char* name;
  bool found;
};

TEST(PoseNetworkReference, BothNetworksOnPicturesAgreeWithTheRuntime) {
  const Network detector = Load(qelfx::segment::PoseDetectorModel());
  const Network landmark = Load(qelfx::segment::PoseLandmarkModel());
  ASSERT_EQ(detector.outputs.size(), 2u);
  ASSERT_EQ(landmark.outputs.size(), 5u);
  const Picture pictures[] = {{"basketball1_320x240", true}, {"messi5_274x171", true}, {"stuff_320x240", false}};
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.name);
    ffglhost::Image picture, mask;
    std::string error;
    ASSERT_TRUE(ffglhost::LoadPng(DataPath(std::string(p.name) + ".png"), &picture, &error)) << error;
    ASSERT_TRUE(ffglhost::LoadPng(DataPath(std::string(p.name) + ".mask.png"), &mask, &error)) << error;
    const int w = picture.width, h = picture.height;
    ASSERT_EQ(mask.width, w);
    ASSERT_EQ(mask.height, h);
    std::vector<RefLandmark> want;
    std::ifstream file(DataPath(std::string(p.name) + ".landmarks.txt"));
    for (std::string line; std::getline(file, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream in(line);
      RefLandmark l{};
      in >> l.x >> l.y >> l.z >> l.visibility;
      want.push_back(l);
    }
    ASSERT_EQ(want.size(), p.found ? 33u : 0u);
    FloatMap frame(h, w, 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < 3; ++ch) frame.At(y, x, ch) = picture.Pixel(x, y)[ch] / 255.0f;

    auto start = std::chrono::steady_clock::now();
    const std::vector<FloatMap> d = RunNetwork(detector, LetterboxReference(frame, 224));
    const double detectorSeconds = Seconds(start);
    const FloatMap& regressors = d[detector.outputs[0]];
    const FloatMap& logits = d[detector.outputs[1]];
    ASSERT_EQ(regressors.v.size(), 2254u * 12);
    ASSERT_EQ(logits.v.size(), 2254u);
    const RefRegion region = DetectionRegionReference(regressors.v, logits.v, w, h);
    const float best = *std::max_element(logits.v.begin(), logits.v.end());
    std::printf("%s: detector %.2f s, best score logit %.2f, region %s (centre %.3f %.3f, side %.0f px, %.1f deg)\n",
                p.name, detectorSeconds, best, region.valid ? "found" : "none", region.cx, region.cy, region.w * w,
                region.angle * 57.29577951308232);
    EXPECT_EQ(region.valid, p.found);
    if (!region.valid) continue;

    start = std::chrono::steady_clock::now();
    const std::vector<FloatMap> l = RunNetwork(landmark, CropReference(frame, region, 256));
    const double landmarkSeconds = Seconds(start);
    const std::vector<float>& values = l[landmark.outputs[0]].v;
    const float presence = l[landmark.outputs[1]].v.at(0);
    const FloatMap& segmentation = l[landmark.outputs[2]];
    const FloatMap& heatmaps = l[landmark.outputs[3]];
    ASSERT_EQ(values.size(), 195u);
    ASSERT_EQ(segmentation.h, 256);
    ASSERT_EQ(heatmaps.c, 39);
    const std::vector<RefLandmark> got = ProjectLandmarksReference(RefineReference(values, heatmaps), region);
    ASSERT_EQ(got.size(), 33u);

    // The points in pixels of the picture; visibility as it is.
    double sum = 0, worst = 0, worstVisibility = 0;
    int worstAt = 0;
    for (int n = 0; n < 33; ++n) {
      const double e = std::hypot((got[n].x - want[n].x) * w, (got[n].y - want[n].y) * h);
      sum += e;
      if (e > worst) {
        worst = e;
        worstAt = n;
      }
      worstVisibility = std::max(worstVisibility, std::fabs(got[n].visibility - want[n].visibility));
    }
    const FloatMap ours = MaskReference(segmentation, region, presence, w, h, w, h);
    double both = 0, either = 0, difference = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double theirs = mask.Pixel(x, y)[0] / 255.0, mine = ours.At(y, x, 0);
        both += theirs > 0.5 && mine > 0.5;
        either += theirs > 0.5 || mine > 0.5;
        difference += std::fabs(theirs - mine);
      }
    std::printf("%s: landmarks %.2f s, presence %.4f; points off by %.5f px on average, %.5f px at most (point %d), "
                "visibility by %.6f at most; mask IoU %.5f, mean difference %.6f\n",
                p.name, landmarkSeconds, presence, sum / 33, worst, worstAt, worstVisibility, both / either,
                difference / (w * h));
    // Measured on basketball1 and messi5: the points within 0.001 px of the runtime's, visibility
    // within 1e-5, the mask's IoU 0.999 and 1.000, mean difference 1e-4 (the runtime's mask is
    // 8-bit). The bounds
    // leave room for another compiler's rounding, not for a misplaced crop or a wrong operator.
    EXPECT_GT(presence, 0.5f);
    EXPECT_LT(sum / 33, 0.02);
    EXPECT_LT(worst, 0.05);
    EXPECT_LT(worstVisibility, 1e-3);
    EXPECT_GT(both / either, 0.995);
    EXPECT_LT(difference / (w * h), 1e-3);
  }
}

}  // namespace
}  // namespace qeltest
