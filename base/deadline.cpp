#include "base/deadline.h"

namespace velmora {

namespace {

thread_local Clock::time_point t_deadline = Clock::time_point::max();

}  // namespace

DeadlineScope::DeadlineScope(Clock::time_point deadline) : previous_(t_deadline) {
    t_deadline = deadline;
}

DeadlineScope::~DeadlineScope() {
    t_deadline = previous_;
}

Clock::time_point CurrentDeadline() {
    return t_deadline;
}

bool DeadlinePassed() {
    // No clock read at all when no limit was asked for.
    return t_deadline != Clock::time_point::max() && Clock::now() >= t_deadline;
}

}  // namespace velmora
