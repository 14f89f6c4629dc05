// What the sticker looks like: the seven backdrops (against CPU evaluations of the pattern
// formulas where they do not move with time), the tints (against the tint formulas), and
// backdrop and tint stepping with the host's bars.

#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "gl/StickerFixture.h"

namespace qeltest {
namespace {

using Rgb = std::array<float, 3>;

// ---- the backdrop patterns on the CPU ----

struct V2 {
  float x, y;
};

Rgb Hash32(V2 p) {
  float q[3] = {Fract(p.x * 0.1031f), Fract(p.y * 0.1030f), Fract(p.x * 0.0973f)};
  const float d = q[0] * (q[1] + 33.33f) + q[1] * (q[0] + 33.33f) + q[2] * (q[2] + 33.33f);
  for (float& v : q) v += d;
  return {Fract((q[0] + q[1]) * q[2]), Fract((q[0] + q[2]) * q[1]), Fract((q[1] + q[2]) * q[0])};
}

float Hash21(V2 p) {
  float q[3] = {Fract(p.x * 0.1031f), Fract(p.y * 0.1031f), Fract(p.x * 0.1031f)};
  const float d = q[0] * (q[1] + 33.33f) + q[1] * (q[2] + 33.33f) + q[2] * (q[0] + 33.33f);
  for (float& v : q) v += d;
  return Fract((q[0] + q[1]) * q[2]);
}

float Mix(float a, float b, float t) { return a + (b - a) * t; }
Rgb Mix(const Rgb& a, const Rgb& b, float t) { return {Mix(a[0], b[0], t), Mix(a[1], b[1], t), Mix(a[2], b[2], t)}; }
Rgb Scale(const Rgb& c, float k) { return {c[0] * k, c[1] * k, c[2] * k}; }

float ValueNoise(V2 p) {
  const float ix = std::floor(p.x), iy = std::floor(p.y), fx = p.x - ix, fy = p.y - iy;
  const float ux = fx * fx * (3 - 2 * fx), uy = fy * fy * (3 - 2 * fy);
  return Mix(Mix(Hash21({ix, iy}), Hash21({ix + 1, iy}), ux), Mix(Hash21({ix, iy + 1}), Hash21({ix + 1, iy + 1}), ux), uy);
}

float Petal(V2 q, float n) {
  const float r = std::hypot(q.x, q.y);
  const float k = 0.5f + 0.5f * std::cos(std::atan2(q.y, q.x) * n);
  return r / std::max(0.5f + 0.5f * std::pow(std::max(k, 1e-30f), 0.35f), 1e-3f);
}

float Heart(V2 p) {
  p.x = std::fabs(p.x);
  p.y -= 0.25f;
  if (p.y + 0.6f * p.x > 0) return std::hypot(p.x - 0.25f, p.y - 0.25f) - 0.3f;
  return std::hypot(p.x, p.y + 0.1f) * 1.1f - 0.42f + p.x * 0.4f - 0.1f;
}

float Star(V2 p, float r) {
  const float k = 0.5f + 0.5f * std::cos(5 * std::atan2(p.y, p.x));
  return std::hypot(p.x, p.y) - r * (0.45f + 0.55f * k * k);
}

float Step(float edge, float x) { return x < edge ? 0.0f : 1.0f; }

// The backdrops that do not change with time: checker, hearts, quilt, stars and garden.
Rgb Backdrop(V2 P, int b, float sc) {
  const V2 q{P.x * 7 * sc, P.y * 7 * sc};
  auto cell = [&](float s) { return V2{std::floor(q.x * s), std::floor(q.y * s)}; };
  auto local = [&](float s) { return V2{Fract(q.x * s) - 0.5f, Fract(q.y * s) - 0.5f}; };
  switch (b) {
    case kChecker: {
      const V2 id = cell(1);
      Rgb c = std::fmod(id.x + id.y, 2.0f) < 0.5f ? Rgb{0.96f, 0.87f, 0.45f} : Rgb{0.48f, 0.45f, 0.22f};
      const V2 f = local(2);
      const Rgb h = Hash32(cell(2));
      const float fl = Petal({(f.x + (h[0] - 0.5f) * 0.3f) / 0.32f, (f.y + (h[1] - 0.5f) * 0.3f) / 0.32f}, 5);
      if (h[2] < 0.45f && fl < 1) c = Mix({1, 0.6f, 0.75f}, {1, 0.95f, 0.6f}, Smoothstep(0.5f, 0, fl));
      return c;
    }
    case kHearts: {
      Rgb c = Scale({1, 0.62f, 0.78f}, 0.92f + 0.08f * ValueNoise({q.x * 3, q.y * 3}));
      const V2 f = local(1.5f);
      const Rgb h = Hash32(cell(1.5f));
      const V2 hp{(f.x - (h[0] - 0.5f) * 0.4f) / 0.22f, (f.y - (h[1] - 0.5f) * 0.4f) / 0.22f};
      const float an = (h[2] - 0.5f) * 1.2f, ca = std::cos(an), sa = std::sin(an);
      if (Heart({ca * hp.x + sa * hp.y, -sa * hp.x + ca * hp.y}) < 0) {
        c = h[2] < 0.35f ? Rgb{0.98f, 0.95f, 0.92f} : h[2] < 0.7f ? Rgb{0.55f, 0.85f, 0.35f} : Rgb{0.95f, 0.2f, 0.35f};
      }
      return c;
    }
    case kQuilt: {
      const Rgb h = Hash32(cell(0.9f));
      const V2 f{Fract(q.x * 0.9f), Fract(q.y * 0.9f)};
      Rgb c = Mix({0.32f, 0.22f, 0.36f}, {0.75f, 0.68f, 0.82f}, h[0]);
      if (h[1] < 0.33f) {
        c = Scale(c, 0.85f + 0.15f * Step(0.5f, Fract((f.x + f.y) * 6)));
      } else if (h[1] < 0.66f) {
        c = Scale(c, 0.85f + 0.15f * Step(0.3f, std::hypot(Fract(f.x * 4) - 0.5f, Fract(f.y * 4) - 0.5f)));
      }
      const float m = std::max(f.x, f.y);
      return Mix(c, {0.2f, 0.14f, 0.2f}, std::clamp(Step(0.96f, m) + Step(m, 0.04f), 0.0f, 1.0f) * 0.6f);
    }
    case kStars: {
      const V2 f = local(1.2f);
      const Rgb h = Hash32(cell(1.2f));
      if (h[2] < 0.4f && Star({f.x - (h[0] - 0.5f) * 0.4f, f.y - (h[1] - 0.5f) * 0.4f}, 0.18f) < 0) return {0.55f, 0.3f, 0.1f};
      return {0.98f, 0.9f, 0.3f};
    }
    case kGarden: {
      const V2 f = local(2.5f);
      const Rgb h = Hash32(cell(2.5f));
      Rgb c = Mix({0.25f, 0.42f, 0.22f}, {0.55f, 0.62f, 0.35f}, h[0]);
      if (h[1] < 0.35f) c = Mix({0.55f, 0.35f, 0.65f}, {0.9f, 0.55f, 0.7f}, h[2]);
      return Scale(c, 0.85f + 0.25f * Smoothstep(0.5f, 0, std::hypot(f.x, f.y * 2.2f)));
    }
    default: return {0, 0, 0};
  }
}

constexpr int kW = 320, kH = 180;

Texels Nobody() { return MakeTexels(kW, kH, [](float, float) { return std::array<float, 4>{0, 0, 0, 0}; }); }

double MeanDifference(const Texels& a, const Texels& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::fabs(a[i] - b[i]);
  return sum / a.size();
}

class StickerLook : public StickerTest {};

// How far a picture of nobody over still backdrop b is from the CPU's pattern, pixel by pixel.
// Hashes of large arguments are decided by the last bits of float products, so where a hash
// lies next to 0 or 1 the GPU and the CPU may land on opposite sides: a shape edge then falls a
// pixel apart, or a lattice value of the hearts' noise flips (shading a cell by up to 0.08).
// So: the share of pixels more than 0.1 apart, and the mean difference.
std::pair<double, double> FormulaMismatch(const Texels& out, int b, float pattern) {
  int apart = 0;
  double sum = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const Rgb want = Backdrop({(x + 0.5f) / kH, (y + 0.5f) / kH}, b, pattern);
      const float* got = TexelAt(out, kW, x, y);
      float worst = 0;
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(got[k] - std::clamp(want[k], 0.0f, 1.0f)));
      sum += worst;
      apart += worst > 0.1f;
    }
  }
  const double share = static_cast<double>(apart) / (kW * kH), mean = sum / (kW * kH);
  std::printf("backdrop %d at Pattern %.1f: %.3f %% of pixels more than 0.1 from the CPU, mean %.5f\n", b, pattern,
              share * 100, mean);
  return {share, mean};
}

