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

// The kind of alpha the file's first extra sample declares: EXTRASAMPLE_ASSOCALPHA,
// EXTRASAMPLE_UNASSALPHA, or 0 when it declares none (an unspecified extra sample is not taken as
// alpha).
uint16_t DeclaredAlpha(TIFF* tiff);

// Decodes the picture into `image` (already shaped width x height: 24-bit, or 32-bit A,R,G,B when
// `alpha` is DeclaredAlpha's kind) through libtiff's RGBA interface, one strip or one tile at a
// time, so no whole-picture raster exists. Stops at the first strip or tile libtiff cannot decode,
// with the rows decoded so far and libtiff's message in the reason. When salvaging it goes on past
// damage, keeping what decoded (rows of a strip that is missing altogether stay black and opaque),
// and says what was lost in *warning. The colours of unassociated alpha are kept as stored; at 24
// bits alpha is dropped, at 32 the colours of associated alpha are divided by it.
Status ReadRgbaRows(TIFF* tiff, RasterImage& image, uint16_t alpha, ProgressSink progress,
                    RowsReadyListener* ready, bool salvage, Messages& messages, std::string* warning);

}  // namespace velmora::tiff
