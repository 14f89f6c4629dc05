// "Person (AI)" on whole bodies: the pose detector and landmark network beside the selfie
// network. Pictures are held to the same photographs keyed by the masks the models' own runtimes
// made (tests/data/pose, tests/data/segment), a moving cut-out to its own mask, and a damaged
// pose model to the selfie network alone with one line said.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "effects/IMAG_Florrin.h"
#include "ffglhost/Image.h"
#include "samples/BodyFrame.h"
#include "segment/model/EmbeddedModel.h"
#include "support/EngineHarness.h"
#include "support/GlObjects.h"
#include "support/GlPassTest.h"
#include "support/SharedGl.h"

namespace qeltest {
namespace {

class Florrin : public qelfx::IMAG_Florrin {
 public:
  using FXBase::MutableSegmenter;
};

constexpr float kPersonAi = 2.0f;

std::string DataPath(const std::string& relative) {
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / relative).string();
}

ffglhost::Image Load(const std::string& relative) {
  ffglhost::Image image;
  std::string error;
  EXPECT_TRUE(ffglhost::LoadPng(DataPath(relative), &image, &error)) << error;
  return image;
}

// A picture's values, one a pixel, bottom row first (GL's order): the grey of a mask (0..1).
struct Plane {
  int w = 0, h = 0;
  std::vector<float> v;
  float At(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
};
Plane MaskPlane(const ffglhost::Image& mask) {
  Plane p{mask.width, mask.height, std::vector<float>(static_cast<size_t>(mask.width) * mask.height)};
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) p.v[static_cast<size_t>(y) * p.w + x] = mask.Pixel(x, p.h - 1 - y)[0] / 255.0f;
  return p;
}
Plane AlphaPlane(const Texels& t, int w, int h) {
  Plane p{w, h, std::vector<float>(static_cast<size_t>(w) * h)};
  for (size_t i = 0; i < p.v.size(); ++i) p.v[i] = t[i * 4 + 3];
  return p;
}

// The picture (RGB) as an opaque input's texels, bottom row first.
Texels Opaque(const ffglhost::Image& picture) {
  Texels t(static_cast<size_t>(picture.width) * picture.height * 4);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t* p = picture.Pixel(x, picture.height - 1 - y);
      float* out = &t[(static_cast<size_t>(y) * picture.width + x) * 4];
      for (int k = 0; k < 3; ++k) out[k] = p[k] / 255.0f;
      out[3] = 1.0f;
    }
  }
  return t;
}

size_t CountPerson(const Plane& m) {
  return static_cast<size_t>(std::count_if(m.v.begin(), m.v.end(), [](float a) { return a > 0.5f; }));
}

// The person's IoU at 0.5 and the distances between the two outlines (the person's pixels with a
// neighbour that is not the person), both ways: mean and largest, in pixels.
struct Agreement {
  double iou = 1, meanOutline = 0, maxOutline = 0;
};
std::vector<std::pair<int, int>> Outline(const Plane& m) {
  std::vector<std::pair<int, int>> points;
  auto in = [&](int x, int y) { return x >= 0 && y >= 0 && x < m.w && y < m.h && m.At(x, y) > 0.5f; };
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x)
      if (in(x, y) && (!in(x - 1, y) || !in(x + 1, y) || !in(x, y - 1) || !in(x, y + 1))) points.emplace_back(x, y);
  return points;
}
Agreement Compare(const Plane& a, const Plane& b) {
  Agreement r;
  size_t both = 0, either = 0;
  for (size_t i = 0; i < a.v.size(); ++i) {
    both += a.v[i] > 0.5f && b.v[i] > 0.5f;
    either += a.v[i] > 0.5f || b.v[i] > 0.5f;
  }
  r.iou = either > 0 ? static_cast<double>(both) / static_cast<double>(either) : 1.0;
  const auto oa = Outline(a), ob = Outline(b);
  if (oa.empty() || ob.empty()) {
    r.meanOutline = r.maxOutline = oa.empty() && ob.empty() ? 0.0 : std::numeric_limits<double>::infinity();
    return r;
  }
  double sum = 0;
  for (const auto* from : {&oa, &ob}) {
    const auto& to = from == &oa ? ob : oa;
    for (const auto& p : *from) {
      int best = std::numeric_limits<int>::max();
      for (const auto& q : to) best = std::min(best, (p.first - q.first) * (p.first - q.first) + (p.second - q.second) * (p.second - q.second));
      sum += std::sqrt(best);
      r.maxOutline = std::max(r.maxOutline, std::sqrt(best));
    }
  }
  r.meanOutline = sum / static_cast<double>(oa.size() + ob.size());
  return r;
}

