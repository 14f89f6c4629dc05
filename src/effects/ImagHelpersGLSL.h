#pragma once

// The "IMAG helpers" block that opens the fragment text of IMAG_Florrin: the per-pixel SETUP
// macro and small colour, edge, blur and cellular helpers, ending with the final composite.

namespace qelfx {

extern const char kImagHelpersGLSL[];

}  // namespace qelfx
