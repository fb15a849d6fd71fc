#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/holders.h"
#include "base/status.h"

namespace velmora {

// Where a reader takes its bytes from: a file opened once, or bytes the caller holds in memory
// (the window's dropped file, a fuzz input). Probing looks at Head(); decoding reads through
// ReadAt or a SourceCursor, so no reader opens the path again and nothing is copied to a
// temporary file.
class ByteSource {
  public:
    // Enough for every probe: PhotoCD's signature sits at offset 2048.
    static constexpr size_t kHeadBytes = 4096;

    ByteSource() = default;
    ByteSource(ByteSource&&) = default;
    ByteSource& operator=(ByteSource&&) = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Opens the path for reading without blocking (a FIFO with no writer answers at once) and
    // without taking it as a controlling terminal, then refuses anything but a regular file:
    // Unsupported "is a folder" / "not a regular file", Io with errno when open or fstat fails.
    // On failure the source is closed.
    Status Open(const char* path);
    // Reads `bytes`, which the caller keeps alive and unchanged while this source is used. `name`
    // only labels messages.
    void Borrow(std::span<const uint8_t> bytes, std::string_view name = {});
    void Close();

    bool IsOpen() const { return fd_.Valid() || borrowed_; }
    // The size when opened; a file that shrinks later gives short reads.
    uint64_t Size() const { return size_; }
    // The first min(Size(), kHeadBytes) bytes, read once when the source was opened.
    std::span<const uint8_t> Head() const;
    // The whole data when borrowed from memory; empty for a file.
    std::span<const uint8_t> Memory() const { return memory_; }
    // The path, or the name given to Borrow.
    const std::string& Name() const { return name_; }

    // Copies bytes from `offset` into `dest` and returns how many arrived: fewer than asked only at
    // the end of the data, or on a read error, which then goes to *error when given.
    size_t ReadAt(uint64_t offset, std::span<uint8_t> dest, Status* error = nullptr) const;

  private:
    UniqueFd fd_;
    bool borrowed_ = false;
    std::span<const uint8_t> memory_;
    std::vector<uint8_t> head_;
    uint64_t size_ = 0;
    std::string name_;
};

// Reads a source front to back, for libraries that pull bytes through callbacks (libjpeg, libpng,
// libtiff). The first error sticks.
class SourceCursor {
  public:
    explicit SourceCursor(const ByteSource& source) : source_(&source) {}

    // Bytes copied into dest; fewer than asked at the end of the data or after an error.
    size_t Read(std::span<uint8_t> dest);
    // false (position unchanged) beyond the end of the data.
    bool Seek(uint64_t offset);
    uint64_t Tell() const { return position_; }
    uint64_t Size() const { return source_->Size(); }
    const Status& Error() const { return error_; }

  private:
    // Libraries pull a file in small pieces (a PNG chunk's length and CRC, a GIF block's count
    // byte): pieces smaller than the window come out of one read of the window's size.
    static constexpr size_t kWindowBytes = size_t{64} << 10;

    size_t ReadThroughWindow(std::span<uint8_t> dest);

    const ByteSource* source_;
    uint64_t position_ = 0;
    Status error_;
    std::vector<uint8_t> window_;
    uint64_t windowStart_ = 0;
    size_t windowBytes_ = 0;
};

}  // namespace velmora
