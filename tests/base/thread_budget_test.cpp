#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/thread_budget.h"

namespace velmora {
namespace {

// CoreBudget() in a child process pinned to the first `pinned` cores this process may use (the
// test's own affinity stays as it is); -1 when the child could not be pinned.
int BudgetPinnedTo(int pinned) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) return -1;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < pinned; ++cpu) {
        if (CPU_ISSET(cpu, &mine)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    if (taken < pinned) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::sched_setaffinity(0, sizeof chosen, &chosen) != 0) ::_exit(255);
        ::_exit(std::min(CoreBudget(), 254));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// A process pinned to some of the cores (taskset -c 0) counts only those: a helper thread on a
// core already busy would only take turns with its caller.
TEST(ThreadBudget, CountsOnlyTheCoresTheProcessMayRunOn) {
    const int machine = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    EXPECT_GE(CoreBudget(), 1);
    EXPECT_LE(CoreBudget(), machine);
    std::vector<int> pins = {1};
    if (CoreBudget() >= 2) pins.push_back(2);
    for (const int pinned : pins) {
        SCOPED_TRACE(pinned);
        EXPECT_EQ(BudgetPinnedTo(pinned), pinned);
    }
}

// Under a one-core pin the budget grants no helper: the caller's own thread is all there is.
TEST(ThreadBudget, OneAllowedCoreGrantsNoHelper) {
    const pid_t child = ::fork();
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        if (::sched_getaffinity(0, sizeof one, &one) != 0) ::_exit(3);
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &one)) ++first;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(3);
        const BusyThread busy;
        const HelperThreads helpers(4);
        ::_exit(helpers.Granted() == 0 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's budget granted a helper on one core (3: not pinned)";
}

// A thread counts once however many holders it nests (a batch worker busy between its files runs
// conversions that mark themselves busy too); two busy threads on two cores leave no helper.
TEST(ThreadBudget, NestedHoldersCountTheirThreadOnce) {
    if (CoreBudget() != 2) GTEST_SKIP() << "needs exactly two allowed cores, not " << CoreBudget();
    {
        const BusyThread worker;
        const BusyThread conversion;
        const HelperThreads helpers(4);
        EXPECT_EQ(helpers.Granted(), 1);
    }
    {
        const BusyThread mine;
        std::atomic<bool> marked{false};
        std::atomic<bool> release{false};
        std::thread other([&] {
            const BusyThread theirs;
            marked = true;
            while (!release) std::this_thread::yield();
        });
        while (!marked) std::this_thread::yield();
        {
            const HelperThreads helpers(1);
            EXPECT_EQ(helpers.Granted(), 0);
        }
        release = true;
        other.join();
        const HelperThreads helpers(1);
        EXPECT_EQ(helpers.Granted(), 1) << "the other thread's mark went with it";
    }
}

}  // namespace
}  // namespace velmora
