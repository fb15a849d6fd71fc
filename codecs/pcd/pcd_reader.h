#pragma once

#include <cstdint>

#include "base/holders.h"
#include "base/progress.h"
#include "image/raster_image.h"

namespace velmora {

// Format kinds of the three small PhotoCD pictures.
constexpr int kPcdKindBase16 = 11;  // 192 x 128
constexpr int kPcdKindBase4 = 12;   // 384 x 256
constexpr int kPcdKindBase = 13;    // 768 x 512

// One picture of a PhotoCD image pack: resolution 0 (192 x 128), 1 (384 x 256) or 2 (768 x 512).
class PcdReader {
  public:
    PcdReader() = default;
    ~PcdReader() { Reset(); }
    PcdReader(const PcdReader&) = delete;
    PcdReader& operator=(const PcdReader&) = delete;

    // Closes the pack and forgets everything. Returns 1.
    int Reset();
    // 1 for a file of at least 1 MiB carrying the pack signature "PCD_IPI" at offset 2048 and a
    // resolution whose low 8 bits are 0, 1 or 2; 0 (and the reader empty) otherwise. The image is
    // not touched.
    int BeginRead(const char* path, RasterImage* image, int resolution, ProgressFn progress);
    // Shapes the image at 24 bits and converts every row pair. On 0 the image may be shaped and
    // partly filled; the row buffers' files are deleted on every path. Always ends empty.
    int Read();

    // The kind of the chosen picture (11, 12 or 13); 0 when none is chosen.
    int Kind() const { return kind_; }

  private:
    int Fail();

    ProgressFn progress_ = nullptr;
    FileHandle file_;
    bool readReady_ = false;
    int kind_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    RasterImage* image_ = nullptr;
};

}  // namespace velmora
