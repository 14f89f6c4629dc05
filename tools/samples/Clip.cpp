#include "samples/Clip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace samples {

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kGround = 0.95f;  // where the feet stand, in picture heights from the top

using Point = PerformerPose::Point;

Point Add(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point Scaled(Point a, float k) { return {a.x * k, a.y * k}; }
// Unit vectors in picture space (y down): Down(0) points down, Down(pi/2) right, Down(pi) up.
Point Down(float angle) { return {std::sin(angle), std::cos(angle)}; }
Point Up(float angle) { return {std::sin(angle), -std::cos(angle)}; }
Point Right(float angle) { return {std::cos(angle), std::sin(angle)}; }

uint32_t Hash(uint32_t x, uint32_t y, uint32_t z) {
  uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ z * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

float Hash01(int x, int y, int z) {
  return static_cast<float>(Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z)) >> 8) /
         16777216.0f;
}

// Smooth value noise in 0..1 with one lattice cell per unit.
float Noise(float x, float y, int seed) {
  const float fx = std::floor(x), fy = std::floor(y);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  float tx = x - fx, ty = y - fy;
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  const float a = Hash01(ix, iy, seed), b = Hash01(ix + 1, iy, seed);
  const float c = Hash01(ix, iy + 1, seed), d = Hash01(ix + 1, iy + 1, seed);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

struct Rgb {
  float r, g, b;
};
Rgb Mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
Rgb Times(Rgb a, float k) { return {a.r * k, a.g * k, a.b * k}; }

const Rgb kSkin{0.93f, 0.71f, 0.58f};
const Rgb kHair{0.27f, 0.14f, 0.07f};
const Rgb kCoral{0.93f, 0.27f, 0.38f};
const Rgb kYellow{0.99f, 0.82f, 0.25f};
const Rgb kDenim{0.16f, 0.34f, 0.64f};

enum class Material { Hair, Skin, Head, Top, Sleeve, Trousers, Pelvis, Shoe };

// A capsule whose radius goes from ra at a to rb at b (a circle when a == b).
struct Part {
  Point a, b;
  float ra, rb;
  Material material;
};

// Where a picture point lies relative to a part.
struct Hit {
  float d;       // signed distance to the outline, in picture heights
  float along;   // 0 at a .. 1 at b
  float nx, ny;  // offset from the axis over the radius (a 2D normal, length up to 1)
};

Hit Measure(const Part& part, float px, float py) {
  const float bax = part.b.x - part.a.x, bay = part.b.y - part.a.y;
  const float pax = px - part.a.x, pay = py - part.a.y;
  const float len2 = bax * bax + bay * bay;
  const float h = len2 > 0 ? std::clamp((pax * bax + pay * bay) / len2, 0.0f, 1.0f) : 0.0f;
  const float qx = pax - bax * h, qy = pay - bay * h;
  const float dist = std::sqrt(qx * qx + qy * qy);
  const float r = part.ra + (part.rb - part.ra) * h;
  Hit hit;
  hit.d = dist - r;
  hit.along = h;
  const float k = dist > r ? 1.0f / std::max(dist, 1e-6f) : 1.0f / r;
  hit.nx = qx * k;
  hit.ny = qy * k;
  return hit;
}

// Light from the upper left and in front, on a rounded limb whose 2D normal is (nx, ny).
float Shade(float nx, float ny) {
  const float nz = std::sqrt(std::max(0.0f, 1.0f - nx * nx - ny * ny));
  const float diffuse = std::max(0.0f, -0.45f * nx - 0.5f * ny + 0.74f * nz);
  return 0.38f + 0.72f * diffuse;
}

struct Figure {
  std::array<Part, 18> parts{};
  int count = 0;
  const PerformerPose* pose = nullptr;
  void Add(Point a, Point b, float ra, float rb, Material m) { parts[count++] = Part{a, b, ra, rb, m}; }
};

// The colour of a part at a point (before shading), in the part's own coordinates so that the
// prints move with the body.
Rgb Surface(const Figure& figure, const Part& part, const Hit& hit, float px, float py) {
  const PerformerPose& pose = *figure.pose;
  const float s = pose.scale;
  switch (part.material) {
    case Material::Hair: {
      const float strands = Noise(hit.along * 6.0f, (hit.nx - hit.ny) * 3.0f, 7);
      return Times(kHair, 0.8f + 0.45f * strands);
    }
    case Material::Skin:
      return kSkin;
    case Material::Head: {
      // Face coordinates: x to the head's right, y up, in head radii.
      const float r = 0.07f * s;
      const Point right = Right(pose.headTilt), up = Up(pose.headTilt);
      const float dx = px - pose.head.x, dy = py - pose.head.y;
      const float lx = (dx * right.x + dy * right.y) / r, ly = (dx * up.x + dy * up.y) / r;
      if (ly > 0.28f - 0.55f * lx * lx + 0.07f * std::sin(lx * 13.0f)) {
        return Times(kHair, 0.8f + 0.45f * Noise(lx * 9.0f, ly * 2.0f, 11));
      }
      const float ex = std::abs(lx) - 0.34f, ey = ly + 0.02f;
      if (ex * ex + ey * ey < 0.012f) return {0.12f, 0.08f, 0.1f};  // eyes
      const float mouth = ly + 0.5f - 0.9f * lx * lx;
      if (std::abs(lx) < 0.3f && std::abs(mouth) < 0.055f) return {0.78f, 0.2f, 0.25f};
      const float bx = std::abs(lx) - 0.5f, by = ly + 0.3f;
      return Mix(kSkin, {0.98f, 0.5f, 0.55f}, std::clamp(1.0f - (bx * bx + by * by) / 0.04f, 0.0f, 1.0f) * 0.6f);
    }
    case Material::Top:
    case Material::Sleeve: {
      if (part.material == Material::Sleeve && hit.along > 0.55f) return kSkin;
      const float rings = part.material == Material::Top ? 7.0f : 4.0f;
      Rgb c = std::fmod(hit.along * rings + 0.25f, 1.0f) < 0.4f ? kYellow : kCoral;
      // Little sequins on the coral stripes.
      const float gx = hit.along * 40.0f, gy = hit.nx * 6.0f;
      if (Hash01(static_cast<int>(std::floor(gx)), static_cast<int>(std::floor(gy)), 3) < 0.12f && c.g < 0.5f) {
        c = {1.0f, 0.85f, 0.9f};
      }
      return Times(c, 0.9f + 0.2f * Noise(hit.along * 60.0f, hit.nx * 8.0f, 5));
    }
    case Material::Trousers:
    case Material::Pelvis: {
      if (part.material == Material::Pelvis && hit.ny * std::cos(pose.lean) - hit.nx * std::sin(pose.lean) < -0.45f) {
        // The belt along the top of the hips, with a buckle in front.
        return std::abs(hit.along - 0.5f) < 0.12f ? Rgb{0.95f, 0.78f, 0.3f} : Rgb{0.33f, 0.19f, 0.1f};
      }
      const float twill = 0.5f + 0.5f * std::sin(hit.along * 90.0f + hit.nx * 6.0f);
      const float wear = Noise(hit.along * 5.0f, hit.nx * 2.0f, 9);
      return Times(Mix(kDenim, {0.45f, 0.62f, 0.85f}, 0.45f * wear * wear), 0.88f + 0.16f * twill);
    }
    case Material::Shoe: {
      if (hit.ny > 0.35f) return {0.28f, 0.28f, 0.3f};                               // sole
      if (std::abs(hit.along - 0.45f) < 0.12f) return {0.9f, 0.15f, 0.2f};         // stripe
      return {0.96f, 0.96f, 0.93f};
    }
  }
  return kSkin;
}

// Whole cycles of a motion of about `hertz` per second within the clip, so that the clip loops.
float LoopFrequency(double hertz, double clipSeconds) {
  const double cycles = std::max(1.0, std::round(hertz * clipSeconds));
  return static_cast<float>(cycles / clipSeconds);
}

}  // namespace

