#pragma once

#include "image/raster_image.h"

namespace velmora {

// The seven passes of Adam7 interlacing.
constexpr int kAdam7Passes = 7;

// Fills an interlaced picture of which only the first `completePasses` (1..7) passes arrived, as a
// viewer shows it part-way: each pixel takes the value of the pixel of the last complete pass that
// covers its block (after pass 1 blocks of 8 x 8, after pass 2 of 4 wide by 8 high, and so on).
// Pixels of the passes after those are overwritten. Works through the image's Row().
void FillFromCompletePasses(RasterImage& image, int completePasses);

}  // namespace velmora
