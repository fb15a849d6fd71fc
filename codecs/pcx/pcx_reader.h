#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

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

    int Reset();
    int BeginRead(const char* path, RasterImage* image, ProgressFn progress);
    int Read();
};

// Decodes exactly line.size() bytes of one run-length encoded scan line from `data`. Returns the
// position in `data` after the consumed input, where the next line starts, or nullopt when the
// data ends before the line is complete. Never reads outside `data` nor writes outside `line`.
std::optional<size_t> DecodePcxLine(std::span<uint8_t> line, std::span<const uint8_t> data);

}  // namespace velmora