// The people in a runtime's mask: its parts above 0.5 (4-connected) that hold a pixel the
// runtime is sure of (at least 0.9), the others cleared. The pose runtime also gives false
// half-grey patches (one over the lamp of the webcam frame, up to 0.57), which are nobody's
// outline.
Plane SurePeople(const Plane& m) {
  Plane out{m.w, m.h, std::vector<float>(m.v.size(), 0.0f)};
  std::vector<int> part(m.v.size(), -1);
  std::vector<size_t> stack, members;
  for (size_t start = 0; start < m.v.size(); ++start) {
    if (m.v[start] <= 0.5f || part[start] >= 0) continue;
    members.clear();
    stack.assign(1, start);
    part[start] = 0;
    bool isSure = false;
    while (!stack.empty()) {
      const size_t i = stack.back();
      stack.pop_back();
      members.push_back(i);
      isSure = isSure || m.v[i] >= 0.9f;
      const int x = static_cast<int>(i % m.w), y = static_cast<int>(i / m.w);
      const int nx[] = {x - 1, x + 1, x, x}, ny[] = {y, y, y - 1, y + 1};
      for (int k = 0; k < 4; ++k) {
        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= m.w || ny[k] >= m.h) continue;
        const size_t j = static_cast<size_t>(ny[k]) * m.w + nx[k];
        if (m.v[j] > 0.5f && part[j] < 0) {
          part[j] = 0;
          stack.push_back(j);
        }
      }
    }
    if (isSure)
      for (size_t i : members) out.v[i] = m.v[i];
  }
  return out;
}

class PersonBody : public GlPassTest {};

// A still picture through "Person (AI)": frames until the segmentation and its body path are
// ready, then four more, so that the tracking has settled.
void SegmentStill(EngineHarness& host, Florrin& effect, GLuint input) {
  SetParam(effect, "Mask_Source", kPersonAi);
  double time = 1.0;
  host.FramesUntilPersonReady(input, &time, true);
  ASSERT_TRUE(effect.Segmenter().BodyReady()) << effect.Segmenter().FailReason();
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(host.Frame(input, time += 1.0 / 30));
}

