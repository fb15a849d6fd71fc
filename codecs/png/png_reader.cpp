#include <algorithm>
#include <array>
#include <climits>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "codecs/png/png_adam7.h"
#include "codecs/png/png_codec.h"
#include "codecs/png/png_errors.h"
#include "codecs/png/png_metadata.h"
#include "image/row_band.h"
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
// Deflate's longest match (258 bytes) can cost as little as two bits (a one-bit length code and
// a one-bit distance code), so no zlib stream yields more than 258 * 4 = 1032 bytes per byte of
// input. The slack covers rounding on the tiniest streams.
constexpr uint64_t kDeflateMaxExpansion = 1032;
constexpr uint64_t kDeflateSlackBytes = 4096;
constexpr uint64_t kChunkFrameBytes = 12;  // length, type, CRC
constexpr std::array<uint8_t, 4> kIdat = {'I', 'D', 'A', 'T'};
constexpr std::array<uint8_t, 4> kIend = {'I', 'E', 'N', 'D'};
constexpr std::array<uint8_t, 4> kExif = {'e', 'X', 'I', 'f'};
// libpng inflates the compressed data in pieces of this many bytes when salvaging (8 KiB
// otherwise): a piece the file ends inside is never inflated, so the rows it held would be lost.
constexpr size_t kSalvageReadBytes = 256;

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
    ProgressSink progress = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    int depth = 0;
    int kind = 0;
    int paletteCount = 0;
    // libpng's warnings already handed to the header.
    int warningsTaken = 0;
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
    bool scale16 = false;
    // Asked to keep transparency (ReadOptions::keepAlpha): a tRNS key becomes an alpha sample,
    // palette entries and grey levels become R,G,B.
    bool keyToAlpha = false;
    bool paletteToRgb = false;
    bool greyToRgb = false;
};

void RequestSamplesStep(png_structp png, png_infop /*info*/, void* context) {
    const auto* requests = static_cast<const SampleRequests*>(context);
    // 16-bit samples become 8 by rounding v * 255 / 65535, not by dropping the low byte.
    if (requests->scale16) png_set_scale_16(png);
    // Samples of 1, 2 or 4 bits arrive one per byte.
    png_set_packing(png);
    if (requests->expandGrey) png_set_expand_gray_1_2_4_to_8(png);
    if (requests->stripAlpha) png_set_strip_alpha(png);
    if (requests->paletteToRgb) png_set_palette_to_rgb(png);
    if (requests->keyToAlpha) png_set_tRNS_to_alpha(png);
    if (requests->greyToRgb) png_set_gray_to_rgb(png);
}

struct RowPlan {
    // Palette entries widened to R,G,B keep their stored colours, as a palette read as indices does.
    bool paletteToRgb = false;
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
    if (!plan->paletteToRgb) png_set_gamma(png, kScreenGamma, fileGamma);
    // RGBA files arrive as A,R,G,B, the image's 32-bit layout.
    png_set_swap_alpha(png);
    plan->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    plan->rowBytes = png_get_rowbytes(png, info);
}

struct RowTransfer {
    uint8_t* pixels = nullptr;
    // Rows of a file without interlacing, built in the cache and copied into the image a band at
    // a time; `stored` says why a copy failed.
    RowBand* band = nullptr;
    Status stored;
    size_t rowBytes = 0;
    int height = 0;
    int passes = 0;
    ProgressSink progress = nullptr;
    // Where decoding stood, for the failure reason.
    int pass = 0;
    int row = 0;
};

void DecodeRowsStep(png_structp png, png_infop /*info*/, void* context) {
    auto* transfer = static_cast<RowTransfer*>(context);
    if (transfer->band != nullptr) {
        RowBand& band = *transfer->band;
        for (transfer->row = 0; transfer->row < transfer->height; ++transfer->row) {
            png_read_row(png, band.Next(), nullptr);
            if (transfer->stored = band.Done(); !transfer->stored.IsOk()) return;
        }
        transfer->stored = band.Flush();
        return;
    }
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

// Hands libpng's warnings since the last call to the caller's list: they said them on stderr
// before, and the library prints nothing.
void TakeWarnings(PngReadSession& session, std::vector<std::string>& warnings) {
    const png::ErrorText& text = session.error;
    for (; session.warningsTaken < text.warningCount; ++session.warningsTaken)
        warnings.push_back(std::string("PNG: ") + text.warnings[session.warningsTaken]);
    if (text.warningsDropped > 0 && session.warningsTaken == png::ErrorText::kMaxWarnings) {
        warnings.push_back("PNG: " + std::to_string(text.warningsDropped) + " more warnings");
        ++session.warningsTaken;
    }
}

int FileChannels(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:
            return 1;
    }
}

