/*
 * Derives a frame's working sizes by plain arithmetic, keeping no state between calls. The render
 * scale comes first, RenderSize applies it to the viewport, and PreSize starts from a render size.
 * CappedScaledSize and PreSize both end in Budgeted, which shrinks a size with too many pixels.
 */
#include "engine/FrameSizing.h"

#include <algorithm>
#include <cmath>

namespace qelfx {

int NearestInt(float value) { return static_cast<int>(std::lround(value)); }

int FieldHeight(unsigned viewportWidth, unsigned viewportHeight) {
  // Starting from 480.0 keeps the division in floating point, and a zero side counts as 1. A 1920
  // x 1080 viewport gives 270 rows.
  const double rows = 480.0 * std::max(viewportHeight, 1u) / std::max(viewportWidth, 1u);
  return static_cast<int>(std::clamp(std::round(rows), 16.0, static_cast<double>(kMaxFieldRows)));
}

float RenderScale(bool hasOption, float optionValue, int width, int height) {
  if (hasOption) {
    switch (NearestInt(optionValue)) {
      case 1: return 1.0f;
      case 2: return 0.75f;
      case 3: return 0.5f;
      default: break;
    }
  }
  const double pixels = static_cast<double>(width) * height;
  if (pixels <= 1.0) return 1.0f;
  const double s = std::sqrt(kAutoScalePixels / pixels);
  // Outputs slightly over the limit, up to about 9.8 million pixels, stay full size; 7680 x 4320
  // gives 0.5.
  return s < 0.92 ? static_cast<float>(s) : 1.0f;
}

Size RenderSize(int width, int height, float scale) {
  return {std::max(16, NearestInt(static_cast<float>(width) * scale)),
          std::max(16, NearestInt(static_cast<float>(height) * scale))};
}

namespace {

// Shrinks a size to at most `budget` pixels, keeping its aspect; each side at least 8.
Size Budgeted(Size size, double budget) {
  const double pixels = static_cast<double>(size.width) * size.height;
  if (pixels <= budget) return size;
  const double f = 1.0 / std::sqrt(pixels / budget);
  return {std::max(8, static_cast<int>(size.width * f)), std::max(8, static_cast<int>(size.height * f))};
}

}  // namespace

Size CappedScaledSize(int width, int height, float scale) {
  const Size scaled{std::max(8, NearestInt(static_cast<float>(width) * scale)),
                    std::max(8, NearestInt(static_cast<float>(height) * scale))};
  return Budgeted(scaled, 2073600.0);
}

Size PreSize(int renderWidth, int renderHeight, float preScale, double pixelBudget, int cellWidth, int cellHeight) {
  if (cellWidth > 0) return {cellWidth, cellHeight};
  float s = preScale;
  // 1080 rows at 0.5 would give 540, so the scale rises to 2/3 for 720 rows. The budget is applied
  // last and can still go below that.
  if (renderHeight > 720 && static_cast<float>(renderHeight) * s < 720.0f) {
    s = 720.0f / static_cast<float>(renderHeight);
  } else if (renderHeight <= 720 && static_cast<float>(renderHeight) * s < static_cast<float>(renderHeight)) {
    s = 1.0f;
  }
  const Size scaled{std::max(8, NearestInt(static_cast<float>(renderWidth) * s)),
                    std::max(8, NearestInt(static_cast<float>(renderHeight) * s))};
  return Budgeted(scaled, std::max(4096.0, pixelBudget));
}

float StabiliserMinimum(float edgeSmooth, float dt, bool guard) {
  if (guard && edgeSmooth <= kOnThreshold) return 1.0f;
  const float base = 0.9f * edgeSmooth;
  const float exponent = 60.0f * dt;
  // The exponent makes smoothing independent of frame rate: at 0.5, one 1/30 s step takes 0.7975,
  // the same as two 1/60 s steps of 0.55.
  return 1.0f - static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}

}  // namespace qelfx
