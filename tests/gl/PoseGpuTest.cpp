// The whole-body tracking passes (segment/person/PoseRegion.h) read back against the CPU reference
// (support/PoseReference.h) on synthetic tensors: a person placed on one anchor among noise and
// a cluster around it, regions turned and reaching past the frame, frames of 16:9, 4:3 and
// portrait, nobody there; the crops of a synthetic frame against a bilinear sample.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "ffglhost/Image.h"
#include "segment/person/PoseRegion.h"
#include "segment/person/PoseShaders.h"
#include "support/DiagFiles.h"
#include "support/EngineHarness.h"
#include "support/GlObjects.h"
#include "support/GlPassTest.h"
#include "support/PoseRegionTexels.h"
#include "support/PoseReference.h"
#include "support/SharedGl.h"
#include "support/ToolRun.h"

namespace qeltest {
namespace {

using qelfx::RenderTarget;
using qelfx::segment::GpuTensor;
using qelfx::segment::kPoseAnchorCount;
using qelfx::segment::PosePasses;

constexpr double kPi = 3.14159265358979323846;

// The packed layout: slice s of the channels in columns s * w .. s * w + w - 1, row y in row y.
void Upload(const FloatMap& m, GpuTensor& t, GLenum format = GL_RGBA32F) {
  ASSERT_TRUE(qelfx::segment::EnsureTensor(t, m.h, m.w, m.c, format));
  const int width = t.Slices() * m.w;
  Texels texels(static_cast<size_t>(width) * m.h * 4, 0.0f);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x)
      for (int ch = 0; ch < m.c; ++ch) texels[(static_cast<size_t>(y) * width + (ch / 4) * m.w + x) * 4 + ch % 4] = m.At(y, x, ch);
  WriteTexture(t.Texture(), width, m.h, texels);
}

FloatMap Download(const GpuTensor& t) {
  const int width = t.Slices() * t.w;
  const Texels texels = TextureTexels(t.Texture(), width, t.h);
  FloatMap m(t.h, t.w, t.c);
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x)
      for (int ch = 0; ch < t.c; ++ch) m.At(y, x, ch) = texels[(static_cast<size_t>(y) * width + (ch / 4) * t.w + x) * 4 + ch % 4];
  return m;
}

// A vector of values as a 1 x 1 x n tensor, or a row of n as 1 x n x channels.
FloatMap Vector(const std::vector<float>& v, int w = 1, int c = -1) {
  FloatMap m(1, w, c < 0 ? static_cast<int>(v.size()) : c);
  m.v = v;
  return m;
}

using qelfx::segment::kPosePeople;

// Values of one slot a row in the stacked layout (slot b in row b): kPosePeople x 1 x n, the
// slots not given zeros.
FloatMap Stacked(const std::vector<std::vector<float>>& rows) {
  const size_t n = rows.front().size();
  FloatMap m(kPosePeople, 1, static_cast<int>(n));
  for (size_t b = 0; b < rows.size(); ++b)
    for (size_t i = 0; i < n; ++i) m.v[b * n + i] = rows[b][i];
  return m;
}

// The landmark target read back: a row of 33 points a slot.
Texels LandmarkTexels(const PosePasses& passes) {
  return TextureTexels(passes.LandmarkTarget().Texture(), qelfx::segment::kPoseBodyPoints, kPosePeople);
}

// ---------------------------------------------------------------------------------------------
// Synthetic detector outputs

struct DetectorOutputs {
  std::vector<float> regressors = std::vector<float>(static_cast<size_t>(kPoseAnchorCount) * 12);
  std::vector<float> logits = std::vector<float>(kPoseAnchorCount);
};

// Every anchor something, but no score reaching one half (sigmoid(-0.5) = 0.38).
DetectorOutputs Noise(std::mt19937& rng) {
  std::uniform_real_distribution<float> logit(-9.0f, -0.5f), offset(-30.0f, 30.0f), size(4.0f, 80.0f);
  DetectorOutputs o;
  for (int i = 0; i < kPoseAnchorCount; ++i) {
    o.logits[i] = logit(rng);
    float* r = &o.regressors[static_cast<size_t>(i) * 12];
    r[0] = offset(rng);
    r[1] = offset(rng);
    r[2] = size(rng);
    r[3] = size(rng);
    for (int k = 4; k < 12; ++k) r[k] = offset(rng);
  }
  return o;
}

// A detection at anchor i: its box (centre, size) and keypoints 0 and 1 in 0..1 of the
// detector's input.
struct Placed {
  double cx, cy, w, h, x0, y0, x1, y1;
};
void Place(DetectorOutputs& o, int i, float logit, const Placed& p) {
  const RefAnchor a = PoseAnchorsReference()[static_cast<size_t>(i)];
  float* r = &o.regressors[static_cast<size_t>(i) * 12];
  const double s = 224.0;
  r[0] = static_cast<float>((p.cx - a.x) * s);
  r[1] = static_cast<float>((p.cy - a.y) * s);
  r[2] = static_cast<float>(p.w * s);
  r[3] = static_cast<float>(p.h * s);
  r[4] = static_cast<float>((p.x0 - a.x) * s);
  r[5] = static_cast<float>((p.y0 - a.y) * s);
  r[6] = static_cast<float>((p.x1 - a.x) * s);
  r[7] = static_cast<float>((p.y1 - a.y) * s);
  o.logits[i] = logit;
}

// The anchor of the coarsest grid whose centre is nearest to (x, y).
int NearestAnchor(double x, double y) {
  const std::vector<RefAnchor> anchors = PoseAnchorsReference();
  int best = 1960;
  for (int i = 1960; i < kPoseAnchorCount; ++i) {
    if (std::hypot(anchors[i].x - x, anchors[i].y - y) < std::hypot(anchors[best].x - x, anchors[best].y - y)) best = i;
  }
  return best;
}

// A point of the frame (0..1, y down) in 0..1 of the letterboxed square.
void ToSquare(double x, double y, int w, int h, double* sx, double* sy) {
  const double scale = std::min(224.0 / w, 224.0 / h);
  *sx = ((224.0 - w * scale) / 2 + x * w * scale) / 224.0;
  *sy = ((224.0 - h * scale) / 2 + y * h * scale) / 224.0;
}

void UploadRegion(const RefRegion& r, RenderTarget& target) {
  ASSERT_TRUE(target.Create(2, 1, GL_RGBA32F));
  WriteTexture(target.Texture(), 2, 1,
               {static_cast<float>(r.cx), static_cast<float>(r.cy), static_cast<float>(r.w), static_cast<float>(r.h),
                static_cast<float>(r.angle), r.valid ? 1.0f : 0.0f, r.fromLandmarks ? 1.0f : 0.0f,
                static_cast<float>(r.score)});
}

// Positions to `tolerance` of the frame; angles the same modulo a turn.
void ExpectRegion(const Region& got, const RefRegion& want, const std::string& what, double tolerance = 1e-4) {
  SCOPED_TRACE(what);
  ASSERT_EQ(got.valid, want.valid ? 1.0f : 0.0f);
  if (!want.valid) return;
  EXPECT_EQ(got.fromLandmarks, want.fromLandmarks ? 1.0f : 0.0f);
  EXPECT_NEAR(got.cx, want.cx, tolerance);
  EXPECT_NEAR(got.cy, want.cy, tolerance);
  EXPECT_NEAR(got.w, want.w, tolerance);
  EXPECT_NEAR(got.h, want.h, tolerance);
  EXPECT_NEAR(std::remainder(got.angle - want.angle, 2 * kPi), 0.0, tolerance);
  EXPECT_NEAR(got.score, want.score, tolerance / 10);
}

// 39 landmark points with noise, the auxiliary points 33 and 34 where given (pixels of 256).
std::vector<float> LandmarkValues(std::mt19937& rng, float x33, float y33, float x34, float y34) {
  std::uniform_real_distribution<float> pos(10.0f, 246.0f), logit(-6.0f, 6.0f), depth(-80.0f, 80.0f);
  std::vector<float> v(195);
  for (int n = 0; n < 39; ++n) {
    v[5 * n] = pos(rng);
    v[5 * n + 1] = pos(rng);
    v[5 * n + 2] = depth(rng);
    v[5 * n + 3] = logit(rng);
    v[5 * n + 4] = logit(rng);
  }
  v[165] = x33;
  v[166] = y33;
  v[170] = x34;
  v[171] = y34;
  return v;
}

