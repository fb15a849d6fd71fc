#pragma once

#include <cstdint>

#include "base/holders.h"
#include "base/text_buffer.h"

namespace velmora {

// A block of memory backed by a new file in the temporary folder, mapped whole. Holds every
// picture's pixels, so large pictures cost disk and address space rather than heap.
class MappedTempStore {
  public:
    MappedTempStore() = default;
    // Closes without deleting: deleting is the owner's call (Release(true)).
    ~MappedTempStore() { Release(false); }
    MappedTempStore(const MappedTempStore&) = delete;
    MappedTempStore& operator=(const MappedTempStore&) = delete;

    // Creates folder/<prefix><n>.tmp with the lowest free n, reserves all `size` bytes on disk and
    // maps them; the bytes read as zeros. Returns 0 and leaves no file of its own on any failure,
    // including a full disk (the space is reserved up front, so a later write cannot fault).
    int Create(uint32_t size, const char* prefix);
    // Unmaps and closes; with deleteFile also removes the file. Returns 1.
    int Release(bool deleteFile);
    // Schedules write-back of the range (the whole view when byteCount is 0). The file is a
    // scratch file deleted after use, so nothing waits for the disk.
    void Flush(const void* address, uint32_t byteCount);

    uint8_t* View() const { return view_; }
    uint32_t Size() const { return size_; }
    const TextBuffer& Path() const { return path_; }

  private:
    void Unmap();

    UniqueFd file_;
    uint8_t* view_ = nullptr;
    TextBuffer path_;
    uint32_t size_ = 0;
};

}  // namespace velmora
