/*
 * Turns a RasterImage into a PNG file in two phases that share the write_ session.
 * BeginWriteReporting checks the request, opens the output and records what was asked. Write then
 * brings the pixels to the session's layout, has libpng write the header chunks, passes the rows
 * to WritePngPixels on the same stream and commits the output. Begin is the entry that takes its
 * options from writeSettings_. Failures pass through FailWrite, which ends the session and leaves
 * the reason in failure_.
 */
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "codecs/png/png_codec.h"
#include "codecs/png/png_encoder.h"
#include "codecs/png/png_errors.h"
#include "codecs/png/png_metadata.h"

namespace velmora {

using png::kMaxPaletteEntries;
using png::RunGuarded;

namespace {

// Where libpng's output goes, and the errno of the first write that failed.
struct Output {
    FILE* file = nullptr;
    // 0 means no write has failed; Write then reports the encoder's own message instead of a
    // system error.
    int writeErrno = 0;
};

// fwrite returns 0 for an empty block, which would look like a failure, so that case leaves first.
// The data goes out as one item of `length` bytes, so a short write also counts as failed. errno
// is saved before png_error, which does not return here.
void WriteData(png_structp png, png_bytep data, size_t length) {
    if (length == 0) return;
    auto* output = static_cast<Output*>(png_get_io_ptr(png));
    if (std::fwrite(data, length, 1, output->file) != 1) {
        output->writeErrno = errno;
        png_error(png, "cannot write the target");
    }
}

// Same contract as WriteData: the errno is kept for Write, then png_error leaves through the error
// exit.
void FlushData(png_structp png) {
    auto* output = static_cast<Output*>(png_get_io_ptr(png));
    if (std::fflush(output->file) != 0) {
        output->writeErrno = errno;
        png_error(png, "cannot write the target");
    }
}

// Carries Write's choices through the void* context of RunGuarded into HeaderStep. The pointers
// are borrowed, so what they point at must outlive that call.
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
    // png_write_info writes what info holds at that moment, so the palette and the metadata have
    // to be set before it.
    if (plan->metadata != nullptr) SetPngMetadata(png, info, *plan->metadata);
    png_write_info(png, info);
}

}  // namespace

// `why` is taken by value because the reason may come from the session's own output, which the
// reset destroys. The 0 returned lets callers fail in one statement.
int PngCodec::FailWrite(Status why) {
    // Dropping the session abandons the temporary file; the target stays as it was.
    write_.reset();
    failure_ = std::move(why);
    return 0;
}

// Opens a session for Write to finish; returns 1 on success, 0 with the reason in failure_. The
// image and metadata are kept as pointers, so both must stay alive and unchanged until Write has
// ended.
int PngCodec::BeginWriteReporting(const char* path, const RasterImage* image, int depth, int paletteCount,
                                  ProgressSink progress, const ImageMetadata* metadata,
                                  const PngWriteOptions& options) {
    Reset();
    int kind = 0;
    switch (depth) {
        case 8:
            // The count matters for depth 8 alone; the other depths ignore it.
            if (paletteCount < 1 || paletteCount > kMaxPaletteEntries)
                return FailWrite(Status::Make(StatusCode::Unsupported, "a PNG palette holds 1..256 colours"));
            kind = kPngKindPalette;
            break;
        case 24:
            kind = kPngKindRgb;
            break;
        case 32:
            kind = kPngKindRgba;
            break;
        default:
            return FailWrite(Status::Make(StatusCode::Unsupported, "the PNG writer takes depth 8, 24 or 32"));
    }
    // -1 passes too: Write then leaves the level of PngEncoding at its default.
    if (options.compressionLevel < -1 || options.compressionLevel > 9)
        return FailWrite(Status::Make(StatusCode::Unsupported, "the PNG compression level must be 0..9"));
    // Checked before the target exists, so a refusal creates nothing.
    if (path == nullptr || image == nullptr || image->Width() < 1 || image->Height() < 1)
        return FailWrite(Status::Make(StatusCode::Unsupported, "no picture to write"));
    write_.emplace();
    if (!write_->output.Open(path)) return FailWrite(write_->output.Failure());
    // Only indexed files carry a palette.
    write_->paletteCount = depth == 8 ? paletteCount : 0;
    write_->depth = depth;
    write_->kind = kind;
    write_->progress = progress;
    write_->image = image;
    write_->metadata = metadata;
    write_->options = options;
    return 1;
}

