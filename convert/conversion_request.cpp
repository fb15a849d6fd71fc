#include "convert/conversion_request.h"

#include "codecs/bmp/bmp_codec.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/png/png_codec.h"
#include "codecs/tiff/tiff_codec.h"
#include "convert/convert_result.h"
#include "convert/probing_loader.h"

namespace velmora {

namespace {

constexpr int Code(Result r) {
    return static_cast<int>(r);
}

// The commands' own checks, and the writer settings they never set.
bool SettingsValid(const ConversionRequest& request) {
    if (request.source == nullptr || request.target == nullptr) return false;
    switch (request.kind) {
        case TargetKind::Jpg:
            return request.jpg.quality >= 1 && request.jpg.quality <= 100 && request.jpg.smoothing >= 0 &&
                   request.jpg.smoothing <= 100;
        case TargetKind::Png:
            return request.png.level >= -1 && request.png.level <= 9;
        case TargetKind::Bmp:
        case TargetKind::Tif:
            return true;
    }
    return false;
}

TiffCompression WriterCompression(TifSettings::Compression compression) {
    switch (compression) {
        case TifSettings::Compression::Lzw:
            return TiffCompression::Lzw;
        case TifSettings::Compression::Deflate:
            return TiffCompression::Deflate;
        case TifSettings::Compression::None:
            break;
    }
    return TiffCompression::None;
}

bool WriteTarget(const ConversionRequest& request, const RasterImage& image) {
    switch (request.kind) {
        case TargetKind::Jpg: {
            JpegCodec codec;
            const JpgSettings& jpg = request.jpg;
            return codec.Write(request.target, &image, jpg.quality, jpg.grey ? 0 : 1, jpg.optimize ? 1 : 0,
                               jpg.smoothing, request.progress, nullptr, jpg.progressive) == 1;
        }
        case TargetKind::Bmp: {
            BmpCodec codec;
            // Indexed and grey pictures are widened row by row, not copied whole, as the command does.
            if (image.Depth() == 8)
                return codec.BeginWriteExpanding(request.target, &image, request.progress) == 1 &&
                       codec.Write() == 1;
            RasterImage converted;
            const RasterImage* pixels = InLayout(image, 24, 0, converted);
            return pixels != nullptr && codec.BeginWrite(request.target, pixels, 24, request.progress) == 1 &&
                   codec.Write() == 1;
        }
        case TargetKind::Tif: {
            TiffCodec codec;
            return codec.BeginWrite(request.target, &image, request.tif.eightBit ? 8 : 24, request.progress,
                                    nullptr, WriterCompression(request.tif.compression)) == 1 &&
                   codec.Write() == 1;
        }
        case TargetKind::Png: {
            PngCodec codec;
            const PngWriteOptions options{request.png.interlace, request.png.level};
            return codec.BeginWrite(request.target, &image, 24, 0, request.progress, nullptr, options) == 1 &&
                   codec.Write() == 1;
        }
    }
    return false;
}

}  // namespace

// The commands' frame with the writer settings passed through. The readers do not report a
// Status yet, so `status` stays empty and the caller words the code; the read options, metadata,
// orientation and flattening wait for the reader seam and are not acted on here (the writers are
// given no metadata, as from the commands).
int Convert(const ConversionRequest& request, ConversionReport* report) {
    ConversionReport local;
    ConversionReport& out = report != nullptr ? *report : local;
    out = ConversionReport{};
    int code = Code(Result::BadArguments);
    if (SettingsValid(request)) {
        RasterImage image;
        const char* reader = nullptr;
        code = LoadByProbing(request.source, &image, request.progress, &reader);
        if (reader != nullptr) out.reader = reader;
        if (code == Code(Result::Ok))
            code = WriteTarget(request, image) ? Code(Result::Ok) : Code(Result::WriteFailed);
        image.Reset();
    }
    out.code = code;
    return code;
}

}  // namespace velmora
