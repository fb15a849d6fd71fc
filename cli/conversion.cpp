#include "cli/conversion.h"

#include "velmora/velmora.h"

namespace velmora::cli {

int RunConversion(const ConvertOptions& options, ProgressFn progress, ConversionReport* report) {
    ConversionRequest request;
    request.source = options.source.c_str();
    request.target = options.target.c_str();
    request.kind = static_cast<TargetKind>(options.format);
    request.jpg.grey = options.grey;
    request.jpg.quality = options.quality;
    request.jpg.optimize = options.optimize;
    request.jpg.smoothing = options.smoothing;
    request.tif.eightBit = options.eightBit;
    request.stripMetadata = options.strip;
    request.autoOrient = options.autoOrient;
    request.progress = progress;
    return Convert(request, report);
}

int ExitStatusFor(int result) {
    switch (result) {
        case VELMORA_OK:
            return 0;
        case VELMORA_SOURCE_MISSING:
            return 3;
        case VELMORA_NO_READER:
            return 4;
        case VELMORA_WRITE_FAILED:
            return 5;
        case VELMORA_BAD_ARGUMENTS:
            return 6;
        default:
            return 1;
    }
}

std::string FailureLine(const ConvertOptions& options, const ConversionReport& report) {
    const std::string prefix = "velmora-convert: ";
    const std::string reason = report.status.Message();
    // The summary first (scripts match it), then the reason in the library's words.
    const auto line = [&](const std::string& file, const std::string& summary) {
        if (reason.empty()) return prefix + file + ": " + summary;
        if (reason.starts_with(summary)) return prefix + file + ": " + reason;
        return prefix + file + ": " + summary + ": " + reason;
    };
    switch (report.code) {
        case VELMORA_SOURCE_MISSING:
            return prefix + options.source + ": source file not found";
        case VELMORA_NO_READER:
            return line(options.source, "no reader takes this file");
        case VELMORA_WRITE_FAILED:
            return line(options.target, "cannot write the target");
        case VELMORA_BAD_ARGUMENTS:
            return prefix + options.source + ": bad arguments (quality must be 1..100, smoothing 0..100)";
        default:
            return prefix + options.source + ": unexpected result " + std::to_string(report.code);
    }
}

}  // namespace velmora::cli
