// Body physics read back from the GPU: the engine's time step, how a body's velocity persists
// and drives the spring, what the flow estimate makes of a flat and of a moving picture, and the
// inertial shift made from the displacement.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "support/EngineHarness.h"
#include "support/ShaderMath.h"
#include "support/SharedGl.h"
#include "support/TestEffect.h"

namespace qelfx {
namespace {

using qeltest::EngineHarness;
using qeltest::SetParam;
using qeltest::Texels;
using qeltest::TestEffect;
using qeltest::Smoothstep;
using qeltest::FillTarget;
using qeltest::Uniform;
using qeltest::WriteTexture;

// Largest distance of channel `ch` of every texel from `want`.
float MaxError(const Texels& texels, int ch, float want) {
  float worst = 0;
  for (size_t k = ch; k < texels.size(); k += 4) worst = std::max(worst, std::abs(texels[k] - want));
  return worst;
}

float MaxAbs(const Texels& texels, int ch) { return MaxError(texels, ch, 0.0f); }

// One step of the body physics where the field is flat, so that the flow estimate has no
// confidence and every neighbour carries the same velocity.
struct Body {
  float vel[2], disp[2], springVel[2];
};
Body FlatStep(const Body& b, float dt, float inside, float inertia) {
  const float keep = std::exp(-dt * (4.0f + (1.5f - 4.0f) * inside));
  const float k = 101.0f, c = 2.0f * 0.35f * std::sqrt(k);
  Body n{};
  for (int i = 0; i < 2; ++i) {
    n.vel[i] = b.vel[i] * keep;
    const float acc = std::clamp((n.vel[i] - b.vel[i]) / dt, -6.0f, 6.0f);
    n.springVel[i] = b.springVel[i] + (-k * b.disp[i] - c * b.springVel[i] - acc * 3.0f * inertia) * dt;
    n.disp[i] = std::clamp(b.disp[i] + n.springVel[i] * dt, -0.08f, 0.08f);
  }
  return n;
}

// Every channel of a w x h picture sampled like GL's linear filter at uv, clamped to the edge.
struct Rgba {
  float v[4];
};
Rgba Sample(const Texels& t, int w, int h, float u, float v) {
  const float x = u * w - 0.5f, y = v * h - 0.5f;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = x - x0, fy = y - y0;
  auto at = [&](int i, int j, int c) {
    return t[(static_cast<size_t>(std::clamp(j, 0, h - 1)) * w + std::clamp(i, 0, w - 1)) * 4 + c];
  };
  Rgba out;
  for (int c = 0; c < 4; ++c) {
    const float bottom = at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx;
    const float top = at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx;
    out.v[c] = bottom * (1 - fy) + top * fy;
  }
  return out;
}

// The inertial shift on the CPU, from the displacement (b, a) of a field picture and the
// person's coverage (r) of the mask field: the 4 x 4 means of (D m, m) at a quarter of the field's
// size; the coverage-weighted mean displacement over all of them; the coverage blurred by a
// normalised Gaussian of 0.3 grid heights across and then down (edges repeated); and the mean
// displacement in full where that coverage reaches 0.05, in proportion below.
Texels InertialShift(const Texels& phys, const Texels& mask, int w, int h) {
  const int qw = (w + 3) / 4, qh = (h + 3) / 4;
  std::vector<float> coverage(static_cast<size_t>(qw) * qh, 0.0f);
  double total[3] = {0, 0, 0};
  for (int j = 0; j < qh; ++j) {
    for (int i = 0; i < qw; ++i) {
      for (int y = 4 * j; y < 4 * j + 4; ++y) {
        for (int x = 4 * i; x < 4 * i + 4; ++x) {
          const size_t t = (static_cast<size_t>(std::min(y, h - 1)) * w + std::min(x, w - 1)) * 4;
          const float m = mask[t];
          coverage[static_cast<size_t>(j) * qw + i] += m / 16;
          total[0] += phys[t + 2] * m;
          total[1] += phys[t + 3] * m;
          total[2] += m;
        }
      }
    }
  }
  const double mean[2] = {total[0] / std::max(total[2], 16e-6), total[1] / std::max(total[2], 16e-6)};
  const float sigma = 0.3f * qh;
  const int radius = std::min(static_cast<int>(std::ceil(3 * sigma)), 128);
  auto blur = [&](const std::vector<float>& from, int dx, int dy) {
    std::vector<float> to(from.size(), 0.0f);
    for (int j = 0; j < qh; ++j) {
      for (int i = 0; i < qw; ++i) {
        double sum = 0, wsum = 0;
        for (int k = -radius; k <= radius; ++k) {
          const double weight = std::exp(-double(k) * k / (2.0 * sigma * sigma));
          const int x = std::clamp(i + dx * k, 0, qw - 1), y = std::clamp(j + dy * k, 0, qh - 1);
          sum += from[static_cast<size_t>(y) * qw + x] * weight;
          wsum += weight;
        }
        to[static_cast<size_t>(j) * qw + i] = static_cast<float>(sum / wsum);
      }
    }
    return to;
  };
  const std::vector<float> near = blur(blur(coverage, 1, 0), 0, 1);
  Texels shift(static_cast<size_t>(qw) * qh * 4, 0.0f);
  for (size_t k = 0; k < near.size(); ++k) {
    const double fade = std::min(near[k] / 0.05, 1.0);
    shift[k * 4] = static_cast<float>(mean[0] * fade);
    shift[k * 4 + 1] = static_cast<float>(mean[1] * fade);
    shift[k * 4 + 2] = near[k];
    shift[k * 4 + 3] = 1.0f;
  }
  return shift;
}

// Away from the picture's edges.
bool Inside(float u, float v) { return u > 0.06f && u < 0.94f && v > 0.06f && v < 0.94f; }

// The physics pass on the CPU for every texel, from the field it read and the previous body
// and spring pictures: the body picture it writes (velocity in uv/s, displacement in uv) and,
// per texel, the trace of the flow's structure tensor (how much there is to track).
struct PhysicsReference {
  Texels body;
  std::vector<float> trace;
};
PhysicsReference ReferencePhysics(const Texels& field, const Texels& body, const Texels& spring, int w, int h, float dt,
                                  float inertia) {
  PhysicsReference out{Texels(body.size()), std::vector<float>(body.size() / 4)};
  const float ex = 1.0f / w, ey = 1.0f / h;
  auto sig = [&](float u, float v) {
    const Rgba f = Sample(field, w, h, u, v);
    return 0.75f * f.v[1] + 0.25f * f.v[3];
  };
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const float u = (i + 0.5f) * ex, v = (j + 0.5f) * ey;
      float sxx = 0, sxy = 0, syy = 0, sxt = 0, syt = 0;
      for (int b = -2; b <= 2; ++b) {
        for (int a = -2; a <= 2; ++a) {
          const float qu = u + a * ex * 1.5f, qv = v + b * ey * 1.5f;
          const float gx = (sig(qu + ex, qv) - sig(qu - ex, qv)) / (2 * ex);
          const float gy = (sig(qu, qv + ey) - sig(qu, qv - ey)) / (2 * ey);
          const Rgba pv = Sample(spring, w, h, qu, qv);
          const float t = (sig(qu, qv) - (0.75f * pv.v[2] + 0.25f * pv.v[3])) / dt;
          const float wt = std::exp(-static_cast<float>(a * a + b * b) * 0.25f);
          sxx += gx * gx * wt;
          sxy += gx * gy * wt;
          syy += gy * gy * wt;
          sxt += gx * t * wt;
          syt += gy * t * wt;
        }
      }
      const float tr = sxx + syy, lambda = 0.02f * tr + 0.001f;
      const float det = std::max((sxx + lambda) * (syy + lambda) - sxy * sxy, 1e-6f);
      float vn[2] = {std::clamp(-((syy + lambda) * sxt - sxy * syt) / det, -4.0f, 4.0f),
                     std::clamp(-((sxx + lambda) * syt - sxy * sxt) / det, -4.0f, 4.0f)};
      const float gate = Smoothstep(0.03f, 0.09f, std::hypot(vn[0], vn[1]));
      const float conf = Smoothstep(20.0f, 200.0f, tr);
      float nbr[2] = {0, 0}, nw = 0;
      for (int k = 0; k < 8; ++k) {
        const float angle = 6.28318530718f * k / 8;
        const float qu = u + std::cos(angle) * ex * 2.5f, qv = v + std::sin(angle) * ey * 2.5f;
        const float wt = 0.3f + Sample(field, w, h, qu, qv).v[1];
        const Rgba p = Sample(body, w, h, qu, qv);
        nbr[0] += p.v[0] * wt;
        nbr[1] += p.v[1] * wt;
        nw += wt;
      }
      const size_t at = (static_cast<size_t>(j) * w + i) * 4;
      const float inside = Smoothstep(0.3f, 0.7f, field[at + 1]);
      const float keep = std::exp(-dt * (4.0f + (1.5f - 4.0f) * inside));
      const float k = 101.0f, damping = 2.0f * 0.35f * std::sqrt(k);
      for (int d = 0; d < 2; ++d) {
        const float p = body[at + d];
        const float kept = (nbr[d] / nw + (p - nbr[d] / nw) * 0.35f) * keep;
        const float vel = kept + (vn[d] * gate - kept) * conf * 0.6f;
        const float acc = std::clamp((vel - p) / dt, -6.0f, 6.0f);
        const float sv = spring[at + d] + (-k * body[at + 2 + d] - damping * spring[at + d] - acc * 3 * inertia) * dt;
        out.body[at + d] = vel;
        out.body[at + 2 + d] = std::clamp(body[at + 2 + d] + sv * dt, -0.08f, 0.08f);
      }
      out.trace[at / 4] = tr;
    }
  }
  return out;
}

