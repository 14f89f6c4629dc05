// The sticker rides a moving body as one piece: with generic inertia the whole effect lags and
// swings with the body, and the shift that does it must neither tear nor fold the picture nor
// bend the body. Measured on a striped disc that runs across the picture and stops, and on the
// dancing performer, at Inertia 1 and 2.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "effects/IMAG_Florrin.h"
#include "samples/Clip.h"
#include "samples/Disc.h"
#include "support/EngineHarness.h"
#include "support/Golden.h"
#include "support/SharedGl.h"
#include "support/TestEffect.h"

namespace qelfx {
namespace {

using qeltest::EngineHarness;
using qeltest::SetParam;
using qeltest::Texels;
using qeltest::TestEffect;

class InertiaRide : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(qeltest::SharedGl().MakeCurrent()); }
};

TEST_F(InertiaRide, TheStickerOverARunningDiscStaysTheDisc) {
  // The drawn person against the best rigidly shifted copy of the input disc: its outline and
  // its stripes. A shift that differs across the body melts it; at Inertia 0 nothing shifts.
  const samples::RunningDisc disc{640, 360};
  struct Case {
    float inertia;
    double minIoU, maxColour;  // colour: mean error inside the disc, in 8-bit levels
  };
  const Case cases[] = {{0, 0.99, 1.5}, {1, 0.97, 3.0}, {2, 0.97, 3.0}};
  for (const Case& c : cases) {
    IMAG_Florrin effect;
    EngineHarness host(effect, disc.width, disc.height);
    ASSERT_TRUE(host.Initialised());
    SetParam(effect, "Cycle", 0);
    SetParam(effect, "Backdrop", 7);  // Transparent
    SetParam(effect, "Outline", 0);
    SetParam(effect, "Shadow", 0);
    SetParam(effect, "Inertia", c.inertia);
    double worstIoU = 1, worstColour = 0, largestShift = 0;
    for (int frame = 0; frame < 70; ++frame) {
      ASSERT_TRUE(host.Frame(host.MakeInput(disc.width, disc.height, qeltest::ToTexels(disc.Frame(frame))), frame / 60.0));
      if (frame < 5) continue;  // warm-up of the analysis
      const Texels out = host.ReadOutput();
      // The best rigid shift of the disc puts its centre on the drawn person's centroid.
      double sx = 0, sy = 0, sum = 0;
      for (int y = 0; y < disc.height; ++y) {
        for (int x = 0; x < disc.width; ++x) {
          const float a = out[(static_cast<size_t>(y) * disc.width + x) * 4 + 3];
          sx += a * (x + 0.5);
          sy += a * (y + 0.5);
          sum += a;
        }
      }
      ASSERT_GT(sum, 0) << c.inertia << " frame " << frame;
      const double cx = sx / sum, cy = sy / sum;
      largestShift = std::max(largestShift, std::hypot(cx - disc.CentreX(frame), cy - disc.CentreY()));
      long both = 0, either = 0, inside = 0;
      double colour = 0;
      for (int y = 0; y < disc.height; ++y) {
        for (int x = 0; x < disc.width; ++x) {
          const float* p = &out[(static_cast<size_t>(y) * disc.width + x) * 4];
          const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
          const bool drawn = p[3] > 0.5f, shifted = d < disc.Radius();
          both += drawn && shifted;
          either += drawn || shifted;
          if (d < disc.Radius() - 3 && p[3] > 0.01f) {
            float rgb[3];
            // The harness's rows run bottom up, the disc's offsets down.
            samples::RunningDisc::Colour(static_cast<float>(x + 0.5 - cx), static_cast<float>(cy - y - 0.5), rgb);
            for (int k = 0; k < 3; ++k) colour += std::abs(p[k] / p[3] - rgb[k]) * 255 / 3;
            ++inside;
          }
        }
      }
      worstIoU = std::min(worstIoU, static_cast<double>(both) / either);
      worstColour = std::max(worstColour, colour / std::max(inside, 1L));
    }
    std::printf("running disc at Inertia %.0f: IoU at least %.3f, colour off by at most %.2f levels, shift up to "
                "%.1f px\n",
                c.inertia, worstIoU, worstColour, largestShift);
    EXPECT_GE(worstIoU, c.minIoU) << "Inertia " << c.inertia;
    EXPECT_LE(worstColour, c.maxColour) << "Inertia " << c.inertia;
    if (c.inertia > 0) {
      EXPECT_GT(largestShift, 4.0) << "the sticker lags the run";
    }
  }
}

