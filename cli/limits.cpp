/*
 * Parses the values of the per-file limit options into the settings of a conversion and words the
 * usage errors. A caller asks IsLimitOption whether a name belongs here, gives it to
 * ApplyLimitOption with its value, and runs CheckLimitSettings once the options are in. Errors are
 * returned as text, with an empty string for success.
 */
#include "cli/limits.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

namespace velmora::cli {

std::optional<uint64_t> ParseSizeSuffixed(std::string_view text, uint64_t unit) {
    uint64_t multiplier = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'k':
            case 'K':
                multiplier = unit;
                break;
            case 'm':
            case 'M':
                multiplier = unit * unit;
                break;
            case 'g':
            case 'G':
                multiplier = unit * unit * unit;
                break;
            default:
                break;
        }
        // A lone "K" leaves nothing in front of the suffix and is refused below.
        if (multiplier != 1) text.remove_suffix(1);
    }
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value == 0) return std::nullopt;
    // Dividing first avoids the overflow that multiplying would hide. With a unit of 1024,
    // 17179869183G still fits and 17179869184G does not.
    if (value > std::numeric_limits<uint64_t>::max() / multiplier) return std::nullopt;
    return value * multiplier;
}

bool IsLimitOption(std::string_view name) {
    return name == "--max-pixels" || name == "--max-memory" || name == "--timeout" || name == "--fail-on";
}

// A refused value leaves `settings` as they were, since the errors return before anything is
// assigned. A name that IsLimitOption does not know changes nothing and returns empty too.
std::string ApplyLimitOption(std::string_view name, std::string_view value, ConvertOptions& settings) {
    ConversionLimits& limits = settings.request.limits;
    const std::string quoted = "'" + std::string(value) + "'";
    if (name == "--max-pixels") {
        const std::optional<uint64_t> pixels = ParseSizeSuffixed(value, 1000);
        if (!pixels)
            return "--max-pixels needs a count of pixels of at least 1 (K, M, G: thousands, "
                   "millions, billions), not " +
                   quoted;
        limits.maxPixels = *pixels;
    } else if (name == "--max-memory") {
        const std::optional<uint64_t> bytes = ParseSizeSuffixed(value, 1024);
        if (!bytes)
            return "--max-memory needs a number of bytes of at least 1 (K, M, G: KiB, MiB, "
                   "GiB), not " +
                   quoted;
        limits.maxMemory = *bytes;
    } else if (name == "--timeout") {
        // Seconds, with a fraction if wanted; from_chars takes no sign, exponent aside.
        double seconds = 0;
        const char* end = value.data() + value.size();
        const auto [stop, error] = std::from_chars(value.data(), end, seconds, std::chars_format::fixed);
        // Rounded up, so that a tiny timeout does not become 0: 0.0001 seconds gives 1
        // millisecond.
        const double milliseconds = std::ceil(seconds * 1000.0);
        // Written as a negated comparison so that NaN, which from_chars accepts, is refused as
        // well. The upper bound turns away infinity and keeps the cast to int64_t in range.
        if (value.empty() || error != std::errc() || stop != end || !(milliseconds >= 1.0) ||
            milliseconds > 1e12) {
            return "--timeout needs a number of seconds above 0, not " + quoted;
        }
        limits.timeout = std::chrono::milliseconds(static_cast<int64_t>(milliseconds));
    } else if (name == "--fail-on") {
        if (value == "none") {
            // "none" also turns on salvage, which "truncated" leaves alone.
            settings.request.read.salvage = true;
            limits.failOnWarning = false;
        } else if (value == "truncated") {
            limits.failOnWarning = false;
        } else if (value == "warning") {
            limits.failOnWarning = true;
        } else {
            return "--fail-on takes none, truncated or warning, not " + quoted;
        }
    }
    return {};
}

std::string CheckLimitSettings(const ConvertOptions& settings) {
    // Looked at after the options are applied, because the two settings can come from different
    // options in either order.
    if (settings.request.read.salvage && settings.request.limits.failOnWarning)
        return "--fail-on warning fails the damaged pictures that --salvage keeps: give one of them";
    return {};
}

}  // namespace velmora::cli
