#pragma once

namespace ffgl {

// Loads the GL entry points, once per process, in the context current at the first
// instantiation. When that fails every later instantiation fails too.
bool EnsureGlew();

}  // namespace ffgl
