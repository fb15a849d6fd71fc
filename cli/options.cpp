#include "cli/options.h"

#include <charconv>
#include <optional>

namespace velmora::cli {

const char* const kUsageLine = "usage: velmora-convert SOURCE --to jpg|bmp|tif|png [-o TARGET] [options]";

const char* const kHelpText =
    "Converts one picture (JPEG, BMP, TIFF, PNG, PCX or PhotoCD) into JPEG, BMP, TIFF or PNG.\n"
    "\n"
    "  --to FORMAT      target format: jpg, bmp, tif or png (required)\n"
    "  -o TARGET        file to write; default: SOURCE with .jpg, .bmp, .tif or .png appended\n"
    "                   (photo.bmp becomes photo.bmp.jpg). An existing file is replaced only\n"
    "                   when the whole conversion succeeds.\n"
    "  --grey           jpg: write a grey picture\n"
    "  --quality N      jpg: quality 1..100 (default 75)\n"
    "  --no-optimize    jpg: standard Huffman tables instead of optimised coding\n"
    "  --smoothing N    jpg: smoothing 0..100 (default 0)\n"
    "  --eight-bit      tif: write 8-bit grey instead of 24-bit colour\n"
    "  -h, --help       show this text\n"
    "  --               end of options (for a SOURCE starting with '-')\n"
    "\n"
    "Exit status:\n"
    "  0  the target was written completely\n"
    "  1  the library gave an unexpected result\n"
    "  2  usage error (unknown option, missing SOURCE or --to, option for another format)\n"
    "  3  the source file does not exist\n"
    "  4  no reader takes the source, or its reader failed decoding it\n"
    "  5  the target cannot be written (whatever was there is left as it was)\n"
    "  6  the library refused the arguments (quality or smoothing out of range)\n"
    "On any failure one line on stderr names the file and the reason.\n";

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
    ConvertOptions& options = parsed.options;
    std::optional<TargetFormat> format;
    bool haveSource = false;
    bool haveTarget = false;
    // Options that belong to one format, remembered to refuse them with another.
    std::string_view jpgOption;
    std::string_view tifOption;
    bool optionsEnded = false;

    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            if (haveSource) return Usage("only one SOURCE may be given: " + std::string(argument));
            options.source = argument;
            haveSource = true;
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
        // Options with a value take it as the next argument or after '='.
        std::string_view name = argument;
        std::optional<std::string_view> inlineValue;
        if (const size_t equals = argument.find('=');
            argument.starts_with("--") && equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            inlineValue = argument.substr(equals + 1);
        }
        const bool takesValue =
            name == "--to" || name == "-o" || name == "--quality" || name == "--smoothing";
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
            options.target = value;
            haveTarget = true;
        } else if (name == "--quality" || name == "--smoothing") {
            const std::optional<int> number = ParseInteger(value);
            if (!number)
                return Usage(std::string(name) + " needs a whole number, not '" + std::string(value) + "'");
            (name == "--quality" ? options.quality : options.smoothing) = *number;
            jpgOption = name;
        } else if (name == "--grey") {
            options.grey = true;
            jpgOption = name;
        } else if (name == "--no-optimize") {
            options.optimize = false;
            jpgOption = name;
        } else if (name == "--eight-bit") {
            options.eightBit = true;
            tifOption = name;
        } else {
            return Usage("unknown option " + std::string(argument));
        }
    }

    if (!haveSource) return Usage("SOURCE is missing");
    if (!format) return Usage("--to is missing");
    options.format = *format;
    if (!jpgOption.empty() && options.format != TargetFormat::Jpg) {
        return Usage(std::string(jpgOption) + " applies only to --to jpg");
    }
    if (!tifOption.empty() && options.format != TargetFormat::Tif) {
        return Usage(std::string(tifOption) + " applies only to --to tif");
    }
    if (!haveTarget) options.target = DefaultTarget(options.source, options.format);
    parsed.kind = ParsedCommandLine::Kind::Convert;
    return parsed;
}

}  // namespace velmora::cli