// A host viewport this thin keeps the analysis field at its minimum of 16 rows: the physics
// costs a sixteenth of a 16:9 field per frame, and a uniform picture makes every row alike.
constexpr int kThinWidth = 120, kThinHeight = 4;

class Physics : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(qeltest::SharedGl().MakeCurrent()); }
  static Texels Read(const RenderTarget& target) {
    return qeltest::ReadTexture(target.Texture(), static_cast<int>(target.Width()), static_cast<int>(target.Height()));
  }
};

TEST_F(Physics, TheStepFollowsTheHostClockWithinItsClamps) {
  TestEffect effect(TestEffect::Options{});
  EngineHarness host(effect, kThinWidth, kThinHeight);
  ASSERT_TRUE(host.Initialised());
  host.MakeInput(4, 4, Uniform(4, 4, 0.5f));
  struct Step {
    const char* what;
    double time;
    float simDt;
  };
  const Step steps[] = {
      {"first step after allocation", 5.0, 1 / 60.0f},
      {"time stands still", 5.0, 1 / 60.0f},
      {"an ordinary step", 5.03, 0.03f},
      {"a millisecond is raised to 1/240 s", 5.031, 1 / 240.0f},
      {"a 2 s pause is cut to 1/15 s", 7.031, 1 / 15.0f},
      {"time runs backwards", 6.0, 1 / 60.0f},
      {"and on from there", 6.05, 0.05f},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(host.FrameWithLastInput(s.time));
    EXPECT_FLOAT_EQ(effect.Physics().SimDt(), s.simDt) << s.what;
    EXPECT_EQ(effect.Physics().LastTime(), s.time) << s.what;
  }
}

