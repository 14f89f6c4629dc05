#pragma once

// A test subject for the inertial shift: a disc with soft diagonal stripes and an alpha matte,
// that stands for 10 frames, runs across half the picture's width in 30 frames (a picture width
// per second at 60 fps) and stands again. A rigid body with a clear start and stop, so that a
// picture that bends or melts it shows at once.

#include "ffglhost/Image.h"
#include "samples/Clip.h"

namespace samples {

struct RunningDisc {
  int width = 640, height = 360;

  float Radius() const { return 0.2f * static_cast<float>(height); }
  // The centre in pixels, x from the left edge, y down from the top edge.
  float CentreX(int frameIndex) const;
  float CentreY() const { return 0.5f * static_cast<float>(height); }
  // Straight colour of the stripes at an offset from the centre (pixels, y down).
  static void Colour(float dx, float dyDown, float rgb[3]);
  // Frame frameIndex (0-based) as straight-alpha RGBA8, top row first; the edge is one pixel soft.
  ffglhost::Image Frame(int frameIndex) const;
};

}  // namespace samples
