#pragma once

// Scoped GL bindings. Every pass binds through these so that whatever it changed is put back
// when the scope ends: the host hands us its context in the default state and expects it back
// so (program 0, unit 0, no textures, no buffers, vertex array 0, its own framebuffer).

#include "platform/GL.h"

namespace ffglex {

// Binds a framebuffer for drawing and reading; restores the previous draw and read bindings.
class ScopedFBOBinding {
 public:
  explicit ScopedFBOBinding(GLuint fbo) {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prevDraw_);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prevRead_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  }
  ~ScopedFBOBinding() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(prevDraw_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(prevRead_));
  }
  ScopedFBOBinding(const ScopedFBOBinding&) = delete;
  ScopedFBOBinding& operator=(const ScopedFBOBinding&) = delete;

 private:
  GLint prevDraw_ = 0;
  GLint prevRead_ = 0;
};

// Uses a program; restores program 0.
class ScopedShaderBinding {
 public:
  explicit ScopedShaderBinding(GLuint program) { glUseProgram(program); }
  ~ScopedShaderBinding() { glUseProgram(0); }
  ScopedShaderBinding(const ScopedShaderBinding&) = delete;
  ScopedShaderBinding& operator=(const ScopedShaderBinding&) = delete;
};

// Makes a texture unit active; restores unit 0.
class ScopedSamplerActivation {
 public:
  explicit ScopedSamplerActivation(GLuint unit) { glActiveTexture(GL_TEXTURE0 + unit); }
  ~ScopedSamplerActivation() { glActiveTexture(GL_TEXTURE0); }
  ScopedSamplerActivation(const ScopedSamplerActivation&) = delete;
  ScopedSamplerActivation& operator=(const ScopedSamplerActivation&) = delete;
};

// Binds a texture on the active unit; unbinds it from that same unit at the end of the scope,
// even when another unit has been activated meanwhile, and leaves unit 0 active.
class ScopedTextureBinding {
 public:
  ScopedTextureBinding(GLenum target, GLuint texture) : target_(target) {
    GLint unit = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    unit_ = static_cast<GLenum>(unit);
    glBindTexture(target_, texture);
  }
  ~ScopedTextureBinding() {
    glActiveTexture(unit_);
    glBindTexture(target_, 0);
    glActiveTexture(GL_TEXTURE0);
  }
  ScopedTextureBinding(const ScopedTextureBinding&) = delete;
  ScopedTextureBinding& operator=(const ScopedTextureBinding&) = delete;

 private:
  GLenum target_;
  GLenum unit_ = GL_TEXTURE0;
};

// Binds a vertex array; restores vertex array 0.
class ScopedVAOBinding {
 public:
  explicit ScopedVAOBinding(GLuint vao) { glBindVertexArray(vao); }
  ~ScopedVAOBinding() { glBindVertexArray(0); }
  ScopedVAOBinding(const ScopedVAOBinding&) = delete;
  ScopedVAOBinding& operator=(const ScopedVAOBinding&) = delete;
};

// Binds a buffer to a target; restores buffer 0 on that target.
class ScopedBufferBinding {
 public:
  ScopedBufferBinding(GLenum target, GLuint buffer) : target_(target) { glBindBuffer(target_, buffer); }
  ~ScopedBufferBinding() { glBindBuffer(target_, 0); }
  ScopedBufferBinding(const ScopedBufferBinding&) = delete;
  ScopedBufferBinding& operator=(const ScopedBufferBinding&) = delete;

 private:
  GLenum target_;
};

// Binds a buffer to an indexed uniform block binding for the scope; leaves that binding and the
// generic one empty, as the host gave them.
class ScopedUniformBlock {
 public:
  ScopedUniformBlock(GLuint index, GLuint buffer) : index_(index) { glBindBufferBase(GL_UNIFORM_BUFFER, index_, buffer); }
  ~ScopedUniformBlock() { glBindBufferBase(GL_UNIFORM_BUFFER, index_, 0); }
  ScopedUniformBlock(const ScopedUniformBlock&) = delete;
  ScopedUniformBlock& operator=(const ScopedUniformBlock&) = delete;

 private:
  GLuint index_;
};

// Packs rows tightly from the start of the pack buffer for the scope, whatever the context's
// pixel storage said; puts it back after.
class ScopedTightPacking {
 public:
  ScopedTightPacking() {
    for (int k = 0; k < kCount; ++k) {
      glGetIntegerv(kNames[k], &saved_[k]);
      glPixelStorei(kNames[k], kNames[k] == GL_PACK_ALIGNMENT ? 4 : 0);
    }
  }
  ~ScopedTightPacking() {
    for (int k = 0; k < kCount; ++k) glPixelStorei(kNames[k], saved_[k]);
  }
  ScopedTightPacking(const ScopedTightPacking&) = delete;
  ScopedTightPacking& operator=(const ScopedTightPacking&) = delete;

 private:
  static constexpr int kCount = 5;
  static constexpr GLenum kNames[kCount] = {GL_PACK_ROW_LENGTH, GL_PACK_SKIP_PIXELS, GL_PACK_SKIP_ROWS,
                                            GL_PACK_SWAP_BYTES, GL_PACK_ALIGNMENT};
  GLint saved_[kCount] = {};
};

// Binds a texture on a given unit for the scope (activate, bind; afterwards unbind, unit 0).
class ScopedUnitTexture {
 public:
  ScopedUnitTexture(GLuint unit, GLuint texture, GLenum target = GL_TEXTURE_2D)
      : unit_(unit), target_(target) {
    glActiveTexture(GL_TEXTURE0 + unit_);
    glBindTexture(target_, texture);
    glActiveTexture(GL_TEXTURE0);
  }
  ~ScopedUnitTexture() {
    glActiveTexture(GL_TEXTURE0 + unit_);
    glBindTexture(target_, 0);
    glActiveTexture(GL_TEXTURE0);
  }
  ScopedUnitTexture(const ScopedUnitTexture&) = delete;
  ScopedUnitTexture& operator=(const ScopedUnitTexture&) = delete;

 private:
  GLuint unit_;
  GLenum target_;
};

}  // namespace ffglex
