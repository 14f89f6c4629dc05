#pragma once

#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "platform/GL.h"

namespace qelfx {

// Process-wide list of linked programs, keyed by GL context and by the exact program texts,
// so that identical programs (the long main program of every instance of an effect above
// all) are compiled once per context and shared. Guarded by one mutex, which is never held
// while compiling.
class ProgramCache {
 public:
  struct Entry {
    void* context = nullptr;
    std::string key;
    GLuint program = 0;
    int refCount = 0;
  };

  static ProgramCache& Instance();

  // The key of a set of program texts: each text followed by a byte 1, then every varying
  // name followed by a byte 2.
  static std::string MakeKey(const std::string& vertex, const std::string& geometry,
                             const std::string& fragment, const std::vector<std::string>& varyings);

  // Looks for a live entry of this context and key and takes a reference to it. An entry
  // whose program GL no longer knows is never handed out again.
  Entry* Acquire(void* context, const std::string& key);
  // Adds a freshly linked program with one reference.
  Entry* Add(void* context, std::string key, GLuint program);
  // Drops one reference; the last one removes the entry and deletes its program.
  void Release(Entry* entry);

  // Entries held for a context (for diagnostics and tests).
  size_t EntryCount(void* context) const;
  // The keys of the entries held for a context, oldest first (for tests that check every
  // program text the engine builds).
  std::vector<std::string> Keys(void* context) const;

 private:
  ProgramCache() = default;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // a list: entries are referred to by address
};

}  // namespace qelfx