// ---------------------------------------------------------------------------------------------

class PoseGpu : public GlPassTest {};

TEST(PoseAnchors, FollowTheDetectorsLayers) {
  const std::vector<qelfx::segment::PoseAnchor> anchors = qelfx::segment::MakePoseAnchors();
  const std::vector<RefAnchor> want = PoseAnchorsReference();
  ASSERT_EQ(anchors.size(), static_cast<size_t>(kPoseAnchorCount));
  ASSERT_EQ(want.size(), anchors.size());
  for (size_t i = 0; i < anchors.size(); ++i) {
    ASSERT_NEAR(anchors[i].x, want[i].x, 1e-6) << i;
    ASSERT_NEAR(anchors[i].y, want[i].y, 1e-6) << i;
    ASSERT_EQ(anchors[i].w, 1.0f);
    ASSERT_EQ(anchors[i].h, 1.0f);
  }
  // By hand: two anchors a cell on 28 x 28 and 14 x 14, six on 7 x 7, row by row.
  struct Case {
    int index;
    float x, y;
  };
  const Case cases[] = {{0, 0.5f / 28, 0.5f / 28},          {1, 0.5f / 28, 0.5f / 28},
                        {2, 1.5f / 28, 0.5f / 28},          {56, 0.5f / 28, 1.5f / 28},
                        {1567, 27.5f / 28, 27.5f / 28},     {1568, 0.5f / 14, 0.5f / 14},
                        {1959, 13.5f / 14, 13.5f / 14},     {1960, 0.5f / 7, 0.5f / 7},
                        {1965, 0.5f / 7, 0.5f / 7},         {1966, 1.5f / 7, 0.5f / 7},
                        {2253, 6.5f / 7, 6.5f / 7}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(anchors[c.index].x, c.x) << c.index;
    EXPECT_FLOAT_EQ(anchors[c.index].y, c.y) << c.index;
  }
}

TEST_F(PoseGpu, DetectionRegionMatchesTheReference) {
  // The person as the middle of the hips and the size point, in 0..1 of the frame. A cluster
  // adds two weaker detections overlapping the best one (they move the blend) and one far away
  // (its own cluster: it must not); `insideOut` puts the strongest score on a box of negative
  // width, which never counts.
  struct Case {
    const char* name;
    int w, h;
    double hipX, hipY, topX, topY;
    bool person, cluster, insideOut;
  };
  const Case cases[] = {
      {"16:9 upright", 320, 180, 0.5, 0.62, 0.5, 0.2, true, true, false},
      {"4:3 leaning, strongest turned inside out", 320, 240, 0.42, 0.7, 0.56, 0.3, true, true, true},
      {"portrait upside down", 180, 320, 0.5, 0.35, 0.46, 0.72, true, false, false},
      {"16:9 reaching past the frame", 320, 180, 0.88, 0.8, 0.97, 0.15, true, true, false},
      {"nobody", 320, 240, 0.5, 0.5, 0.5, 0.2, false, false, false},
  };
  PosePasses passes;
  std::string error;
  ASSERT_TRUE(passes.Build(&error)) << error;
  std::mt19937 rng(11);
  GpuTensor regressors, scores;
  for (const Case& c : cases) {
    DetectorOutputs o = Noise(rng);
    if (c.person) {
      double x0, y0, x1, y1;
      ToSquare(c.hipX, c.hipY, c.w, c.h, &x0, &y0);
      ToSquare(c.topX, c.topY, c.w, c.h, &x1, &y1);
      // The face box, near the top of the body.
      const Placed face{x1, y1 + 0.05, 0.08, 0.08, x0, y0, x1, y1};
      const int at = NearestAnchor(face.cx, face.cy);
      Place(o, at, 3.0f, face);
      if (c.cluster) {
        Place(o, at + 1, 1.0f, {face.cx + 0.01, face.cy - 0.008, 0.085, 0.08, x0 + 0.02, y0 - 0.015, x1 + 0.03, y1});
        Place(o, at - 6, 0.3f, {face.cx - 0.012, face.cy, 0.075, 0.09, x0 - 0.01, y0 + 0.02, x1 - 0.02, y1 + 0.01});
        Place(o, 1, 0.2f, {0.3, 0.3, 0.05, 0.05, 0.9, 0.1, 0.1, 0.9});
      }
      if (c.insideOut) Place(o, at + 2, 6.0f, {face.cx, face.cy, -0.08, 0.08, 0.1, 0.1, 0.9, 0.9});
    }
    const RefRegion want = DetectionRegionReference(o.regressors, o.logits, c.w, c.h);
    EXPECT_EQ(want.valid, c.person) << c.name;
    // The network may give its outputs in half floats: regressors of some hundred pixels keep
    // about a tenth of one.
    for (const auto& [format, tolerance] : {std::make_pair(GL_RGBA32F, 1e-4), std::make_pair(GL_RGBA16F, 2e-3)}) {
      Upload(Vector(o.regressors, kPoseAnchorCount, 12), regressors, format);
      Upload(Vector(o.logits, kPoseAnchorCount, 1), scores, format);
      passes.Detect(regressors, scores, c.w, c.h);
      ExpectRegion(ReadRegion(passes.DetectionRegion()), want, std::string(c.name) + (format == GL_RGBA16F ? ", half floats" : ""),
                   tolerance);
    }
    if (c.cluster) {
      // The blend matters here: the best detection alone would give another region.
      const RefRegion top = RegionFromPoints(c.hipX, c.hipY, c.topX, c.topY, c.w, c.h);
      EXPECT_GT(std::hypot(top.cx - want.cx, top.cy - want.cy), 1e-3) << c.name;
    }
  }
  EXPECT_EQ(passes.PassCount(), 5 * 2 * (4 + 4 * qelfx::segment::kPosePeople));
  passes.Release();
}

