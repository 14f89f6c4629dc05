#pragma once

#include <string>

// Mask field: coverage and luma (with the motion field, or alone), separable blurs, temporal
// steadying.

namespace qelfx {

// The field pass's program text; `withMotion`: the motion field in the same draw, at location 1
// (location 0 the field).
std::string FieldPassFS(bool withMotion);
extern const char kFieldBlurFS[];
extern const char kFieldStabFS[];

}  // namespace qelfx
