// The sticker's distance field: nine jump-flooding passes into the half-size state target,
// read back after one frame and compared with a brute-force Euclidean distance transform of
// the same mask at the state resolution, in P space (the picture 1 high).

#include <cmath>
#include <cstdio>
#include <vector>

#include "gl/StickerFixture.h"
#include "samples/Figure.h"
#include "support/Golden.h"

namespace qeltest {
namespace {

// The viewport; the state target is half of it each way. The input mask is made at the state
// size and sampled with nearest filtering, so every state texel centre reads exactly one mask
// texel and the CPU knows the person set the shader sees.
constexpr int kViewW = 320, kViewH = 180;
constexpr int kW = kViewW / 2, kH = kViewH / 2;

struct Mask {
  const char* what;
  Texels rgba;  // kW x kH
};

bool Person(const Texels& rgba, int x, int y) { return TexelAt(rgba, kW, x, y)[3] > 0.5f; }

// P space: x scaled by the picture's aspect, y as is.
std::array<float, 2> ToP(float u, float v) { return {u * (static_cast<float>(kViewW) / kViewH), v}; }
std::array<float, 2> CentreP(int x, int y) { return ToP((x + 0.5f) / kW, (y + 0.5f) / kH); }

// Exact distance from every texel centre to the nearest person texel centre, in P space.
std::vector<float> BruteForce(const Texels& rgba) {
  std::vector<std::array<float, 2>> person;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (Person(rgba, x, y)) person.push_back(CentreP(x, y));
  std::vector<float> d(static_cast<size_t>(kW) * kH, 9.0f);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const std::array<float, 2> p = CentreP(x, y);
      float best = 9.0f;
      for (const auto& q : person) best = std::min(best, std::hypot(p[0] - q[0], p[1] - q[1]));
      d[static_cast<size_t>(y) * kW + x] = best;
    }
  }
  return d;
}

// P-space distance from the point (u, v) to the nearest person texel centre, searched within
// two texels of it (further counts as 9).
float NearestPersonCentre(const Texels& rgba, float u, float v) {
  const int cx = static_cast<int>(std::floor(u * kW)), cy = static_cast<int>(std::floor(v * kH));
  const std::array<float, 2> q = ToP(u, v);
  float best = 9.0f;
  for (int y = std::max(0, cy - 2); y <= std::min(kH - 1, cy + 2); ++y) {
    for (int x = std::max(0, cx - 2); x <= std::min(kW - 1, cx + 2); ++x) {
      if (!Person(rgba, x, y)) continue;
      const std::array<float, 2> c = CentreP(x, y);
      best = std::min(best, std::hypot(c[0] - q[0], c[1] - q[1]));
    }
  }
  return best;
}

std::vector<Mask> Masks() {
  auto disc = [](float cx, float cy, float r) {
    return [=](float x, float y) { return std::hypot(x - cx, y - cy) <= r; };
  };
  auto fromShape = [](auto inside) {
    return MakeTexels(kW, kH, [&](float x, float y) {
      return std::array<float, 4>{0.8f, 0.4f, 0.3f, inside(x, y) ? 1.0f : 0.0f};
    });
  };
  std::vector<Mask> masks;
  masks.push_back({"disc", fromShape(disc(60.3f, 44.7f, 18.0f))});
  masks.push_back({"two blobs", fromShape([&](float x, float y) {
                     return disc(30.0f, 25.0f, 8.0f)(x, y) || disc(125.0f, 62.0f, 12.0f)(x, y);
                   })});
  // A line one texel thick from (15, 15) to (145, 75).
  masks.push_back({"thin line", fromShape([](float x, float y) {
                     const float dx = 130.0f, dy = 60.0f, len = std::hypot(dx, dy);
                     const float t = ((x - 15.0f) * dx + (y - 15.0f) * dy) / (len * len);
                     if (t < 0.0f || t > 1.0f) return false;
                     return std::fabs((x - 15.0f) * dy - (y - 15.0f) * dx) / len < 0.5f;
                   })});
  masks.push_back({"keyed figure", ToTexels(samples::MakeFigure(kW, kH))});
  // A person cut off by the frame: a body rising from the bottom edge and an arm through the
  // right edge. Taps beyond the edge read the edge's mask and seed points outside the picture.
  masks.push_back({"cut by the edges", fromShape([&](float x, float y) {
                     return (std::fabs(x - 70.0f) < 14.0f && y < 50.0f) || disc(70.0f, 58.0f, 10.0f)(x, y) ||
                            (x > 110.0f && std::fabs(y - 70.0f) < 4.0f);
                   })});
  return masks;
}

class StickerDistance : public StickerTest {
 protected:
  // One frame of the effect on each mask in turn, 1/60 s apart; the newest state texels.
  static Texels Flood(const std::vector<const Texels*>& frames) {
    qelfx::IMAG_Florrin effect;
    EngineHarness host(effect, kViewW, kViewH);
    EXPECT_TRUE(host.Initialised());
    Steady(effect);
    double time = 2.0;
    for (const Texels* mask : frames) {
      host.MakeInput(kW, kH, *mask, 0, 0, GL_RGBA32F, GL_NEAREST);
      EXPECT_TRUE(host.FrameWithLastInput(time));
      time += 1.0 / 60.0;
    }
    EXPECT_EQ(effect.State().Pair().Current().Width(), static_cast<unsigned>(kW));
    EXPECT_EQ(effect.State().Pair().Current().Height(), static_cast<unsigned>(kH));
    return ReadTexture(effect.State().Pair().Current().Texture(), kW, kH);
  }
};

