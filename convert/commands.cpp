#include "convert/commands.h"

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

// Stores the one result code; a null result pointer has nowhere to receive it.
void Store(int* result, int code) {
    if (result != nullptr) *result = code;
}

}  // namespace

void ConvertToJpgWithProgress(int* result, int argumentCount, const ArgumentCell* arguments,
                              ProgressFn progress) {
    JpegCodec codec;
    RasterImage image;
    const ArgumentCells cells(argumentCount, arguments);
    const auto source = cells.Text(1);
    const auto target = cells.Text(2);
    const auto grey = cells.Logical(3);
    const auto quality = cells.Integer(4);
    const auto optimize = cells.Logical(5);
    const auto smoothing = cells.Integer(6);
    int code;
    if (!source || !target || !grey || !quality || !optimize || !smoothing || *quality < 1 ||
        *quality > 100 || *smoothing < 0 || *smoothing > 100) {
        code = Code(Result::BadArguments);
    } else {
        code = LoadByProbing(*source, &image, progress);
        if (code == Code(Result::Ok)) {
            const int colour = *grey == 1 ? 0 : 1;
            code = codec.Write(*target, &image, *quality, colour, *optimize, *smoothing, progress) == 1
                       ? Code(Result::Ok)
                       : Code(Result::WriteFailed);
        }
    }
    codec.Reset();
    image.Reset();
    Store(result, code);
}

void ConvertToBmpWithProgress(int* result, int argumentCount, const ArgumentCell* arguments,
                              ProgressFn progress) {
    BmpCodec codec;
    RasterImage image;
    RasterImage converted;
    const ArgumentCells cells(argumentCount, arguments);
    const auto source = cells.Text(1);
    const auto target = cells.Text(2);
    int code;
    if (!source || !target) {
        code = Code(Result::BadArguments);
    } else {
        code = LoadByProbing(*source, &image, progress);
        if (code == Code(Result::Ok)) {
            const RasterImage* pixels = &image;
            if (image.Depth() != 24) {
                pixels = image.ConvertTo(converted, 24, 0) == 1 ? &converted : nullptr;
            }
            const bool written = pixels != nullptr && codec.BeginWrite(*target, pixels, 24, progress) == 1 &&
                                 codec.Write() == 1;
            code = written ? Code(Result::Ok) : Code(Result::WriteFailed);
        }
    }
    codec.Reset();
    image.Reset();
    Store(result, code);
}

void ConvertToTifWithProgress(int* result, int argumentCount, const ArgumentCell* arguments,
                              ProgressFn progress) {
    TiffCodec codec;
    RasterImage image;
    const ArgumentCells cells(argumentCount, arguments);
    const auto source = cells.Text(1);
    const auto target = cells.Text(2);
    const auto eightBit = cells.Logical(3);
    int code;
    if (!source || !target || !eightBit) {
        code = Code(Result::BadArguments);
    } else {
        code = LoadByProbing(*source, &image, progress);
        if (code == Code(Result::Ok)) {
            const int depth = *eightBit == 1 ? 8 : 24;
            const bool written =
                codec.BeginWrite(*target, &image, depth, progress) == 1 && codec.Write() == 1;
            code = written ? Code(Result::Ok) : Code(Result::WriteFailed);
        }
    }
    codec.Reset();
    image.Reset();
    Store(result, code);
}

void ConvertToPngWithProgress(int* result, int argumentCount, const ArgumentCell* arguments,
                              ProgressFn progress) {
    PngCodec codec;
    RasterImage image;
    const ArgumentCells cells(argumentCount, arguments);
    const auto source = cells.Text(1);
    const auto target = cells.Text(2);
    const auto depth = cells.Integer(3);
    int code;
    if (!source || !target || !depth || *depth != 24) {
        code = Code(Result::BadArguments);
    } else {
        code = LoadByProbing(*source, &image, progress);
        if (code == Code(Result::Ok)) {
            const bool written =
                codec.BeginWrite(*target, &image, 24, 0, progress) == 1 && codec.Write() == 1;
            code = written ? Code(Result::Ok) : Code(Result::WriteFailed);
        }
    }
    codec.Reset();
    image.Reset();
    Store(result, code);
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
