/*
 * Turns the cells of the four exported commands into conversion requests. Each command reads its
 * cells, builds a request, and passes it with the outcome of its checks to Run, which converts or
 * reports bad arguments. The exported functions at the end call the same code with no progress
 * callback.
 */
#include "convert/commands.h"

#include "convert/argument_cells.h"
#include "convert/conversion_request.h"
#include "convert/convert_result.h"

namespace velmora {

namespace {

// Every command checks its cells before any file is touched (-7 for a bad one), then hands one
// request to Convert, the frame all front ends share, and stores its code.
void Run(int* result, bool argumentsValid, const ConversionRequest& request) {
    // An invalid call never reaches Convert, so its request may hold null paths or default
    // settings. A valid one is converted even when the result pointer is null.
    const int code = argumentsValid ? Convert(request) : static_cast<int>(Result::BadArguments);
    // A null result pointer has nowhere to receive the code.
    if (result != nullptr) *result = code;
}

// Both ends are included and an absent value fails: for 1 to 100, 0 and 101 are refused.
bool InRange(const std::optional<int32_t>& value, int lowest, int highest) {
    return value && *value >= lowest && *value <= highest;
}

// An absent path becomes null, so the request can be built before the checks have been acted on.
ConversionRequest Request(TargetKind kind, const std::optional<const char*>& source,
                          const std::optional<const char*>& target, ProgressFn progress) {
    ConversionRequest request;
    request.kind = kind;
    request.source = source.value_or(nullptr);
    request.target = target.value_or(nullptr);
    request.progress = progress;
    return request;
}

}  // namespace

// Takes six cells: source, target, grey, quality, optimize and smoothing. All must be present with
// the right marks.
void ConvertToJpgWithProgress(int* result, int argumentCount, const ArgumentCell* arguments,
                              ProgressFn progress) {
    const ArgumentCells cells(argumentCount, arguments);
    const auto source = cells.Text(1);
    const auto target = cells.Text(2);
    const auto grey = cells.Logical(3);
    const auto quality = cells.Integer(4);
    const auto optimize = cells.Logical(5);
    const auto smoothing = cells.Integer(6);
    const bool valid =
        source && target && grey && optimize && InRange(quality, 1, 100) && InRange(smoothing, 0, 100);
    ConversionRequest request = Request(TargetKind::Jpg, source, target, progress);
    // The optionals may be read only once all are known to hold a value.
    if (valid) {
        // Grey only when asked for with exactly 1; any other value means colour.
        request.jpg.grey = *grey == 1;
        request.jpg.quality = *quality;
        // Any nonzero value turns this on, unlike grey: a 2 in both cells gives optimized colour.
        request.jpg.optimize = *optimize != 0;
        request.jpg.smoothing = *smoothing;
    }
    Run(result, valid, request);
}

// Needs only the two paths; cells after them are not looked at.
void ConvertToBmpWithProgress(int* result, int argumentCount, const ArgumentCell* arguments,
                              ProgressFn progress) {
    const ArgumentCells cells(argumentCount, arguments);
    const auto source = cells.Text(1);
    const auto target = cells.Text(2);
    Run(result, source && target, Request(TargetKind::Bmp, source, target, progress));
}

// The third cell must be present whatever its value: 0 and 2 both leave eight-bit off, while a
// missing cell makes the call invalid.
void ConvertToTifWithProgress(int* result, int argumentCount, const ArgumentCell* arguments,
                              ProgressFn progress) {
    const ArgumentCells cells(argumentCount, arguments);
    const auto source = cells.Text(1);
    const auto target = cells.Text(2);
    const auto eightBit = cells.Logical(3);
    ConversionRequest request = Request(TargetKind::Tif, source, target, progress);
    // Eight-bit grey only when asked for with exactly 1.
    if (eightBit) request.tif.eightBit = *eightBit == 1;
    Run(result, source && target && eightBit, request);
}

void ConvertToPngWithProgress(int* result, int argumentCount, const ArgumentCell* arguments,
                              ProgressFn progress) {
    const ArgumentCells cells(argumentCount, arguments);
    const auto source = cells.Text(1);
    const auto target = cells.Text(2);
    const auto depth = cells.Integer(3);
    // The range has a single member, so any depth but 24 is refused, and the accepted value need
    // not be passed on.
    Run(result, source && target && InRange(depth, 24, 24),
        Request(TargetKind::Png, source, target, progress));
}

}  // namespace velmora

extern "C" {

VELMORA_API void ConvertToJpg(int* result, int argumentCount, const ArgumentCell* arguments) {
    velmora::ConvertToJpgWithProgress(result, argumentCount, arguments, nullptr);
}

VELMORA_API void ConvertToBmp(int* result, int argumentCount, const ArgumentCell* arguments) {
    velmora::ConvertToBmpWithProgress(result, argumentCount, arguments, nullptr);
}

VELMORA_API void ConvertToTif(int* result, int argumentCount, const ArgumentCell* arguments) {
    velmora::ConvertToTifWithProgress(result, argumentCount, arguments, nullptr);
}

VELMORA_API void ConvertToPng(int* result, int argumentCount, const ArgumentCell* arguments) {
    velmora::ConvertToPngWithProgress(result, argumentCount, arguments, nullptr);
}

// Callers pick a command by index, so the order matters: 0 is JPG, 1 BMP, 2 TIF and 3 PNG.
const VelmoraCommand VelmoraCommandTable[VELMORA_COMMAND_COUNT] = {ConvertToJpg, ConvertToBmp, ConvertToTif,
                                                                   ConvertToPng};

// Answers 0 for code 1 and -1 for every other code; the remaining arguments have no effect.
VELMORA_API int32_t VelmoraNotify(int32_t code, int32_t /*callback*/, int32_t /*extra*/) {
    return code == 1 ? 0 : -1;
}

}  // extern "C"
