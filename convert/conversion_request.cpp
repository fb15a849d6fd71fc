#include "convert/conversion_request.h"

#include <new>

#include "base/thread_budget.h"
#include "codecs/bmp/bmp_codec.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/png/png_codec.h"
#include "codecs/tiff/tiff_codec.h"
#include "convert/convert_result.h"
#include "convert/metadata_plan.h"
#include "convert/probing_loader.h"
#include "image/flatten.h"
#include "image/orientation.h"

namespace velmora {

namespace {

constexpr int Code(Result r) {
    return static_cast<int>(r);
}

struct Layout {
    int depth;
    int paletteCount;
};

// The pixels each writer takes. The one place a picture is brought to its writer's layout: a copy
// is made only when the loaded picture differs. The BMP writer widens depth-8 pictures row by row
// itself, so they go to it as they are.
Layout WriterLayout(const ConversionRequest& request, const RasterImage& image) {
    switch (request.kind) {
        case TargetKind::Jpg:
            return {request.jpg.grey ? 8 : 24, 0};
        case TargetKind::Bmp:
            if (image.Depth() == 8) return {8, image.PaletteCount()};
            return {24, 0};
        case TargetKind::Tif:
            return {request.tif.eightBit ? 8 : 24, 0};
        case TargetKind::Png:
            return {24, 0};
    }
    return {24, 0};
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

// Writes `pixels` (already in the writer's layout) with `metadata` (null: pixels only) to the
// target; the writer's reason on failure.
Status WriteTarget(const ConversionRequest& request, const RasterImage& pixels,
                   const ImageMetadata* metadata) {
    const ProgressFn progress = request.progress;
    switch (request.kind) {
        case TargetKind::Jpg: {
            JpegCodec codec;
            if (codec.Write(request.target, &pixels, request.jpg.quality, request.jpg.grey ? 0 : 1,
                            request.jpg.optimize ? 1 : 0, request.jpg.smoothing, progress, metadata,
                            request.jpg.progressive) == 1) {
                return Status::Ok();
            }
            return codec.Failure();
        }
        case TargetKind::Bmp: {
            BmpCodec codec;
            const int begun = pixels.Depth() == 8
                                  ? codec.BeginWriteExpanding(request.target, &pixels, progress, metadata)
                                  : codec.BeginWrite(request.target, &pixels, 24, progress, metadata);
            if (begun == 1 && codec.Write() == 1) return Status::Ok();
            return codec.Failure();
        }
        case TargetKind::Tif: {
            TiffCodec codec;
            if (codec.BeginWrite(request.target, &pixels, request.tif.eightBit ? 8 : 24, progress, metadata,
                                 WriterCompression(request.tif.compression)) == 1 &&
                codec.Write() == 1) {
                return Status::Ok();
            }
            return codec.Failure();
        }
        case TargetKind::Png: {
            PngCodec codec;
            const PngWriteOptions options{request.png.interlace, request.png.level};
            if (codec.BeginWrite(request.target, &pixels, 24, 0, progress, metadata, options) == 1 &&
                codec.Write() == 1)
                return Status::Ok();
            return codec.Failure();
        }
    }
    return Status::Make(StatusCode::Unsupported, "unknown target kind");
}

Status CheckRequest(const ConversionRequest& request, bool needsSourcePath) {
    if ((needsSourcePath && request.source == nullptr) || request.target == nullptr)
        return Status::Make(StatusCode::Unsupported, "a source and a target are needed");
    if (request.kind == TargetKind::Jpg && (request.jpg.quality < 1 || request.jpg.quality > 100 ||
                                            request.jpg.smoothing < 0 || request.jpg.smoothing > 100)) {
        return Status::Make(StatusCode::Unsupported, "quality must be 1..100, smoothing 0..100");
    }
    if (request.kind == TargetKind::Png && (request.png.level < -1 || request.png.level > 9))
        return Status::Make(StatusCode::Unsupported, "the PNG compression level must be 0..9");
    return Status::Ok();
}

// The frame: checks, loads through `load`, brings the pixels to the writer's layout, writes, and
// releases everything before the code is given.
template <typename Load>
int RunConversion(const ConversionRequest& request, ConversionReport* report, bool needsSourcePath,
                  Load load) {
    ConversionReport local;
    ConversionReport& out = report != nullptr ? *report : local;
    out = ConversionReport();
    // Counted against the cores, so helpers started inside the conversion leave room for others.
    const BusyThread busy;
    // A failed allocation while building a reason must not escape through the C commands; the
    // stage reached decides the code.
    int failureCode = Code(Result::NoReader);
    try {
        out.status = CheckRequest(request, needsSourcePath);
        if (!out.status.IsOk()) {
            out.code = Code(Result::BadArguments);
            return out.code;
        }
        RasterImage image;
        LoadOutcome loaded;
        out.code = load(&image, &loaded);
        out.reader = loaded.reader;
        out.header = loaded.header;
        out.warnings = loaded.header.warnings;
        if (out.code != Code(Result::Ok)) {
            out.status = loaded.status;
            return out.code;
        }
        failureCode = Code(Result::WriteFailed);
        const bool greyTarget = (request.kind == TargetKind::Jpg && request.jpg.grey) ||
                                (request.kind == TargetKind::Tif && request.tif.eightBit);
        const MetadataPlan plan = PlanTargetMetadata(loaded.header.metadata, request.kind, greyTarget,
                                                     request.stripMetadata, request.autoOrient, out.warnings);
        // Turned into a copy; the decoded picture goes at once, so at most two pictures exist.
        RasterImage turned;
        if (plan.turn != kOrientationUpright) {
            if (OrientUpright(image, plan.turn, turned) != 1) {
                out.status =
                    Status::Make(StatusCode::Io, "no room for the upright copy in the temporary folder");
                out.code = Code(Result::WriteFailed);
                return out.code;
            }
            image.Reset();
        }
        const RasterImage& upright = plan.turn != kOrientationUpright ? turned : image;
        // Blended into an opaque copy; the picture with alpha goes at once. Without flatten the
        // writer's layout drops the alpha and keeps the colour stored under it.
        RasterImage flat;
        const bool flatten = request.flatten && upright.Depth() == 32;
        if (flatten) {
            const Rgb background{request.background[0], request.background[1], request.background[2]};
            if (FlattenOnto(upright, background, flat) != 1) {
                out.status =
                    Status::Make(StatusCode::Io, "no room for the flattened copy in the temporary folder");
                out.code = Code(Result::WriteFailed);
                return out.code;
            }
            turned.Reset();
            image.Reset();
        }
        const RasterImage& shown = flatten ? flat : upright;
        const Layout layout = WriterLayout(request, shown);
        RasterImage converted;
        const RasterImage* pixels = InLayout(shown, layout.depth, layout.paletteCount, converted);
        // Nothing to carry writes exactly the file of a picture without metadata.
        const ImageMetadata* metadata = plan.metadata.Empty() ? nullptr : &plan.metadata;
        out.status = pixels != nullptr ? WriteTarget(request, *pixels, metadata)
                                       : Status::Make(StatusCode::Io,
                                                      "no room for a converted copy in the temporary folder");
        out.code = out.status.IsOk() ? Code(Result::Ok) : Code(Result::WriteFailed);
        return out.code;
    } catch (const std::bad_alloc&) {
        out.status = Status::Make(StatusCode::NoMemory);
        out.code = failureCode;
        return out.code;
    }
}

}  // namespace

int Convert(const ConversionRequest& request, ConversionReport* report) {
    return RunConversion(request, report, true, [&](RasterImage* image, LoadOutcome* loaded) {
        return LoadByProbing(request.source, image, request.read, request.progress, loaded);
    });
}

int ConvertSource(const ByteSource& source, const ConversionRequest& request, ConversionReport* report) {
    return RunConversion(request, report, false, [&](RasterImage* image, LoadOutcome* loaded) {
        return LoadFromSource(source, image, request.read, request.progress, loaded);
    });
}

}  // namespace velmora
