// "Person (AI)": the plugin finds the person in an opaque camera picture itself. Its pictures
// are held to the same photographs keyed upstream by the masks the model's own runtime made
// (tests/data/segment), and its life to what every stage promises: made a piece per frame
// without changing what the frames show meanwhile, failing into the alpha path with one line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "effects/IMAG_Florrin.h"
#include "ffglhost/Image.h"
#include "support/EngineHarness.h"
#include "support/GlObjects.h"
#include "support/SharedGl.h"

namespace qeltest {
namespace {

class Florrin : public qelfx::IMAG_Florrin {
 public:
  using FXBase::MutableSegmenter;
};

constexpr float kAlpha = 0.0f, kLuma = 1.0f, kPersonAi = 2.0f;

std::string DataPath(const std::string& name) {
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "segment" / name).string();
}

ffglhost::Image Load(const std::string& name) {
  ffglhost::Image image;
  std::string error;
  EXPECT_TRUE(ffglhost::LoadPng(DataPath(name), &image, &error)) << error;
  return image;
}

// The picture as an input's texels (bottom row first, premultiplied), keyed by `mask` (grey,
// 255 = person) when given, rounded to 8 bits as a keyer's RGBA8 output is.
Texels InputTexels(const ffglhost::Image& picture, const ffglhost::Image* mask = nullptr) {
  Texels t(static_cast<size_t>(picture.width) * picture.height * 4);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t* p = picture.Pixel(x, picture.height - 1 - y);
      const int m = mask != nullptr ? mask->Pixel(x, picture.height - 1 - y)[0] : 255;
      float* out = &t[(static_cast<size_t>(y) * picture.width + x) * 4];
      for (int k = 0; k < 3; ++k) out[k] = std::round(p[k] * m / 255.0f) / 255.0f;
      out[3] = m / 255.0f;
    }
  }
  return t;
}

// How two masks (0..1, one value a pixel) agree: mean and largest difference, and the IoU of
// the person at 0.5.
struct Agreement {
  double mean = 0, max = 0, iou = 1;
};
Agreement Compare(const std::vector<float>& a, const std::vector<float>& b) {
  Agreement r;
  size_t both = 0, either = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = std::fabs(a[i] - b[i]);
    r.mean += d;
    r.max = std::max(r.max, d);
    both += a[i] > 0.5f && b[i] > 0.5f;
    either += a[i] > 0.5f || b[i] > 0.5f;
  }
  r.mean /= static_cast<double>(a.size());
  r.iou = either > 0 ? static_cast<double>(both) / static_cast<double>(either) : 1.0;
  return r;
}

// The alpha channel of texels, and a grey mask picture as values (both bottom row first).
std::vector<float> AlphaOf(const Texels& t) {
  std::vector<float> a(t.size() / 4);
  for (size_t i = 0; i < a.size(); ++i) a[i] = t[i * 4 + 3];
  return a;
}
std::vector<float> MaskValues(const ffglhost::Image& mask) {
  std::vector<float> m(static_cast<size_t>(mask.width) * mask.height);
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x) m[static_cast<size_t>(y) * mask.width + x] = mask.Pixel(x, mask.height - 1 - y)[0] / 255.0f;
  return m;
}

// Mean absolute difference of two pictures over all channels.
double MeanDifference(const Texels& a, const Texels& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::fabs(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

// Share of pixels whose largest channel difference passes `threshold`.
double ShareDiffering(const Texels& a, const Texels& b, float threshold) {
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    float d = 0;
    for (int k = 0; k < 4; ++k) d = std::max(d, std::fabs(a[i + k] - b[i + k]));
    n += d > threshold;
  }
  return static_cast<double>(n) / static_cast<double>(a.size() / 4);
}

class PersonSegment : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SharedGl().MakeCurrent());
    before_ = LiveGlObjects();
  }
  void TearDown() override { EXPECT_EQ(NewGlObjects(before_, LiveGlObjects()), "") << "GL names left behind"; }
  GlObjects before_;
};

