#include "cli/conversion.h"

#include <array>
#include <vector>

#include "convert/commands.h"
#include "velmora/velmora.h"

namespace velmora::cli {

namespace {

// The command entries that take a progress callback, in the order of VelmoraCommandTable (and so
// of TargetFormat); the exported commands are these with no callback.
using ProgressCommand = void (*)(int*, int, const ArgumentCell*, ProgressFn);
constexpr std::array<ProgressCommand, VELMORA_COMMAND_COUNT> kProgressCommands = {
    ConvertToJpgWithProgress, ConvertToBmpWithProgress, ConvertToTifWithProgress, ConvertToPngWithProgress};

// The PNG command's third argument; 24 is the only depth it takes.
constexpr int kPngDepth = 24;

std::vector<ArgumentCell> Cells(const ConvertOptions& options) {
    std::vector<ArgumentCell> cells = {VelmoraTextCell(options.source.c_str()),
                                       VelmoraTextCell(options.target.c_str())};
    switch (options.format) {
        case TargetFormat::Jpg:
            cells.push_back(VelmoraLogicalCell(options.grey ? 1 : 0));
            cells.push_back(VelmoraIntegerCell(options.quality));
            cells.push_back(VelmoraLogicalCell(options.optimize ? 1 : 0));
            cells.push_back(VelmoraIntegerCell(options.smoothing));
            break;
        case TargetFormat::Bmp:
            break;
        case TargetFormat::Tif:
            cells.push_back(VelmoraLogicalCell(options.eightBit ? 1 : 0));
            break;
        case TargetFormat::Png:
            cells.push_back(VelmoraIntegerCell(kPngDepth));
            break;
    }
    return cells;
}

}  // namespace

int RunConversion(const ConvertOptions& options, ProgressFn progress) {
    const std::vector<ArgumentCell> cells = Cells(options);
    // A value no command stores, so a command that stored nothing is noticed.
    int result = 0;
    const ProgressCommand command = kProgressCommands[static_cast<size_t>(options.format)];
    command(&result, static_cast<int>(cells.size()), cells.data(), progress);
    return result;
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

std::string FailureLine(const ConvertOptions& options, int result) {
    const std::string prefix = "velmora-convert: ";
    switch (result) {
        case VELMORA_SOURCE_MISSING:
            return prefix + options.source + ": source file not found";
        case VELMORA_NO_READER:
            return prefix + options.source +
                   ": no reader takes this file (unknown format or damaged picture)";
        case VELMORA_WRITE_FAILED:
            return prefix + options.target + ": cannot write the target";
        case VELMORA_BAD_ARGUMENTS:
            return prefix + options.source + ": bad arguments (quality must be 1..100, smoothing 0..100)";
        default:
            return prefix + options.source + ": unexpected result " + std::to_string(result);
    }
}

}  // namespace velmora::cli
