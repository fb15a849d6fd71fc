#include "base/safe_output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "base/deadline.h"
#include "base/file_ops.h"
#include "base/pending_file.h"
#include "base/text_buffer.h"

namespace velmora {

namespace {

constexpr uint32_t kStreamBufferBytes = 1u << 20;

// The descriptor a path names by itself: "/dev/stdout" is this process's standard output whatever
// that is, and writing to it must go where the caller's output goes (at its offset, appending
// where it appends), not replace a file the shell opened.
int NamedDescriptor(std::string_view path) {
    if (path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    for (const std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
        if (!path.starts_with(prefix)) continue;
        const std::string_view digits = path.substr(prefix.size());
        int fd = -1;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
        if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size() && fd >= 0)
            return fd;
    }
    return -1;
}

const char* KindName(mode_t mode) {
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "neither a file nor a FIFO nor a character device";
}

}  // namespace

bool SafeOutputFile::Fail(int errnum, const char* detail) {
    Abandon();
    // A folder in the target's place is said in words; the system's "Is a directory" adds nothing.
    failure_ = errnum == EISDIR ? Status::Make(StatusCode::Io, "the target is a folder")
                                : Status::FromErrno(errnum, detail);
    return false;
}

bool SafeOutputFile::Refuse(std::string reason) {
    Abandon();
    failure_ = Status::Make(StatusCode::Io, std::move(reason));
    return false;
}

bool SafeOutputFile::Open(const char* targetPath) {
    Abandon();
    failure_ = Status::Ok();
    if (targetPath == nullptr || targetPath[0] == '\0') return Fail(ENOENT, "no target");
    if (const int named = NamedDescriptor(targetPath); named >= 0) {
        inPlaceFd_ = UniqueFd(::fcntl(named, F_DUPFD_CLOEXEC, 0));
        if (!inPlaceFd_.Valid()) return Fail(errno, "cannot use the target's descriptor");
        inPlace_ = true;
        return OpenInPlace();
    }

    std::string path = targetPath;
    // What is under the name now: nothing (the usual new target), a file, or what a link names.
    struct stat existing {};
    const bool present = ::lstat(path.c_str(), &existing) == 0;
    if (present && S_ISLNK(existing.st_mode)) {
        struct stat named {};
        if (::stat(path.c_str(), &named) != 0) {
            if (errno == ENOENT)
                return Refuse("the target is a symbolic link to nothing; not writing through it");
            return Fail(errno, "cannot follow the target's symbolic link");
        }
        // The file the link names is replaced where it is, and the link keeps naming it.
        if (S_ISREG(named.st_mode)) {
            char* const real = ::realpath(path.c_str(), nullptr);
            if (real == nullptr) return Fail(errno, "cannot follow the target's symbolic link");
            path = real;
            std::free(real);
        }
        existing = named;
    }
    if (present && !S_ISREG(existing.st_mode)) {
        if (S_ISDIR(existing.st_mode)) return Fail(EISDIR, "the target is a folder");
        if (!S_ISFIFO(existing.st_mode) && !S_ISCHR(existing.st_mode)) {
            return Refuse(std::string("the target is ") + KindName(existing.st_mode) + "; it is left alone");
        }
        inPlace_ = true;
        inPlacePath_ = path;
        return OpenInPlace();
    }

    const size_t slash = path.rfind('/');
    std::string folderPath;
    if (slash == std::string::npos) {
        folderPath = ".";
        targetName_ = path;
    } else {
        folderPath = path.substr(0, slash == 0 ? 1 : slash);
        targetName_ = path.substr(slash + 1);
    }
    if (targetName_.empty()) return Fail(EISDIR, "the target is a folder");

    // Everything below is looked up in this folder, so the folder's path is walked once and the
    // names used with it are short.
    folder_ = UniqueFd(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_.Valid()) return Fail(errno, "cannot open the target's folder");
    SweepStalePendingFiles(folder_.Get());

    const bool replacing = ::fstatat(folder_.Get(), targetName_.c_str(), &existing, 0) == 0;
    if (replacing && S_ISDIR(existing.st_mode)) return Fail(EISDIR, "the target is a folder");

    // 0666: the kernel takes the umask off, as for any new file.
    file_ = CreatePendingFile(folder_.Get(), 0666, tempName_);
    if (!file_.Valid()) return Fail(errno, "cannot create the target's temporary file");

    if (replacing && S_ISREG(existing.st_mode)) {
        // Root writing someone else's file gives it back to them. Set-id bits are never carried
        // over to freshly written bytes.
        if (::geteuid() == 0 && ::fchown(file_.Get(), existing.st_uid, existing.st_gid) != 0) {
            return Fail(errno, "cannot give the target its owner");
        }
        if (::fchmod(file_.Get(), existing.st_mode & 0777) != 0) {
            return Fail(errno, "cannot give the target its permissions");
        }
    }
    return OpenStream();
}

// The picture for a target written in place is made in the temporary folder, in a file no
// process can leave behind: unnamed, or named only for the instant before it is removed.
bool SafeOutputFile::OpenInPlace() {
    TextBuffer folderPath;
    if (!TempFolder(folderPath)) return Fail(ENOMEM, "cannot name the temporary folder");
    const auto tempFail = [&](int errnum) {
        Abandon();
        failure_ = Status::Make(
            StatusCode::TempFolder,
            std::string("cannot create the target's temporary file in ") + folderPath.Text(), errnum);
        return false;
    };
    const UniqueFd folder(::open(folderPath.Text(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) return tempFail(errno);
    std::string name;
    file_ = CreatePendingFile(folder.Get(), 0600, name);
    if (!file_.Valid()) return tempFail(errno);
    if (!name.empty()) ::unlinkat(folder.Get(), name.c_str(), 0);
    return OpenStream();
}

bool SafeOutputFile::OpenStream() {
    const int streamFd = ::fcntl(file_.Get(), F_DUPFD_CLOEXEC, 0);
    if (streamFd < 0) return Fail(errno, "cannot create the target's temporary file");
    stream_ = ::fdopen(streamFd, "wb");
    if (stream_ == nullptr) {
        const int error = errno;
        ::close(streamFd);
        return Fail(error, "cannot create the target's temporary file");
    }
    if (streamBuffer_.Allocate(kStreamBufferBytes)) {
        std::setvbuf(stream_, reinterpret_cast<char*>(streamBuffer_.Data()), _IOFBF, streamBuffer_.Size());
    }
    return true;
}

int SafeOutputFile::DetachDescriptor() {
    if (stream_ == nullptr || !file_.Valid()) return -1;
    CloseStream();
    return ::fcntl(file_.Get(), F_DUPFD_CLOEXEC, 0);
}

bool SafeOutputFile::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
    if (!file_.Valid()) return Fail(EBADF, "no target open");
    if (stream_ != nullptr && std::fflush(stream_) != 0) return Fail(errno, "cannot write the target");
    while (!bytes.empty()) {
        if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
            return Fail(EFBIG, "cannot write the target");
        const ssize_t written = ::pwrite(file_.Get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            return Fail(errno, "cannot write the target");
        }
        if (written == 0) return Fail(EIO, "cannot write the target");
        bytes = bytes.subspan(static_cast<size_t>(written));
        offset += static_cast<uint64_t>(written);
    }
    return true;
}

// The finished picture, copied whole into a target written in place. A FIFO is opened only now,
// so a reader sees nothing of a conversion that failed.
bool SafeOutputFile::CopyIntoTarget() {
    UniqueFd sink = std::move(inPlaceFd_);
    while (!sink.Valid()) {
        sink = UniqueFd(::open(inPlacePath_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        if (!sink.Valid() && errno != EINTR) return Fail(errno, "cannot open the target");
    }
    if (!streamBuffer_.Allocate(kStreamBufferBytes)) return Fail(ENOMEM, "cannot write the target");
    uint8_t* const chunk = streamBuffer_.Data();
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(file_.Get(), chunk, streamBuffer_.Size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Fail(errno, "cannot reread the target's temporary file");
        if (got == 0) break;
        offset += got;
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t written = ::write(sink.Get(), chunk + sent, static_cast<size_t>(got - sent));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return Fail(written < 0 ? errno : EIO, "cannot write the target");
            sent += written;
        }
    }
    streamBuffer_.Free();
    if (::close(sink.Release()) != 0 && errno != EINTR) return Fail(errno, "cannot write the target");
    return true;
}

bool SafeOutputFile::Commit() {
    if (!file_.Valid()) {
        if (failure_.IsOk()) failure_ = Status::FromErrno(EBADF, "no target open");
        return false;
    }
    // A conversion out of time leaves no target, however far its writer got.
    if (DeadlinePassed()) {
        Abandon();
        failure_ = Status::Make(StatusCode::TimedOut);
        return false;
    }
    if (stream_ != nullptr) {
        errno = 0;
        const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
        int error = errno;
        const bool closed = std::fclose(stream_) == 0;
        if (flushed && !closed) error = errno;
        stream_ = nullptr;
        streamBuffer_.Free();
        if (!flushed || !closed) return Fail(error != 0 ? error : EIO, "cannot write the target");
    }
    if (inPlace_) {
        if (!CopyIntoTarget()) return false;
    } else if (!tempName_.empty()) {
        if (::renameat(folder_.Get(), tempName_.c_str(), folder_.Get(), targetName_.c_str()) != 0) {
            return Fail(errno, "cannot replace the target");
        }
        tempName_.clear();
    } else if (!LinkPendingFile(file_.Get(), folder_.Get(), targetName_)) {
        // A target exists: link under a fresh name and rename that over it, the one step that
        // replaces a file atomically. A kill between the two leaves the fresh name, which the
        // next Open in this folder sweeps away.
        if (errno != EEXIST) return Fail(errno, "cannot replace the target");
        std::string fresh;
        if (!LinkPendingFileFresh(file_.Get(), folder_.Get(), fresh))
            return Fail(errno, "cannot replace the target");
        if (::renameat(folder_.Get(), fresh.c_str(), folder_.Get(), targetName_.c_str()) != 0) {
            const int error = errno;
            ::unlinkat(folder_.Get(), fresh.c_str(), 0);
            return Fail(error, "cannot replace the target");
        }
    }
    Abandon();
    return true;
}

void SafeOutputFile::CloseStream() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    // The buffer may only go once the stream that uses it is closed.
    streamBuffer_.Free();
}

void SafeOutputFile::Abandon() {
    CloseStream();
    if (!tempName_.empty() && folder_.Valid()) ::unlinkat(folder_.Get(), tempName_.c_str(), 0);
    tempName_.clear();
    file_.Close();
    folder_.Close();
    targetName_.clear();
    inPlace_ = false;
    inPlaceFd_.Close();
    inPlacePath_.clear();
}

}  // namespace velmora