TEST_F(PoseGpu, DetectionsKeepEveryPersonApart) {
  // People on a 16:9 frame, each as its hips, its size point and its face box (0.08 of the
  // square, near the top of the body), with the logit of its best anchor; `members` more anchors
  // around that face. Two faces side by side 0.667 of a box apart overlap by 0.2, under the
  // runtime's 0.3: two people. `between` adds an anchor halfway between the first two faces
  // (0.5 with each): the first person's round takes it, so the second one's blend must not.
  struct Person {
    double hipX, hipY, topX, topY, faceDx;
    float logit;
    int members;
  };
  struct Case {
    const char* name;
    std::vector<Person> people;
    bool between;
  };
  const double side = 0.08;
  const Case cases[] = {
      {"a band of four", {{0.2, 0.7, 0.21, 0.35, 0, 2.0f, 2}, {0.42, 0.68, 0.4, 0.3, 0, 3.0f, 1},
                          {0.62, 0.72, 0.63, 0.4, 0, 1.5f, 3}, {0.85, 0.7, 0.84, 0.33, 0, 2.5f, 0}}, false},
      {"five, the weakest left out", {{0.1, 0.7, 0.1, 0.4, 0, 2.0f, 1}, {0.3, 0.7, 0.3, 0.4, 0, 3.0f, 1},
                                      {0.5, 0.7, 0.5, 0.4, 0, 0.4f, 1}, {0.7, 0.7, 0.7, 0.4, 0, 2.2f, 1},
                                      {0.9, 0.7, 0.9, 0.4, 0, 1.0f, 1}}, false},
      {"one in front of another", {{0.45, 0.7, 0.45, 0.35, 0, 3.0f, 1}, {0.5, 0.72, 0.5, 0.36, 0.667 * side, 2.0f, 1},
                                   {0.8, 0.7, 0.8, 0.4, 0, 1.0f, 0}}, true},
      {"one alone", {{0.4, 0.7, 0.42, 0.3, 0, 2.0f, 2}}, false},
      {"nobody", {}, false},
  };
  PosePasses passes;
  std::string error;
  ASSERT_TRUE(passes.Build(&error)) << error;
  const int w = 320, h = 180;
  std::mt19937 rng(23);
  GpuTensor regressors, scores;
  for (const Case& c : cases) {
    DetectorOutputs o = Noise(rng);
    int next = 40;  // any anchor will do: the regressors are relative to it
    std::vector<Placed> faces;
    for (const Person& person : c.people) {
      double x0, y0, x1, y1;
      ToSquare(person.hipX, person.hipY, w, h, &x0, &y0);
      ToSquare(person.topX, person.topY, w, h, &x1, &y1);
      // A face beside another (faceDx) sits at that one's height, so that only the offset counts.
      const double faceY = person.faceDx != 0 ? faces.back().cy : y1 + 0.05;
      const double faceX = person.faceDx != 0 ? faces.back().cx + person.faceDx : x1;
      const Placed face{faceX, faceY, side, side, x0, y0, x1, y1};
      faces.push_back(face);
      Place(o, next++, person.logit, face);
      for (int m = 0; m < person.members; ++m) {
        const double d = 0.004 * (m + 1);
        Place(o, next++, person.logit - 1.0f - 0.3f * m,
              {face.cx + d, face.cy - d, side * 1.05, side, x0 + 3 * d, y0 - 2 * d, x1 + 2 * d, y1 + d});
      }
    }
    if (c.between) {
      const Placed& a = faces[0];
      const Placed& b = faces[1];
      Place(o, next++, 1.5f, {(a.cx + b.cx) / 2, a.cy, side, side, a.x0 + 0.05, a.y0 - 0.04, b.x1 + 0.04, b.y1 + 0.05});
    }
    const std::vector<RefRegion> want = DetectionRegionsReference(o.regressors, o.logits, w, h, qelfx::segment::kPosePeople);
    const size_t found = std::min(c.people.size(), static_cast<size_t>(qelfx::segment::kPosePeople));
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(want[k].valid, k < found) << c.name << ", row " << k;
    for (const auto& [format, tolerance] : {std::make_pair(GL_RGBA32F, 1e-4), std::make_pair(GL_RGBA16F, 2e-3)}) {
      Upload(Vector(o.regressors, kPoseAnchorCount, 12), regressors, format);
      Upload(Vector(o.logits, kPoseAnchorCount, 1), scores, format);
      passes.Detect(regressors, scores, w, h);
      for (size_t k = 0; k < want.size(); ++k) {
        ExpectRegion(ReadRegion(passes.DetectionRegion(), static_cast<int>(k)), want[k],
                     std::string(c.name) + ", row " + std::to_string(k) + (format == GL_RGBA16F ? ", half floats" : ""),
                     tolerance);
      }
    }
    if (c.between) {
      // The second person's blend without the anchor between them is another region.
      DetectorOutputs without = o;
      without.logits[static_cast<size_t>(next - 1)] = -9.0f;
      const RefRegion second = DetectionRegionsReference(without.regressors, without.logits, w, h, 2)[1];
      EXPECT_NEAR(second.cx, want[1].cx, 1e-9) << "the anchor between them is the first one's";
      const std::vector<RefRegion> first = DetectionRegionsReference(without.regressors, without.logits, w, h, 1);
      EXPECT_GT(std::hypot(first[0].cx - want[0].cx, first[0].cy - want[0].cy), 1e-3) << "it moves the first one's blend";
    }
  }
  EXPECT_EQ(GlErrors(), "");
  EXPECT_EQ(passes.PassCount(), static_cast<int>(std::size(cases)) * 2 * (4 + 4 * qelfx::segment::kPosePeople));
  passes.Release();
}

TEST_F(PoseGpu, TrackingTakesTheLandmarksWhilePresent) {
  const int w = 320, h = 240;
  PosePasses passes;
  std::string error;
  ASSERT_TRUE(passes.Build(&error)) << error;
  EXPECT_EQ(ReadRegion(passes.Region()).valid, 0.0f);
  std::mt19937 rng(5);
  GpuTensor regressors, scores, landmarks, presence;

  // A detection: a person leaning right.
  DetectorOutputs o = Noise(rng);
  double x0, y0, x1, y1;
  ToSquare(0.45, 0.7, w, h, &x0, &y0);
  ToSquare(0.6, 0.25, w, h, &x1, &y1);
  Place(o, NearestAnchor(x1, y1), 2.0f, {x1, y1, 0.1, 0.1, x0, y0, x1, y1});
  Upload(Vector(o.regressors, kPoseAnchorCount, 12), regressors);
  Upload(Vector(o.logits, kPoseAnchorCount, 1), scores);
  passes.Detect(regressors, scores, w, h);
  const RefRegion detected = DetectionRegionReference(o.regressors, o.logits, w, h);
  ASSERT_TRUE(detected.valid);

  // Each step: the landmarks and presence the network gave in the current region, and what the
  // next region must be.
  struct Step {
    const char* name;
    float presence;
    float x33, y33, x34, y34;
  };
  const Step steps[] = {
      {"first frame: nothing tracked yet, the detector's", 0.9f, 128, 160, 140, 60},
      {"present: from the landmarks", 0.9f, 120, 150, 150, 40},
      {"still present: from the new landmarks, turned", 0.7f, 140, 130, 60, 90},
      {"presence under the threshold: the detector's again", 0.4f, 128, 128, 128, 30},
      {"present again", 0.6f, 128, 170, 128, 20},
  };
  RefRegion current;  // not valid: nothing tracked before the first frame
  for (const Step& s : steps) {
    const std::vector<float> values = LandmarkValues(rng, s.x33, s.y33, s.x34, s.y34);
    Upload(Stacked({values}), landmarks);
    Upload(Stacked({{s.presence}}), presence);
    passes.Track(landmarks, presence, w, h);
    current = TrackedRegionReference(values, current, s.presence, detected, w, h);
    ExpectRegion(ReadRegion(passes.Region()), current, s.name);
  }
  EXPECT_TRUE(current.fromLandmarks);

  // Nobody found and the landmarks gone: no region; the next landmarks have none to come from.
  DetectorOutputs nobody = Noise(rng);
  Upload(Vector(nobody.regressors, kPoseAnchorCount, 12), regressors);
  Upload(Vector(nobody.logits, kPoseAnchorCount, 1), scores);
  passes.Detect(regressors, scores, w, h);
  Upload(Stacked({{0.2f}}), presence);
  passes.Track(landmarks, presence, w, h);
  EXPECT_EQ(ReadRegion(passes.Region()).valid, 0.0f);
  Upload(Stacked({{0.9f}}), presence);
  passes.Track(landmarks, presence, w, h);
  EXPECT_EQ(ReadRegion(passes.Region()).valid, 0.0f);
  passes.Release();
}

// Landmarks (195 values) found in `region` whose auxiliary points 33 and 34 fall on the hips and
// the size point given in 0..1 of the frame, and whose body points stand around the hips in a
// pose of their own (`pose`: one person's points are the same whatever the region).
std::vector<float> LandmarksFor(std::mt19937& rng, const RefRegion& region, double hipX, double hipY, double topX,
                                double topY, int pose, int w, int h) {
  const double c = std::cos(region.angle), s = std::sin(region.angle), side = region.w * w;
  auto local = [&](double x, double y, float* u, float* v) {
    const double dx = (x - region.cx) * w, dy = (y - region.cy) * h;
    *u = static_cast<float>(((c * dx + s * dy) / side + 0.5) * 256);
    *v = static_cast<float>(((-s * dx + c * dy) / side + 0.5) * 256);
  };
  float u0, v0, u1, v1;
  local(hipX, hipY, &u0, &v0);
  local(topX, topY, &u1, &v1);
  std::vector<float> values = LandmarkValues(rng, u0, v0, u1, v1);
  const double reach = std::hypot((topX - hipX) * w, (topY - hipY) * h);
  for (int n = 0; n < qelfx::segment::kPoseBodyPoints; ++n) {
    const double px = hipX * w + reach * 0.6 * std::sin(1.7 * n + 2.1 * pose);
    const double py = hipY * h + reach * (0.6 * std::cos(1.3 * n + 1.1 * pose) - 0.5);
    local(px / w, py / h, &values[5 * n], &values[5 * n + 1]);
  }
  return values;
}

