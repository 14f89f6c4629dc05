// The sticker's white border and drop shadow: their absence at Outline 0, the border's width,
// the whole composite of shadow, border and person against a CPU evaluation of the formulas,
// and Mix 0 giving the input back.

#include <cmath>
#include <cstdio>
#include <vector>

#include "gl/StickerFixture.h"
#include "samples/Figure.h"
#include "support/Golden.h"

namespace qeltest {
namespace {

constexpr int kW = 320, kH = 180;         // the viewport
constexpr int kSW = kW / 2, kSH = kH / 2;  // the state target
constexpr float kAspect = static_cast<float>(kW) / kH;

class StickerBorder : public StickerTest {
 protected:
  struct Settings {
    float outline, shadow;
    int backdrop = kTransparent;
    float mix = 1.0f;
  };
  // One frame of `input` (w x h, premultiplied) with the given settings.
  static Texels Render(const Texels& input, int w, int h, const Settings& settings, GLenum filter = GL_LINEAR) {
    qelfx::IMAG_Florrin effect;
    EngineHarness host(effect, kW, kH);
    EXPECT_TRUE(host.Initialised());
    Steady(effect);
    SetParam(effect, "Outline", settings.outline);
    SetParam(effect, "Shadow", settings.shadow);
    SetParam(effect, "Backdrop", static_cast<float>(settings.backdrop));
    SetParam(effect, "Mix", settings.mix);
    host.MakeInput(w, h, input, 0, 0, GL_RGBA32F, filter);
    EXPECT_TRUE(host.FrameWithLastInput(3.0));
    return host.ReadOutput();
  }
};

// A disc of radius 40 pixels, off centre, with an anti-aliased edge at exactly 40 pixels.
constexpr float kDiscX = 150.3f, kDiscY = 88.6f, kDiscR = 40.0f;
Texels DiscInput() { return Disc(kW, kH, kDiscX, kDiscY, kDiscR); }

// Sampled with nearest filtering, so that the person's own coverage ends exactly where the
// input's alpha does.
TEST_F(StickerBorder, OutlineZeroDrawsNeitherBorderNorShadow) {
  const Texels input = DiscInput();
  // Full shadow strength: if any shadow or hairline were drawn it would show.
  const Texels clear = Render(input, kW, kH, {0.0f, 1.0f}, GL_NEAREST);
  int visibleOutside = 0;
  for (size_t i = 0; i < input.size(); i += 4) {
    if (input[i + 3] == 0.0f && (clear[i] != 0.0f || clear[i + 1] != 0.0f || clear[i + 2] != 0.0f || clear[i + 3] != 0.0f)) {
      ++visibleOutside;
    }
  }
  EXPECT_EQ(visibleOutside, 0);
  // Over a backdrop, the shadow setting then changes nothing at all.
  EXPECT_EQ(Render(input, kW, kH, {0.0f, 1.0f, kStars}, GL_NEAREST), Render(input, kW, kH, {0.0f, 0.0f, kStars}, GL_NEAREST));
  // The smallest outline already draws something outside the person.
  const Texels thin = Render(input, kW, kH, {0.001f, 0.0f}, GL_NEAREST);
  int drawnOutside = 0;
  for (size_t i = 0; i < input.size(); i += 4) drawnOutside += input[i + 3] == 0.0f && thin[i + 3] > 0.01f;
  EXPECT_GT(drawnOutside, 0);
}

// Along 32 rays from the disc's centre, the border's outer edge (alpha 0.5) lies Outline
// picture heights beyond the disc's edge. The distance field is made at half resolution, to
// the centres of the state texels inside the person, and filtered between texel centres; both
// make the border a little narrower, by up to one state texel (two pixels) on a ray and by
// about 0.7 to 0.9 pixels on average, within the two-pixel anti-aliasing ramp of its edge.
TEST_F(StickerBorder, BorderWidthIsOutlineTimesHeight) {
  const Texels input = DiscInput();
  for (const float outline : {0.01f, 0.02f, 0.04f}) {
    SCOPED_TRACE(outline);
    const Texels out = Render(input, kW, kH, {outline, 0.0f});
    const float want = outline * kH;
    double sum = 0;
    float worst = 0;
    const int rays = 32;
    for (int k = 0; k < rays; ++k) {
      const float an = 6.2831853f * (k + 0.5f) / rays;
      const float dx = std::cos(an), dy = std::sin(an);
      // Step outwards from the disc's edge, bilinearly reading alpha, to where it falls below 0.5.
      auto alphaAt = [&](float r) {
        const float fx = kDiscX + dx * r - 0.5f, fy = kDiscY + dy * r - 0.5f;
        const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
        const float tx = fx - x0, ty = fy - y0;
        auto a = [&](int x, int y) { return TexelAt(out, kW, std::clamp(x, 0, kW - 1), std::clamp(y, 0, kH - 1))[3]; };
        return (a(x0, y0) * (1 - tx) + a(x0 + 1, y0) * tx) * (1 - ty) + (a(x0, y0 + 1) * (1 - tx) + a(x0 + 1, y0 + 1) * tx) * ty;
      };
      float r = kDiscR;
      while (alphaAt(r) >= 0.5f && r < kDiscR + 30.0f) r += 0.05f;
      const float width = r - kDiscR;
      sum += width - want;
      worst = std::max(worst, std::fabs(width - want));
    }
    std::printf("Outline %.3f: border %.2f px wanted, mean deviation %+.2f px, worst %.2f px\n", outline, want,
                sum / rays, worst);
    EXPECT_LT(std::fabs(sum / rays), 1.25);
    EXPECT_LT(worst, 2.0f);
  }
}

// ---- the whole composite against the CPU ----

// Shadow, border and person over transparency, from the exact distance field of the person's
// state texels, filtered as the main pass filters it. The input is made at the state size and
// sampled with nearest filtering, so the person texels of the state and the person the main
// pass draws are the same blocks.
class CpuSticker {
 public:
  explicit CpuSticker(const Texels& input) : input_(input), dist_(static_cast<size_t>(kSW) * kSH, 9.0f) {
    std::vector<std::array<float, 2>> person;
    for (int y = 0; y < kSH; ++y)
      for (int x = 0; x < kSW; ++x)
        if (TexelAt(input_, kSW, x, y)[3] > 0.5f) person.push_back(Centre(x, y));
    for (int y = 0; y < kSH; ++y) {
      for (int x = 0; x < kSW; ++x) {
        const std::array<float, 2> p = Centre(x, y);
        float best = 9.0f;
        for (const auto& q : person) best = std::min(best, std::hypot(p[0] - q[0], p[1] - q[1]));
        dist_[static_cast<size_t>(y) * kSW + x] = best;
      }
    }
  }

