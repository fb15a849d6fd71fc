#pragma once

#include "base/progress.h"
#include "image/raster_image.h"

namespace velmora {

// Offers the file to the readers in a fixed order (JPEG, BMP, TIFF, PNG, PCX, PhotoCD); the first
// whose header check accepts it decodes it, and a decoding failure is final.
// Returns 1 (image holds the picture), -1 (nothing at the path) or -3 (no reader took it, or its
// reader failed; the image may then be shaped and partly filled, and is the caller's to reset).
// readerName, when given, receives the name of the reader that took the file, or null.
int LoadByProbing(const char* path, RasterImage* image, ProgressFn progress = nullptr,
                  const char** readerName = nullptr);

}  // namespace velmora
