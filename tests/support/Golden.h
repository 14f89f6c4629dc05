#pragma once

// Pictures between the engine harness and PNG files, and the comparison of rendered frames
// with reference pictures kept in tests/golden/.

#include <string>

#include "ffglhost/Image.h"
#include "support/EngineHarness.h"

namespace qeltest {

// A PNG-style picture (straight RGBA8, top row first) as harness texels: premultiplied floats,
// bottom row first.
Texels ToTexels(const ffglhost::Image& image);
// Harness texels (premultiplied floats, bottom row first) as a straight RGBA8 picture, top row
// first, rounded to the nearest level.
ffglhost::Image ToImage(const Texels& texels, int width, int height);

// How far two pictures of the same size are apart, over all four channels, in 8-bit levels.
struct ImageDifference {
  bool sameSize = false;
  int maxDifference = 0;
  double meanDifference = 0;
  double shareAbove = 0;  // share of pixels with some channel further apart than `level`
  int level = 0;
};
// `diff` (optional) receives a picture of the differences: the rendered picture dimmed to grey,
// with every pixel further apart than `level` painted red, brighter for larger differences.
ImageDifference CompareImages(const ffglhost::Image& expected, const ffglhost::Image& actual, int level,
                              ffglhost::Image* diff = nullptr);

// The folder of the reference pictures: $QEL_GOLDEN_DIR, or tests/golden/ of the source tree.
std::string GoldenDirectory();
// True when the references are to be written instead of compared (QEL_UPDATE_GOLDEN is set).
bool UpdatingGolden();
// Where failing comparisons leave their pictures: golden-diff/ next to the test program.
std::string GoldenOutputDirectory();

// Tolerance of a golden comparison: small mean difference and only a few pixels far apart,
// so that cell edges of hashed patterns that round the other way on another driver pass.
struct GoldenTolerance {
  double meanDifference = 1.0;  // 8-bit levels
  int level = 12;               // a pixel further apart than this on any channel counts as different
  double shareAbove = 0.005;    // share of such pixels allowed
};

// The tolerance a run asks for in QEL_GOLDEN_TOLERANCE ("MEAN LEVEL SHARE", e.g. "0.05 2 0"),
// which then holds every case instead of its own; `fallback` when unset. Malformed text is
// reported in `error` and gives `fallback`.
GoldenTolerance ToleranceFromEnvironment(const GoldenTolerance& fallback, std::string* error);

// Compares `actual` with the reference `name`.png, under the tolerance QEL_GOLDEN_TOLERANCE
// names if set (see above). When updating, writes the reference and passes. On failure, the reference, the rendered picture and the difference picture are
// written to GoldenOutputDirectory() and the message names them with the maximum and mean
// difference. Returns an empty string when the picture is within tolerance.
std::string CheckGolden(const std::string& name, const ffglhost::Image& actual, const GoldenTolerance& tolerance = {});

}  // namespace qeltest