PerformerPose PoseAt(const ClipOptions& options, int frameIndex) {
  const double fps = options.fps > 0 ? options.fps : 60.0;
  const double clipSeconds = std::max(1, options.frames) / fps;
  const float t = static_cast<float>(std::fmod(frameIndex / fps, clipSeconds));
  const float aspect = static_cast<float>(options.width) / static_cast<float>(std::max(1, options.height));

  const float groove = 2 * kPi * LoopFrequency(1.0, clipSeconds) * t;  // left-right step cycle
  const float beat = 2 * kPi * LoopFrequency(2.0, clipSeconds) * t;    // bounce on every beat
  const float travel = 2 * kPi * LoopFrequency(0.5, clipSeconds) * t;  // sway across the stage

  PerformerPose pose;
  const float s = std::min(0.82f, 0.6f * aspect);
  pose.scale = s;
  const float reach = std::clamp(aspect * 0.5f - 0.4f, 0.0f, 0.3f);
  const float plie = 0.5f - 0.5f * std::cos(beat);
  const float liftRight = std::pow(std::max(0.0f, std::sin(groove)), 2.0f);
  const float liftLeft = std::pow(std::max(0.0f, -std::sin(groove)), 2.0f);
  pose.lean = 0.1f * std::sin(groove) + 0.08f * std::cos(travel);
  pose.headTilt = 0.5f * pose.lean + 0.14f * std::sin(beat + 0.5f);

  // Legs first, relative to the hip, to stand the lower foot on the ground.
  const Point hip0{0, 0};
  const float pelvisTilt = 0.4f * pose.lean;
  for (int side = 0; side < 2; ++side) {
    const float sign = side == 0 ? -1.0f : 1.0f;
    const float lift = side == 0 ? liftLeft : liftRight;
    const float thigh = sign * (0.1f + 0.22f * plie + 0.9f * lift);
    const float shin = sign * (0.05f - 0.2f * plie - 0.1f * lift);
    pose.hipJoint[side] = Add(hip0, Scaled(Right(pelvisTilt), sign * 0.045f * s));
    pose.knee[side] = Add(pose.hipJoint[side], Scaled(Down(thigh), 0.21f * s));
    pose.ankle[side] = Add(pose.knee[side], Scaled(Down(shin), 0.2f * s));
    pose.toe[side] = Add(pose.ankle[side], Point{sign * 0.055f * s, 0.008f * s});
  }
  const float footRadius = 0.022f * s;
  const float lowest = std::max(pose.ankle[0].y, pose.ankle[1].y) + footRadius;
  pose.hip = {aspect * 0.5f + reach * std::sin(travel), kGround - lowest};
  for (int side = 0; side < 2; ++side) {
    for (Point* p : {&pose.hipJoint[side], &pose.knee[side], &pose.ankle[side], &pose.toe[side]}) {
      *p = Add(*p, pose.hip);
    }
  }

  pose.neck = Add(pose.hip, Scaled(Up(pose.lean), 0.29f * s));
  pose.head = Add(pose.neck, Scaled(Up(pose.headTilt), 0.09f * s));
  pose.ponytailRoot = Add(pose.head, Add(Scaled(Up(pose.headTilt), 0.045f * s), Scaled(Right(pose.headTilt), -0.05f * s)));
  pose.ponytailTip = Add(pose.ponytailRoot, Scaled(Down(-0.75f - 0.45f * std::sin(beat - 0.8f)), 0.11f * s));

  // Disco arms: each swings up and out in turn, and the arm on the side the body sways to
  // reaches for the ceiling.
  for (int side = 0; side < 2; ++side) {
    const float sign = side == 0 ? -1.0f : 1.0f;
    const float phase = side == 0 ? kPi : 0.0f;
    const float point = std::pow(std::max(0.0f, sign * std::sin(travel)), 2.0f);
    const float upper = pose.lean + sign * (0.35f + 1.1f * (0.5f + 0.5f * std::sin(groove + 0.6f + phase)) + 0.9f * point);
    const float bend = sign * (0.2f + 1.0f * (0.5f + 0.5f * std::sin(groove + 2.0f + phase)));
    pose.shoulder[side] = Add(Add(pose.neck, Scaled(Up(pose.lean), -0.035f * s)), Scaled(Right(pose.lean), sign * 0.078f * s));
    pose.elbow[side] = Add(pose.shoulder[side], Scaled(Down(upper), 0.13f * s));
    pose.hand[side] = Add(pose.elbow[side], Scaled(Down(upper + bend), 0.12f * s));
  }
  return pose;
}

