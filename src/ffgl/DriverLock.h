#pragma once

#include <mutex>

namespace ffgl {

// Mesa's llvmpipe (and zink on lavapipe, which draws through it) shares one rasteriser among
// all the contexts of a process, and draws made at the same time in two contexts on two
// threads crash it now and then (Mesa 22.3, in frames of two instances on two host threads).
// Hosts with one render thread per output do exactly that. On such a driver every call of ours
// that issues GL (instantiate, process, deinstantiate) holds one process-wide lock, so the
// instances of this binary take turns; on every other driver nothing is locked.
class ScopedDriverLock {
 public:
  // Reads the renderer of the context current on this thread (none current: no lock).
  ScopedDriverLock();
  ScopedDriverLock(const ScopedDriverLock&) = delete;
  ScopedDriverLock& operator=(const ScopedDriverLock&) = delete;

  bool Locked() const { return lock_.owns_lock(); }

 private:
  // Recursive: a host may call back into us from a log callback on the same thread.
  std::unique_lock<std::recursive_mutex> lock_;
};

// Whether calls in contexts with this GL_RENDERER string must not overlap (null: unknown, no).
bool RendererNeedsSerialisedCalls(const char* renderer);

}  // namespace ffgl