TEST_F(PersonSegment, PictureMatchesThePhotoKeyedUpstreamByTheReferenceMask) {
  const ffglhost::Image photo = Load("astronaut_320x320.png");
  const ffglhost::Image mask = Load("astronaut_320x320.mask.png");
  const int w = photo.width, h = photo.height;

  Florrin ai;
  Texels aiPicture, keyed;
  int frames = 0;
  {
    EngineHarness host(ai, w, h);
    const GLuint input = host.MakeInput(w, h, InputTexels(photo));
    SetParam(ai, "Mask_Source", kPersonAi);
    double time = 1.0;
    frames = host.FramesUntilPersonReady(input, &time, true);
    ASSERT_TRUE(ai.Segmenter().Ready()) << ai.Segmenter().FailReason();
    ASSERT_TRUE(ai.Segmenter().BodyReady());
    for (int k = 0; k < 8; ++k, ++frames) ASSERT_TRUE(host.Frame(input, time += 1.0 / 30));
    EXPECT_TRUE(ai.LastFrame().personKeyed);
    EXPECT_EQ(ai.LastFrame().maskSource, 0);
    aiPicture = host.ReadOutput();
    keyed = ReadTexture(ai.Segmenter().Keyed().Texture(), w, h);
  }
  // The same frames at the same host times through the alpha path, the photo keyed upstream.
  Florrin alpha;
  Texels alphaPicture;
  {
    EngineHarness host(alpha, w, h);
    const GLuint input = host.MakeInput(w, h, InputTexels(photo, &mask));
    double time = 1.0;
    for (int k = 0; k < frames; ++k) ASSERT_TRUE(host.Frame(input, time += 1.0 / 30));
    alphaPicture = host.ReadOutput();
  }

  const Agreement m = Compare(AlphaOf(keyed), MaskValues(mask));
  const double mean = MeanDifference(aiPicture, alphaPicture);
  const double differing = ShareDiffering(aiPicture, alphaPicture, 0.1f);
  std::printf("keyed mask against the runtime's at 320x320: mean %.4f, max %.3f, IoU %.4f\n", m.mean, m.max, m.iou);
  std::printf("picture against the photo keyed upstream: mean difference %.4f, %.2f%% of pixels off by more than 0.1\n",
              mean, differing * 100);
  EXPECT_LE(m.mean, 0.02);
  EXPECT_GE(m.iou, 0.97);
  EXPECT_LE(mean, 0.01);
  EXPECT_LE(differing, 0.03);
}

