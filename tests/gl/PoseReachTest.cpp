// How far from the camera the whole-body path finds a person: the pose detector and landmark
// network with the tracking passes (segment/person/PoseRegion.h), run on frames with a whole body a
// third or a quarter of the frame high (made as make_body_frame makes them), are held to what
// the models' own runtime did with the same frames (tests/data/pose): the body found where it
// found one, with its mask and landmarks, and nobody where it found nobody.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ffglhost/Image.h"
#include "samples/BodyFrame.h"
#include "segment/model/EmbeddedModel.h"
#include "segment/net/GpuNetwork.h"
#include "segment/person/PoseRegion.h"
#include "support/EngineHarness.h"
#include "support/GlPassTest.h"
#include "support/PoseRegionTexels.h"
#include "support/PoseReference.h"
#include "support/SharedGl.h"

namespace qeltest {
namespace {

using qelfx::RenderTarget;
using qelfx::segment::GpuNetwork;
using qelfx::segment::GpuTensor;
using qelfx::segment::PosePasses;

std::string DataPath(const std::string& relative) {
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / relative).string();
}

// The whole-body path as segment/person/BodyPath.cpp runs it for its first slot, on a still picture
// uploaded as an 8-bit texture (as a host gives frames), its mask laid over a grid of the picture's own size.
class StillBody {
 public:
  bool Build(std::string* error) {
    qelfx::segment::Network detector, landmark;
    const auto d = qelfx::segment::PoseDetectorModel();
    const auto l = qelfx::segment::PoseLandmarkModel();
    if (!qelfx::segment::LoadNetwork(d.data, d.size, &detector, error) ||
        !qelfx::segment::LoadNetwork(l.data, l.size, &landmark, error))
      return false;
    using qelfx::segment::Feed;
    if (!detector_.Build(detector, GL_RGBA32F, error, Feed::Tensor) ||
        !landmark_.Build(landmark, GL_RGBA32F, error, Feed::Tensor) || !pose_.Build(error))
      return false;
    for (int i = 0; i < landmark_.OutputCount(); ++i) {
      const GpuTensor& t = landmark_.OutputTensor(i);
      if (t.h == 1 && t.w == 1 && t.c == 1) presence_ = i;
      if (t.h == 256 && t.w == 256 && t.c == 1) segmentation_ = i;
      if (t.h == 1 && t.w == 1 && t.c == 195) points_ = i;
      if (t.h == 64 && t.w == 64 && t.c == 39) heatmaps_ = i;
    }
    for (int i = 0; i < detector_.OutputCount(); ++i) {
      const GpuTensor& t = detector_.OutputTensor(i);
      if (t.c == 12) regressors_ = i;
      if (t.c == 1) scores_ = i;
    }
    return presence_ >= 0 && segmentation_ >= 0 && points_ >= 0 && heatmaps_ >= 0 && regressors_ >= 0 && scores_ >= 0;
  }
  void Release() {
    detector_.Release();
    landmark_.Release();
    pose_.Release();
  }

