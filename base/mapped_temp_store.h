#pragma once

#include <cstdint>
#include <span>

#include "base/holders.h"
#include "base/status.h"
#include "base/text_buffer.h"

namespace velmora {

// A block of memory backed by a new file in the temporary folder, mapped whole. Holds every
// picture's pixels, so large pictures cost disk and address space rather than heap.
//
// The file is created without a name in the folder (or, where the file system cannot, its name is
// removed the moment it is created): the open descriptor and the mapping keep the bytes, and
// nothing a crash, a kill or a signal does can leave the file behind. The name is still chosen as
// ever (the lowest counter free in the folder and not held by a live store of this process), so
// two live stores always carry two different names.
class MappedTempStore {
  public:
    MappedTempStore() = default;
    ~MappedTempStore() { Release(false); }
    MappedTempStore(const MappedTempStore&) = delete;
    MappedTempStore& operator=(const MappedTempStore&) = delete;

    // How the store will be filled: through the view (its pages are made present at once, as
    // writing a page fault at a time costs far more), or through WriteAt (nothing touches the
    // view's pages until someone reads them there).
    enum class Filling { ThroughView, ThroughFile };

    // Creates the file for folder/<prefix><n>.tmp with the lowest free n, reserves all `size`
    // bytes on disk and maps them; the bytes read as zeros. Returns 0, with Failure() saying why,
    // and leaves no file on any failure, including a full disk (the space is reserved up front, so
    // a later write cannot fault).
    int Create(uint32_t size, const char* prefix, Filling filling = Filling::ThroughView);
    // Copy bytes into or out of the store through its file rather than the view. Both see the same
    // bytes (one page cache), but the kernel copies without the process's page tables, which on a
    // virtual machine costs far less than first touching each 4 KiB page of the view. Safe from
    // several threads on distinct ranges. The status says why a range outside the store or a
    // refusing file failed.
    Status WriteAt(uint64_t offset, std::span<const uint8_t> bytes);
    Status ReadAt(uint64_t offset, std::span<uint8_t> bytes) const;
    // Unmaps and closes, which gives the disk space back. The file has no name by then, so
    // deleteFile changes nothing; it stays for the callers that say what they mean. Returns 1.
    int Release(bool deleteFile);
    // Schedules write-back of the range (the whole view when byteCount is 0). The file is a
    // scratch file deleted after use, so nothing waits for the disk.
    void Flush(const void* address, uint32_t byteCount);

    uint8_t* View() const { return view_; }
    uint32_t Size() const { return size_; }
    // The name chosen for the store (never present in the folder); empty when none.
    const TextBuffer& Path() const { return path_; }
    // The open file behind the view, -1 when none.
    int Descriptor() const { return file_.Get(); }
    // Why the last Create failed: TempFolder with errno when the folder refused the file ("cannot
    // create the pixel store", "cannot reserve space for the pixels"), Io with errno when the
    // mapping failed ("cannot map the pixels"); Ok after a success.
    const Status& Failure() const { return failure_; }

  private:
    void Unmap();

    UniqueFd file_;
    uint8_t* view_ = nullptr;
    TextBuffer path_;
    uint32_t size_ = 0;
    Status failure_;
};

// The reason given when a store for `what` ("the 16 x 16 picture") could not be made: TempFolder
// "no room for <what> in the temporary folder" with errno when the folder refused it, else
// NoMemory "no memory for <what>".
Status NoRoomFor(const Status& storeFailure, const std::string& what);

}  // namespace velmora
