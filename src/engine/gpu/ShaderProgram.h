#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/gpu/ProgramCache.h"
#include "platform/GL.h"

namespace qelfx {

// A linked GL program shared through the ProgramCache, with a cache of uniform locations.
// Move-only. Compile errors are reported on the debugger output and the standard output.
class ShaderProgram {
 public:
  ShaderProgram() = default;
  ~ShaderProgram() { Release(); }
  ShaderProgram(ShaderProgram&& other) noexcept { *this = std::move(other); }
  ShaderProgram& operator=(ShaderProgram&& other) noexcept;
  ShaderProgram(const ShaderProgram&) = delete;
  ShaderProgram& operator=(const ShaderProgram&) = delete;

  // Compiles and links the given texts in the current GL context, or takes the program an
  // earlier compile of the same texts in this context made. An empty geometry text means no
  // geometry stage.
  bool Compile(const std::string& vertex, const std::string& geometry, const std::string& fragment,
               std::vector<std::string> varyings = {});
  void Release();

  bool Ready() const { return program_ != 0; }
  GLuint Name() const { return program_; }

  // Uniform setters; the program must be bound by the caller. Unknown names are ignored.
  void SetInt(const char* name, int value);
  void SetFloat(const char* name, float value);
  void SetVec2(const char* name, float x, float y);
  void SetVec3(const char* name, float x, float y, float z);
  void SetVec4(const char* name, float x, float y, float z, float w);
  GLint Location(const char* name);

 private:
  GLuint CompileStage(GLenum stage, const std::string& text);
  void DeleteStages();

  GLuint program_ = 0;
  GLuint vertexShader_ = 0;
  GLuint geometryShader_ = 0;
  GLuint fragmentShader_ = 0;
  ProgramCache::Entry* entry_ = nullptr;
  std::vector<std::string> varyings_;
  std::unordered_map<std::string, GLint> locations_;
};

// Prints a shader error with its prefix ("Fragment Shader error: " and the like) to the
// debugger output and the standard output.
void ReportShaderError(const char* prefix, const std::string& log);

}  // namespace qelfx
