#pragma once

#include <span>
#include <string_view>

namespace velmora::app {

// What decides whether the toolkit can reach a display: the start's environment, each variable
// empty when unset.
struct DisplayEnvironment {
    std::string_view qpaPlatform;     // QT_QPA_PLATFORM
    std::string_view x11Display;      // DISPLAY
    std::string_view waylandDisplay;  // WAYLAND_DISPLAY
};

// True when every platform Qt would try (`-platform` on the command line, else QT_QPA_PLATFORM,
// else the desktop's X11 or Wayland) needs a display server and none is named (DISPLAY or
// `-display` for X11, WAYLAND_DISPLAY for Wayland). Qt then aborts in QApplication's constructor;
// asking first lets the program say why and point to the command line. Platforms that draw
// without a display (offscreen, minimal, eglfs, vnc, ...) always count as reachable.
bool DisplayIsMissing(std::span<char* const> arguments, const DisplayEnvironment& environment);

// The one line the window prints when DisplayIsMissing(), without a line end.
std::string_view NoDisplayMessage();

}  // namespace velmora::app
