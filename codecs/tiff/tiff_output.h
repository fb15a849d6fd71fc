#pragma once

// Private to codecs/tiff: the writer's file as libtiff sees it.

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_buffer.h"
#include "base/holders.h"

namespace velmora::tiff {

// The target's descriptor behind libtiff's client procedures, with appends gathered in a buffer:
// libtiff writes every strip (one row of a photo, at its default strip size) with a seek and a
// write of its own, thousands of system calls for one picture. Bytes reach the file when the
// buffer fills, when a write lands elsewhere than the buffer's end, before a read, and in Flush.
class OutputFile {
  public:
    // Takes the descriptor; false when the buffer cannot be had (the descriptor is then closed).
    bool Open(UniqueFd descriptor);
    // Opens libtiff over this file (its TIFFClientOpenExt). The procedures never close the
    // descriptor; this object does, when it goes.
    TIFF* OpenTiff(const char* name, const char* mode, TIFFOpenOptions* options);
    // Writes out what the buffer holds. false when a write failed; Error() has its errno.
    bool Flush();
    // The errno of the first failed write or read, 0 when none failed.
    int Error() const { return error_; }

  private:
    static tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t size);
    static tmsize_t WriteProc(thandle_t handle, void* data, tmsize_t size);
    static toff_t SeekProc(thandle_t handle, toff_t offset, int whence);
    static int CloseProc(thandle_t handle);
    static toff_t SizeProc(thandle_t handle);
    static int MapProc(thandle_t handle, void** base, toff_t* size);
    static void UnmapProc(thandle_t handle, void* base, toff_t size);

    bool Append(std::span<const uint8_t> bytes);
    bool WriteWhole(uint64_t offset, std::span<const uint8_t> bytes);
    bool Fail(int error);

    UniqueFd file_;
    ByteBuffer buffer_;
    uint64_t position_ = 0;
    // The buffer holds the file's bytes at bufferStart_ .. bufferStart_ + buffered_.
    uint64_t bufferStart_ = 0;
    size_t buffered_ = 0;
    // How far the file reaches, counting what is still in the buffer.
    uint64_t end_ = 0;
    int error_ = 0;
};

}  // namespace velmora::tiff
