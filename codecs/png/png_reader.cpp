#include <algorithm>
#include <array>
#include <climits>
#include <new>
#include <string>

#include "codecs/png/png_codec.h"
#include "codecs/png/png_errors.h"
#include "codecs/png/png_metadata.h"
#include "image/shape_image.h"

namespace velmora {

using png::kMaxPaletteEntries;
using png::RunGuarded;

namespace {

constexpr std::array<uint8_t, 8> kSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Sample values pass unchanged when the file gamma is the reciprocal of the screen gamma; files
// that declare another gamma are corrected for a screen of 2.2.
constexpr double kScreenGamma = 2.2;
constexpr double kDefaultFileGamma = 0.45455;

}  // namespace

// Everything one read holds; the libpng structures go before the source they read.
struct PngReadSession {
    explicit PngReadSession(const ByteSource& source) : cursor(source) {}

    SourceCursor cursor;
    // The data ran out (a file cut short) rather than being wrong.
    bool endOfData = false;
    png::ErrorText error;
    png::LibState lib;
    RasterImage* image = nullptr;
    ProgressFn progress = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    int depth = 0;
    int kind = 0;
    int paletteCount = 0;
};

namespace {

// ---- Functions handed to libpng. They run inside libpng frames and never throw. ----

void ReadData(png_structp png, png_bytep data, size_t length) {
    // libpng asks for zero bytes for an empty chunk body; that is not a short file.
    if (length == 0) return;
    auto* session = static_cast<PngReadSession*>(png_get_io_ptr(png));
    if (session->cursor.Read(std::span<uint8_t>(data, length)) != length) {
        session->endOfData = session->cursor.Error().IsOk();
        png_error(png, "the file ends early");
    }
}

// ---- Reading steps. ----

struct HeaderFields {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlaceType = 0;
    int compressionType = 0;
    int filterType = 0;
};

void ReadHeaderStep(png_structp png, png_infop info, void* context) {
    auto* header = static_cast<HeaderFields*>(context);
    png_read_info(png, info);
    png_get_IHDR(png, info, &header->width, &header->height, &header->bitDepth, &header->colorType,
                 &header->interlaceType, &header->compressionType, &header->filterType);
}

struct SampleRequests {
    bool expandGrey = false;
    bool stripAlpha = false;
};

void RequestSamplesStep(png_structp png, png_infop /*info*/, void* context) {
    const auto* requests = static_cast<const SampleRequests*>(context);
    // Samples of 1, 2 or 4 bits arrive one per byte.
    png_set_packing(png);
    if (requests->expandGrey) png_set_expand_gray_1_2_4_to_8(png);
    // The image has one byte per grey pixel; the alpha of grey files is dropped.
    if (requests->stripAlpha) png_set_strip_alpha(png);
}

struct RowPlan {
    int passes = 0;
    size_t rowBytes = 0;
};

void PrepareRowsStep(png_structp png, png_infop info, void* context) {
    auto* plan = static_cast<RowPlan*>(context);
    double fileGamma = kDefaultFileGamma;
    int intent = 0;
    double declared = 0.0;
    // An sRGB file is taken at the default gamma whatever gAMA it also carries.
    if (png_get_sRGB(png, info, &intent) == 0 && png_get_gAMA(png, info, &declared) != 0)
        fileGamma = declared;
    png_set_gamma(png, kScreenGamma, fileGamma);
    // RGBA files arrive as A,R,G,B, the image's 32-bit layout.
    png_set_swap_alpha(png);
    plan->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    plan->rowBytes = png_get_rowbytes(png, info);
}

struct RowTransfer {
    uint8_t* pixels = nullptr;
    size_t rowBytes = 0;
    int height = 0;
    int passes = 0;
    ProgressFn progress = nullptr;
    // Where decoding stood, for the failure reason.
    int pass = 0;
    int row = 0;
};

void DecodeRowsStep(png_structp png, png_infop /*info*/, void* context) {
    auto* transfer = static_cast<RowTransfer*>(context);
    // Straight into the image's rows, one libpng call per row so progress can follow; for Adam7
    // files libpng fills in each pass's pixels over the earlier ones.
    for (transfer->pass = 0; transfer->pass < transfer->passes; ++transfer->pass) {
        for (transfer->row = 0; transfer->row < transfer->height; ++transfer->row) {
            png_read_row(png, transfer->pixels + static_cast<size_t>(transfer->row) * transfer->rowBytes,
                         nullptr);
            ReportProgress(transfer->progress, kProgressReading, transfer->row, transfer->height);
        }
    }
}

void ReadEndStep(png_structp png, png_infop /*info*/, void* /*context*/) {
    png_read_end(png, nullptr);
}

const char* ColourName(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY:
            return "grey";
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return "grey and alpha";
        case PNG_COLOR_TYPE_PALETTE:
            return "palette";
        case PNG_COLOR_TYPE_RGB:
            return "RGB";
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return "RGBA";
        default:
            return "unknown colour type";
    }
}

}  // namespace