TEST_F(PersonBody, WholeBodiesAreKeyedAsTheRuntimesMasksKeyThem) {
  // The reference: the people in the pose runtime's mask (SurePeople: its false half-grey patch
  // over the lamp in the webcam frame left out), and where the picture has one, the selfie
  // runtime's mask too, the larger at each pixel, as the two paths are combined. Tolerances: the
  // numbers measured on llvmpipe (IoU, mean and largest outline distance, after each row) with a
  // margin; close-ups (the webcam frame, the astronaut and the group of four webcam faces) within
  // 1.5 px on average. The largest distances are islands: the ball's half-grey edge
  // (basketball1), the helmet's rim (astronaut), the selfie runtime's half-grey patches over the
  // lamps (the webcam frame, the group), which one mask has above 0.5 and the other not.
  struct Case {
    const char* picture;
    const char* poseMask;
    const char* selfieMask;  // null: none
    double minIou, maxMeanOutline, maxOutline;
  };
  const Case cases[] = {
      {"pose/basketball1_320x240.png", "pose/basketball1_320x240.mask.png", nullptr, 0.89, 2.0, 35.0},  // .911 1.27 25
      {"pose/messi5_274x171.png", "pose/messi5_274x171.mask.png", nullptr, 0.90, 1.5, 16.0},  // .925 0.73 10.6
      {"segment/cap12_f0950_400x300.png", "pose/cap12_f0950_400x300.mask.png", "segment/cap12_f0950_400x300.mask.png",
       0.95, 1.5, 40.0},  // .974 0.73 24
      {"segment/astronaut_320x320.png", "pose/astronaut_320x320.mask.png", "segment/astronaut_320x320.mask.png", 0.97,
       1.5, 70.0},  // .984 0.99 58.3
      {"segment/group_640x360.png", "pose/group_640x360.mask.png", "segment/group_640x360.mask.png", 0.95, 1.5,
       150.0},  // .971 0.85 117
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    const ffglhost::Image picture = Load(c.picture);
    const int w = picture.width, h = picture.height;
    const Plane pose = MaskPlane(Load(c.poseMask));
    Plane reference = SurePeople(pose);
    if (c.selfieMask != nullptr) {
      const Plane selfie = MaskPlane(Load(c.selfieMask));
      for (size_t i = 0; i < reference.v.size(); ++i) reference.v[i] = std::max(reference.v[i], selfie.v[i]);
    }
    Florrin ai;
    EngineHarness host(ai, w, h);
    const GLuint input = host.MakeInput(w, h, Opaque(picture));
    ASSERT_NO_FATAL_FAILURE(SegmentStill(host, ai, input));
    const Plane keyed = AlphaPlane(ReadTexture(ai.Segmenter().Keyed().Texture(), w, h), w, h);
    const Agreement a = Compare(keyed, reference);
    std::printf("%s: IoU %.4f, outline distance mean %.2f px, max %.1f px\n", c.picture, a.iou, a.meanOutline,
                a.maxOutline);
    EXPECT_GE(a.iou, c.minIou);
    EXPECT_LE(a.meanOutline, c.maxMeanOutline);
    EXPECT_LE(a.maxOutline, c.maxOutline);
  }
}

