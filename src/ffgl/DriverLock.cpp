#include "ffgl/DriverLock.h"

#include <cstring>

#include "platform/GL.h"

namespace ffgl {

namespace {

std::recursive_mutex& DriverMutex() {
  static auto* mutex = new std::recursive_mutex();  // lives until the library unloads
  return *mutex;
}

}  // namespace

bool RendererNeedsSerialisedCalls(const char* renderer) {
  return renderer != nullptr && std::strstr(renderer, "llvmpipe") != nullptr;
}

ScopedDriverLock::ScopedDriverLock() {
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (RendererNeedsSerialisedCalls(renderer)) lock_ = std::unique_lock<std::recursive_mutex>(DriverMutex());
}

}  // namespace ffgl
