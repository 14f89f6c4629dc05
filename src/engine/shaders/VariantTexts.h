#pragma once

namespace qelfx {

// Texts that open and close the three variants of an effect's program.
extern const char kMainPrelude[];    // declarations the main wrapper needs
extern const char kPrePrelude[];     // "#define FX_PRE 1" and the shared declarations
extern const char kStatePrelude[];   // "#define FX_STATE 1" and the shared declarations
extern const char kPreWrapperGLSL[];    // main() of the pre program
extern const char kStateWrapperGLSL[];  // main() of the state program

}  // namespace qelfx
