#pragma once

#include <utility>

#include "platform/GL.h"

namespace qeltest {

// A texture with a framebuffer that draws into it, made with plain GL calls rather than the
// engine's own targets: what a host, or a test's own GPU work, draws into. Move-only; the GL
// names are deleted with it. Leaves texture and framebuffer bindings at 0.
class ColourTarget {
 public:
  ColourTarget(int width, int height, GLenum internalFormat);
  ~ColourTarget() { Release(); }
  ColourTarget(ColourTarget&& other) noexcept { *this = std::move(other); }
  ColourTarget& operator=(ColourTarget&& other) noexcept;
  ColourTarget(const ColourTarget&) = delete;
  ColourTarget& operator=(const ColourTarget&) = delete;

  bool Complete() const { return complete_; }
  GLuint Texture() const { return texture_; }
  GLuint Framebuffer() const { return framebuffer_; }

 private:
  void Release();

  GLuint texture_ = 0, framebuffer_ = 0;
  bool complete_ = false;
};

}  // namespace qeltest
