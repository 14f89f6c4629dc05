#include "engine/gpu/ShaderProgram.h"

#include <cstdio>
#include <utility>

#include "platform/ContextKey.h"
#include "platform/DebugOutput.h"

namespace qelfx {

namespace {

const char* StagePrefix(GLenum stage) {
  switch (stage) {
    case GL_VERTEX_SHADER: return "Vertex Shader error: ";
    case GL_GEOMETRY_SHADER: return "Geometry Shader error: ";
    default: return "Fragment Shader error: ";
  }
}

const char* StageName(GLenum stage) {
  switch (stage) {
    case GL_VERTEX_SHADER: return "Vertex";
    case GL_GEOMETRY_SHADER: return "Geometry";
    default: return "Fragment";
  }
}

}  // namespace

void ReportShaderError(const char* prefix, const std::string& log) {
  platform::Report(std::string(prefix) + log + "\n");
}

std::string NumberedSource(const std::string& text) {
  std::string out;
  int line = 1;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    char number[24];
    std::snprintf(number, sizeof(number), "%5d: ", line++);
    out += number;
    out.append(text, start, end - start);
    out += '\n';
    // CR LF and LF CR end a single line, as the GLSL compiler counts them; otherwise the
    // numbers would drift from the ones in the driver's log.
    if (end + 1 < text.size() && (text[end + 1] == '\r' || text[end + 1] == '\n') && text[end + 1] != text[end]) {
      ++end;
    }
    start = end + 1;
  }
  return out;
}

ShaderProgram& ShaderProgram::operator=(ShaderProgram&& other) noexcept {
  if (this != &other) {
    Release();
    program_ = std::exchange(other.program_, 0u);
    vertexShader_ = std::exchange(other.vertexShader_, 0u);
    geometryShader_ = std::exchange(other.geometryShader_, 0u);
    fragmentShader_ = std::exchange(other.fragmentShader_, 0u);
    entry_ = std::exchange(other.entry_, nullptr);
    varyings_ = std::move(other.varyings_);
    locations_ = std::move(other.locations_);
    other.locations_.clear();
  }
  return *this;
}

GLuint ShaderProgram::CompileStage(GLenum stage, const std::string& text) {
  GLuint shader = glCreateShader(stage);
  const char* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<size_t>(length > 1 ? length : 1), '\0');
  glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
  log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
  ReportShaderError(StagePrefix(stage), log);
  // The log names lines by number only; the numbered text beside it shows the broken line at
  // once. Only a failing compile pays for this.
  platform::Report(std::string(StageName(stage)) + " Shader source:\n" + NumberedSource(text));
  glDeleteShader(shader);
  return 0;
}

bool ShaderProgram::Compile(const std::string& vertex, const std::string& geometry,
                            const std::string& fragment, std::vector<std::string> varyings) {
  if (vertex.empty() || (fragment.empty() && varyings.empty())) return false;
  Release();
  void* context = platform::CurrentContextKey();
  std::string key = ProgramCache::MakeKey(vertex, geometry, fragment, varyings);
  if (ProgramCache::Entry* shared = ProgramCache::Instance().Acquire(context, key)) {
    entry_ = shared;
    program_ = shared->program;
    varyings_ = std::move(varyings);
    locations_.clear();
    return true;
  }

  vertexShader_ = CompileStage(GL_VERTEX_SHADER, vertex);
  if (vertexShader_ == 0) return Release(), false;
  if (!geometry.empty()) {
    geometryShader_ = CompileStage(GL_GEOMETRY_SHADER, geometry);
    if (geometryShader_ == 0) return Release(), false;
  }
  if (!fragment.empty()) {
    fragmentShader_ = CompileStage(GL_FRAGMENT_SHADER, fragment);
    if (fragmentShader_ == 0) return Release(), false;
  }

  GLuint program = glCreateProgram();
  for (GLuint stage : {vertexShader_, geometryShader_, fragmentShader_}) {
    if (stage != 0) glAttachShader(program, stage);
  }
  if (!varyings.empty()) {
    std::vector<const char*> names;
    for (const std::string& name : varyings) names.push_back(name.c_str());
    glTransformFeedbackVaryings(program, static_cast<GLsizei>(names.size()), names.data(),
                                GL_INTERLEAVED_ATTRIBS);
  }
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    char log[1024] = {0};
    glGetProgramInfoLog(program, sizeof(log) - 1, nullptr, log);
    // Hosts and scripts look for "Fragment Shader error: " whatever failed, so the link log
    // keeps that prefix; the line before it says that no stage failed to compile and the
    // stages do not fit together.
    platform::Report("Program link failed (all stages compiled):\n");
    ReportShaderError("Fragment Shader error: ", log);
    glDeleteProgram(program);
    return Release(), false;
  }
  for (GLuint stage : {vertexShader_, geometryShader_, fragmentShader_}) {
    if (stage != 0) glDetachShader(program, stage);
  }
  DeleteStages();
  program_ = program;
  varyings_ = std::move(varyings);
  locations_.clear();
  entry_ = ProgramCache::Instance().Add(context, std::move(key), program);
  return true;
}

void ShaderProgram::DeleteStages() {
  for (GLuint* stage : {&vertexShader_, &geometryShader_, &fragmentShader_}) {
    if (*stage != 0) glDeleteShader(*stage);
    *stage = 0;
  }
}

void ShaderProgram::Release() {
  if (entry_ != nullptr) ProgramCache::Instance().Release(entry_);
  entry_ = nullptr;
  DeleteStages();
  program_ = 0;
  locations_.clear();
}

GLint ShaderProgram::Location(const char* name) {
  auto found = locations_.find(name);
  if (found != locations_.end()) return found->second;
  const GLint location = program_ != 0 ? glGetUniformLocation(program_, name) : -1;
  locations_.emplace(name, location);
  return location;
}

void ShaderProgram::SetInt(const char* name, int value) {
  const GLint location = Location(name);
  if (location >= 0) glUniform1i(location, value);
}

void ShaderProgram::SetFloat(const char* name, float value) {
  const GLint location = Location(name);
  if (location >= 0) glUniform1f(location, value);
}

void ShaderProgram::SetVec2(const char* name, float x, float y) {
  const GLint location = Location(name);
  if (location >= 0) glUniform2f(location, x, y);
}

void ShaderProgram::SetVec3(const char* name, float x, float y, float z) {
  const GLint location = Location(name);
  if (location >= 0) glUniform3f(location, x, y, z);
}

void ShaderProgram::SetVec4(const char* name, float x, float y, float z, float w) {
  const GLint location = Location(name);
  if (location >= 0) glUniform4f(location, x, y, z, w);
}

}  // namespace qelfx