// Each stage runs only while outcome is still Ok, so the first failure skips the rest and reaches
// the common end, where progress is closed and the session dropped.
int PngCodec::Write() {
    // A reason left by a failed begin stands; the general one is used only when there is none.
    if (!write_) {
        if (failure_.IsOk()) failure_ = Status::Make(StatusCode::Unsupported, "no picture to write");
        return 0;
    }
    WriteSession& session = *write_;
    const int height = session.image->Height();
    Status outcome;
    // The caller's image is only read; another shape is converted into this private copy.
    RasterImage converted;
    // The result points at the caller's image or at `converted`, which is why `converted` is
    // declared at function level: it must live until the rows are written.
    const RasterImage* pixels = InLayout(*session.image, session.depth, session.paletteCount, converted);
    if (pixels == nullptr) outcome = NoRoomFor(converted.StoreFailure(), "a converted copy");

    png_color palette[kMaxPaletteEntries] = {};
    int paletteEntries = 0;
    if (outcome.IsOk() && session.depth == 8) {
        // A built palette may hold fewer entries than asked for: PLTE declares those it holds,
        // and nothing beyond them is read.
        const uint32_t held = pixels->Palette()->Count();
        const int count = pixels->PaletteCount();
        // The smaller of the two counts wins: 40 entries held with a count of 64 declares 40. The
        // next line also keeps the loop within the local array.
        paletteEntries = static_cast<int>(held) < count ? static_cast<int>(held) : count;
        if (paletteEntries > kMaxPaletteEntries) paletteEntries = kMaxPaletteEntries;
        const ColorEntry* entries = pixels->PaletteEntries();
        for (int i = 0; i < paletteEntries; ++i) {
            palette[i] = png_color{entries[i].red, entries[i].green, entries[i].blue};
        }
        if (paletteEntries < 1) outcome = Status::Make(StatusCode::Unsupported, "the picture has no palette");
    }

    png::ErrorText error;
    png::LibState lib;
    lib.writing = true;
    if (outcome.IsOk()) {
        // libpng keeps the address of `error` for its callbacks. Being declared before `lib`, it
        // is destroyed after it.
        lib.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, png::ErrorExit, png::WarningIgnored);
        // Info is created only when the png struct exists, so the one test below covers both
        // failures.
        if (lib.png != nullptr) lib.info = png_create_info_struct(lib.png);
        if (lib.info == nullptr) outcome = Status::Make(StatusCode::NoMemory);
        // libpng's default million pixels a side is not the format's limit.
        if (lib.png != nullptr) png_set_user_limits(lib.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    }
    if (outcome.IsOk()) {
        // libpng holds the address of this local, so it must stay in scope while HeaderStep runs.
        Output output{session.output.Stream(), 0};
        png_set_write_fn(lib.png, &output, WriteData, FlushData);
        EncodePlan plan;
        plan.width = static_cast<png_uint_32>(session.image->Width());
        plan.height = static_cast<png_uint_32>(height);
        plan.colorType = session.depth == 8    ? PNG_COLOR_TYPE_PALETTE
                         : session.depth == 32 ? PNG_COLOR_TYPE_RGB_ALPHA
                                               : PNG_COLOR_TYPE_RGB;
        plan.palette = palette;
        plan.paletteEntries = paletteEntries;
        plan.metadata = session.metadata;
        plan.interlaced = session.options.interlaced;
        PngEncoding encoding;
        encoding.interlaced = session.options.interlaced;
        if (session.options.compressionLevel >= 0) encoding.level = session.options.compressionLevel;
        if (!RunGuarded(lib.png, lib.info, HeaderStep, &plan)) {
            // A recorded errno means the stream refused the bytes; otherwise libpng itself raised
            // the error and its message is used.
            outcome = output.writeErrno != 0
                          ? Status::FromErrno(output.writeErrno, "cannot write the target")
                          : Status::Make(StatusCode::Corrupt, std::string("PNG encoder: ") + error.message);
        } else {
            // The encoder writes through stdio; a failed write leaves its errno.
            errno = 0;
            // The rows follow the header on the same stream. When this fails with errno still 0,
            // no system call is to blame and the failure is reported as NoMemory.
            if (!WritePngPixels(*pixels, encoding, session.output.Stream(), session.progress)) {
                outcome = errno != 0 ? Status::FromErrno(errno, "cannot write the target")
                                     : Status::Make(StatusCode::NoMemory,
                                                    "the PNG encoder could not compress the rows");
            } else if (!session.output.Commit()) {
                outcome = session.output.Failure();
            }
        }
    }
    // Must come before FailWrite and the reset below, since both destroy what `session` refers to.
    ReportProgress(session.progress, kProgressWriting, height - 1, height);
    if (!outcome.IsOk()) return FailWrite(std::move(outcome));
    write_.reset();
    return 1;
}

}  // namespace velmora

namespace velmora {

// Writes 24-bit colour whatever the layout of `pixels`; Write converts when needed. The pixels and
// metadata are borrowed until then.
bool PngCodec::Begin(const char* path, const RasterImage& pixels, const ImageMetadata* metadata,
                     ProgressSink progress, const RowFeed* feed) {
    // Reset first, so an earlier session does not survive the refusal. FailWrite returns 0, which
    // makes the comparison false.
    if (feed != nullptr) {
        Reset();
        return FailWrite(Status::Make(StatusCode::Unsupported,
                                      "the PNG writer takes the whole picture, not one still being read")) ==
               1;
    }
    const PngWriteOptions options{writeSettings_.interlace, writeSettings_.level};
    return BeginWriteReporting(path, &pixels, 24, 0, progress, metadata, options) == 1;
}

}  // namespace velmora