TEST_F(PersonSegment, FramesKeepTheirSourceWhileItIsMadeAndSwitchBackAtOnce) {
  const ffglhost::Image frame = Load("clip/cap12_f0678_200x150.png");
  const int w = frame.width, h = frame.height;
  Florrin luma, switched;
  EngineHarness lumaHost(luma, w, h), host(switched, w, h);
  const GLuint lumaInput = lumaHost.MakeInput(w, h, InputTexels(frame));
  const GLuint input = host.MakeInput(w, h, InputTexels(frame));
  SetParam(luma, "Mask_Source", kLuma);
  SetParam(luma, "Luma_Key", 0.5f);
  SetParam(switched, "Mask_Source", kLuma);
  SetParam(switched, "Luma_Key", 0.5f);
  double time = 1.0;
  for (int k = 0; k < 2; ++k) {
    time += 1.0 / 30;
    ASSERT_TRUE(lumaHost.Frame(lumaInput, time));
    ASSERT_TRUE(host.Frame(input, time));
  }
  // Switched on: until it is ready every frame is the luma key's, exactly.
  SetParam(switched, "Mask_Source", kPersonAi);
  int making = 0;
  while (!switched.Segmenter().Ready() && making < 300) {
    time += 1.0 / 30;
    ASSERT_TRUE(lumaHost.Frame(lumaInput, time));
    ASSERT_TRUE(host.Frame(input, time));
    ++making;
    if (switched.Segmenter().Ready()) break;
    EXPECT_EQ(switched.LastFrame().maskSource, 1);
    EXPECT_FALSE(switched.LastFrame().personKeyed);
    ASSERT_EQ(host.ReadOutput(), lumaHost.ReadOutput()) << "frame " << making << " of making it";
  }
  ASSERT_TRUE(switched.Segmenter().Ready()) << switched.Segmenter().FailReason();
  std::printf("made in %d frames; its textures hold %.1f MB\n", making,
              static_cast<double>(switched.Segmenter().GpuBytes()) / 1e6);
  EXPECT_GE(making, 4);  // a piece per frame, not all at once

  // Switching among the three mid-run: each frame uses what it was set to.
  struct Step {
    float source;
    int maskSource;
    bool keyed;
  };
  for (const Step& s : {Step{kPersonAi, 0, true}, Step{kLuma, 1, false}, Step{kPersonAi, 0, true},
                        Step{kAlpha, 0, false}, Step{kPersonAi, 0, true}}) {
    SetParam(switched, "Mask_Source", s.source);
    ASSERT_TRUE(host.Frame(input, time += 1.0 / 30));
    EXPECT_EQ(switched.LastFrame().maskSource, s.maskSource) << s.source;
    EXPECT_EQ(switched.LastFrame().personKeyed, s.keyed) << s.source;
  }
  // The keyed input: the person kept, the room behind taken out.
  const std::vector<float> keyedAlpha = AlphaOf(ReadTexture(switched.Segmenter().Keyed().Texture(), w, h));
  const Agreement a = Compare(keyedAlpha, MaskValues(Load("clip/cap12_f0678_200x150.mask.png")));
  EXPECT_GE(a.iou, 0.95);
  // A full-frame scope needs no person: nothing is keyed.
  SetParam(switched, "Scope", 0.0f);
  ASSERT_TRUE(host.Frame(input, time += 1.0 / 30));
  EXPECT_FALSE(switched.LastFrame().personKeyed);
}

TEST_F(PersonSegment, AnInstanceThatStartsWithItMakesItAPieceAFrameShowingNobodyMeanwhile) {
  // A saved composition loading with the option on: its first frame makes one piece, as a switch
  // mid-run does. Until it keys, every frame is the keyed look with nobody found: exactly what
  // an instance shows of a transparent input (not the opaque camera picture as the person).
  const ffglhost::Image frame = Load("clip/cap12_f0678_200x150.png");
  const int w = frame.width, h = frame.height;
  Florrin started, nobody;
  EngineHarness host(started, w, h), nobodyHost(nobody, w, h);
  const GLuint input = host.MakeInput(w, h, InputTexels(frame));
  const GLuint transparent = nobodyHost.MakeInput(w, h, Uniform(w, h, 0.0f, 0.0f));
  SetParam(started, "Mask_Source", kPersonAi);
  double time = 1.0;
  int making = 0;
  for (; making < 300; ++making) {
    time += 1.0 / 30;
    ASSERT_TRUE(host.Frame(input, time));
    ASSERT_TRUE(nobodyHost.Frame(transparent, time));
    if (making == 0) {
      EXPECT_FALSE(started.Segmenter().Ready()) << "the first frame made it all";
      EXPECT_EQ(started.Segmenter().FramesMaking(), 1);
    }
    if (started.LastFrame().personKeyed) break;
    ASSERT_FALSE(started.Segmenter().Failed()) << started.Segmenter().FailReason();
    ASSERT_EQ(host.ReadOutput(), nobodyHost.ReadOutput()) << "frame " << making << " of making it";
  }
  std::printf("keys from frame %d on\n", making + 1);
  EXPECT_GE(making, 4);
  EXPECT_TRUE(started.LastFrame().personKeyed);
  EXPECT_EQ(started.LastFrame().maskSource, 0);
}

