// What a developer sees when a program does not build: the host-visible first line with the
// driver's log, then the failing stage's numbered text for a compile failure, and a plain
// statement that linking failed for a link failure.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/gpu/ShaderProgram.h"
#include "support/GlObjects.h"
#include "support/SharedGl.h"

namespace qelfx {
namespace {

using qeltest::GlErrors;
using qeltest::LiveGlObjects;
using qeltest::NewGlObjects;

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

const std::vector<std::string> kVertex = {
    "#version 410 core",
    "out vec2 uv;",
    "void main() {",
    "  uv = vec2( 0.0 );",
    "  gl_Position = vec4( 0.0, 0.0, 0.0, 1.0 );",
    "}",
};
const std::vector<std::string> kFragment = {
    "#version 410 core",
    "in vec2 uv;",
    "out vec4 color;",
    "void main() { color = vec4( uv, 0.0, 1.0 ); }",
};

// The driver's own log for a stage text, taken without the engine.
std::string DriverCompileLog(GLenum stage, const std::string& text) {
  const GLuint shader = glCreateShader(stage);
  const char* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  char log[4096] = {};
  glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
  glDeleteShader(shader);
  return log;
}

// The driver's link log for two stage texts that compile, cut as the engine cuts it.
std::string DriverLinkLog(const std::string& vertex, const std::string& fragment) {
  const GLuint program = glCreateProgram();
  for (auto [stage, text] : {std::pair<GLenum, const std::string*>{GL_VERTEX_SHADER, &vertex},
                             {GL_FRAGMENT_SHADER, &fragment}}) {
    const GLuint shader = glCreateShader(stage);
    const char* source = text->c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  char log[1024] = {};
  glGetProgramInfoLog(program, sizeof(log) - 1, nullptr, log);
  glDeleteProgram(program);
  return log;
}

class ShaderErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qeltest::SharedGl().MakeCurrent());
    ASSERT_EQ(GlErrors(), "");
    before_ = LiveGlObjects();
  }
  void TearDown() override {
    EXPECT_EQ(NewGlObjects(before_, LiveGlObjects()), "");
    EXPECT_EQ(GlErrors(), "");
  }

  // Compiles the texts and returns what was printed; the compile must fail.
  std::string FailingCompile(const std::string& vertex, const std::string& geometry, const std::string& fragment) {
    ShaderProgram program;
    ::testing::internal::CaptureStdout();
    const bool compiled = program.Compile(vertex, geometry, fragment);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(compiled);
    EXPECT_FALSE(program.Ready());
    return printed;
  }

  qeltest::GlObjects before_;
};

TEST_F(ShaderErrorTest, CompileFailurePrintsTheDriverLogThenTheNumberedStageText) {
  std::vector<std::string> brokenVertex = kVertex;
  brokenVertex[4] = "  gl_Position = vec4( uv, missing_depth, 1.0 );";
  const std::vector<std::string> brokenGeometry = {
      "#version 410 core",
      "layout( points ) in;",
      "layout( points, max_vertices = 1 ) out;",
      "void main() {",
      "  // a comment line",
      "  gl_Position = undeclared_position;",
      "  EmitVertex();",
      "}",
  };
  std::vector<std::string> brokenFragment = kFragment;
  brokenFragment.insert(brokenFragment.begin() + 3, {"", "// two lines before the broken one", "float broken = 1.0 +;"});

  struct Case {
    const char* what;
    GLenum stage;
    std::vector<std::string> vertex, geometry, fragment;
    const char* prefix;
    const char* heading;
    int brokenLine;  // counted from 1, as in the driver's log
  };
  const std::vector<Case> cases = {
      {"vertex", GL_VERTEX_SHADER, brokenVertex, {}, kFragment, "Vertex Shader error: ", "Vertex Shader source:\n", 5},
      {"geometry", GL_GEOMETRY_SHADER, kVertex, brokenGeometry, kFragment, "Geometry Shader error: ",
       "Geometry Shader source:\n", 6},
      {"fragment", GL_FRAGMENT_SHADER, kVertex, {}, brokenFragment, "Fragment Shader error: ",
       "Fragment Shader source:\n", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string>& failing =
        c.stage == GL_VERTEX_SHADER ? c.vertex : c.stage == GL_GEOMETRY_SHADER ? c.geometry : c.fragment;
    const std::string log = DriverCompileLog(c.stage, Join(failing));
    ASSERT_FALSE(log.empty());
    const std::string printed =
        FailingCompile(Join(c.vertex), c.geometry.empty() ? "" : Join(c.geometry), Join(c.fragment));

    // The host-visible report is unchanged: prefix, driver log, line end.
    const std::string head = c.prefix + log + "\n";
    ASSERT_EQ(printed.compare(0, head.size(), head), 0) << printed;
    // Then the failing stage's text, every line numbered, the broken one under its number.
    const std::string listing = printed.substr(head.size());
    ASSERT_EQ(listing.compare(0, std::string(c.heading).size(), c.heading), 0) << printed;
    char broken[256];
    std::snprintf(broken, sizeof(broken), "\n%5d: %s\n", c.brokenLine, failing[c.brokenLine - 1].c_str());
    EXPECT_NE(listing.find(broken), std::string::npos) << printed;
    char last[256];
    std::snprintf(last, sizeof(last), "\n%5d: %s\n", static_cast<int>(failing.size()), failing.back().c_str());
    EXPECT_EQ(listing.size() - listing.rfind(last), std::string(last).size()) << printed;  // ends the report
    EXPECT_NE(listing.find("\n    1: #version 410 core\n"), std::string::npos) << printed;
    // Only the stage that failed is shown.
    const int headings = (listing.find("Vertex Shader source:") != std::string::npos) +
                         (listing.find("Geometry Shader source:") != std::string::npos) +
                         (listing.find("Fragment Shader source:") != std::string::npos);
    EXPECT_EQ(headings, 1) << printed;
  }
}

TEST_F(ShaderErrorTest, LinkFailureSaysSoAndKeepsTheFragmentPrefix) {
  std::vector<std::string> otherType = kFragment;
  otherType[1] = "in vec3 uv;";
  otherType[3] = "void main() { color = vec4( uv, 1.0 ); }";
  std::vector<std::string> noMain = kFragment;
  noMain[3] = "vec4 shade() { return vec4( uv, 0.0, 1.0 ); }";
  struct Case {
    const char* what;
    std::vector<std::string> fragment;
  };
  const std::vector<Case> cases = {
      {"an input whose type differs from the vertex output", otherType},
      {"a fragment stage without main", noMain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each stage compiles on its own: only linking can fail.
    ASSERT_EQ(DriverCompileLog(GL_FRAGMENT_SHADER, Join(c.fragment)).find("error"), std::string::npos);
    const std::string log = DriverLinkLog(Join(kVertex), Join(c.fragment));
    ASSERT_FALSE(log.empty());
    const std::string printed = FailingCompile(Join(kVertex), "", Join(c.fragment));
    EXPECT_EQ(printed, "Program link failed (all stages compiled):\nFragment Shader error: " + log + "\n");
  }
}

TEST_F(ShaderErrorTest, ProgramThatBuildsPrintsNothing) {
  ShaderProgram program;
  ::testing::internal::CaptureStdout();
  // A text of its own, so that the program is really compiled and not taken from the cache.
  const bool compiled = program.Compile(Join(kVertex), "", Join(kFragment) + "// ProgramThatBuildsPrintsNothing\n");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(compiled);
  EXPECT_EQ(printed, "");
  program.Release();
}

}  // namespace
}  // namespace qelfx
