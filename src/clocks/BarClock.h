#pragma once

namespace qelfx {

// Counts whole bars on top of the host's bar phase, so effects can cycle with the music:
// a bar is counted whenever the phase wraps (falls by more than half a bar).
class BarClock {
 public:
  // Advances with this frame's bar phase and returns `beatClock` = bars + phase.
  float Advance(float phase) {
    if (phase < lastBarPhase_ - 0.5f) barCount_ += 1.0f;
    lastBarPhase_ = phase;
    beatClock_ = barCount_ + phase;
    return beatClock_;
  }
  float BeatClock() const { return beatClock_; }

 private:
  float barCount_ = 0.0f;
  float lastBarPhase_ = 0.0f;
  float beatClock_ = 0.0f;
};

}  // namespace qelfx
