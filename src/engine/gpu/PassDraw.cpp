#include "engine/gpu/PassDraw.h"

namespace qelfx {

ScopedPassInputs::ScopedPassInputs(ShaderProgram& program, std::initializer_list<PassInput> inputs) {
  for (const PassInput& input : inputs) Add(program, input);
}

void ScopedPassInputs::Add(ShaderProgram& program, const PassInput& input) {
  if (count_ == kMaxInputs) return;
  glActiveTexture(GL_TEXTURE0 + input.unit);
  glBindTexture(GL_TEXTURE_2D, input.texture);
  glActiveTexture(GL_TEXTURE0);
  program.SetInt(input.sampler, static_cast<int>(input.unit));
  units_[count_++] = input.unit;
}

ScopedPassInputs::~ScopedPassInputs() {
  for (int i = 0; i < count_; ++i) {
    glActiveTexture(GL_TEXTURE0 + units_[i]);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glActiveTexture(GL_TEXTURE0);
}

}  // namespace qelfx
