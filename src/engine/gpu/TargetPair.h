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

// Makes sure both targets of `pair` exist with this size and format: keeps them when they do,
// else makes both anew; when either cannot be made, both are released.
inline Ensured EnsurePair(TargetPair& pair, unsigned width, unsigned height, GLenum internalFormat) {
  const Ensured first = EnsureTarget(pair[0], width, height, internalFormat);
  const Ensured second = EnsureTarget(pair[1], width, height, internalFormat);
  if (first == Ensured::Failed || second == Ensured::Failed) {
    pair.Release();
    return Ensured::Failed;
  }
  // Both made anew or both kept, unless one of them was lost on its own: then the pair starts over.
  return first == Ensured::Kept && second == Ensured::Kept ? Ensured::Kept : Ensured::Made;
}

}  // namespace qelfx
