#pragma once

#include "image/raster_image.h"
#include "image/rgb555.h"

namespace velmora {

// Fills `target` (never `source`) with a 24-bit copy of a 32-bit (A,R,G,B) picture blended onto
// `background`: each component c becomes (c * a + background * (255 - a)) / 255, rounded. Any
// other depth is copied at 24 bits unchanged, since it has no alpha. False when the copy cannot be made
// (target empty then).
bool FlattenOnto(const RasterImage& source, Rgb background, RasterImage& target);

}  // namespace velmora
