#include "engine/gpu/GlObjects.h"

#include "engine/gpu/ScopedBindings.h"

namespace qelfx {

bool EmptyVertexArray::Create() {
  if (name_ == 0) glGenVertexArrays(1, &name_);
  return name_ != 0;
}

bool GpuBuffer::Create(GLsizeiptr bytes) {
  if (name_ == 0) glGenBuffers(1, &name_);
  if (name_ == 0) return false;
  ffglex::ScopedBufferBinding bind(GL_COPY_WRITE_BUFFER, name_);
  glBufferData(GL_COPY_WRITE_BUFFER, bytes, nullptr, GL_STREAM_COPY);
  return true;
}

}  // namespace qelfx