TEST_F(PersonBody, TheSelfieNetworkKeysFirstAndTheWholeBodyJoinsLater) {
  // Switched on mid-run over whole bodies: the first keyed frame comes as soon as the selfie
  // network is made (the 23rd or 24th here, as before there was a body path; making both took
  // some 80), keyed by its mask alone; the body path is made over the keyed frames after (58 to
  // 63 here: the networks' first passes take 25 ms of a frame) and its mask joins once ready:
  // the key's mask is then raised over the selfie network's where the body is (3742 and 1217
  // grid texels by more than a quarter), and the whole body keyed (IoU 0 and 0.84 with the
  // selfie network alone, 0.91 and 0.93 with the body).
  struct Case {
    const char* picture;
    const char* mask;
  };
  const Case cases[] = {{"pose/basketball1_320x240.png", "pose/basketball1_320x240.mask.png"},
                        {"pose/messi5_274x171.png", "pose/messi5_274x171.mask.png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    const ffglhost::Image picture = Load(c.picture);
    const Plane reference = MaskPlane(Load(c.mask));
    const int w = picture.width, h = picture.height;
    Florrin ai;
    EngineHarness host(ai, w, h);
    const GLuint input = host.MakeInput(w, h, Opaque(picture));
    double time = 1.0;
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(host.Frame(input, time += 1.0 / 30));
    SetParam(ai, "Mask_Source", kPersonAi);
    const qelfx::segment::PersonSegmenter& segmenter = ai.Segmenter();
    int firstKeyed = 0, bodyJoined = 0;
    double selfieIou = 0;
    for (int frame = 1; frame <= 300 && bodyJoined == 0; ++frame) {
      ASSERT_TRUE(host.Frame(input, time += 1.0 / 30));
      ASSERT_FALSE(segmenter.Failed()) << segmenter.FailReason();
      ASSERT_FALSE(segmenter.BodyFailed());
      if (!ai.LastFrame().personKeyed) {
        ASSERT_EQ(firstKeyed, 0) << "frame " << frame << " not keyed after the first keyed one";
        continue;
      }
      if (firstKeyed == 0) {
        firstKeyed = frame;
        selfieIou = Compare(AlphaPlane(ReadTexture(segmenter.Keyed().Texture(), w, h), w, h), reference).iou;
      }
      if (segmenter.BodyReady()) {
        bodyJoined = frame;
      } else {
        ASSERT_EQ(segmenter.KeyMask(), segmenter.NetworkMask().Texture()) << "frame " << frame;
      }
    }
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(host.Frame(input, time += 1.0 / 30));
    const double bodyIou = Compare(AlphaPlane(ReadTexture(segmenter.Keyed().Texture(), w, h), w, h), reference).iou;
    // Grid texels the body raised over the selfie network's mask by more than a quarter.
    const Texels key = ReadTexture(segmenter.KeyMask(), 256, 144);
    const Texels selfie = ReadTexture(segmenter.NetworkMask().Texture(), 256, 144);
    size_t raised = 0;
    for (size_t i = 0; i < key.size(); i += 4) raised += key[i] > selfie[i] + 0.25f;
    std::printf("%s: first keyed frame %d (%d frames made before it), body path joined at frame %d (%d keyed frames "
                "made it); IoU with the body's mask %.4f by the selfie network alone, %.4f with the body path; %zu "
                "grid texels raised by the body\n",
                c.picture, firstKeyed, segmenter.FramesMaking(), bodyJoined, segmenter.BodyFramesMaking(), selfieIou,
                bodyIou, raised);
    ASSERT_GT(firstKeyed, 0);
    EXPECT_LE(firstKeyed, 40);
    EXPECT_GT(bodyJoined, firstKeyed + 4) << "made a piece a frame";
    EXPECT_GE(raised, 500u);
    EXPECT_GE(bodyIou, 0.89);
    EXPECT_GE(bodyIou, selfieIou + 0.05);
  }
}

TEST_F(PersonBody, NobodyInThePictureKeysNothing) {
  // The landmark network is skipped and the key's mask is the selfie network's, texel for texel.
  const ffglhost::Image picture = Load("pose/stuff_320x240.png");
  const int w = picture.width, h = picture.height;
  Florrin ai;
  EngineHarness host(ai, w, h);
  const GLuint input = host.MakeInput(w, h, Opaque(picture));
  ASSERT_NO_FATAL_FAILURE(SegmentStill(host, ai, input));
  EXPECT_TRUE(ai.LastFrame().personKeyed);
  EXPECT_EQ(CountPerson(AlphaPlane(ReadTexture(ai.Segmenter().Keyed().Texture(), w, h), w, h)), 0u);
  const int gw = 256, gh = 144;
  const Texels key = ReadTexture(ai.Segmenter().KeyMask(), gw, gh);
  const Texels selfie = ReadTexture(ai.Segmenter().NetworkMask().Texture(), gw, gh);
  size_t differing = 0;
  for (size_t i = 0; i < key.size(); i += 4) differing += key[i] != selfie[i];
  EXPECT_EQ(differing, 0u);
}

TEST_F(PersonBody, AMovingCutOutIsFollowedAndFoundAgainWhenItComesBack) {
  // The player cut out of basketball1 by the runtime's mask, moved across a picture without
  // people; the cut-out is the truth. It walks right, leaves the frame for a while, and comes back.
  // The IoU moves with what the backdrop shows around the player: 0.68 to 0.93 per frame here; a
  // lost or lagging region gives 0.
  const ffglhost::Image player = Load("pose/basketball1_320x240.png");
  const Plane cut = MaskPlane(Load("pose/basketball1_320x240.mask.png"));
  const ffglhost::Image room = Load("pose/stuff_320x240.png");
  const int w = room.width, h = room.height;
  ASSERT_EQ(player.width, w);
  ASSERT_EQ(player.height, h);
  constexpr int kGone = 1000;  // an offset that leaves the frame
  std::vector<int> offsets;
  for (int k = 0; k < 24; ++k) offsets.push_back(-16 + 4 * k);  // the player wholly inside
  for (int k = 0; k < 6; ++k) offsets.push_back(kGone);
  for (int k = 0; k < 10; ++k) offsets.push_back(40 - 4 * k);

  auto frameAt = [&](int dx, Plane* truth) {
    Texels t = Opaque(room);
    *truth = Plane{w, h, std::vector<float>(static_cast<size_t>(w) * h, 0.0f)};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int sx = x - dx;
        if (sx < 0 || sx >= w) continue;
        const float a = cut.At(sx, y);
        const uint8_t* p = player.Pixel(sx, h - 1 - y);
        float* out = &t[(static_cast<size_t>(y) * w + x) * 4];
        for (int k = 0; k < 3; ++k) out[k] = out[k] * (1.0f - a) + p[k] / 255.0f * a;
        truth->v[static_cast<size_t>(y) * w + x] = a;
      }
    }
    return t;
  };

  Florrin ai;
  EngineHarness host(ai, w, h);
  Plane truth;
  std::vector<GLuint> inputs;
  std::vector<Plane> truths;
  for (int dx : offsets) {
    inputs.push_back(host.MakeInput(w, h, frameAt(dx, &truth)));
    truths.push_back(truth);
  }
  SetParam(ai, "Mask_Source", kPersonAi);
  double time = 1.0;
  host.FramesUntilPersonReady(inputs[0], &time, true);
  ASSERT_TRUE(ai.Segmenter().BodyReady()) << ai.Segmenter().FailReason();
  double worstIou = 1;
  for (size_t i = 0; i < inputs.size(); ++i) {
    ASSERT_TRUE(host.Frame(inputs[i], time += 1.0 / 30));
    const Plane keyed = AlphaPlane(ReadTexture(ai.Segmenter().Keyed().Texture(), w, h), w, h);
    if (offsets[i] == kGone) {
      EXPECT_EQ(CountPerson(keyed), 0u) << "frame " << i << ", nobody there";
      continue;
    }
    const double iou = Compare(keyed, truths[i]).iou;
    worstIou = std::min(worstIou, iou);
    EXPECT_GE(iou, 0.6) << "frame " << i << ", offset " << offsets[i];
  }
  std::printf("moving cut-out: worst IoU %.4f over %zu frames\n", worstIou, inputs.size());
}

