#include "base/mapped_temp_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "base/file_ops.h"

namespace velmora {

namespace {

constexpr uint32_t kPrefaultLimitBytes = 256u << 20;

// Names of the live stores of this process. Their files have no name in the folder, so the folder
// does not show which counters are taken; this keeps two live stores from being handed one name.
class LiveNames {
  public:
    bool Claim(const std::string& name) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return names_.insert(name).second;
    }
    void Drop(const std::string& name) {
        const std::lock_guard<std::mutex> lock(mutex_);
        names_.erase(name);
    }

  private:
    std::mutex mutex_;
    std::set<std::string> names_;
};

LiveNames& Live() {
    static LiveNames names;
    return names;
}

// Blocks every signal that can be blocked in this thread while it lives.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        held_ = ::pthread_sigmask(SIG_BLOCK, &all, &previous_) == 0;
    }
    ~SignalsHeld() {
        if (held_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t previous_{};
    bool held_ = false;
};

// The store's file never needs a name in the folder: it is an unnamed file (O_TMPFILE), so no
// signal, not even SIGKILL, can leave it behind. Its name is still chosen as the first free one
// (nothing under it in the folder, no live store of this process holding it), stepping over
// anything planted there without following or touching it. Where the file system has no unnamed
// files, the name is created exclusively and removed at once. On failure *failure says why.
bool CreateExclusive(const char* prefix, TextBuffer& path, UniqueFd& fd, Status* failure) {
    TextBuffer folder;
    if (!TempFolder(folder) || !IsDirectory(folder)) {
        *failure = Status::Make(StatusCode::TempFolder, "no temporary folder for the pixel store", ENOENT);
        return false;
    }
    AddTrailingSeparator(folder);
    for (long counter = 0; counter <= kMaxTempCounter; ++counter) {
        TextBuffer candidate;
        if (!candidate.Assign(folder) || !candidate.Append(prefix) || !candidate.AppendNumber(counter) ||
            !candidate.Append(".tmp")) {
            *failure = Status::Make(StatusCode::NoMemory, "no memory for the pixel store's name");
            return false;
        }
        const std::string name(candidate.Text());
        struct stat existing {};
        if (::lstat(candidate.Text(), &existing) == 0) continue;
        if (!Live().Claim(name)) continue;
        int opened = ::open(folder.Text(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        int error = errno;
        if (opened < 0 && NoUnnamedFiles(error)) {
            // A signal that ends the process between creating the name and removing it would leave
            // the file behind; held off for those two calls, it is taken right after.
            const SignalsHeld held;
            opened = ::open(candidate.Text(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            error = errno;
            // From here on only the descriptor holds the file.
            if (opened >= 0) ::unlink(candidate.Text());
        }
        if (opened >= 0) {
            fd = UniqueFd(opened);
            path = std::move(candidate);
            return true;
        }
        Live().Drop(name);
        // ELOOP: a symlink under the name; EEXIST: anything else. Both mean "taken".
        if (error != EEXIST && error != ELOOP) {
            *failure = Status::Make(StatusCode::TempFolder, "cannot create the pixel store", error);
            return false;
        }
    }
    *failure = Status::Make(StatusCode::TempFolder, "cannot create the pixel store", EEXIST);
    return false;
}

// pread or pwrite of the whole range, through interrupted calls and short counts.
template <typename Byte, typename Call>
Status TransferWhole(std::span<Byte> bytes, uint64_t offset, const char* what, Call call) {
    while (!bytes.empty()) {
        const ssize_t done = call(bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return Status::FromErrno(done < 0 ? errno : EIO, what);
        bytes = bytes.subspan(static_cast<size_t>(done));
        offset += static_cast<uint64_t>(done);
    }
    return Status::Ok();
}

}  // namespace

void MappedTempStore::Unmap() {
    if (view_ != nullptr) ::munmap(view_, size_);
    view_ = nullptr;
}

int MappedTempStore::Create(uint32_t size, const char* prefix, Filling filling) {
    Release(false);
    failure_ = Status::Ok();
    if (size == 0 || prefix == nullptr || prefix[0] == '\0') {
        failure_ = Status::Make(StatusCode::Corrupt, "empty pixel store");
        return 0;
    }
    Status failure;
    if (!CreateExclusive(prefix, path_, file_, &failure)) {
        Release(false);
        failure_ = std::move(failure);
        return 0;
    }
    // posix_fallocate returns the error instead of setting errno.
    const int reserved = ::posix_fallocate(file_.Get(), 0, static_cast<off_t>(size));
    if (reserved != 0) {
        Release(false);
        failure_ = Status::Make(StatusCode::TempFolder, "cannot reserve space for the pixels", reserved);
        return 0;
    }
    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file_.Get(), 0);
    if (view == MAP_FAILED) {
        const int error = errno;
        Release(false);
        failure_ = Status::FromErrno(error, "cannot map the pixels");
        return 0;
    }
    view_ = static_cast<uint8_t*>(view);
    size_ = size;
    // Every byte is about to be written by a decoder. One call makes the pages present and writable
    // at once, where a page fault per 4 KiB costs far more (a third of a large conversion's time on
    // a virtual machine). Only for ordinary sizes: a header may claim gigabytes over a few bytes
    // of data, and those pages are touched only as rows really arrive. Older kernels lack the
    // advice; the pages then simply fault in as before.
    if (filling == Filling::ThroughView && size <= kPrefaultLimitBytes)
        ::madvise(view_, size, MADV_POPULATE_WRITE);
    return 1;
}

Status MappedTempStore::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
    if (view_ == nullptr || offset > size_ || bytes.size() > size_ - offset)
        return Status::Make(StatusCode::Io, "pixel rows outside the pixel store");
    return TransferWhole(
        bytes, offset, "cannot write to the pixel store",
        [this](auto data, auto count, auto at) { return ::pwrite(file_.Get(), data, count, at); });
}

Status MappedTempStore::ReadAt(uint64_t offset, std::span<uint8_t> bytes) const {
    if (view_ == nullptr || offset > size_ || bytes.size() > size_ - offset)
        return Status::Make(StatusCode::Io, "pixel rows outside the pixel store");
    return TransferWhole(
        bytes, offset, "cannot read from the pixel store",
        [this](auto data, auto count, auto at) { return ::pread(file_.Get(), data, count, at); });
}

int MappedTempStore::Release(bool /*deleteFile*/) {
    Unmap();
    file_.Close();
    if (!path_.Empty()) Live().Drop(path_.Text());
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

Status NoRoomFor(const Status& storeFailure, const std::string& what) {
    if (storeFailure.Code() == StatusCode::TempFolder) {
        return Status::Make(StatusCode::TempFolder, "no room for " + what + " in the temporary folder",
                            storeFailure.Errno());
    }
    // The folder gave its room; the mapping or the palette beside it found no memory.
    return Status::Make(StatusCode::NoMemory, "no memory for " + what);
}

}  // namespace velmora
