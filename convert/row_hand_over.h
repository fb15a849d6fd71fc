#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "codecs/image_writer.h"

namespace velmora {

// The rows of a picture handed from the reader's thread to a writer following it on another: the
// reader's side says how many rows from the top are final, and finally whether the whole read
// succeeded; the writer waits for the rows it needs next and, before it puts its file in place,
// for that verdict. A failed read releases every wait at once, so nothing hangs on it.
class RowHandOver final : public RowFeed {
  public:
    RowHandOver() = default;
    RowHandOver(const RowHandOver&) = delete;
    RowHandOver& operator=(const RowHandOver&) = delete;

    // Reader side. Rows 0 .. rows - 1 are final; a smaller count than before is ignored.
    void Publish(uint32_t rows);
    // The read is over: `succeeded` releases every row to the writer; false abandons the write.
    void Finish(bool succeeded);

    bool WaitForRows(uint32_t rows) const override;
    bool WaitForVerdict() const override;

  private:
    enum class Verdict { Pending, Succeeded, Failed };

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    uint32_t rows_ = 0;
    // Wakes the writer only when it waits, so a reader telling every batch of rows pays one
    // uncontended lock per batch and no system call.
    mutable uint32_t wanted_ = 0;
    Verdict verdict_ = Verdict::Pending;
};

}  // namespace velmora
