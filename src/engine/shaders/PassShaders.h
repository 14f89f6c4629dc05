#pragma once

// Vertex shader shared by every auxiliary pass, and the plain copy used to scale a reduced picture up.

namespace qelfx {

extern const char kPassVS[];
extern const char kBlitFS[];

}  // namespace qelfx
