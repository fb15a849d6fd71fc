#include "base/mapped_temp_store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/file_ops.h"

namespace velmora {

namespace {

constexpr uint32_t kPrefaultLimitBytes = 256u << 20;

// Creates the next free name exclusively. The name is probed first and then created with O_EXCL,
// so whatever appears under it in between (a planted symlink) makes us move on, never follow it.
bool CreateExclusive(const char* prefix, TextBuffer& path, UniqueFd& fd) {
    TextBuffer folder;
    if (!TempFolder(folder) || !IsDirectory(folder)) return false;
    AddTrailingSeparator(folder);
    for (long counter = 0; counter <= kMaxTempCounter; ++counter) {
        TextBuffer candidate;
        if (!candidate.Assign(folder) || !candidate.Append(prefix) || !candidate.AppendNumber(counter) ||
            !candidate.Append(".tmp")) {
            return false;
        }
        const int opened = ::open(candidate.Text(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (opened >= 0) {
            fd = UniqueFd(opened);
            path = std::move(candidate);
            return true;
        }
        // ELOOP: a symlink under the name; EEXIST: anything else. Both mean "taken".
        if (errno != EEXIST && errno != ELOOP) return false;
    }
    return false;
}

}  // namespace

void MappedTempStore::Unmap() {
    if (view_ != nullptr) ::munmap(view_, size_);
    view_ = nullptr;
}

int MappedTempStore::Create(uint32_t size, const char* prefix) {
    Release(false);
    if (size == 0) return 0;
    if (prefix == nullptr || prefix[0] == '\0') return 0;
    if (!CreateExclusive(prefix, path_, file_)) {
        Release(false);
        return 0;
    }
    // posix_fallocate returns the error instead of setting errno; any failure means no space.
    if (::posix_fallocate(file_.Get(), 0, static_cast<off_t>(size)) != 0) {
        Release(true);
        return 0;
    }
    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file_.Get(), 0);
    if (view == MAP_FAILED) {
        Release(true);
        return 0;
    }
    view_ = static_cast<uint8_t*>(view);
    size_ = size;
    // Every byte is about to be written by a decoder. One call makes the pages present and writable
    // at once, where a page fault per 4 KiB costs far more (a third of a large conversion's time on
    // a virtual machine). Only for ordinary sizes: a header may claim gigabytes over a few bytes
    // of data, and those pages are touched only as rows really arrive. Older kernels lack the
    // advice; the pages then simply fault in as before.
    if (size <= kPrefaultLimitBytes) ::madvise(view_, size, MADV_POPULATE_WRITE);
    return 1;
}

int MappedTempStore::Release(bool deleteFile) {
    Unmap();
    file_.Close();
    if (deleteFile) DeleteIfExists(path_);
    path_.Clear();
    size_ = 0;
    return 1;
}

void MappedTempStore::Flush(const void* address, uint32_t byteCount) {
    if (view_ == nullptr) return;
    if (byteCount == 0) {
        ::msync(view_, size_, MS_ASYNC);
        return;
    }
    // msync wants a page-aligned start.
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    auto start = reinterpret_cast<uintptr_t>(address);
    const uintptr_t aligned = start - start % static_cast<uintptr_t>(pageSize);
    ::msync(reinterpret_cast<void*>(aligned), byteCount + (start - aligned), MS_ASYNC);
}

}  // namespace velmora