  struct Result {
    Region detection{}, region{};
    float presence = 0;
    std::vector<float> mask;       // P(person) a pixel, top row first
    Texels landmarks;              // the 33 body points: x, y in 0..1 of the frame, z, visibility
  };
  // `frames` frames of the picture after the tracking is forgotten.
  Result Run(const ffglhost::Image& picture, int frames) {
    const int w = picture.width, h = picture.height;
    RenderTarget frame, grid;
    EXPECT_TRUE(frame.Create(static_cast<unsigned>(w), static_cast<unsigned>(h), GL_RGBA8));
    EXPECT_TRUE(grid.Create(static_cast<unsigned>(w), static_cast<unsigned>(h), GL_RGBA32F));
    Texels texels(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 4; ++k)
          texels[(static_cast<size_t>(h - 1 - y) * w + x) * 4 + k] = picture.Pixel(x, y)[k] / 255.0f;
    WriteTexture(frame.Texture(), w, h, texels);
    pose_.ResetTracking();
    Result r;
    for (int f = 0; f < frames; ++f) {
      const GpuTensor& presence = pose_.PresenceStack();
      pose_.BeginDetection(pose_.RefinedLandmarks(), presence, w, h);
      pose_.DetectorInput(frame.Texture(), 1.0f, 1.0f, w, h, detector_.InputTensor());
      detector_.Run();
      pose_.Detect(detector_.OutputTensor(regressors_), detector_.OutputTensor(scores_), w, h);
      pose_.EndDetection();
      pose_.Track(pose_.RefinedLandmarks(), presence, w, h);
      const GLuint region = pose_.Region().Texture();
      pose_.LandmarkInput(frame.Texture(), 1.0f, 1.0f, region, landmark_.InputTensor());
      landmark_.Run();
      pose_.Refine(landmark_.OutputTensor(points_), landmark_.OutputTensor(heatmaps_));
      pose_.KeepSlotOutputs(landmark_.OutputTensor(presence_), landmark_.OutputTensor(segmentation_), 0);
      pose_.Landmarks(pose_.RefinedLandmarks(), region);
      pose_.Mask(landmark_.OutputTensor(segmentation_), landmark_.OutputTensor(presence_), region, w, h, grid);
      EXPECT_EQ(GlErrors(), "") << "frame " << f;
      if (f == 0) r.detection = ReadRegion(pose_.DetectionRegion());
    }
    r.region = ReadRegion(pose_.Region());
    r.presence = TextureTexels(landmark_.OutputTensor(presence_).Texture(), 1, 1)[0];
    r.landmarks = TextureTexels(pose_.LandmarkTarget().Texture(), qelfx::segment::kPoseBodyPoints,
                                qelfx::segment::kPosePeople);  // slot 0's row first
    const Texels m = TextureTexels(grid.Texture(), w, h);
    r.mask.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) r.mask[static_cast<size_t>(y) * w + x] = m[(static_cast<size_t>(h - 1 - y) * w + x) * 4];
    frame.Release();
    grid.Release();
    return r;
  }
  // The detector alone on the picture: its outputs read back (regressors 12 an anchor, logits)
  // and the detections' rows.
  struct Detections {
    std::vector<float> regressors, logits;
    std::vector<Region> rows;
  };
  Detections Detect(const ffglhost::Image& picture) {
    const int w = picture.width, h = picture.height;
    RenderTarget frame;
    EXPECT_TRUE(frame.Create(static_cast<unsigned>(w), static_cast<unsigned>(h), GL_RGBA8));
    Texels texels(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 4; ++k)
          texels[(static_cast<size_t>(h - 1 - y) * w + x) * 4 + k] = picture.Pixel(x, y)[k] / 255.0f;
    WriteTexture(frame.Texture(), w, h, texels);
    pose_.DetectorInput(frame.Texture(), 1.0f, 1.0f, w, h, detector_.InputTensor());
    detector_.Run();
    pose_.Detect(detector_.OutputTensor(regressors_), detector_.OutputTensor(scores_), w, h);
    EXPECT_EQ(GlErrors(), "");
    Detections d;
    const GpuTensor& r = detector_.OutputTensor(regressors_);
    const GpuTensor& s = detector_.OutputTensor(scores_);
    const int rw = r.w * r.Slices();
    const Texels rt = TextureTexels(r.Texture(), rw, r.h), st = TextureTexels(s.Texture(), s.w * s.Slices(), s.h);
    for (int i = 0; i < r.w; ++i)
      for (int c = 0; c < r.c; ++c) d.regressors.push_back(rt[(static_cast<size_t>(c / 4) * r.w + i) * 4 + c % 4]);
    for (int i = 0; i < s.w; ++i) d.logits.push_back(st[static_cast<size_t>(i) * 4]);
    for (int k = 0; k < qelfx::segment::kPosePeople; ++k) d.rows.push_back(ReadRegion(pose_.DetectionRegion(), k));
    frame.Release();
    return d;
  }
  // The detector's best score logit on the last frame it ran.
  float BestLogit() {
    const GpuTensor& s = detector_.OutputTensor(scores_);
    const Texels t = TextureTexels(s.Texture(), s.w * s.Slices(), s.h);
    float best = -1e30f;
    for (int i = 0; i < s.w; ++i) best = std::max(best, t[static_cast<size_t>(i) * 4]);
    return best;
  }

