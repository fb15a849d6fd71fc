#include "cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iterator>

namespace velmora::cli {

namespace {

std::atomic<int> gRequested{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written from a signal handler");

// The signals that ask to stop, and those whose default action (death) becomes a failed write.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};

struct sigaction gOldStop[std::size(kStopSignals)];
struct sigaction gOldIgnored[std::size(kIgnoredSignals)];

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
    for (size_t i = 0; i < std::size(kStopSignals); ++i) Install(kStopSignals[i], action, &gOldStop[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (size_t i = 0; i < std::size(kIgnoredSignals); ++i) {
        ::sigaction(kIgnoredSignals[i], &ignore, &gOldIgnored[i]);
    }
}

InterruptGuard::~InterruptGuard() {
    for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &gOldStop[i], nullptr);
    for (size_t i = 0; i < std::size(kIgnoredSignals); ++i) {
        ::sigaction(kIgnoredSignals[i], &gOldIgnored[i], nullptr);
    }
}

int InterruptGuard::Requested() {
    return gRequested.load();
}

}  // namespace velmora::cli
