#pragma once

#include <initializer_list>
#include <utility>

#include "engine/gpu/RenderTarget.h"

namespace qelfx {

// A framebuffer that draws into the textures of other targets, one per colour attachment, so
// that one pass writes several outputs (fragment outputs at locations 0, 1, ... go to the
// targets in the order given). It owns only its framebuffer name, not the textures: remake it
// whenever a target is made anew. Move-only.
class Framebuffer {
 public:
  Framebuffer() = default;
  ~Framebuffer() { Release(); }
  Framebuffer(Framebuffer&& other) noexcept
      : name_(std::exchange(other.name_, 0u)), width_(other.width_), height_(other.height_) {}
  Framebuffer& operator=(Framebuffer&& other) noexcept;
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;

  // Attaches the textures of two existing targets of one size; false (and released) when the
  // framebuffer is not complete. Replaces whatever it held.
  bool Create(const RenderTarget& first, const RenderTarget& second) { return Create({&first, &second}); }
  // The same for one to kMaxOutputs targets of one size.
  bool Create(std::initializer_list<const RenderTarget*> targets);
  static constexpr int kMaxOutputs = 8;  // what every GL 4.1 driver draws at least
  // Deletes the name; harmless when repeated.
  void Release();

  bool Exists() const { return name_ != 0; }
  GLuint Name() const { return name_; }
  unsigned Width() const { return width_; }
  unsigned Height() const { return height_; }

 private:
  GLuint name_ = 0;
  unsigned width_ = 0, height_ = 0;
};

}  // namespace qelfx
