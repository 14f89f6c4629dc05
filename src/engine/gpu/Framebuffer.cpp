#include "engine/gpu/Framebuffer.h"

#include "engine/gpu/ScopedBindings.h"

namespace qelfx {

Framebuffer& Framebuffer::operator=(Framebuffer&& other) noexcept {
  if (this != &other) {
    Release();
    name_ = std::exchange(other.name_, 0u);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

bool Framebuffer::Create(const RenderTarget& first, const RenderTarget& second) {
  Release();
  if (!first.Exists() || !second.Exists() || first.Width() != second.Width() || first.Height() != second.Height()) {
    return false;
  }
  glGenFramebuffers(1, &name_);
  GLenum status = GL_FRAMEBUFFER_UNSUPPORTED;
  {
    ffglex::ScopedFBOBinding bind(name_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, first.Texture(), 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, second.Texture(), 0);
    // The draw buffers belong to the framebuffer: set once here, they hold whenever it is bound.
    const GLenum outputs[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, outputs);
    status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  }
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    Release();
    return false;
  }
  width_ = first.Width();
  height_ = first.Height();
  return true;
}

void Framebuffer::Release() {
  if (name_ != 0) glDeleteFramebuffers(1, &name_);
  name_ = 0;
  width_ = height_ = 0;
}

}  // namespace qelfx
