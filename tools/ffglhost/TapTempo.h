#pragma once

// Tap tempo, as the preview's Tap button counts it: the mean interval of the last taps, a pause
// of more than two seconds starting a new count.

#include <vector>

namespace ffglhost {

class TapTempo {
 public:
  // Records a tap at `seconds` (a steady clock); true with the tempo in *bpm from the second
  // tap of a count on.
  bool Tap(double seconds, double* bpm);
  int Taps() const { return static_cast<int>(taps_.size()); }

 private:
  std::vector<double> taps_;
};

}  // namespace ffglhost