  // The distance at uv, bilinear between state texel centres, clamped to the edge.
  float DistanceAt(float u, float v) const {
    u = std::clamp(u, 0.0f, 1.0f);
    v = std::clamp(v, 0.0f, 1.0f);
    const float fx = u * kSW - 0.5f, fy = v * kSH - 0.5f;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const float tx = fx - x0, ty = fy - y0;
    auto d = [&](int x, int y) { return dist_[static_cast<size_t>(std::clamp(y, 0, kSH - 1)) * kSW + std::clamp(x, 0, kSW - 1)]; };
    return (d(x0, y0) * (1 - tx) + d(x0 + 1, y0) * tx) * (1 - ty) + (d(x0, y0 + 1) * (1 - tx) + d(x0 + 1, y0 + 1) * tx) * ty;
  }

  // The output pixel (x, y) for Transparent, Mix 1, Volume_3D 0 and no tint.
  std::array<float, 4> Pixel(int x, int y, float outline, float shadow) const {
    const float u = (x + 0.5f) / kW, v = (y + 0.5f) / kH, px = 1.0f / kH;
    const float d = DistanceAt(u, v), dsh = DistanceAt(u - 0.006f, v + 0.008f);
    std::array<float, 4> res{0, 0, 0, (1.0f - Smoothstep(outline * 0.6f, outline * 1.6f, dsh)) * shadow * 0.45f};
    const float ol = outline >= 1e-4f ? 1.0f - Smoothstep(outline - px, outline + px, d) : 0.0f;
    res = Over({ol, ol, ol, ol}, res);
    const float* in = TexelAt(input_, kSW, x / 2, y / 2);  // nearest texel of the half-size input
    const float a = in[3];
    const float pa = std::clamp(a * a, 0.0f, 1.0f);  // mask (the alpha) times alpha
    std::array<float, 4> person{0, 0, 0, pa};
    for (int c = 0; c < 3; ++c) person[c] = std::clamp(a > 1e-4f ? in[c] / a : 0.0f, 0.0f, 1.0f) * pa;
    res = Over(person, res);
    std::array<float, 4> out{0, 0, 0, std::clamp(res[3], 0.0f, 1.0f)};
    for (int c = 0; c < 3; ++c) out[c] = (res[3] > 1e-4f ? std::clamp(res[c] / res[3], 0.0f, 1.0f) : 0.0f) * out[3];
    return out;
  }

