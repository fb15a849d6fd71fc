#include "codecs/pcx/pcx_data.h"

#include <algorithm>
#include <cstring>

#include "codecs/pcx/pcx_reader.h"

namespace velmora {

namespace {

// A mebibyte: few reads, and the window stays in the cache beside the lines it decodes.
constexpr uint64_t kWindowBytes = uint64_t{1} << 20;

}  // namespace

Status PcxData::NextLine(std::span<uint8_t> line, bool* complete) {
    *complete = false;
    const std::span<const uint8_t> memory = source_.Memory();
    if (!memory.empty()) {
        // Offsets beyond the borrowed bytes are checked by the caller's sizes; clamp anyway.
        const uint64_t end = std::min<uint64_t>(end_, memory.size());
        if (next_ > end) return Status::Ok();
        const std::span<const uint8_t> data =
            memory.subspan(static_cast<size_t>(next_), static_cast<size_t>(end - next_));
        if (const std::optional<size_t> used = DecodePcxLine(line, data)) {
            next_ += *used;
            *complete = true;
        }
        return Status::Ok();
    }
    for (;;) {
        // The window's bytes from the next line on, up to the end of the lines.
        const uint64_t heldEnd = std::min<uint64_t>(windowStart_ + held_, end_);
        if (next_ >= windowStart_ && next_ <= heldEnd) {
            const std::span<const uint8_t> data(window_.Data() + (next_ - windowStart_),
                                                static_cast<size_t>(heldEnd - next_));
            if (const std::optional<size_t> used = DecodePcxLine(line, data)) {
                next_ += *used;
                *complete = true;
                return Status::Ok();
            }
        }
        // The line goes on past the window: bring more and decode it again from its start.
        bool more = false;
        if (Status brought = Refill(&more); !brought.IsOk()) return brought;
        if (!more) return Status::Ok();
    }
}

Status PcxData::Refill(bool* more) {
    *more = false;
    if (next_ >= end_) return Status::Ok();
    // What is left of the window from the next line on moves to its front.
    uint64_t kept = 0;
    if (next_ >= windowStart_ && next_ < windowStart_ + held_) {
        kept = windowStart_ + held_ - next_;
        if (windowStart_ + held_ >= end_) return Status::Ok();  // already holds all there is
        std::memmove(window_.Data(), window_.Data() + (next_ - windowStart_), static_cast<size_t>(kept));
    }
    // A line that needs more than half the window doubles what it holds; never beyond what is left.
    uint64_t capacity = std::max<uint64_t>(window_.Size(), kWindowBytes);
    if (kept * 2 > window_.Size()) capacity = std::max(capacity, kept * 2);
    capacity = std::min(capacity, end_ - next_);
    if (capacity > UINT32_MAX)
        return Status::Make(StatusCode::TooLarge, "a PCX line coded in more than 4 GiB");
    if (capacity > window_.Size()) {
        ByteBuffer grown;
        if (!grown.Allocate(static_cast<uint32_t>(capacity)))
            return Status::Make(StatusCode::NoMemory, "no memory for the PCX data");
        if (kept != 0) std::memcpy(grown.Data(), window_.Data(), static_cast<size_t>(kept));
        window_ = std::move(grown);
    }
    windowStart_ = next_;
    held_ = static_cast<size_t>(kept);
    const std::span<uint8_t> room = window_.Bytes().subspan(held_, static_cast<size_t>(capacity - kept));
    Status error;
    const size_t got = source_.ReadAt(next_ + kept, room, &error);
    held_ += got;
    if (got != room.size()) {
        return error.IsOk() ? Status::Make(StatusCode::Truncated, "the PCX file shrank while it was read")
                            : error;
    }
    *more = got > 0;
    return Status::Ok();
}

}  // namespace velmora
