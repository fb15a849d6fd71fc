#pragma once

namespace velmora::app {

// Starts the toolkit in the user's language (English when the UI languages prefer it, else
// Chinese), shows the converter window and runs until it is closed; returns 0. `FILE` opens the
// window with that picture chosen, as a drop would.
// `--screenshot FILE [PICTURE]` instead shows the window (with PICTURE dropped on it when given),
// saves its client area to FILE and ends: 0 when the file was written, 1 when not.
// Without a display for the toolkit (DisplayIsMissing) it prints one line saying so and pointing to
// velmora-convert, and returns 2 before the toolkit starts.
int ProgramStart(int argc, char** argv);

}  // namespace velmora::app