// With nobody in the picture the output is the backdrop alone: every one opaque, a pattern
// rather than a flat colour, each its own; "Transparent" is nothing at all. The five that do
// not move with time are checked against their formulas, also at other pattern scales.
TEST_F(StickerLook, BackdropsAreTheirOwnOpaquePatterns) {
  StickerRig rig(kW, kH);
  rig.host.MakeInput(kW, kH, Nobody(), 0, 0, GL_RGBA32F);
  std::vector<Texels> pictures;
  double time = 4.0;
  for (int b = kChecker; b <= kTransparent; ++b) {
    SCOPED_TRACE(b);
    const Texels out = rig.Frame(time += 1.0 / 60, {{"Backdrop", static_cast<float>(b)}, {"Pattern", 1.0f}});
    double mean = 0, spread = 0;
    int notOpaque = 0;
    for (size_t i = 0; i < out.size(); i += 4) {
      notOpaque += out[i + 3] != 1.0f;
      mean += out[i] + out[i + 1] + out[i + 2];
    }
    mean /= out.size() / 4;
    for (size_t i = 0; i < out.size(); i += 4) spread += std::fabs(out[i] + out[i + 1] + out[i + 2] - mean);
    spread /= out.size() / 4;
    if (b == kTransparent) {
      EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f);
    } else {
      EXPECT_EQ(notOpaque, 0);
      EXPECT_GT(spread, 0.01);
    }
    if (b != kFairyLights && b != kSwirl && b != kTransparent) {
      const auto [share, meanDifference] = FormulaMismatch(out, b, 1.0f);
      EXPECT_LT(share, 0.002);
      EXPECT_LT(meanDifference, 0.001);
    }
    pictures.push_back(out);
  }
  for (size_t i = 0; i < pictures.size(); ++i) {
    for (size_t j = i + 1; j < pictures.size(); ++j) EXPECT_GT(MeanDifference(pictures[i], pictures[j]), 0.05) << i << " " << j;
  }
  struct Scaled {
    int backdrop;
    float pattern;
  };
  for (const Scaled c : {Scaled{kQuilt, 1.7f}, Scaled{kStars, 2.6f}, Scaled{kGarden, 0.6f}}) {
    SCOPED_TRACE(testing::Message() << "backdrop " << c.backdrop << ", Pattern " << c.pattern);
    const Texels out = rig.Frame(time += 1.0 / 60, {{"Backdrop", static_cast<float>(c.backdrop)}, {"Pattern", c.pattern}});
    const auto [share, meanDifference] = FormulaMismatch(out, c.backdrop, c.pattern);
    EXPECT_LT(share, 0.002);
    EXPECT_LT(meanDifference, 0.001);
  }
}

