#pragma once

#include <utility>
#include <vector>

#include "platform/GL.h"

namespace qelfx {

// A fixed number of GL query object names, made together in the current context on first use
// and deleted together. Move-only: the moved-from owner holds no names. Making the names
// costs nothing until they are needed, so an owner can sit in an object whose timing is
// switched off.
class GpuQueries {
 public:
  // `count` names, none made yet (no GL call).
  explicit GpuQueries(int count) noexcept : count_(count > 0 ? count : 0) {}
  ~GpuQueries() { Release(); }
  GpuQueries(GpuQueries&& other) noexcept
      : count_(other.count_), names_(std::exchange(other.names_, {})) {}
  GpuQueries& operator=(GpuQueries&& other) noexcept;
  GpuQueries(const GpuQueries&) = delete;
  GpuQueries& operator=(const GpuQueries&) = delete;

  // Makes all the names with one glGenQueries in the current context; does nothing when they
  // exist.
  void Create();
  // Deletes the names with one glDeleteQueries (their context must be current); harmless when
  // repeated.
  void Release();
  // Forgets the names without a GL call, for when their context is not current or is gone:
  // GL must not be called then, and the names die with their context.
  void Abandon() noexcept { names_.clear(); }

  bool Created() const { return !names_.empty(); }
  int Count() const { return count_; }
  // Name `i` (0 .. Count() - 1); only while Created().
  GLuint operator[](int i) const { return names_[static_cast<size_t>(i)]; }

 private:
  int count_;
  std::vector<GLuint> names_;  // empty, or count_ names
};

}  // namespace qelfx