TEST_F(PoseGpu, SlotsFollowTheirOwnPeople) {
  // People on a wide frame, each as its hips and size point (0.3 of the height above them: a
  // square 0.28 of the width), the slots' landmarks placed on them frame after frame. Each step
  // gives the detector's people (best first), each slot's person and presence (landmarks on
  // nobody: -1), whether the detection's gate opens, and what each slot must hold after:
  // its own person followed ('L'), a detection taken (the row), or nothing ('-').
  struct Spot {
    double x, y;
  };
  const int w = 640, h = 240;
  const double up = 0.3;
  struct Step {
    const char* name;
    int searchInterval;
    std::vector<Spot> detected;
    Spot on[kPosePeople];
    float presence[kPosePeople];
    bool searches;
    const char* holds;  // a character a slot: 'L', '0'..'3' (a detection's row) or '-'
  };
  const Spot none{-1, -1};
  const Spot a{0.12, 0.7}, b{0.37, 0.72}, c{0.87, 0.7}, d{0.62, 0.7};
  // A walks in front of D: their squares overlap by 0.5 and more, but their poses differ.
  const Spot aNear{0.62 - 0.094, 0.7}, aPast{0.62 + 0.03, 0.7};
  // Each person's pose: A's wherever A walks.
  auto PoseOf = [&](const Spot& p) { return p.y == 0.72 ? 1 : p.x == d.x ? 3 : p.x == c.x ? 2 : 0; };
  const Step steps[] = {
      {"three found at once", 8, {a, b, c}, {none, none, none, none}, {0, 0, 0, 0}, true, "012-"},
      {"followed; not a search frame, a fourth waits", 8, {d}, {{0.14, 0.7}, b, c, none}, {0.9f, 0.8f, 0.7f, 0}, false,
       "LLL-"},
      {"a search frame: the fourth joins, the first one found again is not new", 1, {{0.16, 0.7}, d},
       {{0.16, 0.7}, b, c, none}, {0.9f, 0.8f, 0.7f, 0}, true, "LLL1"},
      {"a full band: no detector, even in a search frame", 1, {}, {a, b, c, d}, {0.9f, 0.8f, 0.7f, 0.85f}, false, "LLLL"},
      {"two slots on one person: the less present one freed", 1, {}, {a, b, b, d}, {0.9f, 0.8f, 0.7f, 0.85f}, true,
       "LL-L"},
      {"one walking in front of another: both kept", 1, {}, {aNear, b, none, d}, {0.9f, 0.8f, 0, 0.85f}, true, "LL-L"},
      {"and past", 1, {}, {aPast, b, none, d}, {0.9f, 0.8f, 0, 0.85f}, true, "LL-L"},
      {"one leaves, a newcomer takes the first free slot", 1, {c}, {aPast, b, none, d}, {0.9f, 0.3f, 0, 0.85f}, true,
       "L0-L"},
      {"landmarks of one person in two slots however their regions move: the less present one freed", 1, {},
       {aPast, d, none, d}, {0.9f, 0.8f, 0, 0.85f}, true, "L--L"},
  };
  PosePasses passes;
  std::string error;
  ASSERT_TRUE(passes.Build(&error)) << error;
  std::mt19937 rng(31);
  GpuTensor regressors, scores, landmarks, presence;
  RenderTarget probeRegion;
  RefRegion probe;
  probe.cx = probe.cy = 0.5;
  probe.w = probe.h = 0.5;
  probe.valid = true;
  UploadRegion(probe, probeRegion);
  std::vector<RefRegion> regions(kPosePeople);  // the slots' regions of the last step
  std::vector<std::vector<float>> values(kPosePeople, std::vector<float>(195, 0.0f));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    passes.Options().searchInterval = step.searchInterval;
    DetectorOutputs o = Noise(rng);
    for (size_t i = 0; i < step.detected.size(); ++i) {
      double x0, y0, x1, y1;
      ToSquare(step.detected[i].x, step.detected[i].y, w, h, &x0, &y0);
      ToSquare(step.detected[i].x, step.detected[i].y - up, w, h, &x1, &y1);
      Place(o, 100 + 10 * static_cast<int>(i), 3.0f - static_cast<float>(i), {x1, y1, 0.05, 0.05, x0, y0, x1, y1});
    }
    const std::vector<RefRegion> detections = DetectionRegionsReference(o.regressors, o.logits, w, h, kPosePeople);
    std::vector<std::vector<float>> presences;
    for (int k = 0; k < kPosePeople; ++k) {
      const Spot& p = step.on[k];
      values[k] = p.x < 0 ? std::vector<float>(195, 0.0f)
                          : LandmarksFor(rng, regions[k], p.x, p.y, p.x, p.y - up, PoseOf(p), w, h);
      presences.push_back({step.presence[k]});
    }
    Upload(Stacked(values), landmarks);
    Upload(Stacked(presences), presence);
    ClearTarget(passes.LandmarkTarget());
    passes.BeginDetection(landmarks, presence, w, h);
    passes.Landmarks(landmarks, probeRegion.Texture());
    passes.EndDetection();
    EXPECT_EQ(LandmarkTexels(passes)[0] != 0.0f, step.searches) << "the detection's gate";
    Upload(Vector(o.regressors, kPoseAnchorCount, 12), regressors);
    Upload(Vector(o.logits, kPoseAnchorCount, 1), scores);
    passes.Detect(regressors, scores, w, h);
    passes.Track(landmarks, presence, w, h);
    for (int k = 0; k < kPosePeople; ++k) {
      const char hold = step.holds[k];
      RefRegion want;
      if (hold == 'L') {
        want = TrackedRegionReference(values[k], regions[k], step.presence[k], RefRegion{}, w, h);
        ASSERT_TRUE(want.fromLandmarks) << "slot " << k << " in the table";
      } else if (hold != '-') {
        want = detections[static_cast<size_t>(hold - '0')];
        ASSERT_TRUE(want.valid) << "slot " << k << " in the table";
      }
      ExpectRegion(ReadRegion(passes.Region(), k), want, "slot " + std::to_string(k));
      regions[k] = want;
    }
  }
  EXPECT_EQ(GlErrors(), "");
  for (GpuTensor* t : {&regressors, &scores, &landmarks, &presence}) t->target.Release();
  passes.Release();
}

TEST_F(PoseGpu, DetectorRunsOnlyWhenTheLandmarksAreNotTaken) {
  // A pass between BeginDetection() and EndDetection() draws into the landmark target, cleared
  // before: whether it changed tells whether the GPU ran it.
  const int w = 320, h = 240;
  PosePasses passes;
  std::string error;
  ASSERT_TRUE(passes.Build(&error)) << error;
  std::mt19937 rng(8);
  GpuTensor regressors, scores, landmarks, presence, apartless;
  RenderTarget probeRegion;
  RefRegion probe;
  probe.cx = probe.cy = 0.5;
  probe.w = probe.h = 0.5;
  probe.valid = true;
  UploadRegion(probe, probeRegion);
  const std::vector<float> values = LandmarkValues(rng, 128, 150, 128, 40);
  Upload(Stacked({values}), landmarks);
  std::vector<float> same = values;
  same[170] = same[165];
  same[171] = same[166];
  Upload(Stacked({same}), apartless);
  auto ranInGate = [&](const GpuTensor& l) {
    ClearTarget(passes.LandmarkTarget());
    passes.BeginDetection(l, presence, w, h);
    passes.Landmarks(l, probeRegion.Texture());
    passes.EndDetection();
    return LandmarkTexels(passes)[0] != 0.0f;
  };

  // Nothing tracked yet: the detector runs whatever the presence.
  Upload(Stacked({{0.9f}}), presence);
  EXPECT_TRUE(ranInGate(landmarks)) << "first frame";
  DetectorOutputs o = Noise(rng);
  Place(o, NearestAnchor(0.5, 0.3), 2.0f, {0.5, 0.3, 0.1, 0.1, 0.5, 0.6, 0.5, 0.3});
  Upload(Vector(o.regressors, kPoseAnchorCount, 12), regressors);
  Upload(Vector(o.logits, kPoseAnchorCount, 1), scores);
  passes.Detect(regressors, scores, w, h);
  Upload(Stacked({{0.2f}}), presence);
  passes.Track(landmarks, presence, w, h);
  ASSERT_EQ(ReadRegion(passes.Region()).valid, 1.0f);

  // A valid region: the presence found in it decides, as Track() will.
  struct Case {
    const char* name;
    float presence;
    bool apart, runs;
  };
  const Case cases[] = {{"present: tracked, no detector", 0.9f, true, false},
                        {"absent: the detector", 0.4f, true, true},
                        {"present but no size to the next region: the detector", 0.9f, false, true}};
  for (const Case& c : cases) {
    Upload(Stacked({{c.presence}}), presence);
    EXPECT_EQ(ranInGate(c.apart ? landmarks : apartless), c.runs) << c.name;
  }
  // Past the gate everything is drawn again.
  ClearTarget(passes.LandmarkTarget());
  passes.Landmarks(landmarks, probeRegion.Texture());
  EXPECT_NE(LandmarkTexels(passes)[0], 0.0f);
  // Forgotten tracking: the detector again.
  passes.ResetTracking();
  Upload(Stacked({{0.9f}}), presence);
  EXPECT_TRUE(ranInGate(landmarks)) << "after a reset";
  passes.Release();
}

