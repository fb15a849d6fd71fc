#pragma once

#include "base/progress.h"
#include "image/raster_image.h"

namespace velmora {

// TIFF read through libtiff's RGBA interface; written uncompressed 24-bit RGB or 8-bit grey.
class TiffCodec {
public:
    TiffCodec() = default;
    ~TiffCodec() { Reset(); }
    TiffCodec(const TiffCodec&) = delete;
    TiffCodec& operator=(const TiffCodec&) = delete;

    int Reset();
    int BeginRead(const char* path, RasterImage* image, ProgressFn progress);
    int Read();
    int BeginWrite(const char* path, const RasterImage* image, int depth, ProgressFn progress);
    int Write();
};

// Silences libtiff's error and warning handlers; safe to call from several threads.
void SilenceTiffHandlers();

}  // namespace velmora
