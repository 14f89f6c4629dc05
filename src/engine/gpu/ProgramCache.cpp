#include "engine/gpu/ProgramCache.h"

namespace qelfx {

ProgramCache& ProgramCache::Instance() {
  // Never destroyed: instances may still release programs while the library unloads.
  static ProgramCache* cache = new ProgramCache();
  return *cache;
}

std::string ProgramCache::MakeKey(const std::string& vertex, const std::string& geometry,
                                  const std::string& fragment, const std::vector<std::string>& varyings) {
  std::string key;
  key.reserve(vertex.size() + geometry.size() + fragment.size() + 8);
  key += vertex;
  key += '\1';
  key += geometry;
  key += '\1';
  key += fragment;
  key += '\1';
  for (const std::string& name : varyings) {
    key += name;
    key += '\2';
  }
  return key;
}

ProgramCache::Entry* ProgramCache::Acquire(void* context, const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& entry : entries_) {
    if (entry.context != context || entry.program == 0 || entry.key != key) continue;
    if (glIsProgram(entry.program) != GL_TRUE) {
      // Deleted behind our back. GL may hand the same name to a new program later, so this
      // entry must never delete it: forget the name and let the holders drop the entry.
      entry.program = 0;
      continue;
    }
    ++entry.refCount;
    return &entry;
  }
  return nullptr;
}

ProgramCache::Entry* ProgramCache::Add(void* context, std::string key, GLuint program) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(Entry{context, std::move(key), program, 1});
  return &entries_.back();
}

void ProgramCache::Release(Entry* entry) {
  if (entry == nullptr) return;
  GLuint toDelete = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--entry->refCount > 0) return;
    toDelete = entry->program;
    entries_.remove_if([entry](const Entry& e) { return &e == entry; });
  }
  if (toDelete != 0 && glIsProgram(toDelete) == GL_TRUE) glDeleteProgram(toDelete);
}

size_t ProgramCache::EntryCount(void* context) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const Entry& entry : entries_) count += entry.context == context ? 1 : 0;
  return count;
}

std::vector<std::string> ProgramCache::Keys(void* context) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> keys;
  for (const Entry& entry : entries_) {
    if (entry.context == context) keys.push_back(entry.key);
  }
  return keys;
}

}  // namespace qelfx
