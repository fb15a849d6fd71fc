#pragma once

#include "base/progress.h"
#include "image/raster_image.h"

namespace velmora {

// One picture of a PhotoCD image pack: resolution 0 (192 x 128), 1 (384 x 256) or 2 (768 x 512).
class PcdReader {
public:
    PcdReader() = default;
    ~PcdReader() { Reset(); }
    PcdReader(const PcdReader&) = delete;
    PcdReader& operator=(const PcdReader&) = delete;

    int Reset();
    int BeginRead(const char* path, RasterImage* image, int resolution, ProgressFn progress);
    int Read();
};

}  // namespace velmora
