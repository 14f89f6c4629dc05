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
  if (ref.entry_ != nullptr && matches(*ref.entry_)) return true;
  Release(ref);
  for (SharedTarget& entry : entries_) {
    if (matches(entry)) {
      ++entry.refCount;
      ref.entry_ = &entry;
      return true;
    }
  }
  SharedTarget fresh;
  fresh.context = context;
  fresh.width = width;
  fresh.height = height;
  fresh.refCount = 1;
  if (!fresh.target.Create(width, height, GL_RGBA8)) return false;
  entries_.push_back(std::move(fresh));
  ref.entry_ = &entries_.back();
  return true;
}

void SharedTargetPool::Release(SharedTargetRef& ref) {
  SharedTarget* entry = std::exchange(ref.entry_, nullptr);
  if (entry == nullptr) return;
  if (entry->refCount-- > 1) return;
  entry->target.Release();
  entries_.remove_if([entry](const SharedTarget& e) { return &e == entry; });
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
