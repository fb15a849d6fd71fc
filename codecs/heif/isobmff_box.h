#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_order.h"
#include "base/byte_source.h"

namespace velmora {

constexpr size_t kBoxHeaderBytes = 8;        // size, type
constexpr size_t kLargeBoxHeaderBytes = 16;  // size 1, type, 64-bit size
constexpr size_t kFullBoxBytes = 4;          // version, flags

// An ISO base media box: its type and the bytes after its header.
struct Box {
    uint32_t type = 0;
    std::span<const uint8_t> payload;
};

// The boxes laid end to end in `bytes`: size 1 takes a 64-bit size after the type, size 0 runs to
// the end. A header that does not fit, or a size past the end, ends the walk as failed.
class BoxWalk {
  public:
    explicit BoxWalk(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // The next box; false at the end, or when the walk failed (then for good).
    bool Next(Box* box);
    bool Failed() const { return failed_; }

  private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
    bool failed_ = false;
};

// Where the file's top-level boxes say it ends: past its size when the last box was cut, else its
// size (a box of size 0 runs to the end; a header that does not parse ends the walk there).
uint64_t DeclaredEnd(const ByteSource& source);

}  // namespace velmora
