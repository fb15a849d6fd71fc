#include "app/display_check.h"

#include <cstddef>
#include <string_view>

namespace velmora::app {

namespace {

// Qt takes its own options with one dash or two ("-platform", "--platform").
std::string_view QtOption(std::string_view argument) {
    if (argument.starts_with("--")) argument.remove_prefix(1);
    return argument;
}

// Whether one of `platforms` ("name" or "name:options", separated by ';') can start.
enum class Answer { Reachable, Missing, NoPlatformNamed };

Answer ReachesDisplay(std::string_view platforms, bool x11DisplayNamed,
                      const DisplayEnvironment& environment) {
    Answer answer = Answer::NoPlatformNamed;
    while (!platforms.empty()) {
        const std::size_t end = platforms.find(';');
        const std::string_view entry = platforms.substr(0, end);
        platforms.remove_prefix(end == std::string_view::npos ? platforms.size() : end + 1);
        const std::string_view name = entry.substr(0, entry.find(':'));
        if (name.empty()) continue;
        answer = Answer::Missing;
        if (name == "xcb") {
            if (x11DisplayNamed) return Answer::Reachable;
        } else if (name.starts_with("wayland")) {
            if (!environment.waylandDisplay.empty()) return Answer::Reachable;
        } else {
            return Answer::Reachable;
        }
    }
    return answer;
}

}  // namespace

bool DisplayIsMissing(std::span<char* const> arguments, const DisplayEnvironment& environment) {
    std::string_view platforms = environment.qpaPlatform;
    bool x11DisplayNamed = !environment.x11Display.empty();
    // As Qt reads them: the last of each wins; argument 0 is the program.
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        const std::string_view option = QtOption(arguments[i]);
        if (option == "-platform") platforms = arguments[i + 1];
        if (option == "-display") x11DisplayNamed = true;
    }
    // A list of candidates tried in turn, each "name" or "name:options"; unset (or naming none),
    // Qt picks the desktop session's platform: Wayland or X11.
    Answer answer = ReachesDisplay(platforms, x11DisplayNamed, environment);
    if (answer == Answer::NoPlatformNamed)
        answer = ReachesDisplay("wayland;xcb", x11DisplayNamed, environment);
    return answer != Answer::Reachable;
}

std::string_view NoDisplayMessage() {
    return "velmora-window: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is "
           "set); to convert without one use velmora-convert, e.g. velmora-convert PICTURE --to png";
}

}  // namespace velmora::app