ffglhost::Image DrawPerformer(const ClipOptions& options, const PerformerPose& pose, int flickerFrame) {
  ffglhost::Image image;
  image.width = std::max(1, options.width);
  image.height = std::max(1, options.height);
  image.rgba.assign(static_cast<size_t>(image.width) * image.height * 4, 0);
  const float s = pose.scale;
  const float pixelsPerUnit = static_cast<float>(image.height);

  // Back to front: what comes later covers what came before.
  Figure figure;
  figure.pose = &pose;
  figure.Add(pose.ponytailRoot, pose.ponytailTip, 0.026f * s, 0.012f * s, Material::Hair);
  for (int side = 0; side < 2; ++side) {
    figure.Add(pose.hipJoint[side], pose.knee[side], 0.042f * s, 0.033f * s, Material::Trousers);
    figure.Add(pose.knee[side], pose.ankle[side], 0.033f * s, 0.026f * s, Material::Trousers);
    figure.Add(pose.ankle[side], pose.toe[side], 0.022f * s, 0.02f * s, Material::Shoe);
  }
  const Point waist = Add(pose.hip, Scaled(Up(pose.lean), 0.07f * s));
  const Point chestTop = Add(pose.neck, Scaled(Up(pose.lean), -0.06f * s));
  figure.Add(chestTop, pose.head, 0.028f * s, 0.028f * s, Material::Skin);  // neck
  figure.Add(waist, chestTop, 0.068f * s, 0.086f * s, Material::Top);
  figure.Add(pose.hipJoint[0], pose.hipJoint[1], 0.066f * s, 0.066f * s, Material::Pelvis);  // shirt tucked in
  figure.Add(pose.head, pose.head, 0.07f * s, 0.07f * s, Material::Head);
  for (int side = 0; side < 2; ++side) {
    figure.Add(pose.shoulder[side], pose.elbow[side], 0.031f * s, 0.025f * s, Material::Sleeve);
    figure.Add(pose.elbow[side], pose.hand[side], 0.024f * s, 0.02f * s, Material::Skin);
    figure.Add(pose.hand[side], pose.hand[side], 0.027f * s, 0.027f * s, Material::Skin);
  }

  // Only the figure's bounding box needs work; everything else stays transparent.
  float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
  for (int i = 0; i < figure.count; ++i) {
    const Part& p = figure.parts[i];
    const float r = std::max(p.ra, p.rb);
    minX = std::min({minX, p.a.x - r, p.b.x - r});
    maxX = std::max({maxX, p.a.x + r, p.b.x + r});
    minY = std::min({minY, p.a.y - r, p.b.y - r});
    maxY = std::max({maxY, p.a.y + r, p.b.y + r});
  }
  const int x0 = std::max(0, static_cast<int>(std::floor(minX * pixelsPerUnit)) - 3);
  const int x1 = std::min(image.width, static_cast<int>(std::ceil(maxX * pixelsPerUnit)) + 3);
  const int y0 = std::max(0, static_cast<int>(std::floor(minY * pixelsPerUnit)) - 3);
  const int y1 = std::min(image.height, static_cast<int>(std::ceil(maxY * pixelsPerUnit)) + 3);

  for (int y = y0; y < y1; ++y) {
    const float py = (y + 0.5f) / pixelsPerUnit;
    for (int x = x0; x < x1; ++x) {
      const float px = (x + 0.5f) / pixelsPerUnit;
      // Paint the parts over each other (premultiplied, with a colour ramp that reaches a
      // pixel past the matte so edge pixels always have a colour); the matte is the union.
      float nearest = 1e9f, cr = 0, cg = 0, cb = 0, ca = 0;
      for (int i = 0; i < figure.count; ++i) {
        const Part& part = figure.parts[i];
        const Hit hit = Measure(part, px, py);
        const float dPixels = hit.d * pixelsPerUnit;
        nearest = std::min(nearest, dPixels);
        const float cover = std::clamp(1.0f - dPixels * 0.5f, 0.0f, 1.0f);
        if (cover <= 0) continue;
        Rgb c = Times(Surface(figure, part, hit, px, py), Shade(hit.nx, hit.ny));
        cr = cr * (1 - cover) + c.r * cover;
        cg = cg * (1 - cover) + c.g * cover;
        cb = cb * (1 - cover) + c.b * cover;
        ca = ca * (1 - cover) + cover;
      }
      if (nearest > 1.5f || ca <= 0) continue;
      // A keyer's matte edge shimmers: the outline moves by up to a quarter of a pixel, per
      // pixel and frame. The soft edge ramps over two pixels.
      if (nearest > -1.5f) nearest += (Hash01(x, y, flickerFrame) - 0.5f) * 0.5f;
      const float alpha = std::clamp(0.5f - nearest * 0.5f, 0.0f, 1.0f);
      if (alpha < 0.5f / 255.0f) continue;
      uint8_t* out = image.Pixel(x, y);
      out[0] = static_cast<uint8_t>(std::lround(std::clamp(cr / ca, 0.0f, 1.0f) * 255.0f));
      out[1] = static_cast<uint8_t>(std::lround(std::clamp(cg / ca, 0.0f, 1.0f) * 255.0f));
      out[2] = static_cast<uint8_t>(std::lround(std::clamp(cb / ca, 0.0f, 1.0f) * 255.0f));
      out[3] = static_cast<uint8_t>(std::lround(alpha * 255.0f));
    }
  }
  return image;
}

ffglhost::Image MakePerformerFrame(const ClipOptions& options, int frameIndex) {
  return DrawPerformer(options, PoseAt(options, frameIndex), frameIndex);
}

}  // namespace samples
