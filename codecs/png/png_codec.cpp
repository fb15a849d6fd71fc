#include "codecs/png/png_codec.h"

#include <png.h>

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <new>

#include "codecs/png/png_encoder.h"
#include "codecs/png/png_metadata.h"

namespace velmora {

// The libpng structures of one read or write; destroying the holder destroys them.
struct PngCodec::LibState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool writing = false;

    LibState() = default;
    LibState(const LibState&) = delete;
    LibState& operator=(const LibState&) = delete;
    ~LibState() {
        if (png == nullptr) return;
        if (writing) {
            png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        } else {
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        }
    }
};

namespace {

// Sample values pass unchanged when the file gamma is the reciprocal of the screen gamma; files
// that declare another gamma are corrected for a screen of 2.2.
constexpr double kScreenGamma = 2.2;
constexpr double kDefaultFileGamma = 0.45455;
constexpr int kMaxPaletteEntries = 256;

// ---- Functions handed to libpng. They run inside libpng frames and never throw. ----

[[noreturn]] void PngErrorExit(png_structp png, png_const_charp /*message*/) {
    // The message is discarded: the library shows nothing, the caller sees 0.
    png_longjmp(png, 1);
}

// libpng's own warning output would print on stderr; warnings never reach the user.
void PngWarningIgnored(png_structp /*png*/, png_const_charp /*message*/) {}

void PngReadData(png_structp png, png_bytep data, size_t length) {
    // libpng asks for zero bytes for an empty chunk body; that is not a short file.
    if (length == 0) return;
    FILE* file = static_cast<FILE*>(png_get_io_ptr(png));
    if (std::fread(data, length, 1, file) != 1) png_error(png, "reading png image error");
}

void PngWriteData(png_structp png, png_bytep data, size_t length) {
    if (length == 0) return;
    FILE* file = static_cast<FILE*>(png_get_io_ptr(png));
    if (std::fwrite(data, length, 1, file) != 1) png_error(png, "write png image error");
}

void PngFlushData(png_structp png) {
    FILE* file = static_cast<FILE*>(png_get_io_ptr(png));
    if (std::fflush(file) != 0) png_error(png, "fulsh file error");
}

// ---- The jump target. ----

using GuardedStep = void (*)(png_structp png, png_infop info, void* context);

// The only frame that arms the jump: a libpng error inside `step` lands here and gives 0. The
// steps and the libpng frames under them hold only trivially destructible locals, and nothing in
// this frame changes after setjmp, so the jump skips no destructor and clobbers nothing.
int RunGuarded(png_structp png, png_infop info, GuardedStep step, void* context) {
    if (setjmp(png_jmpbuf(png))) return 0;
    step(png, info, context);
    return 1;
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
    const uint8_t* sourcePixels = nullptr;
    size_t rowBytes = 0;
    int height = 0;
    int passes = 0;
    ProgressFn progress = nullptr;
};

void DecodeRowsStep(png_structp png, png_infop /*info*/, void* context) {
    const auto* transfer = static_cast<const RowTransfer*>(context);
    // Straight into the image's rows, one libpng call per row so progress can follow; for Adam7
    // files libpng fills in each pass's pixels over the earlier ones.
    for (int pass = 0; pass < transfer->passes; ++pass) {
        for (int row = 0; row < transfer->height; ++row) {
            png_read_row(png, transfer->pixels + static_cast<size_t>(row) * transfer->rowBytes, nullptr);
            ReportProgress(transfer->progress, kProgressReading, row, transfer->height);
        }
    }
}

void ReadEndStep(png_structp png, png_infop /*info*/, void* /*context*/) {
    png_read_end(png, nullptr);
}

// ---- Writing steps. ----

struct EncodePlan {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colorType = 0;
    const png_color* palette = nullptr;
    int paletteEntries = 0;
    const ImageMetadata* metadata = nullptr;
    bool interlaced = true;
};

// libpng writes the signature and every chunk before the pixels; the pixels themselves go through
// our own encoder (WritePngPixels), which compresses on several cores.
void HeaderStep(png_structp png, png_infop info, void* context) {
    const auto* plan = static_cast<const EncodePlan*>(context);
    // Every file is written 8 bits per sample, Adam7-interlaced unless asked otherwise; only PLTE
    // joins the critical chunks, and filters are libpng's defaults.
    png_set_IHDR(png, info, plan->width, plan->height, 8, plan->colorType,
                 plan->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    if (plan->colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, plan->palette, plan->paletteEntries);
    if (plan->metadata != nullptr) SetPngMetadata(png, info, *plan->metadata);
    png_write_info(png, info);
}

}  // namespace

PngCodec::PngCodec() = default;

PngCodec::~PngCodec() {
    Reset();
}

int PngCodec::Reset() {
    lib_.reset();
    file_.reset();
    output_.Abandon();
    progress_ = nullptr;
    readOpen_ = 0;
    writeOpen_ = 0;
    headerWidth_ = 0;
    headerHeight_ = 0;
    colorType_ = 0;
    bitDepth_ = 0;
    interlaceType_ = 0;
    filterType_ = 0;
    compressionType_ = 0;
    depth_ = 0;
    kind_ = 0;
    paletteCount_ = 0;
    writeOptions_ = {};
    width_ = 0;
    height_ = 0;
    target_ = nullptr;
    source_ = nullptr;
    metadata_ = nullptr;
    return 1;
}

int PngCodec::BeginRead(const char* path, RasterImage* image, ProgressFn progress) {
    Reset();
    const auto refuse = [this] {
        Reset();
        return 0;
    };
    if (path == nullptr || image == nullptr) return 0;
    file_.reset(std::fopen(path, "rb"));
    if (!file_ || std::fseek(file_.get(), 0, SEEK_SET) != 0) return refuse();

    try {
        lib_ = std::make_unique<LibState>();
    } catch (const std::bad_alloc&) {
        return refuse();
    }
    lib_->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorExit, PngWarningIgnored);
    if (lib_->png == nullptr) return refuse();
    lib_->info = png_create_info_struct(lib_->png);
    if (lib_->info == nullptr) return refuse();
    readOpen_ = 1;
    png_set_read_fn(lib_->png, file_.get(), PngReadData);
    // Only PLTE, tRNS, gAMA and sRGB shape what we decode. libpng would otherwise buffer every other
    // ancillary chunk whole, at whatever length the file claims: a 600-byte file declaring a 2 GB
    // sPLT cost 2 GB and seconds before failing. Skipped chunks are read past in small pieces.
    static constexpr png_byte kUnusedChunks[] =
        "bKGD\0cHRM\0eXIf\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
        "sBIT\0sCAL\0sPLT\0sTER\0tEXt\0tIME\0zTXt";
    png_set_keep_unknown_chunks(lib_->png, PNG_HANDLE_CHUNK_NEVER, kUnusedChunks, sizeof kUnusedChunks / 5);

