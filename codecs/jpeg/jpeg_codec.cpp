#include "codecs/jpeg/jpeg_codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>

#include "base/holders.h"
#include "base/safe_output_file.h"
#include "codecs/jpeg/jpeg_markers.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace velmora {

namespace {

constexpr unsigned char kMarkerPrefix = 0xFF;
constexpr unsigned char kStartOfImage = 0xD8;

// Rows handed to libjpeg per call. They go straight between libjpeg and the image's mapped rows,
// which lie back to back, so a batch costs nothing but the pointer array.
constexpr JDIMENSION kRowsPerCall = 32;

// libjpeg's error manager with the recovery point right behind it. libjpeg hands the manager back
// to JpegErrorExit, which finds the recovery point from it; so the manager must stay first.
struct JpegErrorFrame {
    jpeg_error_mgr manager;
    std::jmp_buf recovery;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's error exit must not return; it jumps back into the guarded step that armed the frame.
// The message is kept for a debugger only: the library shows and logs nothing.
[[noreturn]] void JpegErrorExit(j_common_ptr object) {
    auto* frame = reinterpret_cast<JpegErrorFrame*>(object->err);
    (*object->err->format_message)(object, frame->message);
    std::longjmp(frame->recovery, 1);
}

}  // namespace

// Everything a read or a write holds until Reset. The libjpeg objects are destroyed before the
// streams they use are closed; an uncommitted target removes its temporary file.
struct JpegState {
    JpegErrorFrame error{};
    jpeg_decompress_struct decompressor{};
    jpeg_compress_struct compressor{};
    bool readOpen = false;
    bool writeOpen = false;
    // The header fits the codec but the picture's bytes would not fit a pixel store; decompression
    // was never started, so nothing large was allocated, and Read fails.
    bool tooLarge = false;
    FileHandle source;
    SafeOutputFile target;
    JSAMPROW rows[kRowsPerCall]{};

    JpegState() = default;
    JpegState(const JpegState&) = delete;
    JpegState& operator=(const JpegState&) = delete;
    ~JpegState() {
        // jpeg_destroy reports no errors, and on an object whose creation failed it does nothing.
        if (readOpen) jpeg_destroy(reinterpret_cast<j_common_ptr>(&decompressor));
        if (writeOpen) jpeg_destroy(reinterpret_cast<j_common_ptr>(&compressor));
    }