 private:
  GpuNetwork detector_, landmark_;
  PosePasses pose_;
  int presence_ = -1, segmentation_ = -1, points_ = -1, heatmaps_ = -1, regressors_ = -1, scores_ = -1;
};

// The person's IoU at 0.5 of a mask (0..1 a pixel, top row first) and a runtime's 8-bit one.
double Iou(const std::vector<float>& got, const ffglhost::Image& want) {
  size_t both = 0, either = 0;
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x) {
      const bool a = got[static_cast<size_t>(y) * want.width + x] > 0.5f, b = want.Pixel(x, y)[0] > 127;
      both += a && b;
      either += a || b;
    }
  return either > 0 ? static_cast<double>(both) / static_cast<double>(either) : 1.0;
}

class PoseReach : public GlPassTest {};

// A runtime's landmarks file: its 33 points (x, y in 0..1 of the picture, z, visibility), none
// when it found nobody.
struct RuntimePoint {
  double x, y, z, visibility;
};
std::vector<RuntimePoint> LoadLandmarks(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file.good()) << path;
  std::vector<RuntimePoint> points;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    RuntimePoint p{};
    in >> p.x >> p.y >> p.z >> p.visibility;
    points.push_back(p);
  }
  return points;
}

TEST_F(PoseReach, SmallBodiesAreFoundWhereTheRuntimeFindsThem) {
  // Each frame a photo's person cut out by the runtime's mask, stood on the picture without
  // people, a third or a quarter of the frame's height, at 640 x 360 and 1920 x 1080. Measured
  // on llvmpipe (after each row): the detector's best score, the IoU against the runtime's mask,
  // and the landmarks' mean distance from the runtime's as a share of the frame's height, over
  // the points the runtime sees (visibility above 0.5). The basketball player sits on the edge
  // of what the detector finds, for the runtime as for us: at the left found at 0.33 of the
  // frame's height, at a third not; in the middle, in front of the lighter, not at all. A
  // letterbox averaged over each texel's footprint instead of sampled once loses him at 0.33.
  struct Case {
    const char* name;
    const char* photo;
    float share, x;
    int w, h;
    bool found;
    double minIou, maxPointDistance;
  };
  const Case cases[] = {
      {"third_messi5_640x360", "messi5_274x171", 0.3333333f, 0.5f, 640, 360, true, 0.93, 0.01},  // .924 .949 .0057
      {"third_messi5_1920x1080", "messi5_274x171", 0.3333333f, 0.5f, 1920, 1080, true, 0.94, 0.01},  // .929 .962 .0049
      {"quarter_messi5_640x360", "messi5_274x171", 0.25f, 0.5f, 640, 360, true, 0.93, 0.01},  // .675 .946 .0037
      {"quarter_messi5_1920x1080", "messi5_274x171", 0.25f, 0.5f, 1920, 1080, true, 0.93, 0.01},  // .652 .955 .0030
      {"edge_basketball1_1920x1080", "basketball1_320x240", 0.33f, 0.3f, 1920, 1080, true, 0.93, 0.01},  // .541 .951 .0026
      {"third_basketball1_1920x1080", "basketball1_320x240", 0.3333333f, 0.3f, 1920, 1080, false, 0, 0},  // .445
      {"third_basketball1_640x360", "basketball1_320x240", 0.3333333f, 0.3f, 640, 360, false, 0, 0},  // .393
      {"third_basketball1_middle_640x360", "basketball1_320x240", 0.3333333f, 0.5f, 640, 360, false, 0, 0},  // .041
  };
  StillBody body;
  std::string error;
  ASSERT_TRUE(body.Build(&error)) << error;
  ffglhost::Image backdrop;
  ASSERT_TRUE(ffglhost::LoadPng(DataPath("pose/stuff_320x240.png"), &backdrop, &error)) << error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ffglhost::Image photo, cut, frame, runtimeMask;
    ASSERT_TRUE(ffglhost::LoadPng(DataPath(std::string("pose/") + c.photo + ".png"), &photo, &error)) << error;
    ASSERT_TRUE(ffglhost::LoadPng(DataPath(std::string("pose/") + c.photo + ".mask.png"), &cut, &error)) << error;
    ASSERT_TRUE(samples::MakeBodyFrame(photo, cut, backdrop, {c.w, c.h, c.share, c.x}, &frame, nullptr, &error)) << error;
    ASSERT_TRUE(ffglhost::LoadPng(DataPath(std::string("pose/") + c.name + ".mask.png"), &runtimeMask, &error)) << error;
    ASSERT_EQ(runtimeMask.width, c.w);
    const std::vector<RuntimePoint> runtimePoints = LoadLandmarks(DataPath(std::string("pose/") + c.name + ".landmarks.txt"));
    ASSERT_EQ(runtimePoints.size(), c.found ? 33u : 0u) << "the reference data";

    const StillBody::Result r = body.Run(frame, 4);
    const double score = 1.0 / (1.0 + std::exp(-body.BestLogit()));
    const double iou = Iou(r.mask, runtimeMask);
    double distance = 0;
    int seen = 0;
    for (size_t n = 0; n < runtimePoints.size(); ++n) {
      if (runtimePoints[n].visibility <= 0.5) continue;
      distance += std::hypot((r.landmarks[n * 4] - runtimePoints[n].x) * c.w, (r.landmarks[n * 4 + 1] - runtimePoints[n].y) * c.h);
      ++seen;
    }
    distance = seen > 0 ? distance / seen / c.h : 0.0;
    std::printf("%s: best score %.3f, IoU with the runtime's mask %.3f, landmarks %.4f of the height from its (%d seen)\n",
                c.name, score, iou, distance, seen);
    if (c.found) {
      EXPECT_EQ(r.detection.valid, 1.0f);
      EXPECT_EQ(r.region.fromLandmarks, 1.0f);
      EXPECT_GT(r.presence, 0.5f);
      EXPECT_GE(iou, c.minIou);
      EXPECT_LE(distance, c.maxPointDistance);
    } else {
      EXPECT_EQ(r.detection.valid, 0.0f);
      EXPECT_EQ(r.region.valid, 0.0f);
      EXPECT_EQ(std::count_if(r.mask.begin(), r.mask.end(), [](float p) { return p > 0.5f; }), 0);
    }
  }
  body.Release();
}