// Band frames: the two photos' people cut out by the runtime's masks and stood on the picture
// without people (samples::MakeBandFrame), later ones in front.
struct Stand {
  const char* photo;  // in tests/data/pose
  float share, x, bottom;
};
struct Band {
  std::vector<ffglhost::Image> photos, cuts;
  ffglhost::Image frame, keyed;
  std::vector<ffglhost::Image> seen;  // each one's mask as seen
};
bool MakeBand(const std::vector<Stand>& stands, int w, int h, Band* band) {
  const ffglhost::Image room = Load("pose/stuff_320x240.png");
  band->photos.resize(stands.size());
  band->cuts.resize(stands.size());
  std::vector<samples::BodyPlacement> people;
  for (size_t i = 0; i < stands.size(); ++i) {
    band->photos[i] = Load(std::string("pose/") + stands[i].photo + ".png");
    band->cuts[i] = Load(std::string("pose/") + stands[i].photo + ".mask.png");
    people.push_back({&band->photos[i], &band->cuts[i], {w, h, stands[i].share, stands[i].x}, stands[i].bottom});
  }
  std::string error;
  const bool made = samples::MakeBandFrame(people, room, &band->frame, &band->keyed, &band->seen, &error);
  EXPECT_TRUE(made) << error;
  return made;
}
// The alpha of a keyed picture (top row first) as a plane, bottom row first.
Plane KeyedPlane(const ffglhost::Image& keyed) {
  Plane p{keyed.width, keyed.height, std::vector<float>(static_cast<size_t>(keyed.width) * keyed.height)};
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) p.v[static_cast<size_t>(y) * p.w + x] = keyed.Pixel(x, p.h - 1 - y)[3] / 255.0f;
  return p;
}
// The share of a person's seen pixels that the key keeps (at 0.5).
double Covered(const Plane& keyed, const Plane& person) {
  size_t in = 0, kept = 0;
  for (size_t i = 0; i < person.v.size(); ++i) {
    if (person.v[i] <= 0.5f) continue;
    ++in;
    kept += keyed.v[i] > 0.5f;
  }
  return in > 0 ? static_cast<double>(kept) / static_cast<double>(in) : 1.0;
}