TEST_F(InertiaRide, TheShiftIsOnePieceOverTheBodyAndNeverFolds) {
  // The effect draws its own sampling position. Between neighbouring pixels the position steps
  // by their spacing plus the change of the shift: a fold or a gap shows as a change of a pixel
  // or more. Over the body the shift should be nearly one.
  struct Case {
    const char* what;
    int width, height;
    float inertia;
  };
  const Case cases[] = {{"disc", 640, 360, 1},       {"disc", 640, 360, 2},       {"performer", 640, 360, 1},
                        {"performer", 640, 360, 2},  {"performer", 1920, 1080, 1}, {"disc", 1920, 1080, 2}};
  for (const Case& c : cases) {
    const bool isDisc = std::string(c.what) == "disc";
    const samples::RunningDisc disc{c.width, c.height};
    const samples::ClipOptions clip{c.width, c.height, 120, 60};
    TestEffect effect(qeltest::DrawsItsPosition());
    EngineHarness host(effect, c.width, c.height);
    ASSERT_TRUE(host.Initialised());
    SetParam(effect, "Inertia", c.inertia);
    float step = 0, spread = 0, largest = 0;
    for (int frame = 0; frame < 50; ++frame) {
      const Texels input = qeltest::ToTexels(isDisc ? disc.Frame(frame) : samples::MakePerformerFrame(clip, frame));
      ASSERT_TRUE(host.Frame(host.MakeInput(c.width, c.height, input), frame / 60.0));
      if (frame < 10) continue;
      const Texels out = host.ReadOutput();
      auto shift = [&](int x, int y, int axis) {  // in pixels
        const float* p = &out[(static_cast<size_t>(y) * c.width + x) * 4];
        return ((axis == 0 ? x : y) + 0.5f) - p[axis] * (axis == 0 ? c.width : c.height);
      };
      float low[2] = {1e9f, 1e9f}, high[2] = {-1e9f, -1e9f};
      for (int y = 0; y + 1 < c.height; ++y) {
        for (int x = 0; x + 1 < c.width; ++x) {
          const bool body = input[(static_cast<size_t>(y) * c.width + x) * 4 + 3] > 0.9f;
          for (int axis = 0; axis < 2; ++axis) {
            const float s = shift(x, y, axis);
            largest = std::max(largest, std::abs(s));
            step = std::max({step, std::abs(shift(x + 1, y, axis) - s), std::abs(shift(x, y + 1, axis) - s)});
            if (body) {
              low[axis] = std::min(low[axis], s);
              high[axis] = std::max(high[axis], s);
            }
          }
        }
      }
      for (int axis = 0; axis < 2; ++axis) spread = std::max(spread, high[axis] - low[axis]);
    }
    std::printf("%s %dx%d at Inertia %.0f: shift up to %.1f px, spread over the body up to %.2f px, "
                "step between neighbours up to %.2f px beyond their spacing\n",
                c.what, c.width, c.height, c.inertia, largest, spread, step);
    EXPECT_GT(largest, 2.0f) << c.what << " rides the body";
    EXPECT_LE(step, 1.0f) << c.what << ": no fold, no gap";
    // Over the body the shift is one: it moves rigidly.
    EXPECT_LE(spread, 0.5f) << c.what;
  }
}

}  // namespace
}  // namespace qelfx
