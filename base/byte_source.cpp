/*
 * Gives reads by offset over either an opened regular file or borrowed memory, and a sequential
 * cursor on top of them. Opening or borrowing first closes what was there, then sets size, name
 * and head bytes for the new source. File reads use pread, so no file position is shared between
 * readers. The cursor adds its own position, a window that saves small reads from going to the
 * file one by one, and an error that sticks.
 */
#include "base/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/deadline.h"

namespace velmora {

// The descriptor is moved into the source only after every check has passed, so any failure leaves
// the source closed.
Status ByteSource::Open(const char* path) {
    Close();
    if (path == nullptr) return Status::Make(StatusCode::Io, "no path");
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
    UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid()) return Status::FromErrno(errno, "cannot open the source");
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) return Status::FromErrno(errno, "cannot examine the source");
    if (S_ISDIR(info.st_mode)) return Status::Make(StatusCode::Unsupported, "is a folder");
    if (!S_ISREG(info.st_mode)) return Status::Make(StatusCode::Unsupported, "not a regular file");
    fd_ = std::move(fd);
    size_ = static_cast<uint64_t>(info.st_size);
    name_ = path;
    head_.resize(static_cast<size_t>(std::min<uint64_t>(size_, kHeadBytes)));
    Status error;
    // Shrinks the head to what really arrived, in case the file gave fewer bytes than its reported
    // size.
    head_.resize(ReadAt(0, head_, &error));
    if (!error.IsOk()) {
        Close();
        return error;
    }
    return Status::Ok();
}

// Nothing is copied: the caller must keep the bytes alive and in place for as long as the source
// uses them.
void ByteSource::Borrow(std::span<const uint8_t> bytes, std::string_view name) {
    Close();
    borrowed_ = true;
    memory_ = bytes;
    size_ = bytes.size();
    name_ = name;
}

void ByteSource::Close() {
    fd_.Close();
    borrowed_ = false;
    memory_ = {};
    head_.clear();
    size_ = 0;
    name_.clear();
}

std::span<const uint8_t> ByteSource::Head() const {
    if (borrowed_) return memory_.first(std::min(memory_.size(), kHeadBytes));
    return head_;
}

// Fills as much of dest as it can and returns the count. A short count with no error set means the
// end of the data; after a failed read, the bytes that came before it are still counted.
size_t ByteSource::ReadAt(uint64_t offset, std::span<uint8_t> dest, Status* error) const {
    // Readers pull their bytes a piece at a time; a conversion out of time gets no more.
    if (DeadlinePassed()) {
        if (error != nullptr) *error = Status::Make(StatusCode::TimedOut);
        return 0;
    }
    if (borrowed_) {
        if (offset >= memory_.size() || dest.empty()) return 0;
        // The offset test above keeps this subtraction from wrapping below zero.
        const size_t count = std::min<uint64_t>(dest.size(), memory_.size() - offset);
        std::memcpy(dest.data(), memory_.data() + offset, count);
        return count;
    }
    if (!fd_.Valid()) return 0;
    size_t done = 0;
    while (done < dest.size()) {
        const ssize_t got =
            ::pread(fd_.Get(), dest.data() + done, dest.size() - done, static_cast<off_t>(offset + done));
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            // An interrupted call (EINTR) is simply tried again; any other error ends the loop.
            if (error != nullptr) *error = Status::FromErrno(errno, "cannot read the source");
            break;
        }
    }
    return done;
}

// Once an error is stored, each later call returns 0. The call that meets the error still returns
// the bytes it got and moves past them.
size_t SourceCursor::Read(std::span<uint8_t> dest) {
    if (!error_.IsOk()) return 0;
    // Bytes already in memory need no window.
    const size_t got =
        source_->Memory().empty() ? ReadThroughWindow(dest) : source_->ReadAt(position_, dest, &error_);
    position_ += got;
    return got;
}

size_t SourceCursor::ReadThroughWindow(std::span<uint8_t> dest) {
    size_t copied = 0;
    for (;;) {
        // With 500 bytes held from offset 1000, a read of 400 at 1200 copies the 300 from index
        // 200 on, and the remaining 100 are then sought from offset 1500.
        if (position_ + copied >= windowStart_ && position_ + copied < windowStart_ + windowBytes_) {
            const size_t at = static_cast<size_t>(position_ + copied - windowStart_);
            const size_t count = std::min(windowBytes_ - at, dest.size() - copied);
            std::memcpy(dest.data() + copied, window_.data() + at, count);
            copied += count;
        }
        if (copied == dest.size()) return copied;
        const std::span<uint8_t> rest = dest.subspan(copied);
        // A piece as large as the window goes straight to the caller.
        if (rest.size() >= kWindowBytes) return copied + source_->ReadAt(position_ + copied, rest, &error_);
        if (window_.empty()) window_.resize(kWindowBytes);
        windowStart_ = position_ + copied;
        // A successful fill goes round the loop again, where the block above copies from it. A
        // fill may be shorter than the window, so windowBytes_, not the window's size, says what
        // is valid.
        windowBytes_ = source_->ReadAt(windowStart_, window_, &error_);
        if (windowBytes_ == 0 || !error_.IsOk()) {
            // The end of the data, or an error: what did arrive is still the caller's.
            const size_t count = std::min(windowBytes_, rest.size());
            std::memcpy(rest.data(), window_.data(), count);
            // Marks the window as holding nothing, so no later read is served from it.
            windowBytes_ = 0;
            return copied + count;
        }
    }
}

// Seeking to exactly the size is allowed and reads there give 0 bytes. The window is kept, so
// going back inside it costs no new file read; a stored error is kept too.
bool SourceCursor::Seek(uint64_t offset) {
    if (offset > source_->Size()) return false;
    position_ = offset;
    return true;
}

}  // namespace velmora
