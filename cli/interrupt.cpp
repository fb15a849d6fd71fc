#include "cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace velmora::cli {

namespace {

std::atomic<int> gRequested{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written from a signal handler");

struct sigaction gOldInterrupt;
struct sigaction gOldTerminate;

// A signal the parent set to be ignored (a background job of a script) stays ignored.
void Install(int signal, const struct sigaction& action, struct sigaction* old) {
    ::sigaction(signal, nullptr, old);
    if (old->sa_handler != SIG_IGN) ::sigaction(signal, &action, nullptr);
}

void OnSignal(int signal) {
    int expected = 0;
    if (!gRequested.compare_exchange_strong(expected, signal)) {
        // Asked twice: stop now, with the status the default action gives.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    static constexpr char kNotice[] =
        "\nvelmora-convert: stopping after the conversions under way (again to stop at once)\n";
    const ssize_t ignored = ::write(2, kNotice, sizeof kNotice - 1);
    static_cast<void>(ignored);
}

}  // namespace

InterruptGuard::InterruptGuard() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Reads and writes in the library go on as if nothing happened.
    action.sa_flags = SA_RESTART;
    Install(SIGINT, action, &gOldInterrupt);
    Install(SIGTERM, action, &gOldTerminate);
}

InterruptGuard::~InterruptGuard() {
    ::sigaction(SIGINT, &gOldInterrupt, nullptr);
    ::sigaction(SIGTERM, &gOldTerminate, nullptr);
}

int InterruptGuard::Requested() {
    return gRequested.load();
}

}  // namespace velmora::cli