bool ProbePng(std::span<const uint8_t> head) {
    return head.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), head.begin());
}

PngCodec::PngCodec() = default;

PngCodec::~PngCodec() {
    Reset();
}

int PngCodec::Kind() const {
    if (read_) return read_->kind;
    if (write_) return write_->kind;
    return 0;
}

int PngCodec::Reset() {
    EndRead();
    write_.reset();
    ClearOutcome();
    return 1;
}

void PngCodec::EndRead() {
    read_.reset();
    CloseOwnSource();
}

int PngCodec::FailRead(Status why) {
    EndRead();
    failure_ = std::move(why);
    return 0;
}

int PngCodec::BeginRead(const ByteSource& source, RasterImage* image, ProgressFn progress) {
    Reset();
    if (image == nullptr) return FailRead(Status::Make(StatusCode::Unsupported, "no image to read into"));
    if (!ProbePng(source.Head())) return FailRead(Status::Make(StatusCode::NotMine, "not a PNG file"));
    try {
        read_ = std::make_unique<PngReadSession>(source);
    } catch (const std::bad_alloc&) {
        return FailRead(Status::Make(StatusCode::NoMemory));
    }
    PngReadSession& session = *read_;
    png::LibState& lib = session.lib;
    lib.png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &session.error, png::ErrorExit, png::WarningIgnored);
    if (lib.png == nullptr) return FailRead(Status::Make(StatusCode::NoMemory));
    lib.info = png_create_info_struct(lib.png);
    if (lib.info == nullptr) return FailRead(Status::Make(StatusCode::NoMemory));
    png_set_read_fn(lib.png, &session, ReadData);
    // Only PLTE, tRNS, gAMA and sRGB shape what we decode, and iCCP, eXIf and pHYs travel to the
    // target (libpng caps each at its 8 MB chunk limit). libpng would otherwise buffer every other
    // ancillary chunk whole, at whatever length the file claims: a 600-byte file declaring a 2 GB
    // sPLT cost 2 GB and seconds before failing. Skipped chunks are read past in small pieces.
    static constexpr png_byte kUnusedChunks[] =
        "bKGD\0cHRM\0hIST\0iTXt\0oFFs\0pCAL\0"
        "sBIT\0sCAL\0sPLT\0sTER\0tEXt\0tIME\0zTXt";
    png_set_keep_unknown_chunks(lib.png, PNG_HANDLE_CHUNK_NEVER, kUnusedChunks, sizeof kUnusedChunks / 5);

    HeaderFields header;
    if (!RunGuarded(lib.png, lib.info, ReadHeaderStep, &header)) {
        if (!session.cursor.Error().IsOk()) return FailRead(session.cursor.Error());
        if (session.endOfData)
            return FailRead(Status::Make(StatusCode::Truncated, "PNG file ends before its pixel data"));
        return FailRead(
            Status::Make(StatusCode::Corrupt, std::string("PNG header: ") + session.error.message));
    }
    const std::string variant =
        std::to_string(header.bitDepth) + "-bit " + ColourName(header.colorType) + " PNG";
    // 16-bit samples are not read; another reader may still take the file.
    if (header.bitDepth > 8)
        return FailRead(Status::Make(StatusCode::Unsupported, variant + ": not supported"));

    SampleRequests requests;
    if (header.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp colors = nullptr;
        int entries = 0;
        // libpng refuses a palette file without PLTE before its pixels, so this is 1..256.
        if (png_get_PLTE(lib.png, lib.info, &colors, &entries) == 0 || entries < 1)
            return FailRead(Status::Make(StatusCode::Corrupt, "palette PNG without a palette"));
        session.depth = 8;
        session.kind = kPngKindPalette;
        session.paletteCount = entries;
    } else if ((header.colorType & PNG_COLOR_MASK_COLOR) != 0) {
        const bool alpha = (header.colorType & PNG_COLOR_MASK_ALPHA) != 0;
        session.depth = alpha ? 32 : 24;
        session.kind = alpha ? kPngKindRgba : kPngKindRgb;
    } else {
        requests.expandGrey = header.bitDepth < 8;
        requests.stripAlpha = (header.colorType & PNG_COLOR_MASK_ALPHA) != 0;
        session.depth = 8;
        session.kind = kPngKindGrey;
    }

    // Refused before anything is allocated: the pixels must fit the store.
    const uint64_t pixelBytes = PixelByteCount(header.width, header.height, session.depth);
    if (pixelBytes == 0 || pixelBytes > kMaxPixelBytes || header.width > INT_MAX || header.height > INT_MAX) {
        return FailRead(Status::Make(StatusCode::TooLarge, "a PNG of " + std::to_string(header.width) +
                                                               " x " + std::to_string(header.height) +
                                                               " pixels does not fit in 4 GiB"));
    }
    if (!RunGuarded(lib.png, lib.info, RequestSamplesStep, &requests))
        return FailRead(Status::Make(StatusCode::Corrupt, std::string("PNG: ") + session.error.message));

    session.image = image;
    session.progress = progress;
    session.width = header.width;
    session.height = header.height;
    header_.width = header.width;
    header_.height = header.height;
    header_.bitsPerSample = header.bitDepth;
    header_.channels = png_get_channels(lib.png, lib.info);
    header_.colour = session.kind == kPngKindPalette ? ColourKind::Indexed
                     : session.kind == kPngKindRgba  ? ColourKind::Rgba
                     : session.kind == kPngKindRgb   ? ColourKind::Rgb
                     : requests.stripAlpha           ? ColourKind::GreyAlpha
                                                     : ColourKind::Grey;
    header_.hasAlpha = (header.colorType & PNG_COLOR_MASK_ALPHA) != 0;
    header_.variant = (header.interlaceType == PNG_INTERLACE_ADAM7 ? "interlaced " : "") + variant;
    CollectPngMetadata(lib.png, lib.info, PngSamplesKeepTheirGamma(lib.png, lib.info), header_.metadata,
                       header_.warnings);
    return 1;
}

