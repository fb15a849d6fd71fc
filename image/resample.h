#pragma once

#include "base/status.h"
#include "image/raster_image.h"
#include "image/resize_geometry.h"

namespace velmora {

// Fills `target` (never `source`) with `source` scaled to plan.scaledWidth x plan.scaledHeight by
// a separable Lanczos filter of three lobes, keeping the plan's window (left, top, width, height).
// The samples are filtered as stored (gamma-encoded, as ImageMagick and libvips do by default);
// weights are normalised per output pixel and the sums kept in float, so a flat colour stays flat.
// Depth 8 without a palette is grey, 24 is R,G,B, 32 is A,R,G,B with the colours weighted by their
// alpha (so transparent pixels lend no colour to their neighbours); other depths are refused.
// The target has the source's depth.
Status ResampleLanczos3(const RasterImage& source, const ResizePlan& plan, RasterImage& target);

}  // namespace velmora
