#include "cli/options.h"

#include <charconv>
#include <optional>

namespace velmora::cli {

const char* const kUsageLine =
    "usage: velmora-convert SOURCE --to jpg|bmp|tif|png [-o TARGET] [options]\n"
    "       velmora-convert SOURCE... --to jpg|bmp|tif|png [-j N] [options]";

const char* const kHelpText =
    "Converts pictures (JPEG, BMP, TIFF, PNG, PCX or PhotoCD) into JPEG, BMP, TIFF or PNG.\n"
    "Each SOURCE is written beside itself: photo.bmp becomes photo.bmp.jpg.\n"
    "\n"
    "  --to FORMAT      target format: jpg, bmp, tif or png (required)\n"
    "  -o TARGET        file to write, for a single SOURCE only; default: SOURCE with .jpg,\n"
    "                   .bmp, .tif or .png appended. An existing file is replaced only when\n"
    "                   the whole conversion succeeds.\n"
    "  -j, --jobs N     convert up to N files at once (default: one per processor core)\n"
    "  -q, --quiet      no progress line and no summary; failures are still reported\n"
    "  --grey           jpg: write a grey picture\n"
    "  --quality N      jpg: quality 1..100 (default 75)\n"
    "  --no-optimize    jpg: standard Huffman tables instead of optimised coding\n"
    "  --smoothing N    jpg: smoothing 0..100 (default 0)\n"
    "  --eight-bit      tif: write 8-bit grey instead of 24-bit colour\n"
    "  --auto-orient    turn the pixels upright by the EXIF orientation (always done for bmp\n"
    "                   and tif; jpg and png otherwise keep the tag, which viewers follow)\n"
    "  --strip          write pixels only: no colour profile, EXIF or resolution\n"
    "  -h, --help       show this text\n"
    "  --version        show the version\n"
    "  --               end of options (for a SOURCE starting with '-')\n"
    "\n"
    "On a terminal a progress line on stderr shows the files done and, for a large picture,\n"
    "the rows read and written. With several files a summary line follows on stderr.\n"
    "\n"
    "Exit status:\n"
    "  0    every target was written completely\n"
    "  1    the library gave an unexpected result\n"
    "  2    usage error (unknown option, missing SOURCE or --to, option for another format,\n"
    "       -o with several files)\n"
    "  3    the source file does not exist\n"
    "  4    no reader takes the source, or its reader failed decoding it\n"
    "  5    the target cannot be written (whatever was there is left as it was)\n"
    "  6    the library refused the arguments (quality or smoothing out of range)\n"
    "  130  interrupted by Ctrl-C (143: by SIGTERM) before every file was started; the\n"
    "       conversions under way finish, so no partial file is left\n"
    "With several files the status is that of the first file, in the order given, that\n"
    "failed; the other files are converted all the same. One line on stderr names each\n"
    "file that failed and the reason.\n";

namespace {

std::optional<TargetFormat> ParseFormat(std::string_view name) {
    if (name == "jpg") return TargetFormat::Jpg;
    if (name == "bmp") return TargetFormat::Bmp;
    if (name == "tif") return TargetFormat::Tif;
    if (name == "png") return TargetFormat::Png;
    return std::nullopt;
}

std::optional<int> ParseInteger(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

ParsedCommandLine Usage(std::string error) {
    ParsedCommandLine parsed;
    parsed.kind = ParsedCommandLine::Kind::UsageError;
    parsed.error = std::move(error);
    return parsed;
}

}  // namespace

std::string_view FormatName(TargetFormat format) {
    switch (format) {
        case TargetFormat::Jpg:
            return "jpg";
        case TargetFormat::Bmp:
            return "bmp";
        case TargetFormat::Tif:
            return "tif";
        case TargetFormat::Png:
            return "png";
    }
    return "jpg";
}

std::string DefaultTarget(std::string_view source, TargetFormat format) {
    std::string target(source);
    target += '.';
    target += FormatName(format);
    return target;
}

ParsedCommandLine ParseCommandLine(std::span<const char* const> arguments) {
    ParsedCommandLine parsed;
    ConvertOptions settings;
    std::vector<std::string> sources;
    std::optional<TargetFormat> format;
    std::optional<std::string> target;
    // Options that belong to one format, remembered to refuse them with another.
    std::string_view jpgOption;
    std::string_view tifOption;
    bool optionsEnded = false;

    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            sources.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "-h" || argument == "--help") {
            parsed.kind = ParsedCommandLine::Kind::Help;
            return parsed;
        }
        if (argument == "--version") {
            parsed.kind = ParsedCommandLine::Kind::Version;
            return parsed;
        }
        // Options with a value take it as the next argument or after '='; -j also as -j4, as make does.
        std::string_view name = argument;
        std::optional<std::string_view> inlineValue;
        if (const size_t equals = argument.find('=');
            argument.starts_with("--") && equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            inlineValue = argument.substr(equals + 1);
        } else if (argument.starts_with("-j") && argument.size() > 2) {
            name = "-j";
            inlineValue = argument.substr(2);
        }
        const bool takesValue = name == "--to" || name == "-o" || name == "--quality" ||
                                name == "--smoothing" || name == "-j" || name == "--jobs";
        if (inlineValue && !takesValue) return Usage(std::string(name) + " takes no value");
        std::string_view value;
        if (takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                return Usage(std::string(name) + " needs a value");
            }
        }

