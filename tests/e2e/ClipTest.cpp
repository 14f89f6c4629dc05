// The dancing performer clip that the demo feeds through the plugin: a deterministic, keyed
// figure that moves, with a soft matte edge that flickers only where a keyer's would.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "samples/Clip.h"

namespace {

using samples::ClipOptions;

ClipOptions Options(int width, int height) {
  ClipOptions options;
  options.width = width;
  options.height = height;
  return options;
}

int Alpha(const ffglhost::Image& image, int x, int y) { return image.Pixel(x, y)[3]; }

bool Partial(int alpha) { return alpha > 0 && alpha < 255; }

// Whether (x, y) lies within `reach` pixels of the matte's half-coverage line: a pixel of at
// least half coverage next to one below it.
bool NearOutline(const ffglhost::Image& image, int x, int y, int reach) {
  for (int v = std::max(0, y - reach); v <= std::min(image.height - 1, y + reach); ++v) {
    for (int u = std::max(0, x - reach); u <= std::min(image.width - 2, x + reach); ++u) {
      if ((Alpha(image, u, v) >= 128) != (Alpha(image, u + 1, v) >= 128)) return true;
      if (v + 1 < image.height && (Alpha(image, u, v) >= 128) != (Alpha(image, u, v + 1) >= 128)) return true;
    }
  }
  return false;
}

struct Centroid {
  double x = 0, y = 0, mass = 0;
};

Centroid AlphaCentroid(const ffglhost::Image& image) {
  Centroid c;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const double a = Alpha(image, x, y);
      c.x += a * x;
      c.y += a * y;
      c.mass += a;
    }
  }
  if (c.mass > 0) {
    c.x /= c.mass;
    c.y /= c.mass;
  }
  return c;
}

TEST(PerformerClip, AFrameIsTheSameEveryTime) {
  const ClipOptions options = Options(320, 180);
  const ffglhost::Image first = samples::MakePerformerFrame(options, 17);
  const ffglhost::Image again = samples::MakePerformerFrame(options, 17);
  ASSERT_EQ(first.width, 320);
  ASSERT_EQ(first.height, 180);
  ASSERT_GT(AlphaCentroid(first).mass, 0.0);
  EXPECT_EQ(first.rgba, again.rgba);
  EXPECT_EQ(first.rgba, samples::DrawPerformer(options, samples::PoseAt(options, 17), 17).rgba);
}

TEST(PerformerClip, TheDancerTravelsAndChangesShapeAndTheMotionLoops) {
  const ClipOptions options = Options(320, 180);
  const ffglhost::Image a = samples::MakePerformerFrame(options, 0);
  const ffglhost::Image b = samples::MakePerformerFrame(options, 30);
  const Centroid ca = AlphaCentroid(a), cb = AlphaCentroid(b);
  EXPECT_GT(std::abs(cb.x - ca.x), 20.0);  // half a second later the body is elsewhere

  // Laid over each other at their centroids the silhouettes still differ: the limbs moved.
  const int dx = static_cast<int>(std::lround(cb.x - ca.x)), dy = static_cast<int>(std::lround(cb.y - ca.y));
  int figure = 0, changed = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const bool inA = Alpha(a, x, y) >= 128;
      const int bx = x + dx, by = y + dy;
      const bool inB = bx >= 0 && by >= 0 && bx < b.width && by < b.height && Alpha(b, bx, by) >= 128;
      figure += inA;
      changed += inA != inB;
    }
  }
  EXPECT_GT(changed, figure / 5);

  // After the clip's length the dancer is back where it started.
  const samples::PerformerPose start = samples::PoseAt(options, 0), end = samples::PoseAt(options, options.frames);
  EXPECT_NEAR(start.hip.x, end.hip.x, 1e-4);
  EXPECT_NEAR(start.hand[1].y, end.hand[1].y, 1e-4);
}

TEST(PerformerClip, TheMatteHasASoftEdgeAlongTheFigure) {
  const ffglhost::Image image = samples::MakePerformerFrame(Options(640, 360), 40);
  int partial = 0, outline = 0, stray = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (Partial(Alpha(image, x, y))) {
        ++partial;
        if (!NearOutline(image, x, y, 2)) ++stray;
      }
      if (x + 1 < image.width && (Alpha(image, x, y) >= 128) != (Alpha(image, x + 1, y) >= 128)) ++outline;
    }
  }
  ASSERT_GT(outline, 100);
  EXPECT_GT(partial, outline);  // a ramp about two pixels wide, not a hard cut
  EXPECT_EQ(stray, 0);
}

TEST(PerformerClip, TheEdgeFlickersALittleAndOnlyThere) {
  const ClipOptions options = Options(640, 360);
  const samples::PerformerPose pose = samples::PoseAt(options, 40);
  const ffglhost::Image a = samples::DrawPerformer(options, pose, 40);
  const ffglhost::Image b = samples::DrawPerformer(options, pose, 41);
  int partial = 0, flickering = 0, farFromEdge = 0, large = 0, recoloured = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const int alphaA = Alpha(a, x, y), alphaB = Alpha(b, x, y);
      partial += Partial(alphaA);
      if (alphaA != alphaB) {
        ++flickering;
        if (!NearOutline(a, x, y, 2)) ++farFromEdge;
        if (std::abs(alphaA - alphaB) > 64) ++large;  // at most half a pixel of edge shift
      } else if (alphaA > 0) {
        for (int c = 0; c < 3; ++c) recoloured += a.Pixel(x, y)[c] != b.Pixel(x, y)[c];
      }
    }
  }
  EXPECT_GT(flickering, partial / 4);
  EXPECT_EQ(farFromEdge, 0);
  EXPECT_EQ(large, 0);
  EXPECT_EQ(recoloured, 0);  // the colours stay; only the matte shimmers
}

TEST(PerformerClip, TheFigureStaysInsideThePicture) {
  for (const ClipOptions& options : {Options(320, 180), Options(160, 90)}) {
    for (int frame = 0; frame < options.frames; ++frame) {
      const ffglhost::Image image = samples::MakePerformerFrame(options, frame);
      int onBorder = 0;
      for (int x = 0; x < image.width; ++x) onBorder += Alpha(image, x, 0) + Alpha(image, x, image.height - 1);
      for (int y = 0; y < image.height; ++y) onBorder += Alpha(image, 0, y) + Alpha(image, image.width - 1, y);
      ASSERT_EQ(onBorder, 0) << options.width << "x" << options.height << " frame " << frame;
    }
  }
}

}  // namespace
