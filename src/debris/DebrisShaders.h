#pragma once

// The debris layer's shaders, each drawn with kPassVS: the simulation step (one fragment per
// piece), the atlas capture (a snapshot of each new piece) and the render pass (every piece
// over the effect's picture, into the host's framebuffer).

namespace qelfx {

extern const char kDebrisSimFS[];
extern const char kDebrisAtlasFS[];
extern const char kDebrisRenderFS[];
extern const char kDebrisBinFS[];  // which pieces can touch each 16 x 16 tile of the output

}  // namespace qelfx
