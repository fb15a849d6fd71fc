#pragma once

namespace velmora {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. A program started with one of
// them closed (some daemons and cron set-ups do that) would otherwise hand that number to the
// first file it opens, and every message meant for stderr, or a read of stdin, would go to that
// file. Call first thing in main, before anything opens a file. False when /dev/null cannot be
// opened; the program should then stop, as any file it opens might take a standard number.
bool OpenClosedStandardDescriptors();

}  // namespace velmora
