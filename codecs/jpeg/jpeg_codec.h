#pragma once

#include "base/progress.h"
#include "image/raster_image.h"

namespace velmora {

// Grey or colour JPEG through libjpeg; written as baseline JFIF in one call.
class JpegCodec {
public:
    JpegCodec() = default;
    ~JpegCodec() { Reset(); }
    JpegCodec(const JpegCodec&) = delete;
    JpegCodec& operator=(const JpegCodec&) = delete;

    int Reset();
    int BeginRead(const char* path, RasterImage* image, ProgressFn progress);
    int Read();
    // colour 1: three-component RGB file; any other value: one-component grey.
    int Write(const char* path, const RasterImage* image, int quality, int colour, int optimizeCoding,
              int smoothing, ProgressFn progress);
};

}  // namespace velmora
