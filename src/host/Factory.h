#pragma once

#include "ffgl/CFFGLPlugin.h"

namespace qelfx {

// Makes a new IMAG_Florrin instance for the host (query and rendering instances alike).
FFResult CreateFlorrin(CFFGLPlugin** instance);

}  // namespace qelfx
