#pragma once

#include "engine/gpu/RenderTarget.h"

namespace qelfx {

// Two targets of one size and format for ping-pong passes: read Current(), render into
// Other(), then Flip(), so that afterwards Current() is the newest.
class TargetPair {
 public:
  RenderTarget& Current() { return targets_[index_]; }
  RenderTarget& Other() { return targets_[1 - index_]; }
  const RenderTarget& Current() const { return targets_[index_]; }
  const RenderTarget& Other() const { return targets_[1 - index_]; }
  RenderTarget& operator[](int i) { return targets_[i]; }
  const RenderTarget& operator[](int i) const { return targets_[i]; }

  int Index() const { return index_; }
  void Flip() { index_ = 1 - index_; }
  bool BothExist() const { return targets_[0].Exists() && targets_[1].Exists(); }
  void Release() {
    targets_[0].Release();
    targets_[1].Release();
  }

 private:
  RenderTarget targets_[2];
  int index_ = 0;
};

}  // namespace qelfx
