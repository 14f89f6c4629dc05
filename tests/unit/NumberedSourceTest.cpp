// The numbered shader text printed after a failing compile: its numbers must be the ones the
// GLSL compiler puts in its log, whatever line ends the text uses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gpu/ShaderProgram.h"

namespace qelfx {
namespace {

TEST(NumberedSource, NumbersLinesAsTheCompilerCountsThem) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"line feeds", "a\nb\n", "    1: a\n    2: b\n"},
      {"no line end after the last line", "a\nb", "    1: a\n    2: b\n"},
      {"empty lines keep their numbers", "a\n\n\nb\n", "    1: a\n    2: \n    3: \n    4: b\n"},
      {"CR LF is one line end", "a\r\nb\r\n", "    1: a\n    2: b\n"},
      {"LF CR is one line end", "a\n\rb", "    1: a\n    2: b\n"},
      {"a lone CR ends a line", "a\rb", "    1: a\n    2: b\n"},
      {"CR LF then an empty line", "a\r\n\r\nb", "    1: a\n    2: \n    3: b\n"},
      {"empty text", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberedSource(c.text), c.expected) << c.what;
  }
  std::string many;
  for (int i = 1; i <= 120; ++i) many += "x" + std::to_string(i) + "\n";
  const std::string numbered = NumberedSource(many);
  EXPECT_NE(numbered.find("\n  120: x120\n"), std::string::npos);
  EXPECT_NE(numbered.find("\n   12: x12\n"), std::string::npos);
}

}  // namespace
}  // namespace qelfx
