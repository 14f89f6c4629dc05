#pragma once

// Mask field: coverage and luma, separable blurs, temporal steadying.

namespace qelfx {

extern const char kFieldFS[];
extern const char kFieldBlurFS[];
extern const char kFieldStabFS[];

}  // namespace qelfx
