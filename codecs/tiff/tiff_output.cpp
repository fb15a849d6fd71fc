/*
 * Gives libtiff a file through callbacks that keep their own position and use pread and pwrite, so
 * the descriptor's own offset plays no part. Writes that follow one another gather in one buffer,
 * and reads flush it first. The first error sticks: later appends and flushes fail with it again.
 * Open must succeed before OpenTiff, and the object must stay at its address while the TIFF is
 * open, since libtiff holds a pointer to it.
 */
#include "codecs/tiff/tiff_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmora::tiff {

namespace {

// About the size of the bands the writer hands libtiff.
constexpr uint32_t kBufferBytes = uint32_t{256} << 10;

OutputFile& Of(thandle_t handle) {
    return *static_cast<OutputFile*>(handle);
}

}  // namespace

bool OutputFile::Open(UniqueFd descriptor) {
    file_ = std::move(descriptor);
    if (buffer_.Allocate(kBufferBytes) != 1) {
        file_.Close();
        return false;
    }
    struct stat status {};
    // An existing file's length seeds end_, which seeks from the end and SizeProc rely on.
    if (::fstat(file_.Get(), &status) == 0 && status.st_size > 0)
        end_ = static_cast<uint64_t>(status.st_size);
    return true;
}

TIFF* OutputFile::OpenTiff(const char* name, const char* mode, TIFFOpenOptions* options) {
    return TIFFClientOpenExt(name, mode, this, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                             UnmapProc, options);
}

bool OutputFile::Fail(int error) {
    // A zero errno becomes EIO, so Error() cannot read 0 after a failure.
    if (error_ == 0) error_ = error != 0 ? error : EIO;
    errno = error_;
    return false;
}

bool OutputFile::WriteWhole(uint64_t offset, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t done = ::pwrite(file_.Get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        // A write of zero bytes sets no errno and would otherwise loop forever.
        if (done <= 0) return Fail(done < 0 ? errno : EIO);
        bytes = bytes.subspan(static_cast<size_t>(done));
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

bool OutputFile::Flush() {
    if (error_ != 0) return Fail(error_);
    if (buffered_ == 0) return true;
    const bool written = WriteWhole(bufferStart_, std::span<const uint8_t>(buffer_.Data(), buffered_));
    // Emptied even after a failure; error_ then makes the next Flush fail instead of reporting
    // success.
    buffered_ = 0;
    return written;
}

bool OutputFile::Append(std::span<const uint8_t> bytes) {
    if (error_ != 0) return Fail(error_);
    // With 200 bytes buffered from offset 1000, a write at 1200 joins them, while one at 8 flushes
    // them and starts a new run.
    const bool follows = buffered_ > 0 && position_ == bufferStart_ + buffered_;
    if (!follows || buffered_ + bytes.size() > buffer_.Size()) {
        if (!Flush()) return false;
        // A piece as large as the buffer goes out at once.
        if (bytes.size() >= buffer_.Size()) return WriteWhole(position_, bytes);
        bufferStart_ = position_;
    }
    std::memcpy(buffer_.Data() + buffered_, bytes.data(), bytes.size());
    buffered_ += bytes.size();
    return true;
}

tmsize_t OutputFile::WriteProc(thandle_t handle, void* data, tmsize_t size) {
    OutputFile& file = Of(handle);
    if (size < 0) return -1;
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), static_cast<size_t>(size));
    if (!file.Append(bytes)) return -1;
    file.position_ += bytes.size();
    // Rewriting earlier bytes must not shrink the known length.
    file.end_ = std::max(file.end_, file.position_);
    return size;
}

tmsize_t OutputFile::ReadProc(thandle_t handle, void* data, tmsize_t size) {
    OutputFile& file = Of(handle);
    if (size <= 0) return 0;
    // What libtiff reads back must include what it wrote.
    if (!file.Flush()) return -1;
    auto* out = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < static_cast<size_t>(size)) {
        const ssize_t got = ::pread(file.file_.Get(), out + done, static_cast<size_t>(size) - done,
                                    static_cast<off_t>(file.position_ + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            file.Fail(errno);
            return -1;
        }
        // The end of the file gives a short count, not an error.
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    file.position_ += done;
    return static_cast<tmsize_t>(done);
}

toff_t OutputFile::SeekProc(thandle_t handle, toff_t offset, int whence) {
    OutputFile& file = Of(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = file.position_;
    if (whence == SEEK_END) base = file.end_;
    // The first test keeps the unsigned sum from wrapping, the second keeps it within off_t. A
    // negative distance arrives as a huge value and is refused.
    if (offset > UINT64_MAX - base || base + offset > static_cast<uint64_t>(INT64_MAX))
        return static_cast<toff_t>(-1);
    file.position_ = base + offset;
    return file.position_;
}

int OutputFile::CloseProc(thandle_t handle) {
    // TIFFClose returns nothing, so a failure of this last flush shows only in Error().
    return Of(handle).Flush() ? 0 : -1;
}

toff_t OutputFile::SizeProc(thandle_t handle) {
    return Of(handle).end_;
}

int OutputFile::MapProc(thandle_t /*handle*/, void** /*base*/, toff_t* /*size*/) {
    // Zero tells libtiff that the file cannot be mapped, so it reads through ReadProc.
    return 0;
}

void OutputFile::UnmapProc(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}

}  // namespace velmora::tiff