TEST_F(Physics, AStillBodysVelocityFadesFasterOutsideTheBody) {
  // A flat picture gives the flow no confidence: each frame multiplies a uniform velocity by
  // exp(-1.5 dt) inside the body and exp(-4 dt) outside.
  struct Case {
    const char* what;
    float alpha;
    double dt;
    float perFrame;
  };
  const Case cases[] = {{"inside at 60 Hz", 1, 1 / 60.0, 0.9753f},
                        {"outside at 60 Hz", 0, 1 / 60.0, 0.9355f},
                        {"inside at 30 Hz", 1, 1 / 30.0, 0.9512f}};
  for (const Case& c : cases) {
    TestEffect effect(TestEffect::Options{});
    EngineHarness host(effect, kThinWidth, kThinHeight);
    ASSERT_TRUE(host.Initialised());
    host.MakeInput(4, 4, Uniform(4, 4, 0.5f * c.alpha, c.alpha));
    ASSERT_TRUE(host.FrameWithLastInput(0.0));  // two warm-up frames
    ASSERT_TRUE(host.FrameWithLastInput(c.dt));
    FillTarget(effect.Physics().Velocity().Current(), 0.8f, -0.4f, 0.0f, 0.0f);
    float factor = 1;
    for (int frame = 2; frame < 5; ++frame) {
      ASSERT_TRUE(host.FrameWithLastInput(frame * c.dt));
      factor *= c.perFrame;
      const Texels phys = Read(effect.Physics().Velocity().Current());
      // Half floats round each frame's velocity by up to 2.4e-4; the worked factors have four decimals.
      EXPECT_LT(MaxError(phys, 0, 0.8f * factor), 1.5e-3f) << c.what << " frame " << frame;
      EXPECT_LT(MaxError(phys, 1, -0.4f * factor), 1.5e-3f) << c.what << " frame " << frame;
    }
  }
}

