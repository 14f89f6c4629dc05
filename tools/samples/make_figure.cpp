// Writes the still keyed figure as a PNG: make_figure --size 1920x1080 --out figure.png

#include <CLI/CLI.hpp>
#include <cstdio>

#include "samples/Figure.h"

// Checks the size, has samples::MakeFigure draw the picture and saves it in one step; a size that
// does not parse or lies outside 16 to 16384 returns 2, a failed save returns 1 with the saver's
// message on stderr.
int main(int argc, char** argv) {
  CLI::App app{"Writes a keyed figure (straight alpha) as a PNG"};
  std::string size = "1280x720", out;
  app.add_option("--size", size, "WxH")->capture_default_str();
  app.add_option("--out", out, "PNG file to write")->required();
  CLI11_PARSE(app, argc, argv);
  int w = 0, h = 0;
  if (std::sscanf(size.c_str(), "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 16384 || h > 16384) {
    std::fprintf(stderr, "make_figure: --size must be WxH between 16 and 16384\n");
    return 2;
  }
  std::string error;
  if (!ffglhost::SavePng(out, samples::MakeFigure(w, h), &error)) {
    std::fprintf(stderr, "make_figure: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