        if (name == "--to") {
            format = ParseFormat(value);
            if (!format)
                return Usage("unknown format '" + std::string(value) + "' (use jpg, bmp, tif or png)");
        } else if (name == "-o") {
            if (value.empty()) return Usage("-o needs a non-empty TARGET");
            target = value;
        } else if (name == "-j" || name == "--jobs") {
            const std::optional<int> number = ParseInteger(value);
            if (!number || *number < 1)
                return Usage(std::string(name) + " needs a whole number of at least 1, not '" +
                             std::string(value) + "'");
            parsed.jobs = *number;
        } else if (name == "-q" || name == "--quiet") {
            parsed.quiet = true;
        } else if (name == "--quality" || name == "--smoothing") {
            const std::optional<int> number = ParseInteger(value);
            if (!number)
                return Usage(std::string(name) + " needs a whole number, not '" + std::string(value) + "'");
            (name == "--quality" ? settings.quality : settings.smoothing) = *number;
            jpgOption = name;
        } else if (name == "--grey") {
            settings.grey = true;
            jpgOption = name;
        } else if (name == "--no-optimize") {
            settings.optimize = false;
            jpgOption = name;
        } else if (name == "--eight-bit") {
            settings.eightBit = true;
            tifOption = name;
        } else if (name == "--strip") {
            settings.strip = true;
        } else if (name == "--auto-orient") {
            settings.autoOrient = true;
        } else {
            return Usage("unknown option " + std::string(argument));
        }
    }

    if (sources.empty()) return Usage("SOURCE is missing");
    if (!format) return Usage("--to is missing");
    settings.format = *format;
    if (!jpgOption.empty() && settings.format != TargetFormat::Jpg) {
        return Usage(std::string(jpgOption) + " applies only to --to jpg");
    }
    if (!tifOption.empty() && settings.format != TargetFormat::Tif) {
        return Usage(std::string(tifOption) + " applies only to --to tif");
    }
    // Several sources cannot share one target: each is written beside itself instead.
    if (target && sources.size() > 1) {
        return Usage("-o takes a single SOURCE; " + std::to_string(sources.size()) +
                     " were given (without -o each is written beside itself)");
    }
    for (std::string& source : sources) {
        ConvertOptions& conversion = parsed.conversions.emplace_back(settings);
        conversion.target = target ? *target : DefaultTarget(source, settings.format);
        conversion.source = std::move(source);
    }
    parsed.kind = ParsedCommandLine::Kind::Convert;
    return parsed;
}

}  // namespace velmora::cli