TEST_F(Physics, TheSpringIsThrownByTheBodysAccelerationTimesInertia) {
  // A uniform velocity fading in a flat picture is a deceleration: with inertia the spring is
  // thrown ahead of the body; without it a displacement only rings down.
  struct Case {
    const char* what;
    float inertia, displacement;
  };
  const Case cases[] = {{"inertia 0 rings down", 0, 0.02f},
                        {"inertia 0 is not thrown", 0, 0},
                        {"inertia 2 is thrown ahead", 2, 0}};
  for (const Case& c : cases) {
    TestEffect effect(TestEffect::Options{});
    EngineHarness host(effect, kThinWidth, kThinHeight);
    ASSERT_TRUE(host.Initialised());
    SetParam(effect, "Scope", 0);  // the whole flat picture is inside the body
    SetParam(effect, "Inertia", c.inertia);
    host.MakeInput(4, 4, Uniform(4, 4, 0.5f));
    ASSERT_TRUE(host.FrameWithLastInput(0.0));
    ASSERT_TRUE(host.FrameWithLastInput(1 / 60.0));
    FillTarget(effect.Physics().Velocity().Current(), 1.0f, -0.5f, c.displacement, 0.0f);

    float lowest = 0, latest = 0, first = 0;
    for (int frame = 2; frame < 62; ++frame) {
      const Texels p = Read(effect.Physics().Velocity().Current()), v = Read(effect.Physics().Spring().Current());
      const Body want = FlatStep({{p[0], p[1]}, {p[2], p[3]}, {v[0], v[1]}}, 1 / 60.0f, 1.0f, c.inertia);
      ASSERT_TRUE(host.FrameWithLastInput(frame / 60.0));
      const Texels np = Read(effect.Physics().Velocity().Current()), nv = Read(effect.Physics().Spring().Current());
      // From the same half-float state, GPU and CPU differ only by the rounding of the result.
      for (int i = 0; i < 2; ++i) {
        EXPECT_LT(MaxError(np, i, want.vel[i]), 1e-3f) << c.what << " frame " << frame;
        EXPECT_LT(MaxError(np, 2 + i, want.disp[i]), 5e-5f) << c.what << " frame " << frame;
        EXPECT_LT(MaxError(nv, i, want.springVel[i]), 3e-4f) << c.what << " frame " << frame;
      }
      if (frame == 2) first = np[2];
      lowest = std::min(lowest, np[2]);
      latest = np[2];
    }
    if (c.inertia == 0 && c.displacement > 0) {
      EXPECT_LT(lowest, -0.002f) << "the damped spring overshoots through zero";
      EXPECT_LT(std::abs(latest), 0.1f * c.displacement) << "and has nearly come to rest after 1 s";
    } else if (c.inertia == 0) {
      EXPECT_EQ(lowest, 0.0f);
      EXPECT_EQ(latest, 0.0f);
    } else {
      EXPECT_GT(first, 0.002f) << "a body slowing down while moving right throws the spring right";
    }
  }
}

