#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velmora {

// How far a picture being decoded on one thread is final, for a writer following it on another:
// the reader publishes how many rows from the top will not change again, and finally whether the
// whole read succeeded. A writer waits for the rows it needs next and, before it puts its file in
// place, for that verdict; a failed read releases every wait at once, so nothing hangs on it.
class RowGate {
  public:
    RowGate() = default;
    RowGate(const RowGate&) = delete;
    RowGate& operator=(const RowGate&) = delete;

    // Reader side. Rows 0 .. rows - 1 are final; a smaller count than before is ignored.
    void Publish(uint32_t rows);
    // The read is over: `succeeded` releases every row to the writer; false abandons the write.
    void Finish(bool succeeded);

    // Writer side. Waits until `rows` rows from the top are final (true) or the read has failed
    // (false: the writer stops and leaves no target).
    bool WaitForRows(uint32_t rows) const;
    // Waits for the end of the read: true when it succeeded and the target may be put in place.
    bool WaitForVerdict() const;

  private:
    enum class Verdict { Pending, Succeeded, Failed };

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    uint32_t rows_ = 0;
    // Wakes the writer only when it waits, so a reader publishing every row pays one
    // uncontended lock per row and no system call.
    mutable uint32_t wanted_ = 0;
    Verdict verdict_ = Verdict::Pending;
};

}  // namespace velmora
