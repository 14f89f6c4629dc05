#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include "ffglhost/GlState.h"
#include "support/GlObjects.h"

namespace qeltest {

EngineHarness::EngineHarness(qelfx::FXBase& effect, int width, int height)
    : effect_(effect), width_(width), height_(height) {
  MakeFramebuffer();
  ffglhost::ApplyHostGlState({framebuffer_, width_, height_});
  const FFGLViewportStruct viewport{0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  for (unsigned i = 0; i < effect_.GetNumParams(); ++i) {
    effect_.SetFloatParameter(i, effect_.GetParam(i)->GetDefault());
  }
  initialised_ = effect_.InitGL(&viewport) == ffgl::kSuccess;
  EXPECT_TRUE(initialised_);
  EXPECT_EQ(GlErrors(), "");
}

EngineHarness::~EngineHarness() {
  effect_.DeInitGL();
  for (const Input& input : inputs_) glDeleteTextures(1, &input.texture);
  FreeFramebuffer();
  EXPECT_EQ(GlErrors(), "");
}

void EngineHarness::MakeFramebuffer() {
  glGenTextures(1, &colour_);
  glBindTexture(GL_TEXTURE_2D, colour_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width_, height_, 0, GL_RGBA, GL_FLOAT, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void EngineHarness::FreeFramebuffer() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer_);
  glDeleteTextures(1, &colour_);
  framebuffer_ = colour_ = 0;
}

GLuint EngineHarness::MakeInput(int w, int h, const Texels& rgba, int hardwareWidth, int hardwareHeight,
                                GLenum internalFormat, GLenum filter) {
  const int hw = hardwareWidth > 0 ? hardwareWidth : w;
  const int hh = hardwareHeight > 0 ? hardwareHeight : h;
  Texels full(static_cast<size_t>(hw) * hh * 4, 0.0f);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w * 4; ++x) full[(static_cast<size_t>(y) * hw) * 4 + x] = rgba[(static_cast<size_t>(y) * w) * 4 + x];
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), hw, hh, 0, GL_RGBA, GL_FLOAT, full.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  inputs_.push_back({texture, w, h, hw, hh});
  lastInput_ = texture;
  return texture;
}

bool EngineHarness::Frame(GLuint input, double hostTime, int w, int h, int hardwareWidth, int hardwareHeight) {
  FFGLTextureStruct record{0, 0, 0, 0, input};
  for (const Input& known : inputs_) {
    if (known.texture == input) record = {static_cast<uint32_t>(known.w), static_cast<uint32_t>(known.h),
                                          static_cast<uint32_t>(known.hw), static_cast<uint32_t>(known.hh), input};
  }
  if (w > 0) record = {static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(hardwareWidth),
                       static_cast<uint32_t>(hardwareHeight), input};
  FFGLTextureStruct* records[1] = {&record};
  ProcessOpenGLStruct frame{input != 0 ? 1u : 0u, input != 0 ? records : nullptr, framebuffer_};

  const ffglhost::HostGlState host{framebuffer_, width_, height_};
  ffglhost::ApplyHostGlState(host);
  effect_.SetTime(hostTime);
  const bool ok = effect_.ProcessOpenGL(&frame) == ffgl::kSuccess;
  EXPECT_EQ(GlErrors(), "") << "frame at " << hostTime;
  EXPECT_EQ(ffglhost::DescribeGlStateDifferences(host), "") << "frame at " << hostTime;
  return ok;
}

void EngineHarness::Resize(int width, int height) {
  FreeFramebuffer();
  width_ = width;
  height_ = height;
  MakeFramebuffer();
  const FFGLViewportStruct viewport{0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  effect_.Resize(&viewport);
}

void SetParam(qelfx::FXBase& effect, const std::string& name, float value) {
  for (unsigned i = 0; i < effect.GetNumParams(); ++i) {
    if (effect.GetParam(i)->GetName() == name) effect.SetFloatParameter(i, value);
  }
}

Texels EngineHarness::ReadOutput() const { return ReadTexture(colour_, width_, height_); }

Texels ReadTexture(GLuint texture, int width, int height) {
  Texels texels(static_cast<size_t>(width) * height * 4, 0.0f);
  GLint previousRead = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, texels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
  glDeleteFramebuffers(1, &framebuffer);
  return texels;
}

}  // namespace qeltest
