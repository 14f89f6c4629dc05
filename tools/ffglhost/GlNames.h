#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <GL/glew.h>

namespace ffglhost {

// Names probed for life in each GL object namespace; far above what a few plugin instances
// ever hold, and cheap to walk on any driver.
constexpr GLuint kProbedNames = 8192;

// Which GL names of each kind are alive in the current context.
struct NameCensus {
  std::array<std::vector<bool>, 10> alive;
};

extern const char* const kNameKinds[10];  // the kinds in census order; texture first

NameCensus TakeCensus();
// Names alive now that were not alive in the baseline, per kind.
std::array<int, 10> NewNames(const NameCensus& before, const NameCensus& after);

// The memory of the textures alive in `after` but not in `before` (nor in `except`), from each
// one's level-0 size and the bit depths of its internal format; `count` gets how many.
uint64_t NewTextureBytes(const NameCensus& before, const NameCensus& after, const std::vector<GLuint>& except,
                         int* count);

}  // namespace ffglhost
