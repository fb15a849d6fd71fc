#include "convert/commands.h"

#include "base/thread_budget.h"
#include "codecs/bmp/bmp_codec.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/png/png_codec.h"
#include "codecs/tiff/tiff_codec.h"
#include "convert/argument_cells.h"
#include "convert/convert_result.h"
#include "convert/probing_loader.h"

namespace velmora {

namespace {

constexpr int Code(Result r) {
    return static_cast<int>(r);
}

// The frame all four commands share: the codec and the image live for the whole call; arguments
// are checked before any file is touched; the source is probed and loaded; the member writes; and
// everything is released before the one result code is stored.
template <typename Codec, typename WriteStep>
void RunFrame(int* result, bool argumentsValid, const char* source, ProgressFn progress, WriteStep write) {
    // Counted against the cores, so helpers started inside the conversion leave room for others.
    const BusyThread busy;
    Codec codec;
    RasterImage image;
    int code = Code(Result::BadArguments);
    if (argumentsValid) {
        code = LoadByProbing(source, &image, progress);
        if (code == Code(Result::Ok))
            code = write(codec, image) ? Code(Result::Ok) : Code(Result::WriteFailed);
    }
    codec.Reset();
    image.Reset();
    // A null result pointer has nowhere to receive the code.
    if (result != nullptr) *result = code;
}

bool InRange(const std::optional<int32_t>& value, int lowest, int highest) {
    return value && *value >= lowest && *value <= highest;
}

}  // namespace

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
    RunFrame<JpegCodec>(
        result, valid, source.value_or(nullptr), progress, [&](JpegCodec& codec, RasterImage& image) {
            // Grey only when asked for with exactly 1; any other value means colour.
            const int colour = *grey == 1 ? 0 : 1;
            return codec.Write(*target, &image, *quality, colour, *optimize, *smoothing, progress) == 1;
        });
}

void ConvertToBmpWithProgress(int* result, int argumentCount, const ArgumentCell* arguments,
                              ProgressFn progress) {
    const ArgumentCells cells(argumentCount, arguments);
    const auto source = cells.Text(1);
    const auto target = cells.Text(2);
    RasterImage converted;
    RunFrame<BmpCodec>(result, source && target, source.value_or(nullptr), progress,
                       [&](BmpCodec& codec, RasterImage& image) {
                           // Indexed and grey pictures are widened row by row, not copied whole.
                           if (image.Depth() == 8)
                               return codec.BeginWriteExpanding(*target, &image, progress) == 1 &&
                                      codec.Write() == 1;
                           const RasterImage* pixels = InLayout(image, 24, 0, converted);
                           return pixels != nullptr && codec.BeginWrite(*target, pixels, 24, progress) == 1 &&
                                  codec.Write() == 1;
                       });
}

void ConvertToTifWithProgress(int* result, int argumentCount, const ArgumentCell* arguments,
                              ProgressFn progress) {
    const ArgumentCells cells(argumentCount, arguments);
    const auto source = cells.Text(1);
    const auto target = cells.Text(2);
    const auto eightBit = cells.Logical(3);
    RunFrame<TiffCodec>(result, source && target && eightBit, source.value_or(nullptr), progress,
                        [&](TiffCodec& codec, RasterImage& image) {
                            const int depth = *eightBit == 1 ? 8 : 24;
                            return codec.BeginWrite(*target, &image, depth, progress) == 1 &&
                                   codec.Write() == 1;
                        });
}

void ConvertToPngWithProgress(int* result, int argumentCount, const ArgumentCell* arguments,
                              ProgressFn progress) {
    const ArgumentCells cells(argumentCount, arguments);
    const auto source = cells.Text(1);
    const auto target = cells.Text(2);
    const auto depth = cells.Integer(3);
    RunFrame<PngCodec>(result, source && target && InRange(depth, 24, 24), source.value_or(nullptr), progress,
                       [&](PngCodec& codec, RasterImage& image) {
                           return codec.BeginWrite(*target, &image, 24, 0, progress) == 1 &&
                                  codec.Write() == 1;
                       });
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

const VelmoraCommand VelmoraCommandTable[VELMORA_COMMAND_COUNT] = {ConvertToJpg, ConvertToBmp, ConvertToTif,
                                                                   ConvertToPng};

VELMORA_API int32_t VelmoraNotify(int32_t code, int32_t /*callback*/, int32_t /*extra*/) {
    return code == 1 ? 0 : -1;
}

}  // extern "C"
