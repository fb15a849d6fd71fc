#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/byte_source.h"
#include "base/progress.h"
#include "base/status.h"
#include "codecs/bmp/bmp_format.h"
#include "image/raster_image.h"

namespace velmora::bmp {

// Fills `image`, already shaped at format.ImageDepth() (8-bit images with the palette copied in),
// from the pixel data. Pixels the data leaves undefined (a run-length picture ended early or moved
// past them) keep index 0. When the data ends early the status is Truncated naming the row; with
// `salvage` the rows decoded before stay and the status is Ok with the reason in *warning.
Status DecodeBmpPixels(const ByteSource& source, const BmpFormat& format, RasterImage& image,
                       ProgressSink progress, bool salvage, std::string* warning);

// Decodes run-length data (RLE8 when `fourBit` is false, else RLE4) into `width` x `height`
// indexes, rows bottom-up as stored: a row of the picture is written through row(y) with y
// counted from the bottom. Runs and literals past the row's end are cut there; a delta or end of
// line beyond the last row ends the picture. Returns the number of input bytes used, or -1 when
// the data ends before the end-of-bitmap code and before the last row; *rowsDone says how far it got.
int64_t DecodeBmpRle(std::span<const uint8_t> data, bool fourBit, int64_t width, int64_t height,
                     uint8_t* (*row)(void* context, int64_t y), void* context, int64_t* rowsDone);

}  // namespace velmora::bmp
