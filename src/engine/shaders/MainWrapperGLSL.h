#pragma once

// The main program's main(): inertia displacement, the effect's own main, the 3D studio look and motion reveal.

namespace qelfx {

extern const char kMainWrapperGLSL[];

}  // namespace qelfx
