// Whole bodies on a backdrop, for benchmarks and pictures: a person (or several, a band on a
// stage) cut out of a photo by its mask, scaled to a share of the frame's height and stood on a
// backdrop stretched to the frame.
//   make_body_frame --person P.png --mask M.png --backdrop B.png --size 1920x1080 --height 0.33
//                   --out frame.png [--keyed keyed.png]
//   make_body_frame --person A.png B.png --mask MA.png MB.png --height 0.6 0.5 --x 0.3 0.45
//                   --backdrop B.png --out band.png [--masks band]
// With several people each option takes one value a person (or one for all); a later person
// stands in front of those before. frame.png is opaque; keyed.png is the people alone, its
// alpha their masks (as a keyer upstream would deliver it); --masks P writes P.0.png, P.1.png...,
// each person's mask as seen in the frame.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <vector>

#include "ffglhost/Image.h"
#include "samples/BodyFrame.h"

namespace {

// The person's value of an option given once for all or once a person.
float Nth(const std::vector<float>& values, size_t n, float fallback) {
  if (values.empty()) return fallback;
  return values.size() == 1 ? values.front() : values[n];
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Stands people cut out by their masks on a backdrop"};
  std::vector<std::string> persons, masks;
  std::vector<float> heights, centres, bottoms;
  std::string backdrop, size = "1920x1080", out, keyedOut, masksOut;
  app.add_option("--person", persons, "photo of each person")->required();
  app.add_option("--mask", masks, "each one's mask (grey, 255 = person), its photo's size")->required();
  app.add_option("--backdrop", backdrop, "picture stretched behind")->required();
  app.add_option("--size", size, "WxH")->capture_default_str();
  app.add_option("--height", heights, "each person's height in the frame's (default 0.333)");
  app.add_option("--x", centres, "each person's centre across the frame, 0..1 (default 0.5)");
  app.add_option("--bottom", bottoms, "the bottom of each person's box in the frame's height (default 0.9)");
  app.add_option("--out", out, "the opaque frame (PNG)")->required();
  app.add_option("--keyed", keyedOut, "the people alone, alpha their masks (PNG)");
  app.add_option("--masks", masksOut, "prefix of each person's mask as seen (PREFIX.N.png)");
  CLI11_PARSE(app, argc, argv);
  int w = 0, h = 0;
  if (std::sscanf(size.c_str(), "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 16384 || h > 16384) {
    std::fprintf(stderr, "make_body_frame: --size must be WxH between 16 and 16384\n");
    return 2;
  }
  const size_t n = persons.size();
  auto fits = [n](size_t count) { return count <= 1 || count == n; };
  if (masks.size() != n || !fits(heights.size()) || !fits(centres.size()) || !fits(bottoms.size())) {
    std::fprintf(stderr, "make_body_frame: give a mask for each person, and --height, --x, --bottom once or once each\n");
    return 2;
  }
  std::vector<ffglhost::Image> photos(n), cuts(n);
  ffglhost::Image back;
  std::string error;
  bool loaded = ffglhost::LoadPng(backdrop, &back, &error);
  for (size_t i = 0; loaded && i < n; ++i) {
    loaded = ffglhost::LoadPng(persons[i], &photos[i], &error) && ffglhost::LoadPng(masks[i], &cuts[i], &error);
  }
  if (!loaded) {
    std::fprintf(stderr, "make_body_frame: %s\n", error.c_str());
    return 1;
  }
  std::vector<samples::BodyPlacement> people;
  for (size_t i = 0; i < n; ++i) {
    people.push_back({&photos[i], &cuts[i], {w, h, Nth(heights, i, 1.0f / 3.0f), Nth(centres, i, 0.5f)},
                      Nth(bottoms, i, 0.9f)});
  }
  ffglhost::Image frame, keyed;
  std::vector<ffglhost::Image> seen;
  if (!samples::MakeBandFrame(people, back, &frame, &keyed, &seen, &error)) {
    std::fprintf(stderr, "make_body_frame: %s\n", error.c_str());
    return 2;
  }
  bool saved = ffglhost::SavePng(out, frame, &error) && (keyedOut.empty() || ffglhost::SavePng(keyedOut, keyed, &error));
  for (size_t i = 0; saved && !masksOut.empty() && i < n; ++i) {
    saved = ffglhost::SavePng(masksOut + "." + std::to_string(i) + ".png", seen[i], &error);
  }
  if (!saved) {
    std::fprintf(stderr, "make_body_frame: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
