#pragma once

// A camera as a live input of the preview: a V4L2 device read through FFmpeg's libavdevice. A
// thread of its own reads the frames as the camera sends them; the preview takes the newest.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ffglhost/Image.h"
#include "ffglhost/Video.h"

namespace ffglhost {

// True when the input names a camera: a path under /dev/ (which holds no pictures or videos).
bool IsCameraInput(const std::string& input);

class CameraFeed {
 public:
  // Opens the device and waits for its first frame; null with the reason in *error when there
  // is no such device, it is not a camera, or it sends no picture.
  static std::unique_ptr<CameraFeed> Open(const std::string& device, std::string* error);
  // Stops the reading thread.
  ~CameraFeed();
  CameraFeed(const CameraFeed&) = delete;
  CameraFeed& operator=(const CameraFeed&) = delete;

  // The newest frame, when one came since the last call; false otherwise, or when the camera
  // failed (with the reason in *error).
  bool Newest(Image* out, std::string* error);
  double FramesPerSecond() const { return fps_; }

 private:
  CameraFeed() = default;
  void Read();

  std::string device_;
  std::unique_ptr<VideoReader> reader_;
  double fps_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  Image newest_;
  bool fresh_ = false;
  std::string failure_;
};

}  // namespace ffglhost