TEST_F(PersonBody, EveryPersonOfABandIsKeyed) {
  // Three and four people 40 to 70% of the frame high, one partly in front of another, one cut
  // by the edge; the truth is the union of their cut-outs. The detector finds at once only some
  // of a band (tests/gl/PoseReachTest.cpp); the others join in the next search frames, with the
  // people followed painted out of its input: four frames after the body path is ready, the
  // first two bands had one person keyed not at all; after 40 every person is, each one's seen
  // pixels covered by at least `minCovered`. `behind` (-1: none) is a person half hidden
  // behind another whom the detector never scores to 0.5, keyed only where the selfie network
  // and the others' masks reach (0.43 of him). Measured after each row: IoU with the union, mean
  // outline distance, the least covered of the others.
  struct Case {
    const char* name;
    std::vector<Stand> band;
    int behind;
    double minIou, maxMeanOutline, minCovered;
  };
  const Case cases[] = {
      {"three apart",
       {{"messi5_274x171", 0.5f, 0.15f, 0.9f}, {"messi5_274x171", 0.5f, 0.5f, 0.9f}, {"messi5_274x171", 0.5f, 0.85f, 0.9f}},
       -1, 0.88, 2.0, 0.9},  // .905 1.23 .941
      {"three, one in front of another",
       {{"messi5_274x171", 0.5f, 0.2f, 0.9f}, {"messi5_274x171", 0.5f, 0.55f, 0.85f}, {"messi5_274x171", 0.6f, 0.72f, 0.95f}},
       -1, 0.84, 4.0, 0.85},  // .863 2.79 .893
      {"four, one in front of another, one cut by the edge",
       {{"basketball1_320x240", 0.6f, 0.2f, 0.9f}, {"basketball1_320x240", 0.65f, 0.58f, 0.95f},
        {"messi5_274x171", 0.5f, 0.45f, 0.88f}, {"messi5_274x171", 0.55f, 0.97f, 0.9f}},
       1, 0.76, 5.0, 0.9},  // .786 3.74 .942
  };
  const int w = 640, h = 360;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Band band;
    ASSERT_TRUE(MakeBand(c.band, w, h, &band));
    const Plane truth = KeyedPlane(band.keyed);
    Florrin ai;
    EngineHarness host(ai, w, h);
    const GLuint input = host.MakeInput(w, h, Opaque(band.frame));
    ASSERT_NO_FATAL_FAILURE(SegmentStill(host, ai, input));
    double time = 10.0;
    for (int k = 0; k < 36; ++k) ASSERT_TRUE(host.Frame(input, time += 1.0 / 30));
    const Plane keyed = AlphaPlane(ReadTexture(ai.Segmenter().Keyed().Texture(), w, h), w, h);
    const Agreement a = Compare(keyed, truth);
    double least = 1;
    std::string covered;
    for (size_t i = 0; i < band.seen.size(); ++i) {
      const double share = Covered(keyed, MaskPlane(band.seen[i]));
      if (static_cast<int>(i) != c.behind) least = std::min(least, share);
      covered += " " + std::to_string(share).substr(0, 5);
    }
    std::printf("%s: IoU %.4f, outline distance mean %.2f px, max %.1f px; each person covered:%s\n", c.name, a.iou,
                a.meanOutline, a.maxOutline, covered.c_str());
    EXPECT_GE(a.iou, c.minIou);
    EXPECT_LE(a.meanOutline, c.maxMeanOutline);
    EXPECT_GE(least, c.minCovered);
  }
}

