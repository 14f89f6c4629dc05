#include "ffglhost/Camera.h"

extern "C" {
#include <libavdevice/avdevice.h>
}

#include <sys/stat.h>

#include <chrono>
#include <utility>

namespace ffglhost {
namespace {

// How long a camera may take to send its first picture.
constexpr std::chrono::seconds kFirstFrameTimeout{5};

}  // namespace

bool IsCameraInput(const std::string& input) { return input.rfind("/dev/", 0) == 0; }

std::unique_ptr<CameraFeed> CameraFeed::Open(const std::string& device, std::string* error) {
  auto fail = [error](const std::string& why) -> std::unique_ptr<CameraFeed> {
    if (error) *error = why;
    return nullptr;
  };
  struct stat info {};
  if (stat(device.c_str(), &info) != 0) return fail("no camera at " + device + ": the device does not exist");
  if (!S_ISCHR(info.st_mode)) return fail("no camera at " + device + ": it is not a device");
  avdevice_register_all();
  std::unique_ptr<CameraFeed> feed(new CameraFeed());
  feed->device_ = device;
  std::string why;
  feed->reader_ = VideoReader::OpenDevice(device, "video4linux2", &why);
  if (!feed->reader_) return fail(why);
  feed->fps_ = feed->reader_->FramesPerSecond();
  feed->thread_ = std::thread(&CameraFeed::Read, feed.get());
  std::unique_lock<std::mutex> lock(feed->mutex_);
  if (!feed->arrived_.wait_for(lock, kFirstFrameTimeout, [&] { return feed->fresh_ || !feed->failure_.empty(); })) {
    lock.unlock();
    // Its reading thread still waits on the device: the feed is left to it, and the caller
    // gives up on the camera.
    feed.release();
    return fail("the camera " + device + " sent no picture within " + std::to_string(kFirstFrameTimeout.count()) +
                " seconds");
  }
  if (!feed->failure_.empty()) {
    why = feed->failure_;
    lock.unlock();
    return fail(why);
  }
  return feed;
}

CameraFeed::~CameraFeed() {
  stop_ = true;
  // The reader blocks until the camera's next frame, which a working camera sends soon; one
  // that hangs keeps the process alive only until it exits.
  if (thread_.joinable()) thread_.join();
}

void CameraFeed::Read() {
  Image frame;
  while (!stop_) {
    std::string why;
    if (!reader_->Next(&frame, &why)) {
      std::lock_guard<std::mutex> lock(mutex_);
      failure_ = "the camera " + device_ + " stopped: " + (why.empty() ? "its stream ended" : why);
      arrived_.notify_all();
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(newest_, frame);
    fresh_ = true;
    arrived_.notify_all();
  }
}

bool CameraFeed::Newest(Image* out, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failure_.empty()) {
    if (error) *error = failure_;
    return false;
  }
  if (!fresh_) return false;
  *out = newest_;
  fresh_ = false;
  return true;
}

}  // namespace ffglhost