TEST_F(PersonSegment, APaddedInputTextureAndAResizeKeepThePicture) {
  // The same frame in a texture of its own size and in the corner of a larger one (maxUV below
  // one), then the host's framebuffer resized: the person is found the same way.
  const ffglhost::Image frame = Load("clip/cap12_f0678_200x150.png");
  const int w = frame.width, h = frame.height;
  Florrin exact, padded;
  EngineHarness exactHost(exact, w, h), paddedHost(padded, w, h);
  const GLuint exactInput = exactHost.MakeInput(w, h, InputTexels(frame));
  const GLuint paddedInput = paddedHost.MakeInput(w, h, InputTexels(frame), 256, 256);
  for (Florrin* effect : {&exact, &padded}) SetParam(*effect, "Mask_Source", kPersonAi);
  double time = 1.0;
  // Made a piece a frame from the first, both the same way; then three keyed frames.
  int keyedFrames = 0;
  for (int k = 0; k < 300 && keyedFrames < 3; ++k) {
    time += 1.0 / 30;
    ASSERT_TRUE(exactHost.Frame(exactInput, time));
    ASSERT_TRUE(paddedHost.Frame(paddedInput, time, w, h, 256, 256));
    ASSERT_EQ(exact.LastFrame().personKeyed, padded.LastFrame().personKeyed) << "frame " << k;
    keyedFrames += padded.LastFrame().personKeyed;
  }
  ASSERT_TRUE(padded.LastFrame().personKeyed);
  const Texels a = exactHost.ReadOutput(), b = paddedHost.ReadOutput();
  std::printf("padded against exact texture: mean difference %.5f, %.2f%% of pixels off by more than 1/255\n",
              MeanDifference(a, b), ShareDiffering(a, b, 1.0f / 255) * 100);
  EXPECT_LE(MeanDifference(a, b), 0.002);
  EXPECT_LE(ShareDiffering(a, b, 0.1f), 0.002);

  // A larger framebuffer: the keyed picture keeps the input's size, the frame follows the host.
  paddedHost.Resize(2 * w, 2 * h);
  ASSERT_TRUE(paddedHost.Frame(paddedInput, time += 1.0 / 30, w, h, 256, 256));
  EXPECT_TRUE(padded.LastFrame().personKeyed);
  EXPECT_EQ(padded.Segmenter().Keyed().Width(), 256u);
}

