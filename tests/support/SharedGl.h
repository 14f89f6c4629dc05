#pragma once

// The one GL context of a GL test program: OpenGL 4.1 core, as FFGL hosts provide, created and
// made current by the test main before any test runs.

#include <memory>
#include <string>

#include "ffglhost/GlContext.h"

namespace qeltest {

// The shared context. Only valid in programs whose main is support/GlMain.cpp.
ffglhost::GlContext& SharedGl();

// Creates the shared context and makes it current; false with the reason when that fails.
bool CreateSharedGl(std::string* error);
// Destroys it (at the end of the program).
void DestroySharedGl();

}  // namespace qeltest
