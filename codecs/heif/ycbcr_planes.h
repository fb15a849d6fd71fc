#pragma once

#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "image/raster_image.h"

namespace velmora {

// Where a 4:2:0 picture's samples go, 8 bits each: luma at full size, Cb and Cr at half the width
// and height rounded up, alpha (null when the picture has none) at full size.
struct Ycbcr420Planes {
    uint8_t* y = nullptr;
    ptrdiff_t yStride = 0;
    uint8_t* cb = nullptr;
    ptrdiff_t cbStride = 0;
    uint8_t* cr = nullptr;
    ptrdiff_t crStride = 0;
    uint8_t* alpha = nullptr;
    ptrdiff_t alphaStride = 0;
};

// One pair of rows (`bottom` may be `top` for a last odd row), each packed R,G,B (depth 24) or
// A,R,G,B (depth 32): a luma row for each, one chroma row from every 2x2 block's average (the
// last column's block repeats it on an odd width), and the alpha rows where `alpha` is set.
// Full-range BT.601, as JPEG codes colour. `alphaBottom` may be null when `bottom` is `top`.
void ConvertRowPairToYcbcr420(const uint8_t* top, const uint8_t* bottom, int width, int depth, uint8_t* yTop,
                              uint8_t* yBottom, uint8_t* cb, uint8_t* cr, uint8_t* alphaTop,
                              uint8_t* alphaBottom);

// Every row of `image` (depth 24 or 32) converted into `planes`, read from the pixel store a band
// at a time, on the calling thread and up to `helpers` more over bands of rows. A thread that
// cannot be started leaves its rows to the others. The first failure reading the store is returned.
Status ConvertToYcbcr420(const RasterImage& image, const Ycbcr420Planes& planes, int helpers);

}  // namespace velmora