    HeaderFields header;
    if (!RunGuarded(lib_->png, lib_->info, ReadHeaderStep, &header)) return refuse();
    headerWidth_ = header.width;
    headerHeight_ = header.height;
    bitDepth_ = header.bitDepth;
    colorType_ = header.colorType;
    interlaceType_ = header.interlaceType;
    compressionType_ = header.compressionType;
    filterType_ = header.filterType;

    // 16-bit samples are not read; another reader may still take the file.
    if (bitDepth_ > 8) return refuse();

    SampleRequests requests;
    if (colorType_ == PNG_COLOR_TYPE_PALETTE) {
        png_colorp colors = nullptr;
        int entries = 0;
        // libpng refuses a palette file without PLTE before its pixels, so this is 1..256.
        if (png_get_PLTE(lib_->png, lib_->info, &colors, &entries) == 0 || entries < 1) return refuse();
        depth_ = 8;
        kind_ = kPngKindPalette;
        paletteCount_ = entries;
    } else if ((colorType_ & PNG_COLOR_MASK_COLOR) != 0) {
        const bool alpha = (colorType_ & PNG_COLOR_MASK_ALPHA) != 0;
        depth_ = alpha ? 32 : 24;
        kind_ = alpha ? kPngKindRgba : kPngKindRgb;
        paletteCount_ = 0;
    } else {
        requests.expandGrey = bitDepth_ < 8;
        requests.stripAlpha = (colorType_ & PNG_COLOR_MASK_ALPHA) != 0;
        depth_ = 8;
        kind_ = kPngKindGrey;
        paletteCount_ = 0;
    }

    // Refused before anything is allocated: the pixels must fit the store.
    const uint64_t pixelBytes = PixelByteCount(headerWidth_, headerHeight_, depth_);
    if (pixelBytes == 0 || pixelBytes > kMaxPixelBytes || headerWidth_ > INT_MAX || headerHeight_ > INT_MAX) {
        return refuse();
    }
    if (!RunGuarded(lib_->png, lib_->info, RequestSamplesStep, &requests)) return refuse();

    progress_ = progress;
    target_ = image;
    width_ = headerWidth_;
    height_ = headerHeight_;
    return 1;
}

int PngCodec::Read() {
    bool decoded = false;
    const int height = static_cast<int>(height_);
    if (readOpen_ == 1 && lib_ != nullptr && target_ != nullptr) {
        RasterImage& image = *target_;
        const int width = static_cast<int>(width_);
        bool shaped = image.Depth() == depth_ && image.PaletteCount() == paletteCount_ &&
                      image.Width() == width && image.Height() == height;
        if (!shaped) shaped = image.Create(width, height, depth_, paletteCount_) == 1;

        bool paletteCopied = kind_ != kPngKindPalette;
        if (shaped && !paletteCopied) {
            // Taken as stored in the file: gamma handling later changes libpng's copy, not this one.
            png_colorp colors = nullptr;
            int entries = 0;
            if (png_get_PLTE(lib_->png, lib_->info, &colors, &entries) != 0 && entries >= 1 &&
                entries <= kMaxPaletteEntries && entries <= static_cast<int>(image.Palette()->Count())) {
                ColorEntry* palette = image.PaletteEntries();
                for (int i = 0; i < entries; ++i) {
                    // Alpha and key are not part of a PNG palette; zero keeps them defined.
                    palette[i] = ColorEntry{colors[i].red, colors[i].green, colors[i].blue, 0, 0};
                }
                paletteCopied = true;
            }
        }

        RowPlan plan;
        if (shaped && paletteCopied && RunGuarded(lib_->png, lib_->info, PrepareRowsStep, &plan) &&
            // Never let libpng deliver more than a row of the image holds.
            plan.rowBytes == static_cast<size_t>(image.RowBytes())) {
            RowTransfer transfer;
            transfer.pixels = image.Pixels();
            transfer.rowBytes = plan.rowBytes;
            transfer.height = height;
            transfer.passes = plan.passes;
            transfer.progress = progress_;
            decoded = RunGuarded(lib_->png, lib_->info, DecodeRowsStep, &transfer) &&
                      RunGuarded(lib_->png, lib_->info, ReadEndStep, nullptr);
        }
    }
    ReportProgress(progress_, kProgressReading, height - 1, height);
    Reset();
    return decoded ? 1 : 0;
}

