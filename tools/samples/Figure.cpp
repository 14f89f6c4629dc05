#include "samples/Figure.h"

#include <algorithm>
#include <cmath>

namespace samples {

namespace {

// Distance from p to the segment a-b.
float Segment(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  const float t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
  return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

}  // namespace

ffglhost::Image MakeFigure(int width, int height) {
  ffglhost::Image image;
  image.width = width;
  image.height = height;
  image.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
  const float s = static_cast<float>(height);  // figure units: fractions of the height, y down
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float u = (x + 0.5f) / s - 0.5f * width / s, v = (y + 0.5f) / s;
      // Signed distance (in picture heights) to a union of capsules and the head.
      float d = std::hypot(u, v - 0.2f) - 0.08f;                                   // head
      d = std::min(d, Segment(u, v, 0.0f, 0.32f, 0.0f, 0.58f) - 0.09f);            // torso
      d = std::min(d, Segment(u, v, -0.06f, 0.34f, -0.2f, 0.5f) - 0.03f);          // arms
      d = std::min(d, Segment(u, v, 0.06f, 0.34f, 0.22f, 0.22f) - 0.03f);
      d = std::min(d, Segment(u, v, -0.04f, 0.6f, -0.09f, 0.92f) - 0.035f);        // legs
      d = std::min(d, Segment(u, v, 0.04f, 0.6f, 0.1f, 0.92f) - 0.035f);
      const float alpha = std::clamp(0.5f - d * s / 2.0f, 0.0f, 1.0f);  // a two-pixel soft edge
      uint8_t* p = &image.rgba[(static_cast<size_t>(y) * width + x) * 4];
      const bool shirt = v < 0.6f;
      const float stripe = 0.5f + 0.5f * std::sin((u + v) * 60.0f);
      p[0] = static_cast<uint8_t>(shirt ? 200 + 50 * stripe : 40);
      p[1] = static_cast<uint8_t>(shirt ? 60 + 80 * stripe : 70);
      p[2] = static_cast<uint8_t>(shirt ? 80 : 150 + 60 * stripe);
      p[3] = static_cast<uint8_t>(std::lround(alpha * 255.0f));
    }
  }
  return image;
}

}  // namespace samples