TEST_F(PoseReach, SeveralPeopleAreDetectedApartAsTheReferenceFindsThem) {
  // The two photos' people cut out and stood on one backdrop, 40 to 70% of the frame high, one
  // partly in front of another, one cut by the frame's right edge. The detector's real outputs,
  // read back, give the reference's detections (the runtime's suppression, repeated), and each
  // detection's hips are on a person of their own. How many people the detector's scores reach
  // 0.5 for depends on the picture (measured on llvmpipe: `found`, the scores after each row):
  // it finds three messi5s side by side, but of a mixed band at times only the surest one.
  struct Stand {
    const char* photo;
    float share, x, bottom;
  };
  struct Case {
    const char* name;
    int w, h;
    std::vector<Stand> band;
    size_t found;
  };
  const Case cases[] = {
      {"three apart", 640, 360,
       {{"messi5_274x171", 0.5f, 0.15f, 0.9f}, {"messi5_274x171", 0.5f, 0.5f, 0.9f}, {"messi5_274x171", 0.5f, 0.85f, 0.9f}},
       3},  // .972 .926 .658
      {"three, one in front of another", 640, 360,
       {{"messi5_274x171", 0.5f, 0.2f, 0.9f}, {"messi5_274x171", 0.5f, 0.55f, 0.85f}, {"messi5_274x171", 0.6f, 0.72f, 0.95f}},
       2},  // .869 .720: the one behind is not found
      {"two, close-ups of 70%", 640, 360, {{"messi5_274x171", 0.7f, 0.25f, 0.95f}, {"messi5_274x171", 0.7f, 0.75f, 0.95f}},
       2},  // .964 .866
      {"four, one in front of another, one cut by the edge", 640, 360,
       {{"basketball1_320x240", 0.6f, 0.2f, 0.9f}, {"basketball1_320x240", 0.65f, 0.58f, 0.95f},
        {"messi5_274x171", 0.5f, 0.45f, 0.88f}, {"messi5_274x171", 0.55f, 0.97f, 0.9f}},
       1},  // .711: the others under 0.5
      {"three at 1080p", 1920, 1080,
       {{"messi5_274x171", 0.45f, 0.2f, 0.9f}, {"basketball1_320x240", 0.7f, 0.5f, 0.95f},
        {"messi5_274x171", 0.4f, 0.8f, 0.85f}},
       1},  // .952
      {"one", 640, 360, {{"basketball1_320x240", 0.6f, 0.4f, 0.9f}}, 1},  // .933
  };

  StillBody body;
  std::string error;
  ASSERT_TRUE(body.Build(&error)) << error;
  ffglhost::Image backdrop;
  ASSERT_TRUE(ffglhost::LoadPng(DataPath("pose/stuff_320x240.png"), &backdrop, &error)) << error;
  std::vector<ffglhost::Image> photos(8), cuts(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<samples::BodyPlacement> people;
    for (size_t i = 0; i < c.band.size(); ++i) {
      const Stand& s = c.band[i];
      ASSERT_TRUE(ffglhost::LoadPng(DataPath(std::string("pose/") + s.photo + ".png"), &photos[i], &error)) << error;
      ASSERT_TRUE(ffglhost::LoadPng(DataPath(std::string("pose/") + s.photo + ".mask.png"), &cuts[i], &error)) << error;
      people.push_back({&photos[i], &cuts[i], {c.w, c.h, s.share, s.x}, s.bottom});
    }
    ffglhost::Image frame;
    std::vector<ffglhost::Image> seen;
    ASSERT_TRUE(samples::MakeBandFrame(people, backdrop, &frame, nullptr, &seen, &error)) << error;
    const StillBody::Detections d = body.Detect(frame);
    const std::vector<RefRegion> want =
        DetectionRegionsReference(d.regressors, d.logits, c.w, c.h, qelfx::segment::kPosePeople);
    std::vector<bool> taken(c.band.size(), false);
    for (size_t k = 0; k < want.size(); ++k) {
      SCOPED_TRACE("row " + std::to_string(k));
      const Region& got = d.rows[k];
      ASSERT_EQ(got.valid, want[k].valid ? 1.0f : 0.0f);
      if (!want[k].valid) continue;
      EXPECT_NEAR(got.cx, want[k].cx, 1e-4);
      EXPECT_NEAR(got.cy, want[k].cy, 1e-4);
      EXPECT_NEAR(got.w, want[k].w, 1e-4);
      EXPECT_NEAR(std::remainder(got.angle - want[k].angle, 2 * 3.14159265358979), 0.0, 1e-4);
      EXPECT_NEAR(got.score, want[k].score, 1e-5);
      // Whose hips: the person seen at that pixel, or the nearest one's mask around it.
      const int px = std::clamp(static_cast<int>(got.cx * c.w), 0, c.w - 1);
      const int py = std::clamp(static_cast<int>(got.cy * c.h), 0, c.h - 1);
      int whose = -1;
      for (int reach = 0; whose < 0 && reach <= c.h / 40; ++reach)
        for (size_t i = 0; whose < 0 && i < seen.size(); ++i)
          for (int y = std::max(0, py - reach); whose < 0 && y <= std::min(c.h - 1, py + reach); ++y)
            for (int x = std::max(0, px - reach); whose < 0 && x <= std::min(c.w - 1, px + reach); ++x)
              if (seen[i].Pixel(x, y)[0] > 127) whose = static_cast<int>(i);
      std::printf("%s, row %zu: hips at (%.3f, %.3f), side %.3f of the width, score %.3f: person %d\n", c.name, k, got.cx,
                  got.cy, got.w, got.score, whose);
      ASSERT_GE(whose, 0) << "a detection on nobody";
      EXPECT_FALSE(taken[static_cast<size_t>(whose)]) << "two detections on person " << whose;
      taken[static_cast<size_t>(whose)] = true;
    }
    EXPECT_GE(static_cast<size_t>(std::count(taken.begin(), taken.end(), true)), c.found);
  }
  body.Release();
}

}  // namespace
}  // namespace qeltest
