#include "base/safe_output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velmora {

namespace {

constexpr uint32_t kStreamBufferBytes = 1u << 20;

mode_t CurrentUmask() {
    // umask can only be read by setting it; put it straight back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

int SafeOutputFile::Open(const char* targetPath) {
    Abandon();
    failure_ = Status();
    if (targetPath == nullptr || targetPath[0] == '\0') {
        failure_ = Status::Make(StatusCode::Io, "no target path");
        return 0;
    }
    failure_ = Status::Make(StatusCode::NoMemory);
    if (!targetPath_.Assign(targetPath)) return 0;
    TextBuffer pattern;
    if (!pattern.Assign(targetPath) || !pattern.Append(".XXXXXX")) return 0;
    // mkstemp fills the X's in place, so it gets a private writable copy.
    const size_t length = std::strlen(pattern.Text());
    char* name = static_cast<char*>(std::malloc(length + 1));
    if (name == nullptr) return 0;
    std::memcpy(name, pattern.Text(), length + 1);
    const int fd = ::mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        failure_ = Status::FromErrno(errno, "cannot create a file beside the target");
        std::free(name);
        return 0;
    }
    failure_ = Status();
    tempPath_.Assign(name);
    std::free(name);
    ::fchmod(fd, 0666 & ~CurrentUmask());
    stream_ = ::fdopen(fd, "wb");
    if (stream_ == nullptr) {
        failure_ = Status::FromErrno(errno, "cannot write the target");
        ::close(fd);
        Abandon();
        return 0;
    }
    if (streamBuffer_.Allocate(kStreamBufferBytes)) {
        std::setvbuf(stream_, reinterpret_cast<char*>(streamBuffer_.Data()), _IOFBF, streamBuffer_.Size());
    }
    return 1;
}

int SafeOutputFile::DetachDescriptor() {
    if (stream_ == nullptr) return -1;
    const int fd = ::dup(::fileno(stream_));
    CloseStream();
    return fd;
}

int SafeOutputFile::Commit() {
    if (tempPath_.Empty()) {
        if (failure_.IsOk()) failure_ = Status::Make(StatusCode::Io, "no target open");
        return 0;
    }
    if (stream_ != nullptr) {
        // The first failing step's errno is the reason (a full disk shows at the flush).
        int error = 0;
        const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
        if (!flushed) error = errno;
        const bool closed = std::fclose(stream_) == 0;
        if (!closed && error == 0) error = errno;
        stream_ = nullptr;
        streamBuffer_.Free();
        if (!flushed || !closed) {
            Abandon();
            failure_ = Status::FromErrno(error != 0 ? error : EIO, "cannot write the target");
            return 0;
        }
    }
    if (::rename(tempPath_.Text(), targetPath_.Text()) != 0) {
        const int error = errno;
        Abandon();
        failure_ = error == EISDIR ? Status::Make(StatusCode::Io, "the target is a folder")
                                   : Status::FromErrno(error, "cannot put the target in place");
        return 0;
    }
    tempPath_.Clear();
    targetPath_.Clear();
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
    if (!tempPath_.Empty()) ::unlink(tempPath_.Text());
    tempPath_.Clear();
    targetPath_.Clear();
}

}  // namespace velmora
