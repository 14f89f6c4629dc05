#pragma once

namespace qelfx::platform {

// Identifies the GL context current on this thread (null when none is). Per-context caches
// of programs and targets are keyed by it, so instances in different contexts never share
// GL names.
void* CurrentContextKey();

}  // namespace qelfx::platform
