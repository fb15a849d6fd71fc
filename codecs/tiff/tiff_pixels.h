#pragma once

// Private to codecs/tiff: how the reader turns a TIFF's strips or tiles into image rows, and how it
// judges whether a file's bytes can hold the picture it claims. Included only by this folder's
// .cpp files.

#include <tiffio.h>

#include <cstdint>
#include <string>

#include "base/progress.h"
#include "base/status.h"
#include "image/raster_image.h"

namespace velmora::tiff {

// Compares the size the header claims with what the strips or tiles can hold, from each
// compression's own arithmetic, before anything is allocated: TooLarge when the declared bytes
// cannot carry the picture (refused even when salvaging); Truncated when a strip is missing or
// lies past the end of the file (accepted when salvaging, as the rows before it survive).
Status CheckPlausible(TIFF* tiff, uint32_t width, uint32_t height, uint64_t fileSize, bool salvage);

// What decoding the rows gave.
struct RowsOutcome {
    Status status;           // the first failure (Ok when every row decoded)
    uint32_t lostRows = 0;   // rows left black, when salvaging
    bool direct = false;     // the samples were read as stored, not through the RGBA interface
};

// Decodes every row of the picture into `image` (24-bit, shaped to width x height), a strip or a
// tile at a time. Stops at the first damaged strip or tile, with the rows decoded so far in the
// reason; when salvaging it goes on past it, leaving its rows black, and counts them. `error`
// holds libtiff's first error message for this file.
RowsOutcome ReadRows(TIFF* tiff, RasterImage& image, ProgressFn progress, bool salvage, const char* error);

}  // namespace velmora::tiff