TEST_F(PersonBody, ABandIsFollowedPersonByPersonWhileOneWalksInFrontOfAnother) {
  // A clip: two people standing (0 apart at the left, 1 in the middle), a third walking from the
  // right across the frame in front of the middle one, and a fourth coming in at the right edge
  // while the others are followed. Once the band has joined (over the first search frames),
  // every frame keeps everyone seen: each one's seen pixels covered by 0.75 (0.78 to 0.99
  // measured), little keyed outside the people (no blob where one joins: at most 0.2 of the
  // people's area, 0.196 measured while the walker moves, 0.07 when the fourth joins). A slot
  // stays on the person it took (its hips keep their offset from that person's centre within 5%
  // of the width), except the two crossing while they overlap: the one behind is hidden and its
  // slot's landmarks land on the walker, one of the two slots is freed, and the one behind is
  // taken back within a search interval once the walker has passed (5 frames here).
  const int w = 640, h = 360;
  constexpr int kStill = 24, kWalk = 30;
  constexpr int kInside = kStill + kWalk / 2 + 10;  // the frame the fourth stands wholly inside from
  const int kSearch = qelfx::segment::PoseOptions{}.searchInterval;
  auto standsAt = [&](int f) {
    const float t = static_cast<float>(std::clamp(f - kStill, 0, kWalk)) / kWalk;
    std::vector<Stand> band = {{"basketball1_320x240", 0.6f, 0.15f, 0.9f},
                               {"messi5_274x171", 0.5f, 0.55f, 0.88f},
                               {"messi5_274x171", 0.55f, 0.88f - 0.58f * t, 0.95f}};
    if (f >= kStill + kWalk / 2) {
      const float in = static_cast<float>(std::min(f - kStill - kWalk / 2, 10)) / 10;
      band.push_back({"messi5_274x171", 0.45f, 1.12f - 0.25f * in, 0.9f});
    }
    return band;
  };
  const int frames = kStill + kWalk + 8;
  Florrin ai;
  EngineHarness host(ai, w, h);
  std::vector<GLuint> inputs;
  std::vector<Band> bands(static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    ASSERT_TRUE(MakeBand(standsAt(f), w, h, &bands[static_cast<size_t>(f)]));
    inputs.push_back(host.MakeInput(w, h, Opaque(bands[static_cast<size_t>(f)].frame)));
  }
  SetParam(ai, "Mask_Source", kPersonAi);
  double time = 1.0;
  host.FramesUntilPersonReady(inputs[0], &time, true);
  ASSERT_TRUE(ai.Segmenter().BodyReady()) << ai.Segmenter().FailReason();
  constexpr int kSlots = qelfx::segment::kPosePeople;
  std::vector<int> person(kSlots, -1);  // whom each slot took
  std::vector<double> offset(kSlots, 0.0);
  double leastCovered = 1, mostOutside = 0;
  int joined = -1, crossed = -1, takenBack = -1;
  for (int f = 0; f < frames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    ASSERT_TRUE(host.Frame(inputs[static_cast<size_t>(f)], time += 1.0 / 30));
    const Band& band = bands[static_cast<size_t>(f)];
    const std::vector<Stand> stands = standsAt(f);
    const bool crossing = std::fabs(stands[2].x - stands[1].x) < 0.15f;
    if (!crossing && stands[2].x < stands[1].x && crossed < 0) crossed = f;
    const Plane keyed = AlphaPlane(ReadTexture(ai.Segmenter().Keyed().Texture(), w, h), w, h);
    const Plane truth = KeyedPlane(band.keyed);
    const Texels points = ReadTexture(ai.Segmenter().BodyLandmarks().Texture(), 33, kSlots);
    int followed = 0;
    for (int k = 0; k < kSlots; ++k) {
      const float* row = &points[static_cast<size_t>(k) * 33 * 4];
      if (row[3] < 0) {  // an empty slot
        person[k] = -1;
        continue;
      }
      ++followed;
      const double hipX = (row[23 * 4] + row[24 * 4]) / 2;
      const bool onItsOwn =
          person[k] >= 0 && std::fabs(hipX - stands[static_cast<size_t>(person[k])].x - offset[k]) < 0.05;
      if (person[k] >= 0 && !onItsOwn) {
        EXPECT_TRUE(crossing && person[k] >= 1 && person[k] <= 2)
            << "slot " << k << " left person " << person[k] << " (hips at " << hipX << ")";
      }
      if (!onItsOwn) {
        // Newly taken (or moved in the crossing): the person whose centre is nearest.
        int nearest = 0;
        for (size_t i = 1; i < stands.size(); ++i)
          if (std::fabs(stands[i].x - hipX) < std::fabs(stands[nearest].x - hipX)) nearest = static_cast<int>(i);
        person[k] = nearest;
        offset[k] = hipX - stands[static_cast<size_t>(nearest)].x;
        if (nearest == 3 && joined < 0) joined = f;
        if (nearest == 1 && crossed >= 0 && takenBack < 0) takenBack = f;
        std::printf("frame %d: slot %d takes person %d (hips %.3f)\n", f, k, nearest, hipX);
      }
    }
    if (f < kStill - 8) continue;  // the band joins over the first search frames
    // While the one behind is hidden and not yet taken back, the two crossing share a slot.
    EXPECT_GE(followed, crossing || (crossed >= 0 && takenBack < 0) ? 2 : 3);
    for (size_t i = 0; i < band.seen.size(); ++i) {
      // The one coming in is judged once taken, or once a search interval has passed since it
      // stood wholly in the frame (the detector looks for newcomers every searchInterval frames).
      if (i == 3 && joined < 0 && f <= kInside + kSearch + 1) continue;
      const double share = Covered(keyed, MaskPlane(band.seen[i]));
      leastCovered = std::min(leastCovered, share);
      EXPECT_GE(share, 0.75) << "person " << i;
    }
    size_t outside = 0, in = 0;
    for (size_t i = 0; i < truth.v.size(); ++i) {
      in += truth.v[i] > 0.5f;
      outside += keyed.v[i] > 0.5f && truth.v[i] <= 0.5f;
    }
    const double share = static_cast<double>(outside) / static_cast<double>(std::max<size_t>(in, 1));
    mostOutside = std::max(mostOutside, share);
    EXPECT_LE(share, 0.2) << "keyed outside the people";
  }
  std::printf("walking band: the least covered person %.3f, the most keyed outside %.3f of the people; the walker "
              "passed at frame %d, the one behind taken back at %d, the fourth joined at %d\n",
              leastCovered, mostOutside, crossed, takenBack, joined);
  EXPECT_GE(joined, 0) << "the one coming in was not taken";
  EXPECT_LE(joined, kInside + kSearch + 1) << "the one coming in was taken late";
  ASSERT_GE(crossed, 0);
  EXPECT_GE(takenBack, crossed);
  EXPECT_LE(takenBack, crossed + qelfx::segment::PoseOptions{}.searchInterval + 2);
}