TEST_F(PoseGpu, LandmarkPassesRunOnlyInAValidRegion) {
  // As above: a pass between BeginLandmarks() and EndLandmarks() draws into the cleared landmark
  // target; whether it changed tells whether the GPU ran it.
  PosePasses passes;
  std::string error;
  ASSERT_TRUE(passes.Build(&error)) << error;
  std::mt19937 rng(9);
  GpuTensor landmarks;
  Upload(Vector(LandmarkValues(rng, 128, 150, 128, 40)), landmarks);
  RefRegion somebody;
  somebody.cx = somebody.cy = 0.5;
  somebody.w = somebody.h = 0.5;
  somebody.valid = true;
  RefRegion nobody = somebody;
  nobody.valid = false;
  RenderTarget valid, invalid;
  UploadRegion(somebody, valid);
  UploadRegion(nobody, invalid);
  struct Case {
    const char* name;
    const RenderTarget* region;
    bool runs;
  };
  const Case cases[] = {{"somebody found", &valid, true}, {"nobody found", &invalid, false}, {"again", &valid, true}};
  for (const Case& c : cases) {
    ClearTarget(passes.LandmarkTarget());
    passes.BeginLandmarks(c.region->Texture());
    passes.Landmarks(landmarks, valid.Texture());
    passes.EndLandmarks();
    EXPECT_EQ(LandmarkTexels(passes)[0] != 0.0f, c.runs) << c.name;
  }
  // Past the gate everything is drawn again.
  ClearTarget(passes.LandmarkTarget());
  passes.Landmarks(landmarks, valid.Texture());
  EXPECT_NE(LandmarkTexels(passes)[0], 0.0f);
  landmarks.target.Release();
  passes.Release();
}

// The uncertainty the models' runtime weighs the last frame's mask by: its polynomial in
// (p - 0.5)^2 (SegmentationSmoothingCalculator's constants).
double RuntimeUncertainty(double p) {
  const double c1 = 5.68842, c2 = -0.748699, c3 = -57.8051, c4 = 291.309, c5 = -624.717;
  const double x = (p - 0.5) * (p - 0.5);
  return 1.0 - std::min(1.0, x * (c1 + x * (c2 + x * (c3 + x * (c4 + x * c5)))));
}

TEST_F(PoseGpu, MaskSmoothingKeepsTheLastFrameWhereUnsure) {
  // A grid of body probabilities over 0..1 (columns) against last frames' smoothed values
  // (rows), held to the runtime's blend with its ratio of 0.7: new + (previous - new) x
  // uncertainty(new) x 0.7, while tracked in both frames.
  constexpr int kW = 21, kH = 4;
  Texels body(kW * kH * 4, 0.0f), past(kW * kH * 4, 0.0f), base(kW * kH * 4, 0.0f);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const size_t at = (static_cast<size_t>(y) * kW + x) * 4;
      body[at] = static_cast<float>(x) / (kW - 1);
      past[at + 1] = static_cast<float>(y) / (kH - 1);
      base[at] = 0.3f + 0.01f * x;
    }
  struct Case {
    const char* name;
    bool valid;
    float presence;
    float pastTracked;  // blue of the last frame's output
    bool withBase;
    bool blends, tracked;
  };
  const Case cases[] = {
      {"tracked in both frames", true, 0.9f, 1.0f, false, true, true},
      {"tracked, over the selfie mask", true, 0.9f, 1.0f, true, true, true},
      {"just found: afresh", true, 0.9f, 0.0f, false, false, true},
      {"lost (no region): afresh", false, 0.9f, 1.0f, false, false, false},
      {"absent: afresh", true, 0.3f, 1.0f, true, false, false},
  };
  PosePasses passes;
  std::string error;
  ASSERT_TRUE(passes.Build(&error)) << error;
  ASSERT_FLOAT_EQ(passes.Options().maskSmoothing, 0.7f);
  RenderTarget mask, previous, selfie, out;
  for (RenderTarget* t : {&mask, &previous, &selfie, &out}) ASSERT_TRUE(t->Create(kW, kH, GL_RGBA32F));
  WriteTexture(mask.Texture(), kW, kH, body);
  WriteTexture(selfie.Texture(), kW, kH, base);
  GpuTensor presence;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < kW * kH; ++i) past[static_cast<size_t>(i) * 4 + 2] = c.pastTracked;
    WriteTexture(previous.Texture(), kW, kH, past);
    RefRegion r;
    r.cx = r.cy = 0.5;
    r.w = r.h = 0.5;
    r.valid = c.valid;
    RenderTarget region;
    UploadRegion(r, region);
    Upload(Vector({c.presence}), presence);
    passes.SmoothMask(mask, previous, region.Texture(), presence, out, c.withBase ? selfie.Texture() : 0);
    const Texels got = TextureTexels(out.Texture(), kW, kH);
    double worst = 0, moved = 0;
    for (int i = 0; i < kW * kH; ++i) {
      const size_t at = static_cast<size_t>(i) * 4;
      const double p = body[at], before = past[at + 1];
      const double want = c.blends ? p + (before - p) * RuntimeUncertainty(p) * 0.7 : p;
      worst = std::max(worst, std::fabs(got[at + 1] - want));
      moved = std::max(moved, std::fabs(want - p));
      const double combined = c.withBase ? std::max(want, static_cast<double>(base[at])) : want;
      worst = std::max(worst, std::fabs(got[at] - combined));
      EXPECT_EQ(got[at + 2], c.tracked ? 1.0f : 0.0f) << "texel " << i;
    }
    EXPECT_LE(worst, 0.002);
    // The blend moves unsure texels a long way: 0.7 of the way at 0.5.
    if (c.blends) {
      EXPECT_GE(moved, 0.3);
    }
  }
  presence.target.Release();
  passes.Release();
}

