#pragma once

// Private to codecs/tiff: how the reader judges whether a file's bytes can hold the picture it
// claims, and how it turns strips or tiles into image rows. Included only by this folder's .cpp
// files.

#include <tiffio.h>

#include <cstdint>
#include <string>

#include "base/progress.h"
#include "base/status.h"
#include "codecs/tiff/tiff_handle.h"
#include "image/raster_image.h"

namespace velmora::tiff {

// Compares what every strip or tile must decode to with what its bytes in the file can possibly
// give, by each compression's own arithmetic, before anything is allocated. TooLarge when the
// bytes cannot carry the picture (refused even when salvaging: no row of it is real); Truncated
// when a strip or tile is missing or, uncompressed, not present in full. When salvaging, missing
// strips are let through (their rows are lost) as long as one has data.
Status CheckPlausible(TIFF* tiff, uint32_t width, uint32_t height, uint64_t fileSize, bool salvage);

// Decodes the picture into `image` (24-bit, already shaped width x height) through libtiff's RGBA
// interface, one strip or one tile at a time, so no whole-picture raster exists. Stops at the
// first strip or tile libtiff cannot decode, with the rows decoded so far and libtiff's message
// in the reason. When salvaging it goes on past damage, keeping what decoded (rows of a strip that
// is missing altogether stay black), and says what was lost in *warning. The colours of
// unassociated alpha are kept as stored; alpha is dropped.
Status ReadRgbaRows(TIFF* tiff, RasterImage& image, ProgressFn progress, bool salvage, Messages& messages,
                    std::string* warning);

}  // namespace velmora::tiff