TEST_F(Physics, AFlatPictureHasNoFlow) {
  TestEffect effect(TestEffect::Options{});
  EngineHarness host(effect, kThinWidth, kThinHeight);
  ASSERT_TRUE(host.Initialised());
  SetParam(effect, "Scope", 0);
  // The brightness changes every frame, but nothing in the picture can be tracked.
  const GLuint dark = host.MakeInput(4, 4, Uniform(4, 4, 0.2f));
  const GLuint light = host.MakeInput(4, 4, Uniform(4, 4, 0.8f));
  for (int frame = 0; frame < 8; ++frame) ASSERT_TRUE(host.Frame(frame % 2 ? light : dark, frame / 60.0));
  const Texels phys = Read(effect.Physics().Velocity().Current()), spring = Read(effect.Physics().Spring().Current());
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(MaxAbs(phys, ch), 0.0f) << ch;
  for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(MaxAbs(spring, ch), 0.0f) << ch;
}


TEST_F(Physics, AMovingDiscGetsTheVelocityOfItsMove) {
  // A soft disc of 40 pixels radius in a 480 x 180 picture (one pixel is one field texel)
  // moving 1.5 pixels per 1/60 s frame: 0.1875 uv/s along x, 0.5 uv/s along y; once cut by
  // the picture's left edge, where the flow window reaches beyond the picture.
  struct Case {
    const char* what;
    float dx, dy;  // pixels per frame
    float x0, y0;  // centre in the last frame
  };
  const Case cases[] = {{"right", 1.5f, 0, 247.5f, 90}, {"down", 0, -1.5f, 240, 82.5f}, {"right, cut by the left edge", 1.5f, 0, -35, 90}};
  const int w = 480, h = 180;
  for (const Case& c : cases) {
    TestEffect effect(TestEffect::Options{});
    EngineHarness host(effect, 64, 24);  // a field of 480 x 180
    ASSERT_TRUE(host.Initialised());
    auto centre = [&](int frame) { return std::pair{c.x0 + (frame - 11) * c.dx, c.y0 + (frame - 11) * c.dy}; };
    auto picture = [&](int frame) {
      const auto [cx, cy] = centre(frame);
      Texels t(static_cast<size_t>(w) * h * 4);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const float a = std::clamp((45.0f - std::hypot(x + 0.5f - cx, y + 0.5f - cy)) / 10.0f, 0.0f, 1.0f);
          float* p = &t[(static_cast<size_t>(y) * w + x) * 4];
          p[0] = p[1] = p[2] = 0.6f * a;
          p[3] = a;
        }
      }
      return t;
    };
    const GLuint input = host.MakeInput(w, h, picture(0), 0, 0, GL_RGBA32F);
    const int frames = 12;
    Texels body, spring;  // the physics state the last frame starts from
    for (int frame = 0; frame < frames; ++frame) {
      WriteTexture(input, w, h, picture(frame));
      if (frame == frames - 1) {
        body = Read(effect.Physics().Velocity().Current());
        spring = Read(effect.Physics().Spring().Current());
      }
      ASSERT_TRUE(host.Frame(input, frame / 60.0));
    }
    ASSERT_EQ(effect.Mask().Field().Current().Height(), static_cast<unsigned>(h));
    const Texels field = Read(effect.Mask().Field().Current());  // what this frame's physics read
    const Texels got = Read(effect.Physics().Velocity().Current());

    // The whole pass on the CPU, from the same half-float inputs. Velocities of up to 0.5 uv/s
    // round by 2.4e-4 in half floats; the GPU's filter weights add a little more.
    const PhysicsReference want = ReferencePhysics(field, body, spring, w, h, 1 / 60.0f, 1.0f);
    float worst = 0;
    for (size_t k = 0; k < got.size(); ++k) worst = std::max(worst, std::abs(got[k] - want.body[k]));
    EXPECT_LT(worst, 2e-3f) << c.what;

    // Where the edge faces the move and has structure to track (the flow is trusted fully from
    // a tensor trace of 200), the velocity is the disc's, with the right sign. (Edges at an
    // angle see only the part of the move across them, the more so along y, where a field
    // texel is larger in uv than along x.)
    const float speedX = c.dx / w * 60, speedY = c.dy / h * 60;
    const float speed = std::hypot(speedX, speedY), ux = speedX / speed, uy = speedY / speed;
    const auto [cx, cy] = centre(frames - 1);
    double along = 0, across = 0, n = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t k = static_cast<size_t>(y) * w + x;
        const float rx = x + 0.5f - cx, ry = y + 0.5f - cy;
        const bool facing = std::abs(rx * ux + ry * uy) > 0.94f * std::hypot(rx, ry);  // within 20 degrees
        if (!facing || want.trace[k] < 200) continue;
        along += got[k * 4] * ux + got[k * 4 + 1] * uy;
        across += got[k * 4] * uy - got[k * 4 + 1] * ux;
        n += 1;
      }
    }
    ASSERT_GT(n, 100) << c.what;
    // The estimate is regularised and blended with the slower neighbourhood: it may fall short
    // of the true speed, but never overshoots and never points sideways.
    EXPECT_GT(along / n, 0.65 * speed) << c.what;
    EXPECT_LT(along / n, 1.05 * speed) << c.what;
    EXPECT_LT(std::abs(across / n), 0.05 * speed) << c.what;
  }
}

