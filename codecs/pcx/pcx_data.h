#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "base/byte_buffer.h"
#include "base/byte_source.h"
#include "base/status.h"

namespace velmora {

// The run-length coded lines of a PCX file, between two offsets of its source, decoded a line at
// a time. A file's bytes come through a window read in large pieces and reused, so a picture's
// compressed data is never held whole (nor copied into a store); borrowed memory is used in place.
class PcxData {
  public:
    // The lines start at `begin` and end before `end`, both within the source.
    PcxData(const ByteSource& source, uint64_t begin, uint64_t end)
        : source_(source), next_(begin), end_(end) {}
    PcxData(const PcxData&) = delete;
    PcxData& operator=(const PcxData&) = delete;

    // Lines may run on to `end` (past what was taken as a palette), never back.
    void ExtendTo(uint64_t end) { end_ = std::max(end_, end); }

    // Decodes the next line into `line`. *complete is false, and nothing is consumed, when the data
    // ends before the line does. A failing or shrinking source, or a line whose coded bytes could
    // not be held, is the status.
    Status NextLine(std::span<uint8_t> line, bool* complete);

  private:
    // Brings more of the data after `next_` into the window; false with nothing more to bring.
    Status Refill(bool* more);

    const ByteSource& source_;
    // Source offsets: the next line's first byte, and the end of the lines.
    uint64_t next_;
    uint64_t end_;
    ByteBuffer window_;
    // The source offset of the window's first byte and how many bytes it holds from there.
    uint64_t windowStart_ = 0;
    size_t held_ = 0;
};

}  // namespace velmora
