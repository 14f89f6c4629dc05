// Writes the dancing performer clip, or the running disc, as PNG frames:
//   make_clip --out DIR [--size WxH] [--frames N] [--fps F] [--subject performer|disc]
// gives DIR/frame_00001.png ... DIR/frame_NNNNN.png (straight alpha); the performer loops over
// the N frames, the disc runs once and stands.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "samples/Clip.h"
#include "samples/Disc.h"

// Parses and checks the options, makes the output folder, then renders and saves one frame at a
// time, so that main holds a single picture at once. A bad --size returns 2, folder and file
// errors return 1; a failed save ends the run and leaves the frames already written in place.
int main(int argc, char** argv) {
  CLI::App app{"Writes a keyed, dancing performer clip (straight alpha) as PNG frames"};
  std::string size = "1280x720", out, subject = "performer";
  samples::ClipOptions options;
  app.add_option("--out", out, "Folder for frame_00001.png ...")->required();
  app.add_option("--size", size, "WxH")->capture_default_str();
  app.add_option("--frames", options.frames, "Number of frames (the motion loops over them)")
      ->check(CLI::Range(1, 99999))
      ->capture_default_str();
  app.add_option("--fps", options.fps, "Frames per second")->check(CLI::PositiveNumber)->capture_default_str();
  app.add_option("--subject", subject, "performer, or disc: a striped disc that runs and stops")
      ->check(CLI::IsMember({"performer", "disc"}))
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  // The numbers are parsed straight into options, which both subjects read below. A size such as
  // "1280" fills one number only, so sscanf returns 1 and the size is refused.
  if (std::sscanf(size.c_str(), "%dx%d", &options.width, &options.height) != 2 || options.width < 16 ||
      options.height < 16 || options.width > 16384 || options.height > 16384) {
    std::fprintf(stderr, "make_clip: --size must be WxH between 16 and 16384\n");
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec) {
    std::fprintf(stderr, "make_clip: cannot create %s: %s\n", out.c_str(), ec.message().c_str());
    return 1;
  }
  for (int frame = 0; frame < options.frames; ++frame) {
    char name[32];
    // File numbers start at 1 while frame starts at 0. The limit of 99999 on --frames keeps each
    // number within five digits, so sorting by name gives playing order.
    std::snprintf(name, sizeof name, "frame_%05d.png", frame + 1);
    std::string error;
    const std::string path = (std::filesystem::path(out) / name).string();
    const ffglhost::Image picture = subject == "disc"
                                        ? samples::RunningDisc{options.width, options.height}.Frame(frame)
                                        : samples::MakePerformerFrame(options, frame);
    if (!ffglhost::SavePng(path, picture, &error)) {
      std::fprintf(stderr, "make_clip: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
