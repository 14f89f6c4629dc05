#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/gpu/ProgramCache.h"
#include "platform/GL.h"

namespace qelfx {

// A linked GL program shared through the ProgramCache, with a cache of uniform locations.
// Move-only. Compile and link errors are reported on the debugger output and the standard
// output. A stage that fails to compile prints its prefix and the driver's log, then its own
// text with numbered lines:
//   Fragment Shader error: <driver log>
//   Fragment Shader source:
//       1: #version 410 core
//       2: ...
// A program that fails to link prints
//   Program link failed (all stages compiled):
//   Fragment Shader error: <up to 1023 characters of the link log>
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

  // The same build spread over calls, so that no frame pays for a whole program: StartBuild
  // takes the texts (or the cached program, then the program is ready at once) and every
  // StepBuild does one piece: compile a stage, link, or, where the driver compiles on threads of
  // its own (GL_KHR_parallel_shader_compile), look whether it is done, without waiting for it
  // (on the Frames pace, clocks/WorkPace.h, it waits: the pieces a frame makes then do not depend
  // on how fast the driver's threads are). Errors are reported as by Compile. A Release drops a
  // build under way.
  enum class BuildState { Idle, Busy, Ready, Failed };
  void StartBuild(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                  std::vector<std::string> varyings = {});
  BuildState StepBuild();
  bool Building() const { return build_ != nullptr; }
  // Whether the driver compiles and links on its own threads in the current context.
  static bool ParallelCompile();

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
  // A build under way: the texts, the stages issued so far and what waits for the driver.
  struct Build {
    std::string texts[3];  // vertex, geometry, fragment
    std::vector<std::string> varyings;
    std::string key;
    int nextStage = 0;      // the next of the three texts to compile
    GLenum waitingStage = 0;  // the stage whose compile was issued and not checked yet, or 0
    bool linking = false;   // the link was issued and not checked yet
    GLuint program = 0;
  };
  // Issues the next compile or link, or checks the last one; `wait`: block on the driver.
  BuildState Advance(bool wait);
  // Whether the compile or link issued last has finished (always true unless parallel).
  bool Finished(const Build& build) const;
  // The compile status of a stage; on failure the driver's log and the numbered text are reported.
  static bool StageCompiled(GLenum stage, GLuint shader, const std::string& text);
  void DeleteStages();

  GLuint program_ = 0;
  GLuint vertexShader_ = 0;
  GLuint geometryShader_ = 0;
  GLuint fragmentShader_ = 0;
  ProgramCache::Entry* entry_ = nullptr;
  std::vector<std::string> varyings_;
  std::unordered_map<std::string, GLint> locations_;
  std::unique_ptr<Build> build_;
};

// Prints a shader error with its prefix ("Fragment Shader error: " and the like) to the
// debugger output and the standard output.
void ReportShaderError(const char* prefix, const std::string& log);

// `text` with every line numbered as the GLSL compiler counts them (the first line is 1; CR,
// LF, CR LF and LF CR each end one line): "   12: vec4 c = ...;" and a line end per line.
std::string NumberedSource(const std::string& text);

}  // namespace qelfx
