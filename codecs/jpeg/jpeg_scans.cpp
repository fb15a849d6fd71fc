#include "codecs/jpeg/jpeg_scans.h"

#include <algorithm>
#include <span>
#include <vector>

namespace velmora::jpeg {

namespace {

constexpr uint64_t kAfterStartOfImage = 2;
constexpr size_t kWindowBytes = 64 * 1024;
constexpr int kMarkerPrefix = 0xFF;
constexpr int kStuffedZero = 0x00;
constexpr int kTemporary = 0x01;
constexpr int kFirstRestart = 0xD0;
constexpr int kLastRestart = 0xD7;
constexpr int kEndOfImage = 0xD9;
constexpr int kStartOfScan = 0xDA;

// The source's bytes one at a time from a position: in place when it is in memory, else a window
// at a time.
class ByteWalk {
  public:
    ByteWalk(const ByteSource& source, uint64_t from)
        : source_(source), size_(source.Size()), at_(from), window_(source.Memory()) {}

    // The byte at the position, which then moves on; -1 at the end or when the source fails.
    int Take() {
        if (at_ >= size_) return -1;
        if (at_ < windowStart_ || at_ - windowStart_ >= window_.size()) {
            if (!Load()) return -1;
        }
        return window_[static_cast<size_t>(at_++ - windowStart_)];
    }
    void Skip(uint64_t count) { at_ = count > size_ - std::min(at_, size_) ? size_ : at_ + count; }

  private:
    bool Load() {
        if (buffer_.empty()) buffer_.resize(kWindowBytes);
        const size_t got = source_.ReadAt(at_, buffer_);
        if (got == 0) {
            at_ = size_;
            return false;
        }
        window_ = std::span<const uint8_t>(buffer_.data(), got);
        windowStart_ = at_;
        return true;
    }

    const ByteSource& source_;
    uint64_t size_;
    uint64_t at_;
    std::span<const uint8_t> window_;
    uint64_t windowStart_ = 0;
    std::vector<uint8_t> buffer_;
};

bool IsRestart(int code) {
    return code >= kFirstRestart && code <= kLastRestart;
}

// The code of the next marker; bytes before it are skipped. Inside a scan's coded data, restart
// markers belong to the data and are skipped too. -1 at the end.
int NextMarker(ByteWalk& walk, bool inScan) {
    for (;;) {
        int byte = walk.Take();
        if (byte < 0) return -1;
        if (byte != kMarkerPrefix) continue;
        do byte = walk.Take();
        while (byte == kMarkerPrefix);  // fill bytes
        if (byte < 0) return -1;
        if (byte == kStuffedZero || (inScan && IsRestart(byte))) continue;
        return byte;
    }
}

}  // namespace

uint64_t CountScans(const ByteSource& source, uint64_t limit) {
    ByteWalk walk(source, kAfterStartOfImage);
    uint64_t scans = 0;
    int marker = NextMarker(walk, false);
    while (marker >= 0 && marker != kEndOfImage) {
        if (marker == kTemporary || IsRestart(marker)) {
            marker = NextMarker(walk, false);
            continue;
        }
        const int high = walk.Take();
        const int low = walk.Take();
        if (low < 0) break;
        const int length = high << 8 | low;
        // A length below its own two bytes: libjpeg stops there too.
        if (length < 2) break;
        walk.Skip(static_cast<uint64_t>(length - 2));
        const bool scan = marker == kStartOfScan;
        if (scan && ++scans > limit) break;
        marker = NextMarker(walk, scan);
    }
    return scans;
}

}  // namespace velmora::jpeg
