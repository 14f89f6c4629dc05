#pragma once

// Where rendered frames go: a folder (frame_00001.png, ...), a single .png (the last frame) or a
// video chosen by its extension (Video.h). `render --out` and the preview's recording share this.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ffglhost/Image.h"
#include "ffglhost/Video.h"

namespace ffglhost {

class FrameOutputs {
 public:
  // Takes the paths and creates the folders they need; false with the reason in *error.
  bool Prepare(const std::vector<std::string>& paths, std::string* error);
  // Opens the video files, once the frame size and rate are known.
  bool Open(int width, int height, double fps, std::string* error);
  // False when every output is a single PNG, which needs only the last frame.
  bool WantEveryFrame() const;
  // Hands one frame (straight alpha) to every output; frame numbers count from 1.
  bool Write(const Image& frame, int frameNumber, std::string* error);
  // Finishes the videos and writes the single PNGs with the last frame.
  bool Finish(const Image& last, std::string* error);

  bool Empty() const { return outputs_.empty(); }

 private:
  struct Output {
    std::string path;
    bool png = false, video = false;
    std::filesystem::path dir;
    std::unique_ptr<VideoWriter> writer;
  };
  std::vector<Output> outputs_;
};

// frame_00001.png, as output folders name their frames.
std::string FrameFileName(int frame);

// True for a path ending in .png (case-insensitive).
bool HasPngExtension(const std::filesystem::path& path);

}  // namespace ffglhost
