#pragma once

#include <utility>

#include "platform/GL.h"

namespace qelfx {

// A GL sampler object: while bound to a texture unit, it decides how the texture on that unit
// is filtered, in place of the texture's own settings. Move-only.
class Sampler {
 public:
  Sampler() = default;
  ~Sampler() { Release(); }
  Sampler(Sampler&& other) noexcept : name_(std::exchange(other.name_, 0u)) {}
  Sampler& operator=(Sampler&& other) noexcept;
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  // Trilinear over the texture's mipmaps when minifying, linear when magnifying, clamped to the
  // edge. Replaces any sampler made before.
  void CreateMipmapped();
  // Deletes the GL name; harmless when repeated.
  void Release();

  GLuint Name() const { return name_; }

 private:
  GLuint name_ = 0;
};

}  // namespace qelfx