// ---- tints ----

// Six flat patches of known colour as the person, 2 rows of 3, on transparency.
const Rgb kPatchColours[6] = {{0.9f, 0.2f, 0.1f},  {0.1f, 0.7f, 0.3f},   {0.2f, 0.3f, 0.95f},
                              {0.5f, 0.5f, 0.5f}, {0.95f, 0.9f, 0.8f}, {0.05f, 0.02f, 0.1f}};
struct Patch {
  int x0, y0, size;
};
Patch PatchAt(int k, int w, int h) {
  const int size = h / 5;
  return {w / 8 + (k % 3) * (w / 4), h / 10 + (k / 3) * (size + h / 10), size};
}
Texels Patches(int w, int h) {
  return MakeTexels(w, h, [=](float x, float y) {
    for (int k = 0; k < 6; ++k) {
      const Patch p = PatchAt(k, w, h);
      if (x >= p.x0 && x < p.x0 + p.size && y >= p.y0 && y < p.y0 + p.size) {
        return std::array<float, 4>{kPatchColours[k][0], kPatchColours[k][1], kPatchColours[k][2], 1.0f};
      }
    }
    return std::array<float, 4>{0, 0, 0, 0};
  });
}
// The output colour in the middle of patch k.
Rgb PatchColour(const Texels& out, int k, int w, int h) {
  const Patch p = PatchAt(k, w, h);
  const float* t = TexelAt(out, w, p.x0 + p.size / 2, p.y0 + p.size / 2);
  return {t[0], t[1], t[2]};
}
Rgb ClampedTint(const Rgb& c, int tint, float hue) {
  Rgb t = TintIt(c, tint, hue);
  for (float& v : t) v = std::clamp(v, 0.0f, 1.0f);
  return t;
}

