#pragma once

#include <list>
#include <mutex>
#include <utility>

#include "engine/gpu/RenderTarget.h"

namespace qelfx {

// One render-size GL_RGBA8 target shared by every holder in a context that asks for that size.
struct SharedTarget {
  void* context = nullptr;
  unsigned width = 0;
  unsigned height = 0;
  GLenum format = GL_RGBA8;
  int refCount = 0;
  RenderTarget target;
};

// A holder's reference into the pool: none, or one counted reference to a shared target, given
// back when the holder releases it, takes another or goes away. Move-only.
class SharedTargetRef {
 public:
  SharedTargetRef() = default;
  ~SharedTargetRef() { Release(); }
  SharedTargetRef(SharedTargetRef&& other) noexcept : entry_(other.entry_) { other.entry_ = nullptr; }
  SharedTargetRef& operator=(SharedTargetRef&& other) noexcept;
  SharedTargetRef(const SharedTargetRef&) = delete;
  SharedTargetRef& operator=(const SharedTargetRef&) = delete;

  // Refers to a target of this size in the current context (see SharedTargetPool::Acquire).
  bool Acquire(unsigned width, unsigned height);
  void Release();

  // The entry referred to, or null.
  const SharedTarget* Entry() const { return entry_; }
  const RenderTarget* Target() const { return entry_ != nullptr ? &entry_->target : nullptr; }

 private:
  friend class SharedTargetPool;
  SharedTarget* entry_ = nullptr;
};

// Process-wide pool of reference-counted render-size targets, keyed by GL context and size.
// Sharing is sound because every holder fills and consumes the target within one frame call.
// Hosts may drive instances in several contexts from several threads, so the list and the counts
// are guarded by one mutex, which is never held while GL creates or deletes a target.
class SharedTargetPool {
 public:
  static SharedTargetPool& Instance();

  // Points ref at a target of this size in the current context, creating it when no holder
  // has one. False when the target cannot be created (ref is then empty).
  bool Acquire(SharedTargetRef& ref, unsigned width, unsigned height);
  // Empties ref; the last holder's release frees the target.
  void Release(SharedTargetRef& ref);

  size_t EntryCount() const;

 private:
  SharedTargetPool() = default;
  mutable std::mutex mutex_;
  std::list<SharedTarget> entries_;  // a list: holders refer to entries by address
};

}  // namespace qelfx
