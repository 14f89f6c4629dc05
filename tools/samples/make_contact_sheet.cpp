// Lays pictures out in a grid, row by row, in the order given:
//   make_contact_sheet OUT COLUMNS CELL_WIDTH IN.png...
// Every picture is scaled to CELL_WIDTH wide (the height follows the first picture's shape) and
// shown over a grey checkerboard, so that transparent parts stay visible; thin dark gaps
// separate the cells. OUT is a PNG, or a JPEG when it ends in ".jpg" or ".jpeg". --crop X,Y,W,H
// keeps that part of every picture (pixels from the top left) before it is scaled.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ffglhost/Image.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>  // the writer itself is compiled into the host library

namespace {

// Lower-cases its own copy of text, so "Sheet.JPG" matches ".jpg"; suffix is compared as given and
// must already be lower case. The size test comes first because the subtraction would wrap round
// for a text shorter than the suffix.
bool EndsWith(std::string text, const std::string& suffix) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Loads and crops all pictures first, then derives the grid from their count and the first one's
// shape, and only then scales and blends them cell by cell into one opaque sheet. The output file
// is written last, so an unreadable input or a crop that does not fit leaves no sheet behind.
int main(int argc, char** argv) {
  CLI::App app{"Lays PNG pictures out in a grid (a contact sheet)"};
  std::string out;
  int columns = 4, cellWidth = 480;
  std::vector<std::string> inputs;
  app.add_option("out", out, "The sheet to write (.png, .jpg)")->required();
  app.add_option("columns", columns, "Cells per row")->required()->check(CLI::Range(1, 64));
  app.add_option("cell_width", cellWidth, "Width of a cell in pixels")->required()->check(CLI::Range(8, 8192));
  app.add_option("inputs", inputs, "PNG pictures, in order")->required();
  std::string crop;
  app.add_option("--crop", crop, "X,Y,W,H: the part of every picture to show (pixels from the top left)");
  CLI11_PARSE(app, argc, argv);
  int cropX = 0, cropY = 0, cropW = 0, cropH = 0;
  if (!crop.empty() && (std::sscanf(crop.c_str(), "%d,%d,%d,%d", &cropX, &cropY, &cropW, &cropH) != 4 || cropX < 0 ||
                        cropY < 0 || cropW <= 0 || cropH <= 0)) {
    std::fprintf(stderr, "make_contact_sheet: --crop wants X,Y,W,H, not '%s'\n", crop.c_str());
    return 1;
  }

  std::vector<ffglhost::Image> pictures(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string error;
    if (!ffglhost::LoadPng(inputs[i], &pictures[i], &error)) {
      std::fprintf(stderr, "make_contact_sheet: %s\n", error.c_str());
      return 1;
    }
    if (!crop.empty()) {
      // A full copy, because part below refers to the same element and its pixels are cleared
      // before the rows are copied back.
      const ffglhost::Image whole = pictures[i];
      // The far edges may touch the picture's border: X 100 with W 540 just fits a width of 640, X
      // 101 does not.
      if (cropX + cropW > whole.width || cropY + cropH > whole.height) {
        std::fprintf(stderr, "make_contact_sheet: --crop %s reaches outside %s (%dx%d)\n", crop.c_str(),
                     inputs[i].c_str(), whole.width, whole.height);
        return 1;
      }
      ffglhost::Image& part = pictures[i];
      part.width = cropW;
      part.height = cropH;
      part.rgba.clear();
      for (int y = 0; y < cropH; ++y) {
        const uint8_t* row = whole.Pixel(cropX, cropY + y);
        part.rgba.insert(part.rgba.end(), row, row + static_cast<size_t>(cropW) * 4);
      }
    }
  }
  // 1920x1080 in a 480 wide cell gives 480 * 1080 / 1920 = 270. The minimum of 1 keeps a very
  // wide, flat first picture from rounding to no rows at all.
  const int cellHeight =
      std::max(1, static_cast<int>(std::lround(static_cast<double>(cellWidth) * pictures[0].height / pictures[0].width)));
  const int gap = std::max(2, cellWidth / 120);
  const int count = static_cast<int>(pictures.size());
  // Fewer pictures than columns narrow the sheet instead of leaving empty cells. The required
  // inputs make count at least 1, so the division below never meets zero.
  const int cols = std::min(columns, count);
  // Rounds up: 7 pictures in 3 columns give (7 + 2) / 3 = 3 rows.
  const int rows = (count + cols - 1) / cols;

  ffglhost::Image sheet;
  // One gap more than there are cells, since the outer edges get one too: 4 cells of 480 with gaps
  // of 4 make 1920 + 20 = 1940.
  sheet.width = cols * cellWidth + (cols + 1) * gap;
  sheet.height = rows * cellHeight + (rows + 1) * gap;
  sheet.rgba.assign(static_cast<size_t>(sheet.width) * sheet.height * 4, 0);
  for (size_t k = 0; k < sheet.rgba.size(); k += 4) {
    sheet.rgba[k] = sheet.rgba[k + 1] = sheet.rgba[k + 2] = 28;
    sheet.rgba[k + 3] = 255;
  }

  const int square = std::max(4, cellWidth / 40);
  std::vector<uint8_t> cell(static_cast<size_t>(cellWidth) * cellHeight * 4);
  for (int i = 0; i < count; ++i) {
    const ffglhost::Image& picture = pictures[i];
    // Zero strides mean tightly packed rows. Channel 3 of 4 is named as alpha, so colours are
    // weighted by it and hidden colour does not bleed into the edges. A picture of another shape
    // than the first is stretched to the cell.
    if (!stbir_resize_uint8_srgb(picture.rgba.data(), picture.width, picture.height, 0, cell.data(), cellWidth,
                                 cellHeight, 0, 4, 3, 0)) {
      std::fprintf(stderr, "make_contact_sheet: cannot scale %s\n", inputs[i].c_str());
      return 1;
    }
    const int left = gap + (i % cols) * (cellWidth + gap), top = gap + (i / cols) * (cellHeight + gap);
    for (int y = 0; y < cellHeight; ++y) {
      for (int x = 0; x < cellWidth; ++x) {
        const uint8_t* src = &cell[(static_cast<size_t>(y) * cellWidth + x) * 4];
        const int board = ((x / square + y / square) % 2) ? 150 : 205;
        const int a = src[3];
        uint8_t* dst = sheet.Pixel(left + x, top + y);
        // Straight-alpha blend over the board; adding 127 rounds to the nearest value. The sheet's
        // own alpha stays 255 from the fill above.
        for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>((src[c] * a + board * (255 - a) + 127) / 255);
      }
    }
  }

  bool written = false;
  std::string error;
  if (EndsWith(out, ".jpg") || EndsWith(out, ".jpeg")) {
    // JPEG has no alpha channel; dropping it loses nothing because every sheet pixel is opaque.
    std::vector<uint8_t> rgb(static_cast<size_t>(sheet.width) * sheet.height * 3);
    for (size_t p = 0, q = 0; p < sheet.rgba.size(); p += 4, q += 3) {
      rgb[q] = sheet.rgba[p];
      rgb[q + 1] = sheet.rgba[p + 1];
      rgb[q + 2] = sheet.rgba[p + 2];
    }
    written = stbi_write_jpg(out.c_str(), sheet.width, sheet.height, 3, rgb.data(), 88) != 0;
    if (!written) error = "cannot write " + out;
  } else {
    written = ffglhost::SavePng(out, sheet, &error);
  }
  if (!written) {
    std::fprintf(stderr, "make_contact_sheet: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %d x %d, %d pictures\n", out.c_str(), sheet.width, sheet.height, count);
  return 0;
}
