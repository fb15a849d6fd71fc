#include "base/thread_budget.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace velmora {

namespace {

std::atomic<int> g_busyThreads{0};
// How many BusyThread holders the calling thread has; only the outermost counts.
thread_local int t_busyDepth = 0;

}  // namespace

// Asked each time (one system call): the affinity may change while the process runs.
int CoreBudget() {
    static const int machine = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    int counted = machine;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        counted = std::min(counted, std::max(1, CPU_COUNT(&allowed)));
    return counted;
}

BusyThread::BusyThread() {
    if (t_busyDepth++ == 0) g_busyThreads.fetch_add(1, std::memory_order_relaxed);
}

BusyThread::~BusyThread() {
    if (--t_busyDepth == 0) g_busyThreads.fetch_sub(1, std::memory_order_relaxed);
}

HelperThreads::HelperThreads(int wanted) {
    if (wanted <= 0) return;
    const int cores = CoreBudget();
    int busy = g_busyThreads.load(std::memory_order_relaxed);
    for (;;) {
        // A caller not counted as busy (a codec used directly) still runs on a core of its own.
        const int callerCounted = std::max(busy, 1);
        const int room = std::clamp(cores - callerCounted, 0, wanted);
        if (room == 0) return;
        if (g_busyThreads.compare_exchange_weak(busy, busy + room, std::memory_order_relaxed)) {
            granted_ = room;
            return;
        }
    }
}

HelperThreads::~HelperThreads() {
    if (granted_ > 0) g_busyThreads.fetch_sub(granted_, std::memory_order_relaxed);
}

}  // namespace velmora