TEST_F(PoseGpu, RefinedLandmarksFollowTheirHeatmaps) {
  // Each point's heatmap a blob of logits a few cells off the point: peaks sure (above 0) for
  // most, unsure for some; points in the middle, at the heatmap's edges, left of it, above it,
  // just below it (the rows within reach count) and far below it.
  std::mt19937 rng(21);
  std::vector<float> values = LandmarkValues(rng, 128, 150, 128, 40);
  // Left by less than a cell, the position is truncated into the first column, as the
  // runtime's is.
  const float placed[][2] = {{-10.0f, 100.0f}, {-3.0f, 100.0f}, {100.0f, -6.0f}, {1.0f, 1.0f}, {255.5f, 254.0f},
                             {120.0f, 258.0f}, {120.0f, 300.0f}, {256.5f, 40.0f}};
  const int sure[] = {0, 1, 2, 3, 5, 6, 7, 8};  // every fifth point's heatmap is unsure
  for (int k = 0; k < 8; ++k) {
    values[5 * sure[k]] = placed[k][0];
    values[5 * sure[k] + 1] = placed[k][1];
  }
  FloatMap heatmaps(64, 64, 39);
  std::uniform_real_distribution<float> shift(-2.5f, 2.5f);
  for (int n = 0; n < 39; ++n) {
    const float peak = n % 5 == 4 ? -1.0f : 4.0f;
    const float cx = values[5 * n] / 4.0f + shift(rng), cy = values[5 * n + 1] / 4.0f + shift(rng);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        heatmaps.At(y, x, n) = peak - 0.3f * ((x - cx) * (x - cx) + (y - cy) * (y - cy));
  }
  PosePasses passes;
  std::string error;
  ASSERT_TRUE(passes.Build(&error)) << error;
  GpuTensor landmarks, heatmapTensor;
  Upload(Vector(values), landmarks);
  Upload(heatmaps, heatmapTensor);
  passes.Refine(landmarks, heatmapTensor);
  const FloatMap got = Download(passes.RefinedLandmarks());
  const std::vector<float> want = RefineReference(values, heatmaps);
  int moved = 0;
  for (int c = 0; c < 195; ++c) {
    EXPECT_NEAR(got.v[c], want[c], 2e-3) << "point " << c / 5 << ", value " << c % 5;
    moved += want[c] != values[c];
  }
  // Most points move; the unsure ones and those off the heatmap do not.
  EXPECT_GT(moved, 40);
  EXPECT_LT(moved, 2 * 39 - 10);
  landmarks.target.Release();
  heatmapTensor.target.Release();
  passes.Release();
}

// A smooth picture with colour changing in all directions, top row first.
FloatMap SyntheticFrame(int w, int h) {
  FloatMap f(h, w, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      f.At(y, x, 0) = 0.5f + 0.4f * std::sin(x * 0.11f + y * 0.03f);
      f.At(y, x, 1) = static_cast<float>(y) / h;
      f.At(y, x, 2) = 0.5f + 0.45f * std::cos(x * 0.05f - y * 0.13f);
    }
  return f;
}

// The frame in the bottom-left corner of a larger float texture (bottom row first), the rest a
// colour that no sample may reach.
void UploadFrame(const FloatMap& f, int hw, int hh, RenderTarget& target) {
  ASSERT_TRUE(target.Create(static_cast<unsigned>(hw), static_cast<unsigned>(hh), GL_RGBA32F));
  Texels texels(static_cast<size_t>(hw) * hh * 4, 5.0f);
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x)
      for (int ch = 0; ch < 3; ++ch) texels[(static_cast<size_t>(f.h - 1 - y) * hw + x) * 4 + ch] = f.At(y, x, ch);
  WriteTexture(target.Texture(), hw, hh, texels);
}

// The largest and the mean difference of two maps of the same shape.
void ExpectMapsClose(const FloatMap& got, const FloatMap& want, float maxTolerance, float meanTolerance,
                     const std::string& what) {
  ASSERT_EQ(got.v.size(), want.v.size()) << what;
  double worst = 0, sum = 0;
  for (size_t k = 0; k < got.v.size(); ++k) {
    const double d = std::fabs(got.v[k] - want.v[k]);
    worst = std::max(worst, d);
    sum += d;
  }
  EXPECT_LE(worst, maxTolerance) << what;
  EXPECT_LE(sum / static_cast<double>(got.v.size()), meanTolerance) << what;
}

// GL's linear filter weighs its taps with fractions of 8 bits on llvmpipe: neighbours of this
// picture differ by at most 0.06, so a sample is off by 0.06 / 512 at worst.
constexpr float kSampleTolerance = 2e-4f;

TEST_F(PoseGpu, LandmarkInputIsTheRegionSampledBilinearly) {
  struct Case {
    const char* name;
    int w, h;
    RefRegion region;
  };
  RefRegion turned;
  turned.cx = 0.8;
  turned.cy = 0.3;
  turned.w = 0.9;
  turned.h = 0.9 * 160 / 90;
  turned.angle = 0.52;
  turned.valid = true;
  RefRegion upright;
  upright.cx = 0.5;
  upright.cy = 0.55;
  upright.w = 0.4;
  upright.h = 0.4 * 120 / 90;
  upright.valid = true;
  RefRegion upsideDown = upright;
  upsideDown.angle = -3.0;
  RefRegion invalid = upright;
  invalid.valid = false;
  const Case cases[] = {{"16:9, turned, reaching past the frame", 160, 90, turned},
                        {"4:3, upright, inside", 120, 90, upright},
                        {"4:3, upside down", 120, 90, upsideDown},
                        {"not valid", 120, 90, invalid}};
  PosePasses passes;
  std::string error;
  ASSERT_TRUE(passes.Build(&error)) << error;
  GpuTensor out;
  for (const Case& c : cases) {
    const FloatMap frame = SyntheticFrame(c.w, c.h);
    RenderTarget texture, region;
    UploadFrame(frame, c.w + 37, c.h + 22, texture);
    UploadRegion(c.region, region);
    ASSERT_TRUE(passes.LandmarkInput(texture.Texture(), c.w / (c.w + 37.0f), c.h / (c.h + 22.0f), region.Texture(), out));
    ASSERT_EQ(out.w, 256);
    ASSERT_EQ(out.c, 3);
    ExpectMapsClose(Download(out), CropReference(frame, c.region, 256), kSampleTolerance, kSampleTolerance / 4, c.name);
  }
  out.target.Release();
  passes.Release();
}

TEST_F(PoseGpu, DetectorInputIsTheLetterboxedFrame) {
  struct Case {
    const char* name;
    int w, h;
  };
  const Case cases[] = {{"16:9", 160, 90}, {"4:3", 120, 90}, {"portrait", 90, 160}, {"larger than the input", 400, 300}};
  PosePasses passes;
  std::string error;
  ASSERT_TRUE(passes.Build(&error)) << error;
  GpuTensor out;
  for (const Case& c : cases) {
    const FloatMap frame = SyntheticFrame(c.w, c.h);
    RenderTarget texture;
    UploadFrame(frame, c.w + 20, c.h + 9, texture);
    ASSERT_TRUE(passes.DetectorInput(texture.Texture(), c.w / (c.w + 20.0f), c.h / (c.h + 9.0f), c.w, c.h, out));
    ASSERT_EQ(out.w, 224);
    const FloatMap got = Download(out);
    const FloatMap want = LetterboxReference(frame, 224);
    ExpectMapsClose(got, want, 2 * kSampleTolerance, kSampleTolerance / 2, c.name);
    // The bars are there and black: the corner texel lies in one.
    EXPECT_EQ(got.At(0, 0, 0), -1.0f) << c.name;
  }
  out.target.Release();
  passes.Release();
}

TEST_F(PoseGpu, LandmarksAreTakenIntoTheFrame) {
  std::mt19937 rng(3);
  const std::vector<float> values = LandmarkValues(rng, 128, 150, 128, 40);
  struct Case {
    const char* name;
    int w, h;
    double cx, cy, side, angle;
  };
  const Case cases[] = {{"4:3 turned", 320, 240, 0.45, 0.6, 200, 0.7}, {"16:9 upright", 320, 180, 0.5, 0.5, 150, 0.0},
                        {"portrait, past the edge", 180, 320, 0.9, 0.2, 300, -2.4}};
  PosePasses passes;
  std::string error;
  ASSERT_TRUE(passes.Build(&error)) << error;
  GpuTensor landmarks;
  Upload(Vector(values), landmarks);
  for (const Case& c : cases) {
    RefRegion r;
    r.cx = c.cx;
    r.cy = c.cy;
    r.w = c.side / c.w;
    r.h = c.side / c.h;
    r.angle = c.angle;
    r.valid = true;
    RenderTarget region;
    UploadRegion(r, region);
    passes.Landmarks(landmarks, region.Texture());
    const Texels got = LandmarkTexels(passes);
    const std::vector<RefLandmark> want = ProjectLandmarksReference(values, r);
    for (int n = 0; n < 33; ++n) {
      SCOPED_TRACE(std::string(c.name) + ", point " + std::to_string(n));
      EXPECT_NEAR(got[n * 4], want[n].x, 1e-5);
      EXPECT_NEAR(got[n * 4 + 1], want[n].y, 1e-5);
      EXPECT_NEAR(got[n * 4 + 2], want[n].z, 1e-5);
      EXPECT_NEAR(got[n * 4 + 3], want[n].visibility, 1e-6);
    }
  }
  landmarks.target.Release();
  passes.Release();
}