TEST_F(StickerDistance, JumpFloodingMatchesTheExactDistanceTransform) {
  const float texelP = 1.0f / kH;  // one state texel in P space, along either axis
  for (const Mask& mask : Masks()) {
    SCOPED_TRACE(mask.what);
    const Texels state = Flood({&mask.rgba});
    const std::vector<float> exact = BruteForce(mask.rgba);
    int offByMoreThanATexel = 0, unknown = 0, badSeed = 0, inconsistent = 0, insideWrong = 0;
    double sumError = 0;
    float worst = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const float* s = TexelAt(state, kW, x, y);
        const float want = exact[static_cast<size_t>(y) * kW + x];
        const float error = std::fabs(s[3] - want);
        sumError += error;
        worst = std::max(worst, error);
        if (error > texelP) ++offByMoreThanATexel;
        // Every texel has found some person texel (all are within the reach of the steps).
        if (s[2] != 1.0f) ++unknown;
        // r, g: within a texel of a person texel centre (filtered reads of the state at texel
        // centres blend in neighbours by a hardware sub-texel weight, so they are not exact);
        // a: the distance to that point.
        const std::array<float, 2> p = CentreP(x, y), q = ToP(s[0], s[1]);
        if (NearestPersonCentre(mask.rgba, s[0], s[1]) > texelP) ++badSeed;
        if (std::fabs(std::hypot(p[0] - q[0], p[1] - q[1]) - s[3]) > 2e-3f) ++inconsistent;
        const int sx = static_cast<int>(std::lround(s[0] * kW - 0.5f)), sy = static_cast<int>(std::lround(s[1] * kH - 0.5f));
        if (Person(mask.rgba, x, y) && (s[3] != 0.0f || sx != x || sy != y)) ++insideWrong;
      }
    }
    const double share = static_cast<double>(offByMoreThanATexel) / (kW * kH);
    std::printf("jump flooding, %-16s: %.3f %% of texels off by more than one texel, mean error %.4f texels, "
                "worst %.2f texels\n",
                mask.what, share * 100.0, sumError / (kW * kH) / texelP, worst / texelP);
    EXPECT_LE(share, 0.001);
    // Distances near 1 to 2 picture heights are stored in half floats with steps of 0.09
    // texels; the mean error stays well below one texel.
    EXPECT_LT(sumError / (kW * kH), 0.1 * texelP);
    EXPECT_EQ(unknown, 0);
    EXPECT_EQ(badSeed, 0);
    EXPECT_EQ(inconsistent, 0);
    EXPECT_EQ(insideWrong, 0);
  }
}

// The field is rebuilt from the mask every frame: after a frame of another mask it is exactly
// what a first frame of the new mask gives, with nothing left behind where the person was.
TEST_F(StickerDistance, EveryFrameStartsAfresh) {
  const std::vector<Mask> masks = Masks();
  const Texels& disc = masks[0].rgba;
  const Texels& blobs = masks[1].rgba;
  EXPECT_EQ(Flood({&disc, &blobs}), Flood({&blobs}));
}

// The steps add up to 256 state texels (128 + 64 + ... + 1 + 1): on a wide picture with the
// person in a strip at the left edge, texels up to 256 to the right of it find it, and the
// ones beyond never do. (The picture is high enough that 256 texels stay below the distance
// 9 that stands for "none".)
TEST_F(StickerDistance, SeedsReachExactly256StateTexels) {
  const int viewW = 640, viewH = 80, w = viewW / 2, h = viewH / 2, strip = 4;
  qelfx::IMAG_Florrin effect;
  EngineHarness host(effect, viewW, viewH);
  ASSERT_TRUE(host.Initialised());
  Steady(effect);
  host.MakeInput(w, h, MakeTexels(w, h, [&](float x, float) { return std::array<float, 4>{1, 1, 1, x < strip ? 1.0f : 0.0f}; }),
                 0, 0, GL_RGBA32F, GL_NEAREST);
  ASSERT_TRUE(host.FrameWithLastInput(1.0));
  ASSERT_EQ(effect.State().Pair().Current().Width(), static_cast<unsigned>(w));
  const Texels state = ReadTexture(effect.State().Pair().Current().Texture(), w, h);
  const float texelP = 1.0f / h;
  int wrong = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float* s = TexelAt(state, w, x, y);
      const int reach = x - (strip - 1);  // texels from the strip's last column
      const bool found = reach <= 256;
      const float want = found ? std::max(reach, 0) * texelP : 9.0f;
      if ((s[2] == 1.0f) != found || std::fabs(s[3] - want) > (found ? 0.01f : 0.0f)) {
        if (wrong < 5) ADD_FAILURE() << "texel " << x << "," << y << ": b " << s[2] << ", a " << s[3] << ", wanted " << want;
        ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(StickerDistance, NoPersonLeavesEveryTexelUnknown) {
  const Texels empty = MakeTexels(kW, kH, [](float, float) { return std::array<float, 4>{0.9f, 0.9f, 0.9f, 0.0f}; });
  const Texels state = Flood({&empty});
  int wrong = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const float* s = TexelAt(state, kW, x, y);
      if (s[0] != 0.0f || s[1] != 0.0f || s[2] != 0.0f || s[3] != 9.0f) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace qeltest
