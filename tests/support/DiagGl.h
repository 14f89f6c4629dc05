#pragma once

// GL helpers of the diagnostics tests.

#include <set>

#include "platform/GL.h"
#include "support/ColourTarget.h"

namespace qeltest {

// The query objects alive in the current context, found by asking glIsQuery about every name
// up to a bound. A name counts once a query has been begun or a timestamp recorded on it.
std::set<GLuint> LiveQueryNames(GLuint highestName = 4096);

// GPU work that takes real time: a fragment shader with a long loop per pixel, drawn over its
// own 256 x 256 target (tens of milliseconds on a software rasteriser). Draw restores the
// framebuffer, program, vertex array and viewport it changes.
class HeavyDraw {
 public:
  HeavyDraw();
  ~HeavyDraw();
  HeavyDraw(const HeavyDraw&) = delete;
  HeavyDraw& operator=(const HeavyDraw&) = delete;

  // The program linked and the target is complete.
  bool Ready() const { return linked_ && target_.Complete(); }
  void Draw();

 private:
  static constexpr int kSize = 256;
  GLuint program_ = 0, vao_ = 0;
  bool linked_ = false;
  ColourTarget target_{kSize, kSize, GL_RGBA8};
};

}  // namespace qeltest