int PngCodec::Read() {
    if (!read_) {
        EndRead();
        if (failure_.IsOk()) failure_ = Status::Make(StatusCode::Unsupported, "no picture to read");
        return 0;
    }
    PngReadSession& session = *read_;
    png::LibState& lib = session.lib;
    const int height = static_cast<int>(session.height);
    const int width = static_cast<int>(session.width);
    RasterImage& image = *session.image;
    Status outcome;
    const bool shaped = image.Depth() == session.depth && image.PaletteCount() == session.paletteCount &&
                        image.Width() == width && image.Height() == height;
    if (!shaped) outcome = ShapeImage(image, width, height, session.depth, session.paletteCount);

    if (outcome.IsOk() && session.kind == kPngKindPalette) {
        // Taken as stored in the file: gamma handling later changes libpng's copy, not this one.
        png_colorp colors = nullptr;
        int entries = 0;
        if (png_get_PLTE(lib.png, lib.info, &colors, &entries) != 0 && entries >= 1 &&
            entries <= kMaxPaletteEntries && entries <= static_cast<int>(image.Palette()->Count())) {
            ColorEntry* palette = image.PaletteEntries();
            for (int i = 0; i < entries; ++i) {
                // Alpha and key are not part of a PNG palette; zero keeps them defined.
                palette[i] = ColorEntry{colors[i].red, colors[i].green, colors[i].blue, 0, 0};
            }
        } else {
            outcome = Status::Make(StatusCode::Corrupt, "PNG palette does not fit the picture");
        }
    }

    RowPlan plan;
    if (outcome.IsOk()) {
        if (!RunGuarded(lib.png, lib.info, PrepareRowsStep, &plan)) {
            outcome = Status::Make(StatusCode::Corrupt, std::string("PNG: ") + session.error.message);
        } else if (plan.rowBytes != static_cast<size_t>(image.RowBytes())) {
            // Never let libpng deliver more than a row of the image holds.
            outcome = Status::Make(StatusCode::Corrupt, "PNG rows do not match the picture's layout");
        }
    }
    if (outcome.IsOk()) {
        RowTransfer transfer;
        transfer.pixels = image.Pixels();
        transfer.rowBytes = plan.rowBytes;
        transfer.height = height;
        transfer.passes = plan.passes;
        transfer.progress = session.progress;
        const bool rows = RunGuarded(lib.png, lib.info, DecodeRowsStep, &transfer) != 0;
        if (!rows || !RunGuarded(lib.png, lib.info, ReadEndStep, nullptr)) {
            std::string where =
                rows ? "after the last row"
                     : "after " + std::to_string(transfer.row) + " of " + std::to_string(height) + " rows";
            if (rows == false && plan.passes > 1)
                where +=
                    " of pass " + std::to_string(transfer.pass + 1) + " of " + std::to_string(plan.passes);
            if (!session.cursor.Error().IsOk()) {
                outcome = session.cursor.Error();
            } else if (session.endOfData) {
                outcome = Status::Make(StatusCode::Truncated, "PNG file ends " + where);
            } else {
                outcome = Status::Make(StatusCode::Corrupt,
                                       "PNG data damaged " + where + ": " + session.error.message);
            }
        }
    }
    ReportProgress(session.progress, kProgressReading, height - 1, height);
    if (!outcome.IsOk()) return FailRead(std::move(outcome));
    EndRead();
    return 1;
}

}  // namespace velmora
