/*
 * Builds failure values and turns them into text for a person. The factories store a code, a
 * detail and an errno; Message() then uses the most specific wording these allow, with
 * StatusCodeText as the last resort.
 */
#include "base/status.h"

#include <cstring>

namespace velmora {

Status Status::Make(StatusCode code, std::string detail, int errnum) {
    return Status(code, std::move(detail), errnum);
}

Status Status::FromErrno(int errnum, std::string detail) {
    return Status(StatusCode::Io, std::move(detail), errnum);
}

std::string_view StatusCodeText(StatusCode code) {
    switch (code) {
        case StatusCode::Ok:
            return "ok";
        case StatusCode::NotMine:
            return "unknown format";
        case StatusCode::Unsupported:
            return "not supported";
        case StatusCode::Truncated:
            return "file is cut short";
        case StatusCode::Corrupt:
            return "damaged data";
        case StatusCode::TooLarge:
            return "picture too large";
        case StatusCode::NoMemory:
            return "out of memory";
        case StatusCode::Io:
            return "input/output error";
        case StatusCode::TimedOut:
            return "took longer than the time limit";
        case StatusCode::OverLimit:
            return "over the limits set";
        case StatusCode::TempFolder:
            return "no room in the temporary folder";
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // about a code left without a phrase.
    return "unknown failure";
}

std::string Status::Message() const {
    if (IsOk()) return {};
    // An errno of 0 means no system reason was recorded, so such a status falls through to its
    // detail or phrase.
    if ((code_ == StatusCode::Io || code_ == StatusCode::TempFolder) && errno_ != 0) {
        // strerror_r's GNU form may return a static text rather than fill the buffer.
        char text[256] = {};
        const char* reason = strerror_r(errno_, text, sizeof text);
        if (detail_.empty()) return reason;
        return detail_ + ": " + reason;
    }
    if (!detail_.empty()) return detail_;
    return std::string(StatusCodeText(code_));
}

}  // namespace velmora
