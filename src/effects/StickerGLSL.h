#pragma once

// The sticker half of IMAG_Florrin's fragment text (follows kImagHelpersGLSL): the jump-flooding
// distance step run by the state program, the seven backdrops, the tints and the effect's own
// entry point that draws backdrop, drop shadow, white border and tinted person.

namespace qelfx {

extern const char kStickerGLSL[];

}  // namespace qelfx