 private:
  static std::array<float, 2> Centre(int x, int y) { return {(x + 0.5f) / kSW * kAspect, (y + 0.5f) / kSH}; }
  static std::array<float, 4> Over(const std::array<float, 4>& top, const std::array<float, 4>& under) {
    std::array<float, 4> r{};
    for (int c = 0; c < 4; ++c) r[c] = top[c] + under[c] * (1.0f - top[3]);
    return r;
  }
  const Texels& input_;
  std::vector<float> dist_;
};

// Over transparency the picture is exactly shadow, border and person: compared pixel by
// pixel with the CPU. Where the CPU's distance puts a pixel a state texel beyond the reach of
// both border and shadow, the output must be fully transparent; elsewhere the jump flooding's
// small distance errors move the anti-aliased edges a little, so the comparison allows a few
// edge pixels to differ and bounds the mean.
TEST_F(StickerBorder, TransparentPictureIsShadowBorderAndPersonOnly) {
  const Texels input = ToTexels(samples::MakeFigure(kSW, kSH));
  const CpuSticker cpu(input);
  const float texel = 1.0f / kSH;
  struct Case {
    float outline, shadow;
    bool shadowBeyondBorder;  // the shadow reaches past the border (1.6 Outline past the offset)
    bool wideShadow;          // ... by several pixels, enough to weigh it against the CPU's
  };
  for (const Case c : {Case{0.012f, 0.4f, true, false}, Case{0.03f, 1.0f, true, true}, Case{0.005f, 0.7f, false, false}}) {
    SCOPED_TRACE(testing::Message() << "Outline " << c.outline << ", Shadow " << c.shadow);
    const Texels out = Render(input, kSW, kSH, {c.outline, c.shadow}, GL_NEAREST);
    int leaks = 0, far = 0, apart = 0, shadowPixels = 0, notAShadow = 0;
    double sum = 0, shadowGot = 0, shadowWant = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const float* got = TexelAt(out, kW, x, y);
        const std::array<float, 4> want = cpu.Pixel(x, y, c.outline, c.shadow);
        const float u = (x + 0.5f) / kW, v = (y + 0.5f) / kH;
        const bool beyondBorder = cpu.DistanceAt(u, v) > c.outline + 1.0f / kH + texel;
        const bool beyondShadow = cpu.DistanceAt(u - 0.006f, v + 0.008f) > c.outline * 1.6f + texel;
        if (beyondBorder && beyondShadow) {
          ++far;
          if (got[0] != 0.0f || got[1] != 0.0f || got[2] != 0.0f || got[3] != 0.0f) ++leaks;
        }
        // The shadow alone: a black veil of at most 0.45 x Shadow, as dense as the CPU's.
        if (beyondBorder && want[3] > 0.0f) {
          ++shadowPixels;
          shadowGot += got[3];
          shadowWant += want[3];
          if (got[3] > 0.45f * c.shadow + 1e-3f || std::max({got[0], got[1], got[2]}) > 1e-3f) ++notAShadow;
        }
        float worst = 0;
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(got[k] - want[k]));
        sum += worst;
        if (worst > 0.1f) ++apart;
      }
    }
    const double mean = sum / (kW * kH), share = static_cast<double>(apart) / (kW * kH);
    std::printf("Outline %.3f Shadow %.1f: mean difference %.4f, %.2f %% of pixels more than 0.1 apart; "
                "%d shadow-only pixels at %.3f of the CPU's alpha; %d far pixels\n",
                c.outline, c.shadow, mean, share * 100.0, shadowPixels, shadowPixels > 0 ? shadowGot / shadowWant : 0.0, far);
    EXPECT_GT(far, kW * kH / 4);
    EXPECT_EQ(leaks, 0);
    EXPECT_EQ(shadowPixels > 0, c.shadowBeyondBorder);
    EXPECT_EQ(notAShadow, 0);
    if (c.wideShadow) {
      EXPECT_NEAR(shadowGot / shadowWant, 1.0, 0.03);
    }
    EXPECT_LT(mean, 0.003);
    EXPECT_LT(share, 0.005);
  }
}

// Mix 0: the input comes back as a valid premultiplied colour, colour over alpha clamped.
TEST_F(StickerBorder, MixZeroGivesTheInputBack) {
  Texels input = ToTexels(samples::MakeFigure(kW, kH));
  // A few additive texels (colour without coverage) and too bright ones.
  for (int x = 0; x < 40; ++x) {
    float* t = &input[(static_cast<size_t>(10) * kW + x) * 4];
    t[0] = 0.6f, t[1] = 0.3f, t[2] = 0.9f, t[3] = x < 20 ? 0.0f : 0.5f;
  }
  for (int backdrop : {kChecker, kTransparent}) {
    const Texels out = Render(input, kW, kH, {0.02f, 1.0f, backdrop, 0.0f}, GL_NEAREST);
    float worst = 0;
    for (size_t i = 0; i < input.size(); i += 4) {
      const float a = std::clamp(input[i + 3], 0.0f, 1.0f);
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(out[i + c] - std::min(std::clamp(input[i + c], 0.0f, 1.0f), a)));
      worst = std::max(worst, std::fabs(out[i + 3] - a));
    }
    EXPECT_LT(worst, 1e-5f) << backdrop;
  }
}

}  // namespace
}  // namespace qeltest
