#include "base/safe_output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "base/deadline.h"
#include "base/file_ops.h"

namespace velmora {

namespace {

constexpr uint32_t kStreamBufferBytes = 1u << 20;
// Fresh names are ".velmora-" and this many random letters: short whatever the target's name,
// and with 62^10 choices a clash is a matter of retrying, which these tries leave no doubt about.
constexpr int kFreshNameLetters = 10;
constexpr int kFreshNameTries = 64;

std::string FreshName() {
    static constexpr char kLetters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    unsigned char noise[kFreshNameLetters] = {};
    size_t got = 0;
    while (got < sizeof noise) {
        const ssize_t n = ::getrandom(noise + got, sizeof noise - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    // Without random bytes the pid and the address of a local still differ between callers;
    // O_EXCL and the retries settle the rest.
    if (got < sizeof noise) {
        uint64_t mix =
            static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(&got);
        for (unsigned char& byte : noise) {
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            byte ^= static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string name = ".velmora-";
    for (const unsigned char byte : noise) name += kLetters[byte % (sizeof kLetters - 1)];
    return name;
}

}  // namespace

int SafeOutputFile::Fail(int errnum, const char* detail) {
    Abandon();
    // A folder in the target's place is said in words; the system's "Is a directory" adds nothing.
    failure_ = errnum == EISDIR ? Status::Make(StatusCode::Io, "the target is a folder")
                                : Status::FromErrno(errnum, detail);
    return 0;
}

int SafeOutputFile::Open(const char* targetPath) {
    Abandon();
    failure_ = Status::Ok();
    if (targetPath == nullptr || targetPath[0] == '\0') return Fail(ENOENT, "no target");
    const char* slash = std::strrchr(targetPath, '/');
    std::string folderPath;
    if (slash == nullptr) {
        folderPath = ".";
        targetName_ = targetPath;
    } else {
        folderPath.assign(targetPath, slash == targetPath ? 1 : static_cast<size_t>(slash - targetPath));
        targetName_ = slash + 1;
    }
    if (targetName_.empty()) return Fail(EISDIR, "the target is a folder");

    // Everything below is looked up in this folder, so the folder's path is walked once and the
    // names used with it are short.
    folder_ = UniqueFd(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_.Valid()) return Fail(errno, "cannot open the target's folder");

    struct stat existing {};
    const bool replacing = ::fstatat(folder_.Get(), targetName_.c_str(), &existing, 0) == 0;
    if (replacing && S_ISDIR(existing.st_mode)) return Fail(EISDIR, "the target is a folder");

    // 0666: the kernel takes the umask off, as for any new file.
    file_ = UniqueFd(::openat(folder_.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (!file_.Valid()) {
        if (!NoUnnamedFiles(errno)) return Fail(errno, "cannot create the target's temporary file");
        for (int attempt = 0; attempt < kFreshNameTries && !file_.Valid(); ++attempt) {
            std::string name = FreshName();
            file_ = UniqueFd(::openat(folder_.Get(), name.c_str(),
                                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (file_.Valid()) {
                tempName_ = std::move(name);
            } else if (errno != EEXIST) {
                return Fail(errno, "cannot create the target's temporary file");
            }
        }
        if (!file_.Valid()) return Fail(EEXIST, "cannot create the target's temporary file");
    }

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
    return 1;
}

int SafeOutputFile::DetachDescriptor() {
    if (stream_ == nullptr || !file_.Valid()) return -1;
    CloseStream();
    return ::fcntl(file_.Get(), F_DUPFD_CLOEXEC, 0);
}

int SafeOutputFile::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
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
    return 1;
}

// Gives the unnamed file `name` in the folder. linkat through /proc needs no privilege; the
// AT_EMPTY_PATH form is the way when /proc is not mounted (it needs CAP_DAC_READ_SEARCH).
bool SafeOutputFile::LinkUnder(const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(file_.Get());
    if (::linkat(AT_FDCWD, self.c_str(), folder_.Get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    return ::linkat(file_.Get(), "", folder_.Get(), name.c_str(), AT_EMPTY_PATH) == 0;
}

bool SafeOutputFile::LinkFresh(std::string* name) {
    for (int attempt = 0; attempt < kFreshNameTries; ++attempt) {
        *name = FreshName();
        if (LinkUnder(*name)) return true;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

int SafeOutputFile::Commit() {
    if (!file_.Valid()) {
        if (failure_.IsOk()) failure_ = Status::FromErrno(EBADF, "no target open");
        return 0;
    }
    // A conversion out of time leaves no target, however far its writer got.
    if (DeadlinePassed()) {
        Abandon();
        failure_ = Status::Make(StatusCode::TimedOut);
        return 0;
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
    if (!tempName_.empty()) {
        if (::renameat(folder_.Get(), tempName_.c_str(), folder_.Get(), targetName_.c_str()) != 0) {
            return Fail(errno, "cannot replace the target");
        }
        tempName_.clear();
    } else if (!LinkUnder(targetName_)) {
        // A target exists: link under a fresh name and rename that over it, the one step that
        // replaces a file atomically.
        if (errno != EEXIST) return Fail(errno, "cannot replace the target");
        std::string fresh;
        if (!LinkFresh(&fresh)) return Fail(errno, "cannot replace the target");
        if (::renameat(folder_.Get(), fresh.c_str(), folder_.Get(), targetName_.c_str()) != 0) {
            const int error = errno;
            ::unlinkat(folder_.Get(), fresh.c_str(), 0);
            return Fail(error, "cannot replace the target");
        }
    }
    file_.Close();
    folder_.Close();
    targetName_.clear();
    return 1;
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
}

}  // namespace velmora
