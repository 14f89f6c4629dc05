#pragma once

#include <initializer_list>
#include <utility>

#include "engine/gpu/RenderTarget.h"
#include "engine/gpu/ScreenQuad.h"
#include "engine/gpu/ShaderProgram.h"

namespace qelfx {

// A texture a pass reads: bound on `unit`, and the sampler uniform `sampler` set to it.
struct PassInput {
  const char* sampler;
  GLuint unit;
  GLuint texture;
};

// Binds textures on their units for a scope and unbinds them all afterwards (unit 0 active).
class ScopedPassInputs {
 public:
  ScopedPassInputs() = default;
  ScopedPassInputs(ShaderProgram& program, std::initializer_list<PassInput> inputs);
  // Binds one more input (leaves unit 0 active).
  void Add(ShaderProgram& program, const PassInput& input);
  ~ScopedPassInputs();
  ScopedPassInputs(const ScopedPassInputs&) = delete;
  ScopedPassInputs& operator=(const ScopedPassInputs&) = delete;

 private:
  static constexpr int kMaxInputs = 16;
  GLuint units_[kMaxInputs] = {};
  int count_ = 0;
};

// Draws the screen quad with `program` into all of `target` (its framebuffer bound and the
// viewport set to its size). `uniforms` sets the pass's own uniforms while the program is
// bound. Framebuffer, program and textures are restored; the viewport is the caller's.
template <typename SetUniforms>
void DrawPass(ShaderProgram& program, const RenderTarget& target, const ScreenQuad& quad,
              std::initializer_list<PassInput> inputs, SetUniforms&& uniforms);
// The same into any framebuffer of the given size (one with several outputs, say).
template <typename SetUniforms>
void DrawPass(ShaderProgram& program, GLuint framebuffer, unsigned width, unsigned height, const ScreenQuad& quad,
              std::initializer_list<PassInput> inputs, SetUniforms&& uniforms);

}  // namespace qelfx

#include "engine/gpu/ScopedBindings.h"

namespace qelfx {

template <typename SetUniforms>
void DrawPass(ShaderProgram& program, const RenderTarget& target, const ScreenQuad& quad,
              std::initializer_list<PassInput> inputs, SetUniforms&& uniforms) {
  DrawPass(program, target.Framebuffer(), target.Width(), target.Height(), quad, inputs,
           std::forward<SetUniforms>(uniforms));
}

template <typename SetUniforms>
void DrawPass(ShaderProgram& program, GLuint framebuffer, unsigned width, unsigned height, const ScreenQuad& quad,
              std::initializer_list<PassInput> inputs, SetUniforms&& uniforms) {
  ffglex::ScopedFBOBinding bindTarget(framebuffer);
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  ffglex::ScopedShaderBinding bindProgram(program.Name());
  ScopedPassInputs bindInputs(program, inputs);
  uniforms(program);
  quad.Draw();
}

}  // namespace qelfx
