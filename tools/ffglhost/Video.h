#pragma once

// Video files in and out through FFmpeg's libraries. Frames cross as straight-alpha RGBA8
// pictures, top row first, as PNG files hold them. The output codec follows the file's
// extension: .mov is ProRes 4444 with alpha (what VJ hosts play), .mp4 is H.264 without alpha
// (for sharing; the picture is laid over black) and .webm is VP9 with alpha.

#include <memory>
#include <string>

#include "ffglhost/Image.h"

namespace ffglhost {

// True when this build can read and write video (it always can on Linux).
bool VideoSupported();

// True for the output extensions above (case-insensitive).
bool IsVideoOutputPath(const std::string& path);
// Whether a file of that extension keeps alpha.
bool VideoOutputKeepsAlpha(const std::string& path);

class VideoReader {
 public:
  // Opens any video FFmpeg reads; null with the reason in *error when it cannot.
  static std::unique_ptr<VideoReader> Open(const std::string& path, std::string* error);
  // Opens a live source through one of FFmpeg's device input formats by name ("video4linux2"
  // for a camera; libavdevice must have registered it, Camera.h does); the reasons given call
  // it a camera.
  static std::unique_ptr<VideoReader> OpenDevice(const std::string& device, const std::string& format,
                                                 std::string* error);
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  int Width() const;
  int Height() const;
  double FramesPerSecond() const;  // the stream's average rate; 0 when unknown
  bool HasAlpha() const;           // the decoded frames carry alpha
  // Frames in the stream from `from` seconds, as the file states or its duration suggests; 0
  // when it says neither.
  int EstimatedFrames(double from) const;

  // Decodes the next frame at or after `from` seconds (stream time from its first frame); false
  // at the end of the stream (with *error empty) or on a decoding error (with the reason).
  bool Next(Image* out, std::string* error, double from = 0.0);
  // Presentation time of the frame Next returned last, in seconds from the first frame.
  double LastTime() const;

  struct State;

 private:
  VideoReader();
  // Opens a file (inputFormat null: FFmpeg guesses) or a device (an AVInputFormat); reasons
  // start with `what` and the path.
  static std::unique_ptr<VideoReader> OpenInput(const std::string& path, const void* inputFormat,
                                                const std::string& what, std::string* error);
  std::unique_ptr<State> s_;
};

class VideoWriter {
 public:
  // Creates the file, its codec chosen by the extension; null with the reason in *error.
  static std::unique_ptr<VideoWriter> Open(const std::string& path, int width, int height, double fps,
                                           std::string* error);
  // Finishes the file if Finish was not called (errors then go unreported).
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  bool Write(const Image& straight, std::string* error);
  // Drains the encoder and writes the file's index; the file is complete only after this.
  bool Finish(std::string* error);

  struct State;

 private:
  VideoWriter();
  std::unique_ptr<State> s_;
};

}  // namespace ffglhost
