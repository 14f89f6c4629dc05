// main() of the GL test programs: one OpenGL 4.1 core context, made before any test runs and
// current on the main thread for the whole program.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "clocks/WorkPace.h"
#include "support/SharedGl.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "GL tests need an X display with OpenGL 4.1 core: DISPLAY is not set\n");
    return 1;
  }
  std::string error;
  if (!qeltest::CreateSharedGl(&error)) {
    std::fprintf(stderr, "GL tests cannot run: %s\n", error.c_str());
    return 1;
  }
  // The engines made in this process build and warm up a fixed share a frame, whatever the
  // machine's speed: a test that counts frames passes or fails the same on every machine.
  qelfx::SetProcessWorkPace(qelfx::WorkPace::Frames);
  const int status = RUN_ALL_TESTS();
  qeltest::DestroySharedGl();
  return status;
}