    void ArmErrors(j_common_ptr object) {
        object->err = jpeg_std_error(&error.manager);
        error.manager.error_exit = JpegErrorExit;
    }
};

namespace {

std::unique_ptr<JpegState> NewState() {
    try {
        return std::make_unique<JpegState>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The guarded steps below call setjmp. A libjpeg error longjmps back into them, so they hold only
// trivially destructible locals, and none is changed after setjmp and read after the jump.

// Header, output shape and start of decompression. For a progressive or multi-scan file,
// jpeg_start_decompress already reads all of its scans.
int StartDecompressGuarded(JpegState* state) {
    j_decompress_ptr decompressor = &state->decompressor;
    state->ArmErrors(reinterpret_cast<j_common_ptr>(decompressor));
    state->readOpen = true;
    if (setjmp(state->error.recovery)) return 0;
    jpeg_CreateDecompress(decompressor, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    jpeg_stdio_src(decompressor, state->source.get());
    if (jpeg_read_header(decompressor, TRUE) != JPEG_HEADER_OK) return 0;
    // libjpeg's defaults stand: full size, grey out of one component, RGB out of YCbCr or RGB.
    jpeg_calc_output_dimensions(decompressor);
    if (decompressor->output_width < 1 || decompressor->output_height < 1) return 0;
    // CMYK and YCCK come out as four components, which no image depth holds.
    const int components = decompressor->out_color_components;
    if (components != 1 && components != 3) return 0;
    if (PixelByteCount(decompressor->output_width, decompressor->output_height, components * 8) >
        kMaxPixelBytes) {
        state->tooLarge = true;
        return 1;
    }
    jpeg_start_decompress(decompressor);
    return 1;
}

int ReadRowsGuarded(JpegState* state, const RasterImage* image, ProgressFn progress) {
    if (setjmp(state->error.recovery)) return 0;
    j_decompress_ptr decompressor = &state->decompressor;
    const JDIMENSION height = decompressor->output_height;
    while (decompressor->output_scanline < height) {
        const JDIMENSION first = decompressor->output_scanline;
        const JDIMENSION count = std::min(kRowsPerCall, height - first);
        for (JDIMENSION i = 0; i < count; ++i) state->rows[i] = image->Row(static_cast<int>(first + i));
        const JDIMENSION read = jpeg_read_scanlines(decompressor, state->rows, count);
        // Only a suspending source returns no rows; the stdio source never does, but a loop
        // waiting for rows that cannot come must not spin.
        if (read == 0) return 0;
        if (progress != nullptr) {
            for (JDIMENSION i = 0; i < read; ++i)
                ReportProgress(progress, kProgressReading, static_cast<int>(first + i),
                               static_cast<int>(height));
        }
    }
    return 1;
}

struct WriteSettings {
    int quality;
    bool colour;
    int optimizeCoding;
    int smoothing;
    ProgressFn progress;
    const ImageMetadata* metadata;
    bool progressive;
};

int CompressGuarded(JpegState* state, const RasterImage* image, const WriteSettings* settings) {
    j_compress_ptr compressor = &state->compressor;
    state->ArmErrors(reinterpret_cast<j_common_ptr>(compressor));
    state->writeOpen = true;
    if (setjmp(state->error.recovery)) return 0;
    jpeg_CreateCompress(compressor, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    jpeg_stdio_dest(compressor, state->target.Stream());
    compressor->image_width = static_cast<JDIMENSION>(image->Width());
    compressor->image_height = static_cast<JDIMENSION>(image->Height());
    compressor->input_components = settings->colour ? 3 : 1;
    compressor->in_color_space = settings->colour ? JCS_RGB : JCS_GRAYSCALE;
    // Defaults for the input colour space: sequential JFIF, YCbCr 4:2:0 for colour.
    jpeg_set_defaults(compressor);
    compressor->optimize_coding = settings->optimizeCoding;
    compressor->smoothing_factor = settings->smoothing;
    jpeg_set_quality(compressor, settings->quality, TRUE);
    if (settings->metadata != nullptr) SetJpegDensity(compressor, *settings->metadata);
    if (settings->progressive) jpeg_simple_progression(compressor);
    jpeg_start_compress(compressor, TRUE);
    if (settings->metadata != nullptr) WriteJpegMetadataMarkers(compressor, *settings->metadata);
    const JDIMENSION height = compressor->image_height;
    while (compressor->next_scanline < height) {
        const JDIMENSION first = compressor->next_scanline;
        const JDIMENSION count = std::min(kRowsPerCall, height - first);
        for (JDIMENSION i = 0; i < count; ++i) state->rows[i] = image->Row(static_cast<int>(first + i));
        const JDIMENSION written = jpeg_write_scanlines(compressor, state->rows, count);
        if (written == 0) return 0;
        if (settings->progress != nullptr) {
            for (JDIMENSION i = 0; i < written; ++i)
                ReportProgress(settings->progress, kProgressWriting, static_cast<int>(first + i),
                               static_cast<int>(height));
        }
    }
    jpeg_finish_compress(compressor);
    return 1;
}

}  // namespace

JpegCodec::JpegCodec() = default;

JpegCodec::~JpegCodec() {
    Reset();
}

int JpegCodec::Reset() {
    state_.reset();
    progress_ = nullptr;
    kind_ = 0;
    width_ = 0;
    height_ = 0;
    image_ = nullptr;
    return 1;
}

int JpegCodec::BeginRead(const char* path, RasterImage* image, ProgressFn progress) {
    Reset();
    if (path == nullptr || image == nullptr) return 0;
    std::unique_ptr<JpegState> state = NewState();
    if (!state) return 0;
    state->source.reset(std::fopen(path, "rb"));
    FILE* source = state->source.get();
    if (source == nullptr) return 0;
    unsigned char signature[2] = {0, 0};
    if (std::fread(signature, 1, sizeof signature, source) != sizeof signature ||
        signature[0] != kMarkerPrefix || signature[1] != kStartOfImage)
        return 0;
    if (std::fseek(source, 0, SEEK_SET) != 0) return 0;
    if (StartDecompressGuarded(state.get()) != 1) return 0;

    state_ = std::move(state);
    const j_decompress_ptr decompressor = &state_->decompressor;
    width_ = decompressor->output_width;
    height_ = decompressor->output_height;
    kind_ = decompressor->out_color_components == 3 ? kJpegKindColour : kJpegKindGrey;
    progress_ = progress;
    image_ = image;
    return 1;
}

int JpegCodec::Read() {
    bool ok = state_ != nullptr && state_->readOpen && !state_->tooLarge && image_ != nullptr;
    if (ok) {
        const int depth = kind_ == kJpegKindColour ? 24 : 8;
        // A grey picture is 8-bit grey levels without a palette.
        ok = image_->Create(static_cast<int>(width_), static_cast<int>(height_), depth, 0) == 1;
    }
    if (ok) ok = ReadRowsGuarded(state_.get(), image_, progress_) == 1;
    // Nothing after the last row is read: trailing garbage or a missing end marker does not fail
    // a picture whose rows all arrived.
    if (height_ != 0)
        ReportProgress(progress_, kProgressReading, static_cast<int>(height_) - 1, static_cast<int>(height_));
    Reset();
    return ok ? 1 : 0;
}

int JpegCodec::Write(const char* path, const RasterImage* image, int quality, int colour, int optimizeCoding,
                     int smoothing, ProgressFn progress, const ImageMetadata* metadata, bool progressive) {
    Reset();
    if (path == nullptr || image == nullptr) return 0;
    if (quality < 1 || quality > 100 || smoothing < 0 || smoothing > 100) return 0;
    if (image->Width() < 1 || image->Height() < 1 || image->Pixels() == nullptr) return 0;
    std::unique_ptr<JpegState> state = NewState();
    if (!state) return 0;
    // The bytes go to a temporary file beside the target; a missing folder creates nothing.
    if (state->target.Open(path) != 1) return 0;
    state_ = std::move(state);

    const bool colourFile = colour == 1;
    kind_ = colourFile ? kJpegKindColour : kJpegKindGrey;
    width_ = static_cast<uint32_t>(image->Width());
    height_ = static_cast<uint32_t>(image->Height());
    progress_ = progress;

    // The caller's image is written as it is when it already has the file's layout; otherwise a
    // converted copy is written, and the caller's image stays unchanged.
    RasterImage converted;
    const RasterImage* rows = InLayout(*image, colourFile ? 24 : 8, 0, converted);

    bool ok = rows != nullptr;
    if (ok) {
        const WriteSettings settings{quality,  colourFile, optimizeCoding, smoothing,
                                     progress, metadata,   progressive};
        ok = CompressGuarded(state_.get(), rows, &settings) == 1;
    }
    if (ok) ok = state_->target.Commit() == 1;
    converted.Reset();
    ReportProgress(progress_, kProgressWriting, static_cast<int>(height_) - 1, static_cast<int>(height_));
    Reset();
    return ok ? 1 : 0;
}

}  // namespace velmora
