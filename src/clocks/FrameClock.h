#pragma once

#include <cstdint>

namespace qelfx {

// Where the frame clock takes its time from: real time since the instance was made, or the
// host's time (so that rendering the same host times gives the same pictures on every run).
enum class ClockMode { Wall, Demo };

// The process's clock mode, decided the first time it is asked: the demo clock when the
// environment variable FX_DEMO_CLOCK exists (with any value), the wall clock otherwise.
ClockMode ProcessClockMode();

// Nanoseconds of real time since a fixed epoch.
int64_t WallClockNanoseconds();

// The per-frame `time`, `deltaTime` and `frame` that effect shaders see.
class FrameClock {
 public:
  explicit FrameClock(int64_t startNanoseconds) : start_(startNanoseconds) {}

  // Advances by one host frame. `hostTime` is only read on the demo clock, `nowNanoseconds`
  // only on the wall clock.
  void Advance(ClockMode mode, double hostTime, int64_t nowNanoseconds);

  float Time() const { return time_; }
  float DeltaTime() const { return deltaTime_; }
  int Frame() const { return frame_; }

 private:
  int64_t start_;
  float time_ = 0.0f;
  float deltaTime_ = 0.0f;
  int frame_ = 0;
};

}  // namespace qelfx