TEST_F(PersonBody, ADamagedPoseModelLeavesTheSelfieNetworkAndSaysWhyOnce) {
  const unsigned char notAModel[] = "not a model";
  const qelfx::segment::EmbeddedFile landmark = qelfx::segment::PoseLandmarkModel();
  struct Case {
    const char* name;
    qelfx::segment::BodyPath::Sources body;
    const char* says;  // the model the line names
  };
  const Case cases[] = {
      {"a detector that is not a model", {notAModel, sizeof(notAModel), nullptr, 0},
       "the pose detector does not load: "},
      {"a landmark network cut short", {nullptr, 0, landmark.data, landmark.size / 2},
       "the pose landmark network does not load: "},
  };
  const ffglhost::Image frame = Load("segment/clip/cap12_f0678_200x150.png");
  const Plane selfie = MaskPlane(Load("segment/clip/cap12_f0678_200x150.mask.png"));
  const int w = frame.width, h = frame.height;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Florrin ai;
    qelfx::segment::PersonSegmenter::Sources sources;
    sources.body = c.body;
    ai.MutableSegmenter().SetSources(sources);
    EngineHarness host(ai, w, h);
    const GLuint input = host.MakeInput(w, h, Opaque(frame));
    SetParam(ai, "Mask_Source", kPersonAi);
    testing::internal::CaptureStdout();
    double time = 1.0;
    host.FramesUntilPersonReady(input, &time, true);
    ASSERT_TRUE(ai.Segmenter().Ready()) << ai.Segmenter().FailReason();
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(host.Frame(input, time += 1.0 / 30));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ai.Segmenter().BodyFailed());
    EXPECT_FALSE(ai.Segmenter().BodyReady());
    EXPECT_TRUE(ai.LastFrame().personKeyed);
    size_t lines = 0;
    for (size_t at = out.find("Person (AI)"); at != std::string::npos; at = out.find("Person (AI)", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << out;
    EXPECT_NE(out.find("finds no whole bodies"), std::string::npos) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_EQ(out.find("segmentation model"), std::string::npos) << out;
    const Agreement a = Compare(AlphaPlane(ReadTexture(ai.Segmenter().Keyed().Texture(), w, h), w, h), selfie);
    EXPECT_GE(a.iou, 0.95);
    std::printf("%s: %s", c.name, out.c_str());
  }
}

}  // namespace
}  // namespace qeltest
