#include "ffglhost/GlState.h"

#include <algorithm>
#include <sstream>

namespace ffglhost {
namespace {

constexpr int kTextureUnits = 16;

struct TextureTarget {
  GLenum target, binding;
  const char* name;
};
// Every texture target of a 4.1 core context.
constexpr TextureTarget kTextureTargets[] = {
    {GL_TEXTURE_1D, GL_TEXTURE_BINDING_1D, "1D"},
    {GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, "2D"},
    {GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D, "3D"},
    {GL_TEXTURE_1D_ARRAY, GL_TEXTURE_BINDING_1D_ARRAY, "1D array"},
    {GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BINDING_2D_ARRAY, "2D array"},
    {GL_TEXTURE_RECTANGLE, GL_TEXTURE_BINDING_RECTANGLE, "rectangle"},
    {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP, "cube map"},
    {GL_TEXTURE_CUBE_MAP_ARRAY, GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, "cube map array"},
    {GL_TEXTURE_BUFFER, GL_TEXTURE_BINDING_BUFFER, "buffer"},
    {GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_BINDING_2D_MULTISAMPLE, "2D multisample"},
    {GL_TEXTURE_2D_MULTISAMPLE_ARRAY, GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, "2D multisample array"},
};

struct BufferTarget {
  GLenum target, binding;
  const char* name;
};
constexpr BufferTarget kBufferTargets[] = {
    {GL_ARRAY_BUFFER, GL_ARRAY_BUFFER_BINDING, "array buffer"},
    {GL_ELEMENT_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER_BINDING, "element array buffer"},
    {GL_UNIFORM_BUFFER, GL_UNIFORM_BUFFER_BINDING, "uniform buffer"},
    {GL_PIXEL_PACK_BUFFER, GL_PIXEL_PACK_BUFFER_BINDING, "pixel pack buffer"},
    {GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_UNPACK_BUFFER_BINDING, "pixel unpack buffer"},
};

struct Capability {
  GLenum cap;
  const char* name;
};
constexpr Capability kCapabilitiesOff[] = {{GL_BLEND, "blend"},
                                           {GL_DEPTH_TEST, "depth test"},
                                           {GL_CULL_FACE, "cull face"},
                                           {GL_SCISSOR_TEST, "scissor test"}};

GLint GetInt(GLenum what) {
  GLint value = 0;
  glGetIntegerv(what, &value);
  return value;
}

}  // namespace

void ApplyHostGlState(const HostGlState& expected) {
  glBindFramebuffer(GL_FRAMEBUFFER, expected.framebuffer);
  glViewport(0, 0, expected.width, expected.height);
  glUseProgram(0);
  glBindVertexArray(0);
  for (const BufferTarget& b : kBufferTargets) glBindBuffer(b.target, 0);
  for (int unit = kTextureUnits - 1; unit >= 0; --unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    for (const TextureTarget& t : kTextureTargets) glBindTexture(t.target, 0);
    glBindSampler(unit, 0);
  }
  for (const Capability& c : kCapabilitiesOff) glDisable(c.cap);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

std::string DescribeGlStateDifferences(const HostGlState& expected) {
  std::ostringstream out;
  auto report = [&out](const std::string& what) { out << (out.tellp() > 0 ? "; " : "") << what; };

  const GLint draw = GetInt(GL_DRAW_FRAMEBUFFER_BINDING);
  const GLint read = GetInt(GL_READ_FRAMEBUFFER_BINDING);
  if (draw != static_cast<GLint>(expected.framebuffer)) {
    report("draw framebuffer " + std::to_string(draw) + " is bound instead of the host's " +
           std::to_string(expected.framebuffer));
  }
  if (read != static_cast<GLint>(expected.framebuffer)) {
    report("read framebuffer " + std::to_string(read) + " is bound instead of the host's " +
           std::to_string(expected.framebuffer));
  }
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  if (viewport[0] != 0 || viewport[1] != 0 || viewport[2] != expected.width ||
      viewport[3] != expected.height) {
    report("viewport is (" + std::to_string(viewport[0]) + ", " + std::to_string(viewport[1]) + ", " +
           std::to_string(viewport[2]) + ", " + std::to_string(viewport[3]) + ") instead of (0, 0, " +
           std::to_string(expected.width) + ", " + std::to_string(expected.height) + ")");
  }
  if (GLint program = GetInt(GL_CURRENT_PROGRAM)) report("program " + std::to_string(program) + " in use");
  if (GLint vao = GetInt(GL_VERTEX_ARRAY_BINDING)) report("vertex array " + std::to_string(vao) + " bound");
  for (const BufferTarget& b : kBufferTargets) {
    if (GLint buffer = GetInt(b.binding))
      report(std::string(b.name) + " " + std::to_string(buffer) + " bound");
  }

  const GLint active = GetInt(GL_ACTIVE_TEXTURE);
  if (active != GL_TEXTURE0) report("active texture unit is " + std::to_string(active - GL_TEXTURE0));
  for (int unit = 0; unit < kTextureUnits; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    for (const TextureTarget& t : kTextureTargets) {
      if (GLint texture = GetInt(t.binding)) {
        report(std::string(t.name) + " texture " + std::to_string(texture) + " bound on unit " +
               std::to_string(unit));
      }
    }
    if (GLint sampler = GetInt(GL_SAMPLER_BINDING)) {
      report("sampler " + std::to_string(sampler) + " bound on unit " + std::to_string(unit));
    }
  }
  glActiveTexture(static_cast<GLenum>(active));

  for (const Capability& c : kCapabilitiesOff) {
    if (glIsEnabled(c.cap)) report(std::string(c.name) + " enabled");
  }
  GLboolean mask[4] = {};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  if (!mask[0] || !mask[1] || !mask[2] || !mask[3]) report("colour writes masked");
  return out.str();
}

GLenum DrainGlErrors() {
  // Bounded, because a lost context may report its loss forever.
  GLenum first = GL_NO_ERROR;
  for (int i = 0; i < 64; ++i) {
    const GLenum e = glGetError();
    if (e == GL_NO_ERROR) break;
    if (first == GL_NO_ERROR) first = e;
  }
  return first;
}

std::string SizeBeyondGlLimits(int width, int height, bool drawnInto) {
  GLint side = 0, viewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
  int maxWidth = side, maxHeight = side;
  if (drawnInto) {
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    maxWidth = std::min(maxWidth, static_cast<int>(viewport[0]));
    maxHeight = std::min(maxHeight, static_cast<int>(viewport[1]));
  }
  if (width <= maxWidth && height <= maxHeight) return "";
  return std::to_string(width) + "x" + std::to_string(height) + " is larger than this GL allows (" +
         std::to_string(maxWidth) + "x" + std::to_string(maxHeight) + ")";
}

}  // namespace ffglhost
