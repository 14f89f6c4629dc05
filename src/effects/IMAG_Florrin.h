#pragma once

#include "engine/FXBase.h"

namespace qelfx {

// The sticker effect: the keyed person, tinted, ringed with a white border and a drop
// shadow, over one of seven generated backdrops or over transparency, optionally cycling
// with the host's bars. Everything at frame time is the engine's.
class IMAG_Florrin : public FXBase {
 public:
  IMAG_Florrin();
  ~IMAG_Florrin() override;

  // The backdrop the frame with this bar clock draws (7: "Transparent"), -1 when a step of the
  // cycle is too near to be sure of the GPU's side of it.
  int BackdropDrawn(float beatClock) const;

 private:
  float Value(const char* name) const;
  int ChosenBackdrop() const;  // -1 when out of range
};

// The effect's fragment code as the engine receives it: image helpers, then the sticker.
std::string FlorrinFragmentCode();

}  // namespace qelfx