TEST_F(PoseGpu, MaskIsTheSegmentationLaidOverTheFrame) {
  // Logits that cross 0 in broad shapes, so the probabilities span 0..1.
  FloatMap logits(256, 256, 1);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) logits.At(y, x, 0) = 6.0f * std::sin(x * 0.05f) * std::cos(y * 0.031f) + 1.0f;
  struct Case {
    const char* name;
    int frameW, frameH, outW, outH;
    double cx, cy, side, angle;
    bool valid;
    float presence;
  };
  const Case cases[] = {
      {"16:9 onto the selfie grid, turned, past the edge", 1280, 720, 256, 144, 0.7, 0.6, 600, 0.4, true, 0.9f},
      {"4:3 upright", 640, 480, 160, 120, 0.5, 0.5, 300, 0.0, true, 0.8f},
      {"absent", 1280, 720, 256, 144, 0.5, 0.5, 600, 0.0, true, 0.3f},
      {"no region", 1280, 720, 256, 144, 0.5, 0.5, 600, 0.0, false, 0.9f},
  };
  PosePasses passes;
  std::string error;
  ASSERT_TRUE(passes.Build(&error)) << error;
  GpuTensor segmentation, presence;
  Upload(logits, segmentation);
  for (const Case& c : cases) {
    RefRegion r;
    r.cx = c.cx;
    r.cy = c.cy;
    r.w = c.side / c.frameW;
    r.h = c.side / c.frameH;
    r.angle = c.angle;
    r.valid = c.valid;
    RenderTarget region, out;
    UploadRegion(r, region);
    Upload(Vector({c.presence}), presence);
    ASSERT_TRUE(out.Create(static_cast<unsigned>(c.outW), static_cast<unsigned>(c.outH), GL_RGBA32F));
    passes.Mask(segmentation, presence, region.Texture(), c.frameW, c.frameH, out);
    const Texels texels = TextureTexels(out.Texture(), c.outW, c.outH);
    FloatMap got(c.outH, c.outW, 1);  // top row first
    for (int y = 0; y < c.outH; ++y)
      for (int x = 0; x < c.outW; ++x) got.At(y, x, 0) = texels[(static_cast<size_t>(c.outH - 1 - y) * c.outW + x) * 4];
    const FloatMap want = MaskReference(logits, r, c.presence, c.outW, c.outH, c.frameW, c.frameH);
    ExpectMapsClose(got, want, 1e-4f, 1e-5f, c.name);
    // Over another mask of the grid (a diagonal ramp, bottom row first): the larger of the two.
    RenderTarget base, combined;
    ASSERT_TRUE(base.Create(static_cast<unsigned>(c.outW), static_cast<unsigned>(c.outH), GL_RGBA32F));
    ASSERT_TRUE(combined.Create(static_cast<unsigned>(c.outW), static_cast<unsigned>(c.outH), GL_RGBA32F));
    Texels ramp(static_cast<size_t>(c.outW) * c.outH * 4, 0.0f);
    for (int y = 0; y < c.outH; ++y)
      for (int x = 0; x < c.outW; ++x) ramp[(static_cast<size_t>(y) * c.outW + x) * 4] = static_cast<float>(x + y) / (c.outW + c.outH);
    WriteTexture(base.Texture(), c.outW, c.outH, ramp);
    passes.Mask(segmentation, presence, region.Texture(), c.frameW, c.frameH, combined, base.Texture());
    const Texels both = TextureTexels(combined.Texture(), c.outW, c.outH);
    float worst = 0;
    for (int y = 0; y < c.outH; ++y)
      for (int x = 0; x < c.outW; ++x) {
        const size_t at = (static_cast<size_t>(y) * c.outW + x) * 4;
        worst = std::max(worst, std::fabs(both[at] - std::max(ramp[at], want.At(c.outH - 1 - y, x, 0))));
      }
    EXPECT_LE(worst, 1e-4f) << c.name << ", over another mask";
    int person = 0, outside = 0;
    for (int y = 0; y < c.outH; ++y)
      for (int x = 0; x < c.outW; ++x) {
        person += want.At(y, x, 0) > 0.5f;
        outside += want.At(y, x, 0) == 0.0f;
      }
    if (c.valid && c.presence > 0.5f) {
      EXPECT_GT(person, c.outW * c.outH / 20) << c.name;
      EXPECT_GT(outside, c.outW * c.outH / 10) << c.name << ": the region should leave part of the frame";
    } else {
      EXPECT_EQ(outside, c.outW * c.outH) << c.name;
    }
  }
  segmentation.target.Release();
  presence.target.Release();
  passes.Release();
}

TEST_F(PoseGpu, FramesInTheHeadersOrder) {
  // Three frames as PoseRegion.h orders a frame's passes, the networks' outputs written where
  // they would run. The detector's outputs hold another person from the second frame on: its
  // region shows whether the detector ran.
  const int w = 400, h = 300;
  PosePasses passes;
  std::string error;
  ASSERT_TRUE(passes.Build(&error)) << error;
  std::mt19937 rng(17);
  GpuTensor detectorInput, regressors, scores, landmarkInput, landmarks, presence, heatmaps;
  RenderTarget frame;
  UploadFrame(SyntheticFrame(w, h), w, h, frame);
  auto person = [&](double hipX, double hipY, double topX, double topY) {
    DetectorOutputs o = Noise(rng);
    double x0, y0, x1, y1;
    ToSquare(hipX, hipY, w, h, &x0, &y0);
    ToSquare(topX, topY, w, h, &x1, &y1);
    Place(o, NearestAnchor(x1, y1), 2.5f, {x1, y1, 0.1, 0.1, x0, y0, x1, y1});
    return o;
  };
  const DetectorOutputs outputs[] = {person(0.5, 0.7, 0.5, 0.3), person(0.3, 0.6, 0.35, 0.2), person(0.3, 0.6, 0.35, 0.2)};
  const float presences[] = {0.9f, 0.3f, 0.8f};
  FloatMap heatmap(64, 64, 39);
  for (float& v : heatmap.v) v = -3.0f;  // unsure everywhere: the points stay where they are
  Upload(heatmap, heatmaps);
  Upload(Vector(std::vector<float>(195, 0.0f)), landmarks);
  Upload(Stacked({{0.0f}}), presence);
  passes.Refine(landmarks, heatmaps);

  RefRegion region, detected;
  std::vector<float> previousLandmarks(195, 0.0f);
  float previousPresence = 0.0f;
  const char* expected[] = {"the detector's: nothing tracked", "the landmarks': present", "the detector's: absent"};
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(expected[f]);
    passes.BeginDetection(passes.RefinedLandmarks(), presence, w, h);
    ASSERT_TRUE(passes.DetectorInput(frame.Texture(), 1.0f, 1.0f, w, h, detectorInput));
    Upload(Vector(outputs[f].regressors, kPoseAnchorCount, 12), regressors);
    Upload(Vector(outputs[f].logits, kPoseAnchorCount, 1), scores);
    passes.Detect(regressors, scores, w, h);
    passes.EndDetection();
    passes.Track(passes.RefinedLandmarks(), presence, w, h);

    const bool tracked = region.valid && previousPresence > 0.5f;
    if (!tracked) detected = DetectionRegionReference(outputs[f].regressors, outputs[f].logits, w, h);
    region = TrackedRegionReference(previousLandmarks, region, previousPresence, detected, w, h);
    ExpectRegion(ReadRegion(passes.Region()), region, expected[f]);
    EXPECT_EQ(region.fromLandmarks, f == 1);
    // While tracked the detector did not run: its region is still the first person's.
    ExpectRegion(ReadRegion(passes.DetectionRegion()), detected, "the detector's region");

    ASSERT_TRUE(passes.LandmarkInput(frame.Texture(), 1.0f, 1.0f, passes.Region().Texture(), landmarkInput));
    previousLandmarks = LandmarkValues(rng, 120 + 10.0f * f, 160, 130, 50);
    previousPresence = presences[f];
    Upload(Vector(previousLandmarks), landmarks);
    Upload(Stacked({{previousPresence}}), presence);
    passes.Refine(landmarks, heatmaps);
  }
  for (GpuTensor* t : {&detectorInput, &regressors, &scores, &landmarkInput, &landmarks, &presence, &heatmaps}) {
    t->target.Release();
  }
  passes.Release();
}

