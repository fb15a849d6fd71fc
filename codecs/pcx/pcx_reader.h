#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/holders.h"
#include "base/progress.h"
#include "image/raster_image.h"

namespace velmora {

// 8-bit PCX with a trailing palette, or 24-bit in three planes; run-length encoded.
class PcxReader {
  public:
    PcxReader() = default;
    ~PcxReader() { Reset(); }
    PcxReader(const PcxReader&) = delete;
    PcxReader& operator=(const PcxReader&) = delete;

    // Closes the file and forgets everything. Returns 1.
    int Reset();
    // 1 when the header marks a PCX picture of 8 or 24 bits in all planes together and more than
    // one pixel in each direction; 0 (and the reader empty) otherwise. The image is not touched.
    int BeginRead(const char* path, RasterImage* image, ProgressFn progress);
    // Shapes the image and decodes every line. On 0 the image may be shaped and hold the rows
    // decoded before the failure; the compressed-data store is deleted on every path. Always ends
    // empty.
    int Read();

  private:
    int Fail();
    int ReadIndexed(uint64_t fileSize, uint64_t lineBytes);
    int ReadPlanar(uint64_t fileSize, uint64_t lineBytes);

    ProgressFn progress_ = nullptr;
    FileHandle file_;
    bool readReady_ = false;
    uint8_t bitsPerPixel_ = 0;
    uint8_t planes_ = 0;
    uint16_t bytesPerLine_ = 0;
    int bitCount_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    RasterImage* image_ = nullptr;
};

// Decodes exactly line.size() bytes of one run-length encoded scan line from `data`. Returns the
// position in `data` after the consumed input, where the next line starts, or nullopt when the
// data ends before the line is complete. Never reads outside `data` nor writes outside `line`.
std::optional<size_t> DecodePcxLine(std::span<uint8_t> line, std::span<const uint8_t> data);

}  // namespace velmora
