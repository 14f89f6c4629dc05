#pragma once

// The debris layer's shaders, drawn with kPassVS but for the render pass's tile quads: the
// simulation step (one fragment per piece), the atlas capture (a snapshot of each new piece)
// and the render pass (every piece over the effect's picture, into the host's framebuffer).
// The simulation and render texts are compiled with kDebrisHashGLSL after their #version line.

namespace qelfx {

extern const char kDebrisHashGLSL[];  // h21, which the simulation and render texts call
extern const char kDebrisSimFS[];
extern const char kDebrisAtlasFS[];
extern const char kDebrisRenderFS[];
extern const char kDebrisReachFS[];  // where each piece can show, for the visit lists
extern const char kDebrisBinFS[];    // which pieces can touch each 16 x 16 tile of the output
extern const char kDebrisTileVS[];  // the render pass's quads of the tiles a piece can touch

}  // namespace qelfx
