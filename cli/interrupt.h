#pragma once

namespace velmora::cli {

// While it lives, the first Ctrl-C (SIGINT), SIGTERM or SIGHUP (the terminal went away) only asks
// the program to stop: conversions under way finish and release their pixel stores and temporary
// files, no new one starts. A second signal ends the program at once, as the user then insists.
// SIGPIPE and SIGXFSZ are ignored, so a closed pipe or the file-size limit (ulimit -f) makes a
// write fail with an error that is reported, instead of killing the program mid-file.
class InterruptGuard {
  public:
    InterruptGuard();
    // Puts back the handlers that were there before.
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // The signal that asked to stop, or 0.
    static int Requested();
};

}  // namespace velmora::cli
