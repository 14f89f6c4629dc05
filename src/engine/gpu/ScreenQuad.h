#pragma once

#include "platform/GL.h"

namespace qelfx {

// Two triangles covering the viewport: attribute 0 the position (x, y, z), attribute 1 the
// uv (0..1 over the target). Every pass draws it.
class ScreenQuad {
 public:
  ScreenQuad() = default;
  ~ScreenQuad() { Release(); }
  ScreenQuad(const ScreenQuad&) = delete;
  ScreenQuad& operator=(const ScreenQuad&) = delete;

  bool Build();
  void Draw() const;
  void Release();
  bool Ready() const { return vertexArray_ != 0; }

 private:
  GLuint vertexArray_ = 0;
  GLuint buffer_ = 0;
};

}  // namespace qelfx
