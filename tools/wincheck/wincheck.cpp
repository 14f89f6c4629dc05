// wincheck: a minimal Windows FFGL host that loads the plugin DLL the way real hosts do and walks
// it through one session: library calls, then a GL instance in an OpenGL 4.1 core context, a few
// frames into the host's own framebuffer, then teardown. Creating the instance compiles all of
// the effect's GL programs and the frames run its whole pipeline, so this also proves that both
// work with the Windows driver (Wine's WGL on llvmpipe in CI).
//
//   wincheck.exe <path to Qel_Florrin.dll>
//
// Prints one line per step and exits 0 only when every step succeeded. Built by
// scripts/check-windows.sh with mingw-w64; not part of the CMake build.

#include <windows.h>

#include <GL/gl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ffgl/FFGLTypes.h"

namespace {

// WGL_ARB_create_context / WGL_ARB_create_context_profile.
constexpr int kWglContextMajorVersion = 0x2091;
constexpr int kWglContextMinorVersion = 0x2092;
constexpr int kWglContextFlags = 0x2094;
constexpr int kWglContextForwardCompatibleBit = 0x0002;
constexpr int kWglContextProfileMask = 0x9126;
constexpr int kWglContextCoreProfileBit = 0x0001;
using CreateContextAttribsFunc = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

// The few GL names beyond 1.1 that the host side needs (opengl32 exports only GL 1.1).
constexpr GLenum kGlFramebuffer = 0x8D40;
constexpr GLenum kGlColorAttachment0 = 0x8CE0;
constexpr GLenum kGlFramebufferComplete = 0x8CD5;
constexpr GLenum kGlDrawFramebufferBinding = 0x8CA6;
constexpr GLenum kGlCurrentProgram = 0x8B8D;
constexpr GLenum kGlRgba8 = 0x8058;
constexpr GLenum kGlClampToEdge = 0x812F;
using GenFramebuffersFunc = void(APIENTRY*)(GLsizei, GLuint*);
using BindFramebufferFunc = void(APIENTRY*)(GLenum, GLuint);
using FramebufferTexture2DFunc = void(APIENTRY*)(GLenum, GLenum, GLenum, GLuint, GLint);
using CheckFramebufferStatusFunc = GLenum(APIENTRY*)(GLenum);
using DeleteFramebuffersFunc = void(APIENTRY*)(GLsizei, const GLuint*);

// DescribePlugin demands exactly this number, so it has to change together with the plugin's
// parameter list.
constexpr uint32_t kExpectedParameterCount = 24;
// The windows, the host texture, the input picture and the viewport all take this size. Two step
// texts in RunInstance spell out 64x36 and do not follow a change here.
constexpr uint32_t kViewportWidth = 64;
constexpr uint32_t kViewportHeight = 36;
const char kWindowClass[] = "QelWincheckWindow";

// Raised by Fail alone; main wants it to be zero as well as a true result from Run.
int gFailures = 0;

void Pass(const std::string& step) { std::printf("[ ok ] %s\n", step.c_str()); }

bool Fail(const std::string& step) {
  std::printf("[FAIL] %s\n", step.c_str());
  ++gFailures;
  return false;
}

// Prints one line either way and hands the result back, so a caller can return on it or fold it
// into a running ok. The step text is an argument, so it is built even when the check passes.
bool Check(bool ok, const std::string& step) { return ok ? (Pass(step), true) : Fail(step); }

void LogFromPlugin(const char* message) { std::printf("       plugin: %s\n", message ? message : "(null)"); }

// GetProcAddress and wglGetProcAddress hand out a generic function pointer; copy its bits into the
// real type (a cast between unrelated function types is what -Wcast-function-type objects to).
template <typename Func, typename Generic>
Func AsFunction(Generic generic) {
  // The memcpy below reads sizeof(Func) bytes out of generic, so a difference in size has to stop
  // the build.
  static_assert(sizeof(Func) == sizeof(Generic), "function pointers differ in size");
  Func f;
  std::memcpy(&f, &generic, sizeof f);
  return f;
}

// Pointer answers signal failure with NULL or with 0xFFFFFFFF.
bool IsPointerAnswer(FFMixed answer) {
  // The 32-bit failure code is widened with zeros before the comparison, so in a 64-bit build it
  // matches 0x00000000FFFFFFFF and not a pointer with all bits set.
  return answer.PointerValue != nullptr &&
         reinterpret_cast<uintptr_t>(answer.PointerValue) != uintptr_t{ffgl::kFail};
}

FFMixed Call(PlugMainFunc plugMain, uint32_t code, FFMixed input, FFInstanceID instance) {
  return plugMain(code, input, instance);
}

// Wraps a number for plugMain. Calls that need no input pass UInt(0), which also reads as a null
// pointer.
FFMixed UInt(uint32_t value) {
  FFMixed m;
  m.PointerValue = nullptr;  // zero all 8 bytes
  m.UIntValue = value;
  return m;
}

FFMixed Pointer(void* p) {
  FFMixed m;
  m.PointerValue = p;
  return m;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// A hidden window with a double-buffered RGBA8 pixel format on its device context.
struct HiddenWindow {
  HWND hwnd = nullptr;
  HDC hdc = nullptr;

  // May stop halfway; whatever was obtained by then stays in the members for the destructor to
  // release.
  bool Create() {
    hwnd = CreateWindowExA(0, kWindowClass, "wincheck", WS_OVERLAPPEDWINDOW, 0, 0,
                           static_cast<int>(kViewportWidth), static_cast<int>(kViewportHeight),
                           nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!hwnd) return false;
    hdc = GetDC(hwnd);
    if (!hdc) return false;
    PIXELFORMATDESCRIPTOR pfd = {};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cAlphaBits = 8;
    pfd.cDepthBits = 24;
    pfd.cStencilBits = 8;
    pfd.iLayerType = PFD_MAIN_PLANE;
    // ChoosePixelFormat returns the closest format the driver has, not necessarily an exact match,
    // and 0 when it fails. The format must be set before a GL context can be created on this
    // device context.
    const int format = ChoosePixelFormat(hdc, &pfd);
    return format != 0 && SetPixelFormat(hdc, format, &pfd);
  }

  // The device context goes back before its window is destroyed. The null tests cover a Create
  // that failed or never ran.
  ~HiddenWindow() {
    if (hdc) ReleaseDC(hwnd, hdc);
    if (hwnd) DestroyWindow(hwnd);
  }
};

// The host's GL side: a 4.1 core context on a hidden window, made from a throwaway legacy
// context (needed only to look up wglCreateContextAttribsARB).
struct GlHost {
  HiddenWindow dummyWindow;
  HiddenWindow window;
  HGLRC context = nullptr;

  bool Create() {
    WNDCLASSA wc = {};
    // Gives each window a device context of its own for its whole life, so the pixel format and
    // the GL context stay tied to the same one.
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kWindowClass;
    // Both windows use this class, so it is registered before either is created. Registering the
    // same name again in this process would fail, so this Create can succeed only once per run.
    if (!Check(RegisterClassA(&wc) != 0, "register window class")) return false;
    if (!Check(dummyWindow.Create(), "hidden window with an RGBA8 pixel format (dummy)")) return false;

    HGLRC legacy = wglCreateContext(dummyWindow.hdc);
    if (!Check(legacy != nullptr && wglMakeCurrent(dummyWindow.hdc, legacy), "dummy legacy WGL context")) {
      if (legacy) wglDeleteContext(legacy);
      return false;
    }
    // wglGetProcAddress needs a current context, so the lookup happens before the legacy one is
    // released.
    const auto createContextAttribs =
        AsFunction<CreateContextAttribsFunc>(wglGetProcAddress("wglCreateContextAttribsARB"));
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    if (!Check(createContextAttribs != nullptr, "wglGetProcAddress(wglCreateContextAttribsARB)")) return false;

    // Windows lets a window's pixel format be set only once, so the real context gets a fresh
    // window instead of the dummy's.
    if (!Check(window.Create(), "hidden window with an RGBA8 pixel format")) return false;
    // Name and value pairs, ended by a single 0.
    const int attributes[] = {kWglContextMajorVersion, 4,
                              kWglContextMinorVersion, 1,
                              kWglContextProfileMask, kWglContextCoreProfileBit,
                              kWglContextFlags, kWglContextForwardCompatibleBit,
                              0};
    context = createContextAttribs(window.hdc, nullptr, attributes);
    if (!Check(context != nullptr, "wglCreateContextAttribsARB(4.1 core)")) return false;
    if (!Check(wglMakeCurrent(window.hdc, context) != FALSE, "wglMakeCurrent")) return false;

    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // Stays 0.0 when the version string is missing or does not parse, and so fails the check
    // below. "4.6.0 ..." gives 4 and 6 and passes, 3.3 fails.
    int major = 0, minor = 0;
    if (version) std::sscanf(version, "%d.%d", &major, &minor);
    return Check(major > 4 || (major == 4 && minor >= 1),
                 std::string("GL ") + (version ? version : "?") + " on " + (renderer ? renderer : "?"));
  }

  // Runs before the member windows are destroyed, so the context is released and deleted while its
  // device context still exists.
  ~GlHost() {
    if (context) {
      wglMakeCurrent(nullptr, nullptr);
      wglDeleteContext(context);
    }
  }
};

// The library-level part of a session: identity, initialise, parameter names.
bool DescribePlugin(PlugMainFunc plugMain) {
  const FFMixed infoAnswer = Call(plugMain, ffgl::kGetInfo, UInt(0), nullptr);
  if (!Check(IsPointerAnswer(infoAnswer), "get info (0) answers a pointer")) return false;
  const auto* info = static_cast<const PluginInfoStruct*>(infoAnswer.PointerValue);
  // The id fills its array without a terminating zero, so the length comes from the array. The
  // name may be shorter than its field, hence strnlen below.
  const std::string id(info->PluginUniqueID, sizeof info->PluginUniqueID);
  const std::string name(info->PluginName, strnlen(info->PluginName, sizeof info->PluginName));
  // From here &= is used rather than &&, so that the later checks still run and one session
  // reports every mismatch in the identity.
  bool ok = Check(id == "KT52", "unique id \"" + id + "\" (expected \"KT52\")");
  ok &= Check(name == "Qel Florrin", "name \"" + name + "\" (expected \"Qel Florrin\")");
  ok &= Check(info->APIMajorVersion == 2 && info->APIMinorVersion == 1,
              "API " + std::to_string(info->APIMajorVersion) + "." + std::to_string(info->APIMinorVersion) +
                  " (expected 2.1)");
  ok &= Check(info->PluginType == ffgl::kTypeEffect,
              "plugin type " + std::to_string(info->PluginType) + " (expected effect, 0)");
  // A plugin with the wrong identity is not initialised; Run goes straight on to deinitialise and
  // unload.
  if (!ok) return false;

  const FFMixed init = Call(plugMain, ffgl::kInitialise, UInt(0), nullptr);
  if (!Check(init.UIntValue == ffgl::kSuccess, "initialise (34) -> " + Hex(init.UIntValue))) return false;

  const uint32_t count = Call(plugMain, ffgl::kGetNumParameters, UInt(0), nullptr).UIntValue;
  if (!Check(count == kExpectedParameterCount, "parameter count (4) = " + std::to_string(count) +
                                                   " (expected " + std::to_string(kExpectedParameterCount) + ")"))
    return false;

  for (uint32_t i = 0; i < count; ++i) {
    const FFMixed answer = Call(plugMain, ffgl::kGetParameterName, UInt(i), nullptr);
    if (!IsPointerAnswer(answer)) {
      // One bad name marks the whole result as failed, but the loop goes on to list the rest.
      ok = Fail("parameter name (5) of #" + std::to_string(i) + " answers no pointer");
      continue;
    }
    // Hosts read at most 16 characters.
    const char* text = static_cast<const char*>(answer.PointerValue);
    const std::string paramName(text, strnlen(text, 16));
    ok &= Check(!paramName.empty(), "parameter #" + std::to_string(i) + " name \"" + paramName + "\"");
  }
  return ok;
}

// The host's framebuffer: an RGBA8 texture of the viewport's size.
struct HostFramebuffer {
  GenFramebuffersFunc genFramebuffers = nullptr;
  BindFramebufferFunc bindFramebuffer = nullptr;
  FramebufferTexture2DFunc framebufferTexture2D = nullptr;
  CheckFramebufferStatusFunc checkFramebufferStatus = nullptr;
  DeleteFramebuffersFunc deleteFramebuffers = nullptr;
  GLuint framebuffer = 0, texture = 0;

  // Needs a current context, both for the lookups and for the GL calls. It leaves the new
  // framebuffer bound for drawing and reading, which RenderFrames relies on.
  bool Create() {
    genFramebuffers = AsFunction<GenFramebuffersFunc>(wglGetProcAddress("glGenFramebuffers"));
    bindFramebuffer = AsFunction<BindFramebufferFunc>(wglGetProcAddress("glBindFramebuffer"));
    framebufferTexture2D = AsFunction<FramebufferTexture2DFunc>(wglGetProcAddress("glFramebufferTexture2D"));
    checkFramebufferStatus = AsFunction<CheckFramebufferStatusFunc>(wglGetProcAddress("glCheckFramebufferStatus"));
    deleteFramebuffers = AsFunction<DeleteFramebuffersFunc>(wglGetProcAddress("glDeleteFramebuffers"));
    // Returns before any GL object is made, so whenever framebuffer is not 0 the destructor has a
    // usable deleteFramebuffers.
    if (!genFramebuffers || !bindFramebuffer || !framebufferTexture2D || !checkFramebufferStatus ||
        !deleteFramebuffers) {
      return false;
    }
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The null data pointer reserves the storage without filling it. No filters are set because
    // this texture is only drawn into, never sampled here.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(kGlRgba8), static_cast<GLsizei>(kViewportWidth),
                 static_cast<GLsizei>(kViewportHeight), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    genFramebuffers(1, &framebuffer);
    bindFramebuffer(kGlFramebuffer, framebuffer);
    framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, GL_TEXTURE_2D, texture, 0);
    return checkFramebufferStatus(kGlFramebuffer) == kGlFramebufferComplete;
  }

  // Calls GL, so the context must still be current. RunInstance ensures this by declaring its
  // GlHost first, as locals are destroyed in reverse order.
  ~HostFramebuffer() {
    if (bindFramebuffer) bindFramebuffer(kGlFramebuffer, 0);
    if (framebuffer) deleteFramebuffers(1, &framebuffer);
    if (texture) glDeleteTextures(1, &texture);
  }
};

// The input picture: an opaque red disc (premultiplied) on transparency, bottom row first.
GLuint MakeInputTexture() {
  std::string pixels(kViewportWidth * kViewportHeight * 4, '\0');
  for (uint32_t y = 0; y < kViewportHeight; ++y) {
    for (uint32_t x = 0; x < kViewportWidth; ++x) {
      // Measured from pixel centres, so the disc lies symmetrically about the middle of the
      // picture. Pixels more than 10 away keep the zero fill, which is fully transparent.
      const float dx = x + 0.5f - kViewportWidth / 2.0f, dy = y + 0.5f - kViewportHeight / 2.0f;
      if (dx * dx + dy * dy > 10.0f * 10.0f) continue;
      char* p = &pixels[(y * kViewportWidth + x) * 4];
      // About 0.8, 0.2, 0.2 of full scale. With alpha 255 the premultiplied and the straight
      // colour are the same, so RenderFrames can look for these very numbers again.
      p[0] = static_cast<char>(204);
      p[1] = static_cast<char>(51);
      p[2] = static_cast<char>(51);
      p[3] = static_cast<char>(255);
    }
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(kGlRgba8), static_cast<GLsizei>(kViewportWidth),
               static_cast<GLsizei>(kViewportHeight), 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // The default minifying filter expects mipmaps; with only level 0 uploaded, the texture would
  // count as incomplete and could not be sampled properly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(kGlClampToEdge));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(kGlClampToEdge));
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

// Three frames of the sticker into the host's framebuffer, as a host would send them. The
// person (the disc) must come out in its own colour, the backdrop opaque, and the GL state the
// host handed over must come back unchanged.
bool RenderFrames(PlugMainFunc plugMain, FFInstanceID instance, const HostFramebuffer& host) {
  SetParameterStruct noCycle = {1, UInt(0)};  // Cycle 0: the chosen backdrop and no tint
  bool ok = Check(Call(plugMain, ffgl::kSetParameter, Pointer(&noCycle), instance).UIntValue == ffgl::kSuccess,
                  "set parameter (8) Cycle = 0");
  const GLuint input = MakeInputTexture();
  // Picture size and texture size are equal, so the picture fills the texture with no padding.
  FFGLTextureStruct record = {kViewportWidth, kViewportHeight, kViewportWidth, kViewportHeight, input};
  FFGLTextureStruct* records[1] = {&record};
  ProcessOpenGLStruct frame = {1, records, host.framebuffer};
  // Stops after the first frame with a failed check, so one fault is not reported three times. The
  // pixel checks after the loop still run.
  for (int i = 0; i < 3 && ok; ++i) {
    double time = i / 60.0;
    // At 120 beats a minute a bar of four beats lasts 2 s, which is 120 frames at 60 a second, so
    // the phase moves on by 1/120 each frame, in step with time.
    SetBeatinfoStruct beat = {120.0f, static_cast<float>(i) / 120.0f};
    Call(plugMain, ffgl::kSetTime, Pointer(&time), instance);
    Call(plugMain, ffgl::kSetBeatInfo, Pointer(&beat), instance);
    const FFMixed answer = Call(plugMain, ffgl::kProcessOpenGL, Pointer(&frame), instance);
    // Start at -1, which no valid binding has, so a query that writes nothing cannot pass for
    // restored state.
    GLint boundFramebuffer = -1, program = -1;
    glGetIntegerv(kGlDrawFramebufferBinding, &boundFramebuffer);
    glGetIntegerv(kGlCurrentProgram, &program);
    // Reading the error also clears it, so each frame is judged on its own.
    const GLenum error = glGetError();
    const std::string which = "frame " + std::to_string(i + 1);
    ok &= Check(answer.UIntValue == ffgl::kSuccess, which + ": process OpenGL (17) -> " + Hex(answer.UIntValue));
    ok &= Check(error == GL_NO_ERROR, which + ": no GL error (" + Hex(error) + ")");
    ok &= Check(static_cast<GLuint>(boundFramebuffer) == host.framebuffer && program == 0,
                which + ": host framebuffer and program 0 given back");
  }
  unsigned char centre[4] = {0, 0, 0, 0}, corner[4] = {0, 0, 0, 0};
  // Pixel (32, 18) lies next to the disc's centre. The corner pixel (1, 1) is about 35 pixels
  // away, well outside the radius of 10, so it shows backdrop only.
  glReadPixels(kViewportWidth / 2, kViewportHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, centre);
  glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
  // Allows for rounding in the pipeline: 204 may come back as 196 to 212. Alpha has no such margin
  // and must be exactly 255.
  auto within8 = [](int value, int want) { return value >= want - 8 && value <= want + 8; };
  ok &= Check(centre[3] == 255 && within8(centre[0], 204) && within8(centre[1], 51) && within8(centre[2], 51),
              "the person keeps its colour (" + std::to_string(centre[0]) + ", " + std::to_string(centre[1]) + ", " +
                  std::to_string(centre[2]) + ", " + std::to_string(centre[3]) + ")");
  ok &= Check(corner[3] == 255, "the backdrop is opaque (alpha " + std::to_string(corner[3]) + ")");
  glDeleteTextures(1, &input);
  return ok;
}

// The GL part: one instance created, run and destroyed with the host's context current.
bool RunInstance(PlugMainFunc plugMain) {
  // Declared before host so that it is destroyed after it. Both outlive the plugin's instance,
  // which is deinstantiated before this method returns on the normal path.
  GlHost gl;
  if (!gl.Create()) return false;
  HostFramebuffer host;
  if (!Check(host.Create(), "host framebuffer (RGBA8, 64x36)")) return false;

  glViewport(0, 0, static_cast<GLsizei>(kViewportWidth), static_cast<GLsizei>(kViewportHeight));
  // glGetError hands out one recorded error per call. Emptying them here means that errors found
  // later come from after the setup.
  while (glGetError() != GL_NO_ERROR) {
  }

  FFGLViewportStruct viewport = {0, 0, kViewportWidth, kViewportHeight};
  const DWORD start = GetTickCount();
  const FFMixed instanceAnswer = Call(plugMain, ffgl::kInstantiateGL, Pointer(&viewport), nullptr);
  // Unsigned subtraction gives the right span even when the tick counter wraps between the two
  // readings.
  const DWORD elapsed = GetTickCount() - start;
  if (!Check(IsPointerAnswer(instanceAnswer), "instantiate GL (18) with a 64x36 viewport (" +
                                                  std::to_string(elapsed) + " ms)"))
    return false;
  // The answer is an opaque handle; it goes back to the plugin as the instance in each later call
  // that concerns this instance.
  FFInstanceID instance = instanceAnswer.PointerValue;

  const GLenum error = glGetError();
  bool ok = Check(error == GL_NO_ERROR, "no GL error left after instantiate (" + Hex(error) + ")");
  // Runs even when an error was left above, and deinstantiate follows whatever the frames gave, so
  // the instance is torn down in both cases.
  ok &= RenderFrames(plugMain, instance, host);

  const FFMixed deinst = Call(plugMain, ffgl::kDeinstantiateGL, UInt(0), instance);
  ok &= Check(deinst.UIntValue == ffgl::kSuccess, "deinstantiate GL (19) -> " + Hex(deinst.UIntValue));
  return ok;
}

// Loads the DLL, looks up its two exports and runs the session between them and the unload. Once
// loaded, the library is freed on every path, including the one where an export is missing.
bool Run(const char* dllPath) {
  HMODULE module = LoadLibraryA(dllPath);
  // The error code is read while the step text is being built, before any printing could replace
  // it.
  if (!Check(module != nullptr, std::string("LoadLibrary ") + dllPath +
                                    (module ? "" : " (error " + std::to_string(GetLastError()) + ")")))
    return false;

  const auto plugMain = AsFunction<PlugMainFunc>(GetProcAddress(module, "plugMain"));
  const auto setLogCallback = AsFunction<SetLogCallbackFunc>(GetProcAddress(module, "SetLogCallback"));
  bool ok = Check(plugMain != nullptr, "GetProcAddress plugMain");
  ok &= Check(setLogCallback != nullptr, "GetProcAddress SetLogCallback");
  if (ok) {
    // Set before the first plugMain call, so that messages from initialising and from building the
    // GL programs are printed as well.
    setLogCallback(&LogFromPlugin);
    Pass("SetLogCallback");
    // The GL part starts only when the library part passed. The deinitialise below is sent in
    // either case.
    ok = DescribePlugin(plugMain) && RunInstance(plugMain);
    const FFMixed deinit = Call(plugMain, ffgl::kDeinitialise, UInt(0), nullptr);
    ok &= Check(deinit.UIntValue == ffgl::kSuccess, "deinitialise (2) -> " + Hex(deinit.UIntValue));
  }
  // Comes last because plugMain points into the module and must not be called after this.
  ok &= Check(FreeLibrary(module) != FALSE, "FreeLibrary");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // No crash or error dialogs: this runs unattended.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // Unbuffered output, so the lines printed before a crash are not lost and the last one shows how
  // far the session came.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc != 2) {
    std::fprintf(stderr, "usage: wincheck.exe <plugin.dll>\n");
    return 2;
  }
  const bool ok = Run(argv[1]);
  // Exit codes: 0 for a full pass, 1 for any failed step, 2 above for wrong usage.
  if (ok && gFailures == 0) {
    std::printf("wincheck: all steps passed\n");
    return 0;
  }
  std::printf("wincheck: %d step(s) failed\n", gFailures);
  return 1;
}
