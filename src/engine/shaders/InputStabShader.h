#pragma once

// Temporal smoothing of the input's alpha.

namespace qelfx {

extern const char kInputStabFS[];

}  // namespace qelfx