// What the chunk headers say, found by walking them from the signature on (a ReadAt of 8 bytes
// per chunk, no data read): the compressed bytes of the picture (a length past the end of the
// source counts only the bytes present) and the largest eXIf chunk.
struct ChunkSurvey {
    uint64_t idatBytes = 0;
    uint64_t largestExif = 0;
};

Status SurveyChunks(const ByteSource& source, ChunkSurvey* survey) {
    const uint64_t size = source.Size();
    uint64_t at = 8;  // after the signature
    std::array<uint8_t, 8> head{};
    while (at <= size && size - at >= head.size()) {
        Status error;
        if (source.ReadAt(at, head, &error) != head.size()) {
            if (!error.IsOk()) return error;
            break;
        }
        const uint64_t length = LoadBe32(head.data());
        const std::span<const uint8_t> type(head.data() + 4, 4);
        if (std::equal(type.begin(), type.end(), kIend.begin())) break;
        if (std::equal(type.begin(), type.end(), kIdat.begin()))
            survey->idatBytes += std::min(length, size - at - head.size());
        if (std::equal(type.begin(), type.end(), kExif.begin()))
            survey->largestExif = std::max(survey->largestExif, length);
        at += kChunkFrameBytes + length;
    }
    return Status::Ok();
}

// Whether the filtered rows (a filter byte and the packed samples of each row, per pass for
// Adam7) fit in what the compressed data can inflate to. Computed by division so no product of
// the claimed sizes can overflow.
bool RowsFitInflatedBytes(uint64_t width, uint64_t height, uint64_t bitsPerPixel, bool adam7,
                          uint64_t inflatable) {
    uint64_t left = inflatable;
    const auto takeRows = [&](uint64_t cols, uint64_t rows) {
        if (cols == 0 || rows == 0) return true;
        // At most 2^31 columns of 64 bits: no overflow.
        const uint64_t rowBytes = 1 + (cols * bitsPerPixel + 7) / 8;
        if (rows > left / rowBytes) return false;
        left -= rows * rowBytes;
        return true;
    };
    if (!adam7) return takeRows(width, height);
    for (int pass = 0; pass < 7; ++pass) {
        const uint64_t cols = PNG_PASS_COLS(width, pass);
        const uint64_t rows = PNG_PASS_ROWS(height, pass);
        if (!takeRows(cols, rows)) return false;
    }
    return true;
}

// Under salvage: what decoded whole before `damage` stays, with the reason as a warning. The rows
// of a file without interlacing are in the image as they came; an interlaced file keeps the passes
// that arrived complete, filled in as a viewer shows them part-way. With nothing decoded, the
// damage stays the failure.
Status KeepDecoded(Status damage, bool allRows, const RowTransfer& transfer, RasterImage& image,
                   std::vector<std::string>& warnings) {
    if (allRows) {
        warnings.push_back(damage.Message() + "; every row had arrived");
        return Status::Ok();
    }
    const int kept = transfer.passes == 1 ? transfer.row : transfer.pass;
    if (kept == 0) return Status::Make(damage.Code(), damage.Detail() + ": nothing to salvage");
    if (transfer.passes == 1) {
        warnings.push_back(damage.Message() + "; kept the rows before it");
        return Status::Ok();
    }
    FillFromCompletePasses(image, kept);
    warnings.push_back(damage.Message() + "; kept the " + std::to_string(kept) + " of " +
                       std::to_string(kAdam7Passes) +
                       " interlacing passes complete before it, each pixel filled from the last of them");
    return Status::Ok();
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
    write_.reset();
    return ReaderBase::Reset();
}

void PngCodec::EndSession() {
    read_.reset();
}