int PngCodec::BeginWrite(const char* path, const RasterImage* image, int depth, int paletteCount,
                         ProgressFn progress, const ImageMetadata* metadata, const PngWriteOptions& options) {
    Reset();
    int kind = 0;
    switch (depth) {
        case 8:
            if (paletteCount < 1 || paletteCount > kMaxPaletteEntries) return 0;
            kind = kPngKindPalette;
            break;
        case 24:
            kind = kPngKindRgb;
            break;
        case 32:
            kind = kPngKindRgba;
            break;
        default:
            return 0;
    }
    if (options.compressionLevel < -1 || options.compressionLevel > 9) return 0;
    // Checked before the target exists, so a refusal creates nothing.
    if (path == nullptr || image == nullptr || image->Width() < 1 || image->Height() < 1) return 0;
    if (!output_.Open(path)) {
        Reset();
        return 0;
    }
    // Only indexed files carry a palette.
    paletteCount_ = depth == 8 ? paletteCount : 0;
    depth_ = depth;
    kind_ = kind;
    writeOptions_ = options;
    progress_ = progress;
    writeOpen_ = 1;
    width_ = static_cast<uint32_t>(image->Width());
    height_ = static_cast<uint32_t>(image->Height());
    source_ = image;
    metadata_ = metadata;
    return 1;
}

int PngCodec::Write() {
    bool written = false;
    const int height = static_cast<int>(height_);
    if (writeOpen_ == 1 && source_ != nullptr) {
        // The caller's image is only read; another shape is converted into this private copy.
        RasterImage converted;
        const RasterImage* pixels = InLayout(*source_, depth_, paletteCount_, converted);

        png_color palette[kMaxPaletteEntries] = {};
        int paletteEntries = 0;
        if (pixels != nullptr && depth_ == 8) {
            // A built palette may hold fewer entries than asked for: PLTE declares those it holds,
            // and nothing beyond them is read.
            const uint32_t held = pixels->Palette()->Count();
            const int count = pixels->PaletteCount();
            paletteEntries = static_cast<int>(held) < count ? static_cast<int>(held) : count;
            if (paletteEntries > kMaxPaletteEntries) paletteEntries = kMaxPaletteEntries;
            const ColorEntry* entries = pixels->PaletteEntries();
            for (int i = 0; i < paletteEntries; ++i) {
                palette[i] = png_color{entries[i].red, entries[i].green, entries[i].blue};
            }
            if (paletteEntries < 1) pixels = nullptr;
        }

        bool created = false;
        if (pixels != nullptr) {
            try {
                lib_ = std::make_unique<LibState>();
                lib_->writing = true;
                lib_->png =
                    png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorExit, PngWarningIgnored);
                if (lib_->png != nullptr) lib_->info = png_create_info_struct(lib_->png);
                created = lib_->info != nullptr;
            } catch (const std::bad_alloc&) {
                created = false;
            }
        }

        if (created) {
            png_set_write_fn(lib_->png, output_.Stream(), PngWriteData, PngFlushData);
            EncodePlan plan;
            plan.width = width_;
            plan.colorType = depth_ == 8    ? PNG_COLOR_TYPE_PALETTE
                             : depth_ == 32 ? PNG_COLOR_TYPE_RGB_ALPHA
                                            : PNG_COLOR_TYPE_RGB;
            plan.palette = palette;
            plan.paletteEntries = paletteEntries;
            plan.height = height_;
            plan.metadata = metadata_;
            plan.interlaced = writeOptions_.interlaced;
            PngEncoding encoding;
            encoding.interlaced = writeOptions_.interlaced;
            if (writeOptions_.compressionLevel >= 0) encoding.level = writeOptions_.compressionLevel;
            written = RunGuarded(lib_->png, lib_->info, HeaderStep, &plan) &&
                      WritePngPixels(*pixels, encoding, output_.Stream(), progress_) && output_.Commit() == 1;
        }
    }
    ReportProgress(progress_, kProgressWriting, height - 1, height);
    Reset();
    return written ? 1 : 0;
}

}  // namespace velmora