TEST_F(StickerLook, TintsFollowTheirFormulas) {
  StickerRig rig(kW, kH);
  rig.host.MakeInput(kW, kH, Patches(kW, kH), 0, 0, GL_RGBA32F);
  struct Case {
    int tint;
    float hue;
  };
  // Hue only moves the silhouette's colour (Pink at Hue 0.6 is plain pink).
  const Case cases[] = {{kNone, 0.0f},  {kPink, 0.6f}, {kSepia, 0.0f},      {kMono, 0.0f},
                        {kPurple, 0.0f}, {kWarm, 0.0f}, {kSilhouette, 0.0f}, {kSilhouette, 0.93f}};
  double time = 6.0;
  for (const Case c : cases) {
    SCOPED_TRACE(testing::Message() << "tint " << c.tint << ", Hue " << c.hue);
    const Texels out = rig.Frame(time += 1.0 / 60, {{"Tint", static_cast<float>(c.tint)}, {"Hue", c.hue}});
    for (int k = 0; k < 6; ++k) {
      const Rgb got = PatchColour(out, k, kW, kH), want = ClampedTint(kPatchColours[k], c.tint, c.hue);
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], want[ch], 1e-4f) << "patch " << k << " channel " << ch;
      EXPECT_EQ(TexelAt(out, kW, PatchAt(k, kW, kH).x0 + 5, PatchAt(k, kW, kH).y0 + 5)[3], 1.0f);
      // The properties the formulas are there for: no tint keeps the colour, mono is grey and
      // the silhouette is one flat colour.
      const Rgb first = PatchColour(out, 0, kW, kH);
      for (int ch = 0; ch < 3; ++ch) {
        if (c.tint == kNone) {
          EXPECT_NEAR(got[ch], kPatchColours[k][ch], 1e-5f);
        } else if (c.tint == kMono) {
          EXPECT_NEAR(got[ch], got[0], 1e-6f);
        } else if (c.tint == kSilhouette) {
          EXPECT_NEAR(got[ch], first[ch], 1e-6f);
        }
      }
    }
  }
}

// ---- cycling with the bars ----

// Cycles through the bars on a small picture: patches below, backdrop alone in the top rows.
// The backdrop of each frame is recognised as the nearest of the seven drawn without cycling
// (two of them move with time, so no exact match is asked for); the tint is checked on the
// patches against the tint formula.
TEST_F(StickerLook, CycleStepsBackdropAndTintWithTheBars) {
  const int w = 160, h = 90, top = 60;  // rows from `top` up show only the backdrop
  StickerRig rig(w, h);
  rig.host.MakeInput(w, h, Patches(w, h), 0, 0, GL_RGBA32F);
  auto topRows = [&](const Texels& t) { return Texels(t.begin() + static_cast<size_t>(top) * w * 4, t.end()); };
  double time = 10.0;
  std::vector<Texels> still;
  for (int b = kChecker; b <= kGarden; ++b) {
    still.push_back(topRows(rig.Frame(time += 1.0 / 60, {{"Backdrop", static_cast<float>(b)}, {"Tint", 0}})));
  }

  struct Case {
    float cycle;
    int backdrop;
    int frames;
  };
  std::set<int> tints;
  for (const Case c : {Case{1.0f, kQuilt, 8}, Case{0.37f, kChecker, 8}, Case{0.8f, kTransparent, 5}}) {
    SCOPED_TRACE(testing::Message() << "Cycle " << c.cycle << " from backdrop " << c.backdrop);
    std::set<int> backdrops;
    float phase = 0.1f;
    for (int frame = 0; frame < c.frames; ++frame) {
      rig.effect.SetBeatInfo(120.0f, phase);
      const Texels out = rig.Frame(time += 1.0 / 60, {{"Cycle", c.cycle}, {"Backdrop", static_cast<float>(c.backdrop)}, {"Tint", kPink}});
      phase = Fract(phase + 0.45f);  // a wrap falls by more than half a bar, so it counts
      const float beatClock = rig.effect.LastFrame().beatClock;
      const CycleChoice want = Cycled(beatClock, c.cycle, c.backdrop);
      SCOPED_TRACE(testing::Message() << "beat clock " << beatClock);
      backdrops.insert(want.backdrop);
      tints.insert(want.tint);
      const Texels seen = topRows(out);
      if (want.backdrop == kTransparent) {
        EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), 0.0f);
      } else {
        int nearest = -1;
        double best = 1e9;
        for (int b = 0; b < 7; ++b) {
          const double d = MeanDifference(seen, still[b]);
          if (d < best) best = d, nearest = b;
        }
        EXPECT_EQ(nearest, want.backdrop);
      }
      for (int k = 0; k < 6; ++k) {
        const Rgb got = PatchColour(out, k, w, h), expected = ClampedTint(kPatchColours[k], want.tint, 0.0f);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], expected[ch], 1e-4f) << "patch " << k;
      }
    }
    // The bars really moved the backdrop on.
    EXPECT_GE(backdrops.size(), c.backdrop == kTransparent ? 1u : 3u);
  }
  EXPECT_GE(tints.size(), 3u);
}

}  // namespace
}  // namespace qeltest
