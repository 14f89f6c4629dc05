#include "ffglhost/TapTempo.h"

#include <cstddef>

namespace ffglhost {
namespace {

constexpr double kGap = 2.0;   // seconds between taps that end a count
constexpr std::size_t kKept = 8;    // taps averaged: enough to steady a hand, few enough to follow a change

}  // namespace

bool TapTempo::Tap(double seconds, double* bpm) {
  if (!taps_.empty() && (seconds - taps_.back() > kGap || seconds <= taps_.back())) taps_.clear();
  taps_.push_back(seconds);
  if (taps_.size() > kKept) taps_.erase(taps_.begin());
  if (taps_.size() < 2) return false;
  const double beat = (taps_.back() - taps_.front()) / static_cast<double>(taps_.size() - 1);
  *bpm = 60.0 / beat;
  return true;
}

}  // namespace ffglhost
