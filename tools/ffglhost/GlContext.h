#pragma once

// An OpenGL core-profile context: on Linux on the X display named by $DISPLAY, made through GLX
// with a small pbuffer as its drawable (GlContextGlx.cpp); on Windows through WGL on a hidden
// window (GlContextWgl.cpp). The host renders into its own framebuffers either way. This class
// is the one place where the platforms differ for the host tool, besides loading the plugin.

#include <memory>
#include <string>

namespace ffglhost {

class GlContext {
 public:
  // Makes a forward-compatible core-profile context of version major.minor. Returns null and
  // says why in *error when the display cannot be opened or the version is not available.
  static std::unique_ptr<GlContext> Create(int major, int minor, std::string* error);
  ~GlContext();

  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // Makes this context current on the calling thread. The first successful call in the process
  // also loads the GL entry points (GLEW); false when that fails.
  bool MakeCurrent();
  bool IsCurrent() const;
  static void ReleaseCurrent();
  // True when any GL context is current on the calling thread.
  static bool AnyCurrent();

  // The GLXContext or HGLRC.
  void* Handle() const { return context_; }

 private:
  GlContext() = default;

  void* display_ = nullptr;    // GLX: Display*, the process's one connection (never closed); WGL: HDC
  void* context_ = nullptr;    // GLXContext or HGLRC
  unsigned long pbuffer_ = 0;  // GLX: GLXPbuffer
  void* window_ = nullptr;     // WGL: the hidden HWND
};

// Loads the GL entry points (GLEW) the first time it succeeds in the process; a context must be
// current. Both platforms' MakeCurrent call it.
bool LoadGlEntryPointsOnce();

// Remembers the context current on this thread (if any) and makes it current again on
// destruction, so that code which switches to its own context leaves its caller's as it was.
class CurrentContextRestorer {
 public:
  CurrentContextRestorer();
  ~CurrentContextRestorer();
  CurrentContextRestorer(const CurrentContextRestorer&) = delete;
  CurrentContextRestorer& operator=(const CurrentContextRestorer&) = delete;

 private:
  void* display_ = nullptr;  // GLX: Display*; WGL: HDC
  unsigned long draw_ = 0;
  unsigned long read_ = 0;
  void* context_ = nullptr;
};

}  // namespace ffglhost
