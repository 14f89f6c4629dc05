#pragma once

// The sizes a frame works at, as pure functions of the viewport and the settings. Products
// are formed in single precision and rounded to the nearest integer, halves away from zero.

namespace qelfx {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size& o) const { return width == o.width && height == o.height; }
  bool operator!=(const Size& o) const { return !(*this == o); }
};

// Width of every analysis target.
constexpr int kFieldWidth = 480;

// Parameters count as "on" above this, so a control left a hair above zero does nothing.
constexpr float kOnThreshold = 0.001f;
// Render scales at or above this are full size: the scale comes from a float option and a
// square root, and must not pay for a blit that changes nothing.
constexpr float kFullScaleThreshold = 0.999f;

// The automatic render scale brings larger outputs down to this many pixels (3840 x 2160).
constexpr double kAutoScalePixels = 8294400.0;

// Nearest integer, halves away from zero.
int NearestInt(float value);

// Rows of the analysis targets at most. Outputs taller than 4:1 stretch the field, as outputs
// wider than 30:1 already do at 16 rows: the aspect of a sliver is no reason to fail a frame,
// and the physics' flow grid (twice the rows) stays far inside every driver's texture limit.
constexpr int kMaxFieldRows = 4 * kFieldWidth;

// Rows of the analysis targets for the host's viewport: 480 wide at the viewport's aspect,
// from 16 to kMaxFieldRows rows.
int FieldHeight(unsigned viewportWidth, unsigned viewportHeight);

// The render scale chosen by the Render_Scale option (its value taken to the nearest
// integer): 1 "Full", 2 "75%", 3 "50%"; anything else, or no such option, is automatic:
// outputs much larger than 3840 x 2160 are brought down to that many pixels.
float RenderScale(bool hasOption, float optionValue, int width, int height);

// The render size: each side scaled, at least 16.
Size RenderSize(int width, int height, float scale);

// Echo and state targets: the viewport scaled, each side at least 8, at most 1920 x 1080
// pixels in all.
Size CappedScaledSize(int width, int height, float scale);

// The pre target for a render size: never below 720 rows (or the full render height when
// that is lower), within the pixel budget, or exactly the fixed cell grid when one is set.
Size PreSize(int renderWidth, int renderHeight, float preScale, double pixelBudget, int cellWidth, int cellHeight);

// The least share of a change that the temporal stabilisers take per frame:
// 1 - (0.9 * Edge_Smooth)^(60 * dt). With `guard`, an Edge_Smooth of 0.001 or less gives 1.
float StabiliserMinimum(float edgeSmooth, float dt, bool guard);

}  // namespace qelfx
