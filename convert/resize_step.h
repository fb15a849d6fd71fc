#pragma once

#include <functional>

#include "base/status.h"
#include "codecs/image_reader.h"
#include "codecs/image_writer.h"
#include "image/raster_image.h"
#include "image/resize_geometry.h"

namespace velmora {

// The least stored size a reader must decode for `geometry` to be met from it (ReadOptions::leastSize).
std::function<StoredSize(uint32_t, uint32_t, int)> LeastSizeFor(const ResizeGeometry& geometry);

// Brings `shown` (the picture as it will be written: `turn` is the orientation the frame turned
// it by, 1 when not turned) to the size `geometry` asks of the picture seen upright, in the layout `writer`
// takes it in, into `resized`; `header` gives the picture's full size and orientation. *result is `shown`
// itself when the size does not change, else `resized`.
Status ResizeForWriter(const ResizeGeometry& geometry, const HeaderInfo& header, int turn,
                       const ImageWriter& writer, const RasterImage& shown, RasterImage& resized,
                       const RasterImage** result);

}  // namespace velmora
