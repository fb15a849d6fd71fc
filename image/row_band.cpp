/*
 * Gathers decoded rows in a buffer and stores them in the image a band at a time. Start must come
 * first to size the band; a last Flush is needed for rows that do not fill one.
 */
#include "image/row_band.h"

#include <algorithm>

namespace velmora {

namespace {

// A quarter megabyte: few system calls, and the band stays in the cache.
constexpr size_t kBandBytes = size_t{256} << 10;

}  // namespace

Status RowBand::Start() {
    rowBytes_ = static_cast<size_t>(image_.RowBytes());
    if (rowBytes_ == 0) return Status::Make(StatusCode::Unsupported, "no picture to fill");
    // At 6000 bytes a row the band holds 43 rows; a row larger than the band still gets one.
    bandRows_ =
        static_cast<int>(std::clamp<size_t>(kBandBytes / rowBytes_, 1, static_cast<size_t>(image_.Height())));
    if (band_.Allocate(static_cast<uint32_t>(rowBytes_ * static_cast<size_t>(bandRows_))) != 1)
        return Status::Make(StatusCode::NoMemory);
    held_ = 0;
    top_ = 0;
    return Status::Ok();
}

Status RowBand::Flush() {
    if (held_ == 0) return Status::Ok();
    Status stored =
        image_.StoreRows(top_, held_, band_.Bytes().first(rowBytes_ * static_cast<size_t>(held_)));
    // On failure held_ and top_ stay put, so the rows are not counted as stored.
    if (!stored.IsOk()) return stored;
    if (ready_ != nullptr) ready_->RowsReady(static_cast<uint32_t>(top_ + held_));
    for (int k = 0; k < held_; ++k) ReportProgress(progress_, kProgressReading, top_ + k, image_.Height());
    top_ += held_;
    held_ = 0;
    return Status::Ok();
}

}  // namespace velmora
