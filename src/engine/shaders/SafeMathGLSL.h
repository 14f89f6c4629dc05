#pragma once

// Guarded overloads (fxPow, fxSqrt, ...) that calls to the risky built-ins are rewritten to.

namespace qelfx {

extern const char kSafeMathGLSL[];

}  // namespace qelfx
