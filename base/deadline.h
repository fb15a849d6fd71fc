#pragma once

#include <chrono>

namespace velmora {

// A time limit for the conversion running on the calling thread. The places every read and write
// passes through often (each read of the source's bytes, putting the target in place) ask
// DeadlinePassed() and fail with a TimedOut status once it has, so a conversion that runs too
// long ends like any other failure: its reader and writer unwind normally and no target is left.
// Work inside one library call that reads nothing more (a WebP or HEIF picture decoded from
// memory) cannot be stopped this way; its time grows with the pixels, which a pixel limit bounds.
using Clock = std::chrono::steady_clock;

// Sets this thread's deadline for the holder's lifetime; Clock::time_point::max() means none.
class DeadlineScope {
  public:
    explicit DeadlineScope(Clock::time_point deadline);
    ~DeadlineScope();
    DeadlineScope(const DeadlineScope&) = delete;
    DeadlineScope& operator=(const DeadlineScope&) = delete;

  private:
    Clock::time_point previous_;
};

// This thread's deadline, max() when none is set.
Clock::time_point CurrentDeadline();
// Whether this thread has a deadline and it is over.
bool DeadlinePassed();

}  // namespace velmora