int PngCodec::BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) {
    if (!StartRead(source, image, progress, ProbePng, "PNG file")) return 0;
    try {
        read_ = std::make_unique<PngReadSession>(source);
    } catch (const std::bad_alloc&) {
        return Fail(Status::Make(StatusCode::NoMemory));
    }
    PngReadSession& session = *read_;
    png::LibState& lib = session.lib;
    lib.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session.error, png::ErrorExit, png::WarningKept);
    if (lib.png == nullptr) return Fail(Status::Make(StatusCode::NoMemory));
    lib.info = png_create_info_struct(lib.png);
    if (lib.info == nullptr) return Fail(Status::Make(StatusCode::NoMemory));
    png_set_read_fn(lib.png, &session, ReadData);
    // Only PLTE, tRNS, gAMA and sRGB shape what we decode, and iCCP, eXIf and pHYs travel to the
    // target (libpng caps each at its 8 MB chunk limit). libpng would otherwise buffer every other
    // ancillary chunk whole, at whatever length the file claims: a 600-byte file declaring a 2 GB
    // sPLT cost 2 GB and seconds before failing. Skipped chunks are read past in small pieces.
    static constexpr png_byte kUnusedChunks[] =
        "bKGD\0cHRM\0hIST\0iTXt\0oFFs\0pCAL\0"
        "sBIT\0sCAL\0sPLT\0sTER\0tEXt\0tIME\0zTXt";
    png_set_keep_unknown_chunks(lib.png, PNG_HANDLE_CHUNK_NEVER, kUnusedChunks, sizeof kUnusedChunks / 5);
    // libpng's default limits (a million pixels a side, 8 MB a chunk) are not the format's: the
    // picture's size is judged below by what its data can hold and what the store takes, and its
    // metadata by the bound every reader keeps. Past that bound libpng would only warn and read
    // the chunk anyway, so an eXIf over it is skipped unread.
    png_set_user_limits(lib.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(lib.png, kMaxMetadataBytes);
    ChunkSurvey survey;
    if (Status walked = SurveyChunks(source, &survey); !walked.IsOk()) return Fail(std::move(walked));
    if (survey.largestExif > kMaxMetadataBytes) {
        static constexpr png_byte kExifChunk[] = "eXIf";
        png_set_keep_unknown_chunks(lib.png, PNG_HANDLE_CHUNK_NEVER, kExifChunk, 1);
        header_.warnings.emplace_back("EXIF block ignored: larger than 16 MiB");
    }
    if (options_.salvage) png_set_compression_buffer_size(lib.png, kSalvageReadBytes);

    HeaderFields header;
    if (!RunGuarded(lib.png, lib.info, ReadHeaderStep, &header)) {
        if (!session.cursor.Error().IsOk()) return Fail(session.cursor.Error());
        if (session.endOfData)
            return Fail(Status::Make(StatusCode::Truncated, "PNG file ends before its pixel data"));
        return Fail(Status::Make(StatusCode::Corrupt, std::string("PNG header: ") + session.error.message));
    }
    const std::string variant =
        std::to_string(header.bitDepth) + "-bit " + ColourName(header.colorType) + " PNG";
    SampleRequests requests;
    requests.scale16 = header.bitDepth == 16;
    const bool palette = header.colorType == PNG_COLOR_TYPE_PALETTE;
    const bool grey = (header.colorType & PNG_COLOR_MASK_COLOR) == 0;
    const bool alphaSample = (header.colorType & PNG_COLOR_MASK_ALPHA) != 0;
    // tRNS: an alpha for each palette entry, or the one grey level or colour that is transparent.
    const bool keyed = png_get_valid(lib.png, lib.info, PNG_INFO_tRNS) != 0;
    if (palette) {
        png_colorp colors = nullptr;
        int entries = 0;
        // libpng refuses a palette file without PLTE before its pixels, so this is 1..256.
        if (png_get_PLTE(lib.png, lib.info, &colors, &entries) == 0 || entries < 1)
            return Fail(Status::Make(StatusCode::Corrupt, "palette PNG without a palette"));
        session.kind = kPngKindPalette;
        session.depth = 8;
        session.paletteCount = entries;
    } else if (!grey) {
        session.kind = alphaSample ? kPngKindRgba : kPngKindRgb;
        session.depth = alphaSample ? 32 : 24;
    } else {
        requests.expandGrey = header.bitDepth < 8;
        // The image has one byte per grey pixel; the alpha of grey files is dropped.
        requests.stripAlpha = alphaSample;
        session.kind = kPngKindGrey;
        session.depth = 8;
    }
    if (options_.keepAlpha && (keyed || (grey && alphaSample))) {
        // Kept for a caller that blends the picture: the transparency comes as A,R,G,B.
        requests.stripAlpha = false;
        requests.keyToAlpha = keyed;
        requests.paletteToRgb = palette;
        requests.greyToRgb = grey;
        session.depth = 32;
        session.paletteCount = 0;
    }

    // Refused before anything is allocated: the pixels must fit the store.
    const uint64_t pixelBytes = PixelByteCount(header.width, header.height, session.depth);
    if (pixelBytes == 0 || pixelBytes > kMaxPixelBytes || header.width > INT_MAX || header.height > INT_MAX) {
        return Fail(Status::Make(StatusCode::TooLarge, "a PNG of " + std::to_string(header.width) + " x " +
                                                           std::to_string(header.height) +
                                                           " pixels does not fit in 4 GiB"));
    }
    // A small file claiming a huge picture fails here, before any pixel store exists.
    const uint64_t idatBytes = survey.idatBytes;
    const uint64_t inflatable = idatBytes * kDeflateMaxExpansion + kDeflateSlackBytes;
    const uint64_t bitsPerPixel = static_cast<uint64_t>(header.bitDepth) * FileChannels(header.colorType);
    if (!RowsFitInflatedBytes(header.width, header.height, bitsPerPixel,
                              header.interlaceType == PNG_INTERLACE_ADAM7, inflatable)) {
        return Fail(Status::Make(StatusCode::Corrupt,
                                 variant + " claims " + std::to_string(header.width) + " x " +
                                     std::to_string(header.height) + " pixels, more than its " +
                                     std::to_string(idatBytes) + " bytes of compressed data can hold"));
    }
    if (!RunGuarded(lib.png, lib.info, RequestSamplesStep, &requests))
        return Fail(Status::Make(StatusCode::Corrupt, std::string("PNG: ") + session.error.message));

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
                     : alphaSample                   ? ColourKind::GreyAlpha
                                                     : ColourKind::Grey;
    header_.hasAlpha = (header.colorType & PNG_COLOR_MASK_ALPHA) != 0;
    header_.variant = (header.interlaceType == PNG_INTERLACE_ADAM7 ? "interlaced " : "") + variant;
    header_.rowsInOrder = header.interlaceType != PNG_INTERLACE_ADAM7;
    CollectPngMetadata(lib.png, lib.info, PngSamplesKeepTheirGamma(lib.png, lib.info), header_.metadata,
                       header_.warnings);
    TakeWarnings(session, header_.warnings);
    return 1;
}

