#include "clocks/FrameClock.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace qelfx {

ClockMode ProcessClockMode() {
  static const ClockMode mode = std::getenv("FX_DEMO_CLOCK") != nullptr ? ClockMode::Demo : ClockMode::Wall;
  return mode;
}

int64_t WallClockNanoseconds() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

void FrameClock::Advance(ClockMode mode, double hostTime, int64_t nowNanoseconds) {
  ++frame_;
  const float previous = time_;
  if (mode == ClockMode::Wall) {
    time_ = static_cast<float>(nowNanoseconds - start_) / 1000000.0f / 1000.0f;
    deltaTime_ = time_ - previous;  // unlimited, negative when the wall clock is set back
    return;
  }
  // Demo clock: a pure function of the host time; steps are capped so a jump never
  // animates a quarter second's worth of change in one frame.
  const float t = static_cast<float>(std::fmod(hostTime, 4096.0));
  const float d = t - previous;
  deltaTime_ = d > 0.25f ? 0.25f : (d > 0.0f ? d : 0.0f);
  time_ = t;
}

}  // namespace qelfx
