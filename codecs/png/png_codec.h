#pragma once

#include "base/progress.h"
#include "image/raster_image.h"

namespace velmora {

// PNG of up to 8 bits per sample through libpng; written interlaced.
class PngCodec {
public:
    PngCodec() = default;
    ~PngCodec() { Reset(); }
    PngCodec(const PngCodec&) = delete;
    PngCodec& operator=(const PngCodec&) = delete;

    int Reset();
    int BeginRead(const char* path, RasterImage* image, ProgressFn progress);
    int Read();
    int BeginWrite(const char* path, const RasterImage* image, int depth, int paletteCount, ProgressFn progress);
    int Write();
};

}  // namespace velmora
