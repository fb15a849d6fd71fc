#pragma once

#include "base/progress.h"
#include "image/raster_image.h"

namespace velmora {

// Uncompressed 24-bit BMP, read and written bottom-up.
class BmpCodec {
public:
    BmpCodec() = default;
    ~BmpCodec() { Reset(); }
    BmpCodec(const BmpCodec&) = delete;
    BmpCodec& operator=(const BmpCodec&) = delete;

    int Reset();
    int BeginRead(const char* path, RasterImage* image, ProgressFn progress);
    int Read();
    int BeginWrite(const char* path, const RasterImage* image, int depth, ProgressFn progress);
    int Write();
};

}  // namespace velmora