// Records what the main pass is handed: the texture on unit 15 and the value of the
// inertiaField sampler in the bound program.
class InertiaProbe : public TestEffect {
 public:
  using TestEffect::TestEffect;
  GLint unit15 = -1, sampler = -1;
  void BeforeMainDraw() override {
    GLint active = 0, program = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE15);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit15);
    glActiveTexture(static_cast<GLenum>(active));
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetUniformiv(static_cast<GLuint>(program), glGetUniformLocation(static_cast<GLuint>(program), "inertiaField"),
                   &sampler);
  }
};

// Two frames of a uniform picture at full render scale over the whole frame: the physics is
// warmed up and at rest, ready to have a displacement seeded into its field.
bool WarmUp(TestEffect& effect, EngineHarness& host) {
  if (!host.Initialised()) return false;
  SetParam(effect, "Render_Scale", 1);  // "Full"
  SetParam(effect, "Scope", 0);
  host.MakeInput(4, 4, Uniform(4, 4, 0.5f));
  return host.FrameWithLastInput(0.0) && host.FrameWithLastInput(1 / 60.0);
}

TEST_F(Physics, TheInertialShiftIsTheBodysMeanDisplacementFadingAwayFromIt) {
  // Once per frame, at every output size, the displacement is averaged over the person, weighted
  // by coverage, and faded away from the body; the main wrapper reads that shift once per pixel.
  // The effect draws its own sampling position, so the output shows by how much it was shifted.
  struct Case {
    int width, height;
  };
  for (const Case& c : {Case{2560, 1600}, Case{640, 360}}) {
    InertiaProbe effect(qeltest::DrawsItsPosition());
    ASSERT_TRUE(effect.GenericInertia());
    EngineHarness host(effect, c.width, c.height);
    ASSERT_TRUE(host.Initialised());
    SetParam(effect, "Render_Scale", 1);  // "Full"
    SetParam(effect, "Edge_Smooth", 0);
    // A person: an opaque disc in the left half of the picture, soft at its edge.
    const int iw = 160, ih = 90;
    Texels picture(static_cast<size_t>(iw) * ih * 4, 0.0f);
    for (int y = 0; y < ih; ++y) {
      for (int x = 0; x < iw; ++x) {
        const float d = std::hypot(x + 0.5f - 0.3f * iw, y + 0.5f - 0.5f * ih);
        const float a = std::clamp(0.3f * ih - d, 0.0f, 1.0f);
        for (int k = 0; k < 3; ++k) picture[(static_cast<size_t>(y) * iw + x) * 4 + k] = 0.5f * a;
        picture[(static_cast<size_t>(y) * iw + x) * 4 + 3] = a;
      }
    }
    host.MakeInput(iw, ih, picture);
    ASSERT_TRUE(host.FrameWithLastInput(0.0) && host.FrameWithLastInput(1 / 60.0));
    // A displacement that varies over the picture, at rest: its mean over the body above the
    // 0.02 cap, and nothing far from the body.
    const int w = 480, h = static_cast<int>(effect.Mask().Field().Current().Height());
    Texels seed(static_cast<size_t>(w) * h * 4, 0.0f);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        float* t = &seed[(static_cast<size_t>(y) * w + x) * 4];
        t[2] = 0.035f + 0.03f * std::sin(6.2832f * 2 * (x + 0.5f) / w + 0.3f);
        t[3] = -0.015f + 0.025f * std::cos(6.2832f * 1.5f * (y + 0.5f) / h);
      }
    }
    WriteTexture(effect.Physics().Velocity().Current().Texture(), w, h, seed);
    ASSERT_TRUE(host.FrameWithLastInput(2 / 60.0));

    EXPECT_EQ(effect.unit15, static_cast<GLint>(effect.Physics().InertiaField().Texture())) << c.width;
    EXPECT_EQ(effect.sampler, 15) << c.width;
    // What the physics and the mask field wrote this frame, and the shift made from them.
    const Texels phys = Read(effect.Physics().Velocity().Current());
    const Texels mask = Read(effect.Mask().Field().Current());
    const Texels got = Read(effect.Physics().InertiaField());
    const Texels want = InertialShift(phys, mask, w, h);
    ASSERT_EQ(got.size(), want.size());
    float worst = 0;
    for (size_t k = 0; k < got.size(); k += 4) {
      for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(got[k + ch] - want[k + ch]));
    }
    std::printf("%dx%d: inertial shift within %.2g of the CPU\n", c.width, c.height, worst);
    EXPECT_LT(worst, 5e-6f) << c.width << ": float sums over up to 130 taps";

    // Where the effect ends up: the shift read at each pixel, capped at 0.02 uv, ignored below
    // 0.0015 uv.
    const int qw = (w + 3) / 4, qh = (h + 3) / 4;
    const Texels out = host.ReadOutput();
    float error = 0, largest = 0;
    int ignored = 0;
    for (int y = 7; y < c.height; y += 23) {
      for (int x = 5; x < c.width; x += 31) {
        const float u = (x + 0.5f) / c.width, v = (y + 0.5f) / c.height;
        const Rgba l = Sample(got, qw, qh, u, v);
        const float length = std::hypot(l.v[0], l.v[1]);
        const float scale = std::min(1.0f, 0.02f / std::max(length, 1e-9f)) * Smoothstep(0.0015f, 0.005f, length);
        const float* o = &out[(static_cast<size_t>(y) * c.width + x) * 4];
        const float shift[2] = {u - o[0], v - o[1]};
        error = std::max({error, std::abs(shift[0] - l.v[0] * scale), std::abs(shift[1] - l.v[1] * scale)});
        largest = std::max(largest, std::hypot(shift[0], shift[1]));
        ignored += length < 0.0015f ? 1 : 0;
      }
    }
    EXPECT_LT(error, 1e-4f) << c.width;
    EXPECT_NEAR(largest, 0.02f, 1e-5f) << c.width << ": the cap is reached";
    EXPECT_GT(ignored, 0) << c.width << ": far from the body nothing moves";
  }
}

