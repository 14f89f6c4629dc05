#include "engine/gpu/SharedTargetPool.h"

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
  if (ref != nullptr && matches(*ref)) return true;
  Release(ref);
  for (SharedTarget& entry : entries_) {
    if (matches(entry)) {
      ++entry.refCount;
      ref = &entry;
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
  ref = &entries_.back();
  return true;
}

void SharedTargetPool::Release(SharedTargetRef& ref) {
  SharedTarget* entry = ref;
  ref = nullptr;
  if (entry == nullptr) return;
  if (entry->refCount-- > 1) return;
  entry->target.Release();
  entries_.remove_if([entry](const SharedTarget& e) { return &e == entry; });
}

}  // namespace qelfx
