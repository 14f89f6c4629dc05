#include "engine/gpu/SharedTargetPool.h"

#include <utility>

#include "platform/ContextKey.h"

namespace qelfx {

SharedTargetPool& SharedTargetPool::Instance() {
  static SharedTargetPool* pool = new SharedTargetPool();  // lives until the library unloads
  return *pool;
}

bool SharedTargetPool::Acquire(SharedTargetRef& ref, unsigned width, unsigned height) {
  void* context = platform::CurrentContextKey();
  auto matches = [&](const SharedTarget& entry) {
    return entry.context == context && entry.width == width && entry.height == height &&
           entry.format == GL_RGBA8 && entry.target.Exists();
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ref.entry_ != nullptr && matches(*ref.entry_)) return true;
  }
  Release(ref);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (SharedTarget& entry : entries_) {
      if (matches(entry)) {
        ++entry.refCount;
        ref.entry_ = &entry;
        return true;
      }
    }
  }
  // Made outside the lock. No other thread can add an entry of this context meanwhile: the
  // context is current on this thread only.
  SharedTarget fresh;
  fresh.context = context;
  fresh.width = width;
  fresh.height = height;
  fresh.refCount = 1;
  if (!fresh.target.Create(width, height, GL_RGBA8)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(fresh));
  ref.entry_ = &entries_.back();
  return true;
}

void SharedTargetPool::Release(SharedTargetRef& ref) {
  SharedTarget* entry = std::exchange(ref.entry_, nullptr);
  if (entry == nullptr) return;
  std::list<SharedTarget> last;  // the entry, once its last holder is gone
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entry->refCount-- > 1) return;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (&*it == entry) {
        last.splice(last.end(), entries_, it);
        break;
      }
    }
  }
  // The target is freed in this thread's context, outside the lock.
  for (SharedTarget& gone : last) gone.target.Release();
}

size_t SharedTargetPool::EntryCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

SharedTargetRef& SharedTargetRef::operator=(SharedTargetRef&& other) noexcept {
  if (this != &other) {
    Release();
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

bool SharedTargetRef::Acquire(unsigned width, unsigned height) {
  return SharedTargetPool::Instance().Acquire(*this, width, height);
}

void SharedTargetRef::Release() {
  if (entry_ != nullptr) SharedTargetPool::Instance().Release(*this);
}

}  // namespace qelfx