TEST_F(Physics, TexelSizedNoiseInTheDisplacementDoesNotTearThePicture) {
  // A moving body leaves the displacement with detail down to single texels (each texel's
  // spring is thrown by its own flow estimate). Whichever path low-passes it, the effect must
  // move as one smooth piece: by the field's local mean, never by single noisy taps, which
  // would shift neighbouring pixels apart and shred the picture.
  struct Case {
    int width, height;
  };
  for (const Case& c : {Case{2560, 1600}, Case{1920, 1080}}) {
    InertiaProbe effect(qeltest::DrawsItsPosition());
    EngineHarness host(effect, c.width, c.height);
    ASSERT_TRUE(WarmUp(effect, host));
    // A mean shift of (0.012, -0.006) uv, with every texel off by up to 0.07 in each axis.
    const int w = 480, h = static_cast<int>(effect.Mask().Field().Current().Height());
    Texels seed(static_cast<size_t>(w) * h * 4, 0.0f);
    std::mt19937 random(12345u);
    auto noise = [&random] { return (static_cast<float>(random() >> 8) / 16777216.0f * 2.0f - 1.0f) * 0.07f; };
    for (size_t k = 0; k < seed.size(); k += 4) {
      seed[k + 2] = 0.012f + noise();
      seed[k + 3] = -0.006f + noise();
    }
    WriteTexture(effect.Physics().Velocity().Current().Texture(), w, h, seed);
    ASSERT_TRUE(host.FrameWithLastInput(2 / 60.0));

    // The field the physics wrote (the spring pulled it in a little), and its mean.
    const Texels phys = Read(effect.Physics().Velocity().Current());
    double mean[2] = {0, 0};
    for (size_t k = 0; k < phys.size(); k += 4) {
      mean[0] += phys[k + 2];
      mean[1] += phys[k + 3];
    }
    mean[0] /= phys.size() / 4;
    mean[1] /= phys.size() / 4;

    // Every pixel away from the edges moves by about the mean, and no pixel moves more than a
    // fraction of a pixel further than its neighbour.
    const Texels out = host.ReadOutput();
    auto shift = [&](int x, int y, int axis) {
      const float* o = &out[(static_cast<size_t>(y) * c.width + x) * 4];
      return (axis == 0 ? (x + 0.5f) / c.width : (y + 0.5f) / c.height) - o[axis];
    };
    float offMean = 0, tear = 0;
    for (int y = 0; y + 1 < c.height; y += 3) {
      for (int x = 0; x + 1 < c.width; x += 3) {
        for (int axis = 0; axis < 2; ++axis) {
          const float s = shift(x, y, axis), size = axis == 0 ? c.width : c.height;
          if (Inside((x + 0.5f) / c.width, (y + 0.5f) / c.height)) {
            offMean = std::max(offMean, static_cast<float>(std::abs(s - mean[axis])));
          }
          tear = std::max({tear, std::abs(shift(x + 1, y, axis) - s) * size, std::abs(shift(x, y + 1, axis) - s) * size});
        }
      }
    }
    std::printf("%dx%d: mean shift (%.4f, %.4f) uv; worst off it %.4f uv; worst step between neighbours %.3f px\n",
                c.width, c.height, mean[0], mean[1], offMean, tear);
    // Single taps of this field would be off by up to the 0.02 cap plus the mean, and step by
    // tens of pixels between neighbours.
    EXPECT_LT(offMean, 0.015f) << c.width;
    EXPECT_LT(tear, 1.5f) << c.width;
  }
}

}  // namespace
}  // namespace qelfx