int PngCodec::Read() {
    if (!read_) return FailUnopened();
    PngReadSession& session = *read_;
    png::LibState& lib = session.lib;
    const int height = static_cast<int>(session.height);
    const int width = static_cast<int>(session.width);
    RasterImage& image = *session.image;
    Status outcome;
    const bool shaped = image.Depth() == session.depth && image.PaletteCount() == session.paletteCount &&
                        image.Width() == width && image.Height() == height;
    const bool interlaced = !header_.rowsInOrder;
    if (!shaped)
        outcome = ShapeImage(
            image, width, height, session.depth, session.paletteCount,
            interlaced ? MappedTempStore::Filling::ThroughView : MappedTempStore::Filling::ThroughFile);

    // A palette widened to R,G,B (kept transparency) leaves the image without one.
    if (outcome.IsOk() && session.paletteCount > 0) {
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
    plan.paletteToRgb = session.kind == kPngKindPalette && session.paletteCount == 0;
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
        RowBand band(image, session.progress, plan.passes == 1 ? options_.rowsReady : nullptr);
        if (plan.passes == 1) {
            outcome = band.Start();
            transfer.band = &band;
        }
        transfer.pixels = image.Pixels();
        transfer.rowBytes = plan.rowBytes;
        transfer.height = height;
        transfer.passes = plan.passes;
        transfer.progress = session.progress;
        const bool rows = outcome.IsOk() && RunGuarded(lib.png, lib.info, DecodeRowsStep, &transfer) != 0;
        if (outcome.IsOk() && !transfer.stored.IsOk()) outcome = transfer.stored;
        // The rows decoded whole before damage are in the image and reported, as each row is.
        if (outcome.IsOk() && !rows && transfer.band != nullptr) outcome = band.Flush();
        if (outcome.IsOk() && (!rows || !RunGuarded(lib.png, lib.info, ReadEndStep, nullptr))) {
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
            if (options_.salvage && session.cursor.Error().IsOk())
                outcome = KeepDecoded(std::move(outcome), rows, transfer, image, header_.warnings);
        }
    }
    ReportProgress(session.progress, kProgressReading, height - 1, height);
    TakeWarnings(session, header_.warnings);
    if (!outcome.IsOk()) return Fail(std::move(outcome));
    return Finish();
}

}  // namespace velmora
