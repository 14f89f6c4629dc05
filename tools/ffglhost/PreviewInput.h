#pragma once

// The preview's input, played in a loop: a PNG, a folder of PNGs (sorted by name), a video
// (decoded again from its start after its last frame) or a camera (its newest frame). Frame k
// of the session takes the input's frame k (modulo its length), as `render` takes frame k.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ffglhost/Camera.h"
#include "ffglhost/Image.h"
#include "ffglhost/InputTexture.h"
#include "ffglhost/Video.h"

namespace ffglhost {

class PreviewInput {
 public:
  // Opens the input and reads its first frame; null with the reason in *error.
  static std::unique_ptr<PreviewInput> Open(const std::string& input, std::string* error);

  int Width() const { return first_.width; }
  int Height() const { return first_.height; }
  // The video's frame rate; 0 for pictures. A camera's own rate.
  double FramesPerSecond() const;
  bool IsCamera() const { return camera_ != nullptr; }
  // What the panel shows: "PNG", "12 PNGs", "video", "camera".
  std::string Kind() const;

  // Makes the texture hold frame k (a camera: its newest frame) and uploads only when that is
  // another picture than the texture holds; false with the reason in *error. The GL context
  // must be current.
  bool Prepare(int64_t frame, std::string* error);
  const InputTexture* Texture() const { return texture_.get(); }
  // Drops the texture (before the GL context goes).
  void ReleaseTexture() { texture_.reset(); }

 private:
  PreviewInput() = default;
  bool Upload(const Image& image, std::string* error);

  std::string path_;
  std::vector<std::string> pngs_;
  std::unique_ptr<VideoReader> video_;
  std::unique_ptr<CameraFeed> camera_;
  Image first_, current_;
  int64_t videoIndex_ = -1;   // index of current_ within the video, from 0
  int64_t videoLength_ = 0;   // known once the video has ended once
  int64_t textureFrame_ = -1; // input frame the texture holds (-1: none)
  std::unique_ptr<InputTexture> texture_;
};

}  // namespace ffglhost
