/*
 * Passes a count of finished rows and one final verdict between two threads, under a single mutex
 * and condition variable.
 */
#include "convert/row_hand_over.h"

namespace velmora {

void RowHandOver::Publish(uint32_t rows) {
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (rows <= rows_) return;
        rows_ = rows;
        // One slot holds the awaited count, so it serves a single waiting thread: with 64 wanted,
        // publishing 32 wakes nobody.
        wake = wanted_ != 0 && rows_ >= wanted_;
    }
    if (wake) changed_.notify_all();
}

void RowHandOver::Finish(bool succeeded) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The first verdict stands; later calls change nothing.
        if (verdict_ != Verdict::Pending) return;
        verdict_ = succeeded ? Verdict::Succeeded : Verdict::Failed;
    }
    changed_.notify_all();
}

bool RowHandOver::WaitForRows(uint32_t rows) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Rechecked after each wake, since a condition variable may wake spuriously.
    while (verdict_ == Verdict::Pending && rows_ < rows) {
        wanted_ = rows;
        changed_.wait(lock);
    }
    wanted_ = 0;
    // A successful read has finished every row, whatever it published last.
    return verdict_ == Verdict::Succeeded || (verdict_ == Verdict::Pending && rows_ >= rows);
}

bool RowHandOver::WaitForVerdict() const {
    std::unique_lock<std::mutex> lock(mutex_);
    while (verdict_ == Verdict::Pending) changed_.wait(lock);
    return verdict_ == Verdict::Succeeded;
}

}  // namespace velmora
