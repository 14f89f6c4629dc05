#pragma once

#include "ffglhost/Image.h"

namespace samples {

// A still, alpha-matted figure (head, torso, arms, legs) with patterned clothes, on a fully
// transparent background: the kind of frame an upstream keyer delivers.
ffglhost::Image MakeFigure(int width, int height);

}  // namespace samples