// The models' runtime's own masks and landmarks for real pictures (tests/data/pose). A region
// around its landmarks (centred on the hips, turned to the shoulders, reaching the farthest
// point, with the margin) holds its mask: cut into the region by the crop pass and laid back
// by the mask pass, the mask comes back; the landmarks, taken into the region and back by the
// landmark pass, come back to where they were.
TEST_F(PoseGpu, RuntimesMasksAndLandmarksGoIntoTheRegionAndBack) {
  const char* names[] = {"basketball1_320x240", "messi5_274x171", "astronaut_320x320", "cap12_f0950_400x300"};
  const std::filesystem::path data = std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "pose";
  PosePasses passes;
  std::string error;
  ASSERT_TRUE(passes.Build(&error)) << error;
  GpuTensor crop, segmentation, presence, landmarks;
  Upload(Vector({0.9f}), presence);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ffglhost::Image mask;
    ASSERT_TRUE(ffglhost::LoadPng((data / (std::string(name) + ".mask.png")).string(), &mask, &error)) << error;
    const int w = mask.width, h = mask.height;
    std::ifstream file(data / (std::string(name) + ".landmarks.txt"));
    std::vector<RefLandmark> points;
    for (std::string line; std::getline(file, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream in(line);
      RefLandmark l{};
      in >> l.x >> l.y >> l.z >> l.visibility;
      points.push_back(l);
    }
    ASSERT_EQ(points.size(), 33u);

    // The region, in pixels first.
    const double hipX = (points[23].x + points[24].x) / 2 * w, hipY = (points[23].y + points[24].y) / 2 * h;
    const double upX = (points[11].x + points[12].x) / 2 * w - hipX, upY = (points[11].y + points[12].y) / 2 * h - hipY;
    double reach = 0;
    for (const RefLandmark& l : points) reach = std::max(reach, std::hypot(l.x * w - hipX, l.y * h - hipY));
    const double up = std::hypot(upX, upY);
    const RefRegion r = RegionFromPoints(hipX / w, hipY / h, (hipX + upX / up * reach) / w, (hipY + upY / up * reach) / h, w, h);
    ASSERT_TRUE(r.valid);
    RenderTarget region;
    UploadRegion(r, region);

    // The mask into the region and back.
    FloatMap picture(h, w, 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < 3; ++ch) picture.At(y, x, ch) = mask.Pixel(x, y)[0] / 255.0f;
    RenderTarget frame;
    UploadFrame(picture, w + 3, h + 5, frame);
    ASSERT_TRUE(passes.LandmarkInput(frame.Texture(), w / (w + 3.0f), h / (h + 5.0f), region.Texture(), crop));
    const FloatMap cut = Download(crop);
    FloatMap logits(256, 256, 1);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const float p = std::clamp(cut.At(y, x, 0), 1e-4f, 1.0f - 1e-4f);
        logits.At(y, x, 0) = std::log(p / (1.0f - p));
      }
    Upload(logits, segmentation);
    RenderTarget back;
    ASSERT_TRUE(back.Create(static_cast<unsigned>(w), static_cast<unsigned>(h), GL_RGBA32F));
    passes.Mask(segmentation, presence, region.Texture(), w, h, back);
    const Texels texels = TextureTexels(back.Texture(), w, h);
    double both = 0, either = 0, difference = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double want = mask.Pixel(x, y)[0] / 255.0, got = texels[(static_cast<size_t>(h - 1 - y) * w + x) * 4];
        both += want > 0.5 && got > 0.5;
        either += want > 0.5 || got > 0.5;
        difference += std::fabs(got - want);
      }
    ASSERT_GT(either, 0);
    std::printf("%s: region side %.0f px, mask back: IoU %.3f, mean difference %.4f\n", name, r.w * w, both / either,
                difference / (w * h));
    // Measured 0.986 to 0.997 and 0.0014 to 0.0036: the way through 256 x 256 texels softens
    // the edges a little; a part of the mask outside the region would be lost.
    EXPECT_GT(both / either, 0.97);
    EXPECT_LT(difference / (w * h), 0.01);

    // The landmarks into the region (pixels of its 256 texels, visibility as a logit) and back.
    std::vector<float> values(195, 0.0f);
    const double c = std::cos(r.angle), s = std::sin(r.angle), side = r.w * w;
    for (int n = 0; n < 33; ++n) {
      const double dx = (points[n].x - r.cx) * w, dy = (points[n].y - r.cy) * h;
      values[5 * n] = static_cast<float>(((c * dx + s * dy) / side + 0.5) * 256);
      values[5 * n + 1] = static_cast<float>(((-s * dx + c * dy) / side + 0.5) * 256);
      values[5 * n + 2] = static_cast<float>(points[n].z / r.w * 256);
      const double v = std::clamp(points[n].visibility, 1e-6, 1 - 1e-6);
      values[5 * n + 3] = static_cast<float>(std::log(v / (1 - v)));
    }
    Upload(Vector(values), landmarks);
    passes.Landmarks(landmarks, region.Texture());
    const Texels got = LandmarkTexels(passes);
    for (int n = 0; n < 33; ++n) {
      EXPECT_NEAR(got[n * 4], points[n].x, 1e-4) << n;
      EXPECT_NEAR(got[n * 4 + 1], points[n].y, 1e-4) << n;
      EXPECT_NEAR(got[n * 4 + 2], points[n].z, 1e-4) << n;
      EXPECT_NEAR(got[n * 4 + 3], points[n].visibility, 1e-4) << n;
    }
  }
  for (GpuTensor* t : {&crop, &segmentation, &presence, &landmarks}) t->target.Release();
  passes.Release();
}

TEST(PoseShaders, PassTheReferenceCompiler) {
  ASSERT_STRNE(QEL_GLSLANG_VALIDATOR, "") << "glslangValidator is needed (Debian package glslang-tools)";
  const std::pair<const char*, const char*> texts[] = {
      {"decode", qelfx::segment::kPoseDecodeFS},
      {"best", qelfx::segment::kPoseBestFS},
      {"cluster", qelfx::segment::kPoseClusterFS},
      {"sum", qelfx::segment::kPoseSumFS},
      {"detection region", qelfx::segment::kPoseDetectionRegionFS},
      {"track", qelfx::segment::kPoseTrackFS},
      {"gate", qelfx::segment::kPoseGateFS},
      {"crop", qelfx::segment::kPoseCropFS},
      {"letterbox", qelfx::segment::kPoseLetterboxFS},
      {"refine", qelfx::segment::kPoseRefineFS},
      {"landmarks", qelfx::segment::kPoseLandmarksFS},
      {"mask", qelfx::segment::kPoseMaskFS},
      {"region gate", qelfx::segment::kPoseRegionGateFS},
      {"mask smoothing", qelfx::segment::kPoseSmoothMaskFS},
      {"copy rows", qelfx::segment::kPoseCopyRowsFS},
      {"combine", qelfx::segment::kPoseCombineFS}};
  DiagTempDir dir;
  for (const auto& [name, text] : texts) {
    std::string file = name;
    std::replace(file.begin(), file.end(), ' ', '_');
    const std::string path = dir.Sub(file + ".frag");
    WriteTextFile(path, text);
    const ToolRun run = RunTool(QEL_GLSLANG_VALIDATOR, {path}, dir.Path());
    EXPECT_EQ(run.status, 0) << name << ":\n" << run.out << run.err;
    EXPECT_EQ(std::string(text).rfind("#version 410 core\n", 0), 0u) << name;
  }
}

}  // namespace
}  // namespace qeltest
