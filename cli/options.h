#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cli {

// The four targets, in the order of the library's command table.
enum class TargetFormat { Jpg = 0, Bmp = 1, Tif = 2, Png = 3 };

// One conversion as the command line asks for it; defaults are those of the window.
struct ConvertOptions {
    std::string source;
    std::string target;  // SOURCE plus the format's extension when not given
    TargetFormat format = TargetFormat::Jpg;
    bool grey = false;        // jpg
    int quality = 75;         // jpg, 1..100 (the library checks the range)
    bool optimize = true;     // jpg
    int smoothing = 0;        // jpg, 0..100 (the library checks the range)
    bool eightBit = false;    // tif
    bool strip = false;       // pixels only: no profile, EXIF or resolution
    bool autoOrient = false;  // turn the pixels upright by the EXIF orientation
};

struct ParsedCommandLine {
    enum class Kind { Convert, Help, Version, UsageError };
    Kind kind = Kind::UsageError;
    // One per SOURCE, in the order given, each with its own target and the shared settings.
    std::vector<ConvertOptions> conversions;
    int jobs = 0;        // parallel conversions asked for with -j; 0 when not given (one per core)
    bool quiet = false;  // no progress and no summary; failures are still reported
    std::string error;   // for UsageError: what was wrong, in words
};

// Parses the arguments after the program name. Never exits or prints.
ParsedCommandLine ParseCommandLine(std::span<const char* const> arguments);

// "jpg", "bmp", "tif" or "png".
std::string_view FormatName(TargetFormat format);
// The target the window would choose: the source's full name plus "." and the format's name.
std::string DefaultTarget(std::string_view source, TargetFormat format);

extern const char* const kUsageLine;
extern const char* const kHelpText;

}  // namespace velmora::cli