TEST_F(PersonSegment, FailureDrawsTheAlphaPathAndSaysWhyOnce) {
  const unsigned char notAModel[] = "not a model";
  struct Case {
    const char* name;
    qelfx::segment::PersonSegmenter::Sources sources;
    const char* says;  // in the reason
  };
  const Case cases[] = {
      {"weights that do not load", {notAModel, sizeof(notAModel), nullptr, {}},
       "the person segmentation model does not load: "},
      {"a program that does not build", {nullptr, 0, "#version 410 core\nvoid main() { undefinedName = 1.0; }\n", {}},
       "program"},
  };
  const ffglhost::Image frame = Load("clip/cap12_f0678_200x150.png");
  const int w = frame.width, h = frame.height;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Florrin failing, alpha;
    failing.MutableSegmenter().SetSources(c.sources);
    EngineHarness host(failing, w, h), alphaHost(alpha, w, h);
    const GLuint input = host.MakeInput(w, h, InputTexels(frame));
    const GLuint alphaInput = alphaHost.MakeInput(w, h, InputTexels(frame));
    // Switched on after a frame of the alpha path, which the frames keep while it is made.
    double time = 1.0;
    ASSERT_TRUE(host.Frame(input, time));
    ASSERT_TRUE(alphaHost.Frame(alphaInput, time));
    SetParam(failing, "Mask_Source", kPersonAi);
    testing::internal::CaptureStdout();
    for (int k = 0; k < 30; ++k) {
      time += 1.0 / 30;
      ASSERT_TRUE(host.Frame(input, time));
      ASSERT_TRUE(alphaHost.Frame(alphaInput, time));
      EXPECT_EQ(host.ReadOutput(), alphaHost.ReadOutput()) << "frame " << k;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(failing.Segmenter().Failed());
    size_t lines = 0;
    for (size_t at = out.find("Person (AI) is off"); at != std::string::npos; at = out.find("Person (AI) is off", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, 1u) << out;
    EXPECT_NE(failing.Segmenter().FailReason().find(c.says), std::string::npos) << failing.Segmenter().FailReason();
    std::printf("%s: %s\n", c.name, failing.Segmenter().FailReason().c_str());
  }
}

TEST_F(PersonSegment, OnAWebcamClipTheStickerFlickersNoMoreThanWithTheRuntimesMasks) {
  std::vector<ffglhost::Image> frames, masks;
  for (int n = 678; n <= 689; ++n) {
    const std::string name = "clip/cap12_f0" + std::to_string(n) + "_200x150";
    frames.push_back(Load(name + ".png"));
    masks.push_back(Load(name + ".mask.png"));
  }
  const int w = frames[0].width, h = frames[0].height;
  const int count = static_cast<int>(frames.size());
  // The clip played forth and back (678 ... 689 ... 678 ...), so that it runs on while the
  // whole-body path is made after the selfie network keys, and its mask joins during the clip.
  auto clipFrame = [&](int k) {
    const int period = 2 * (count - 1);
    const int at = k % period;
    return static_cast<size_t>(at < count ? at : period - at);
  };
  // The frames from the one before the body joins on: two plays of the clip after the join.
  constexpr int kAfterJoin = 2 * 11;
  std::vector<size_t> played;
  std::vector<Texels> aiPictures;
  std::vector<std::vector<float>> keyed;
  int joined = -1, runIn = 0;
  {
    Florrin ai;
    EngineHarness host(ai, w, h);
    std::vector<GLuint> inputs;
    for (const ffglhost::Image& f : frames) inputs.push_back(host.MakeInput(w, h, InputTexels(f)));
    SetParam(ai, "Cycle", 0.0f);
    double time = 1.0;
    // Switched on after the first frames, so that it is made a piece a frame.
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(host.Frame(inputs[0], time += 1.0 / 30));
    SetParam(ai, "Mask_Source", kPersonAi);
    runIn = 2 + host.FramesUntilPersonReady(inputs[0], &time, false);
    ASSERT_TRUE(ai.Segmenter().Ready()) << ai.Segmenter().FailReason();
    ASSERT_FALSE(ai.Segmenter().BodyReady()) << "the body path is made after the first keyed frame";
    std::vector<Texels> lastPicture;
    std::vector<float> lastKeyed;
    size_t lastFrame = 0;
    for (int k = 0; k < 400 && (joined < 0 || static_cast<int>(played.size()) < kAfterJoin + 1); ++k) {
      const size_t f = clipFrame(k);
      ASSERT_TRUE(host.Frame(inputs[f], time += 1.0 / 25));
      ASSERT_FALSE(ai.Segmenter().BodyFailed());
      Texels picture = host.ReadOutput();
      std::vector<float> alpha = AlphaOf(ReadTexture(ai.Segmenter().Keyed().Texture(), w, h));
      // The first frame keyed with the body's mask.
      if (joined < 0 && ai.Segmenter().KeyMask() != ai.Segmenter().NetworkMask().Texture()) {
        joined = k;
        ASSERT_GT(k, 0);
        // The frame before the join, keyed by the selfie network alone.
        played.push_back(lastFrame);
        aiPictures.push_back(std::move(lastPicture.front()));
        keyed.push_back(std::move(lastKeyed));
      }
      if (joined >= 0) {
        played.push_back(f);
        aiPictures.push_back(picture);
        keyed.push_back(alpha);
      }
      lastPicture.assign(1, std::move(picture));
      lastKeyed = std::move(alpha);
      lastFrame = f;
    }
  }
  ASSERT_GE(joined, 0) << "the body path never joined";
  // The same frames keyed upstream by the runtime's masks, after as many frames of run-in.
  std::vector<Texels> referencePictures;
  {
    Florrin reference;
    EngineHarness host(reference, w, h);
    std::vector<GLuint> inputs;
    for (int i = 0; i < count; ++i) inputs.push_back(host.MakeInput(w, h, InputTexels(frames[i], &masks[i])));
    SetParam(reference, "Mask_Source", kAlpha);
    SetParam(reference, "Cycle", 0.0f);
    double time = 1.0;
    for (int k = 0; k < runIn; ++k) EXPECT_TRUE(host.Frame(inputs[0], time += 1.0 / 30));
    for (int k = 0; k < joined - 1; ++k) EXPECT_TRUE(host.Frame(inputs[clipFrame(k)], time += 1.0 / 25));
    for (size_t f : played) {
      EXPECT_TRUE(host.Frame(inputs[f], time += 1.0 / 25));
      referencePictures.push_back(host.ReadOutput());
    }
  }

  double aiChange = 0, referenceChange = 0, maskChange = 0, referenceMaskChange = 0, worstIou = 1, worstMean = 0;
  double joinChange = 0, joinReferenceChange = 0;
  std::vector<double> ious;
  for (size_t i = 0; i < played.size(); ++i) {
    const Agreement a = Compare(keyed[i], MaskValues(masks[played[i]]));
    ious.push_back(a.iou);
    worstIou = std::min(worstIou, a.iou);
    worstMean = std::max(worstMean, a.mean);
    if (i == 0) continue;
    const double change = MeanDifference(aiPictures[i], aiPictures[i - 1]);
    const double referenceStep = MeanDifference(referencePictures[i], referencePictures[i - 1]);
    if (i == 1) {
      joinChange = change;
      joinReferenceChange = referenceStep;
    }
    aiChange += change;
    referenceChange += referenceStep;
    maskChange += Compare(keyed[i], keyed[i - 1]).mean;
    referenceMaskChange += Compare(MaskValues(masks[played[i]]), MaskValues(masks[played[i - 1]])).mean;
  }
  const double pairs = static_cast<double>(played.size() - 1);
  std::printf("body path joined at clip frame %d of the play (%zu frames from the one before it)\n", joined,
              played.size());
  std::sort(ious.begin(), ious.end());
  const double medianIou = ious[ious.size() / 2];
  std::printf("keyed masks against the runtime's: worst mean %.4f, IoU median %.4f, worst %.4f\n", worstMean,
              medianIou, worstIou);
  std::printf("change a frame: masks %.4f (runtime %.4f), sticker %.4f (runtime's masks keyed upstream %.4f); "
              "joining frame: sticker %.4f (%.4f)\n",
              maskChange / pairs, referenceMaskChange / pairs, aiChange / pairs, referenceChange / pairs, joinChange,
              joinReferenceChange);
  // The frames agree with the selfie runtime's masks to an IoU of 0.97 to 0.98, but one of them,
  // mostly the second with the body, shows the landmark network's patch over the lamp at the lower
  // left above 0.5, gone the frame after (0.85 to 0.95 then): the region that frame is cut from sits
  // 4 to 9 pixels right of the ones before and after it.
  EXPECT_GE(medianIou, 0.96);
  EXPECT_GE(worstIou, 0.8);
  // As much as with the runtime's masks, within a margin, from the frame before the body's mask
  // joins: the two networks' masks differ a little from frame to frame in their own ways, and the
  // whole-body path's mask, laid over the selfie network's at the shoulders, moves more than the
  // selfie runtime's (1.07 to 1.17 x here).
  EXPECT_LE(aiChange, referenceChange * 1.3);
  // The joining frame shows nothing that is not there in the frames around it: it changes as
  // much as the runtime's masks do (0.0013 against 0.0003, 0.011 against 0.012, 0.025 against
  // 0.024 here); keyed with the landmark network's outputs of the frame its input was cut from,
  // with the lamp's patch and the head where it was then, it changed 2.1 to 2.3 x as much.
  EXPECT_LE(joinChange, std::max(joinReferenceChange, referenceChange / pairs) * 1.5);
}

}  // namespace
}  // namespace qeltest
