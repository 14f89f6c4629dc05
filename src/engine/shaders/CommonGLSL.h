#pragma once

// The "QelFX common" library pasted into every effect program: uniforms, constants and helper functions that effect code calls.

namespace qelfx {

extern const char kCommonGLSL[];

}  // namespace qelfx
