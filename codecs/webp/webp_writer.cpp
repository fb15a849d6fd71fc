/*
 * Encodes a picture with libwebp and writes the finished file to the stream the base class hands
 * over. Encode fills a config, gives the pixels to libwebp either as stored R,G,B rows or as
 * A,R,G,B words, and collects the coded file in memory. With an ICC profile or EXIF block,
 * AddMetadata rebuilds that file through libwebpmux first. The stream is written only in the last
 * step, so a failing encoder or mux leaves it untouched. Small holder types own the libwebp
 * buffers, so each early return releases them.
 */
#include "codecs/webp/webp_writer.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/thread_budget.h"

namespace velmora {

namespace {

// Frees what libwebp allocated on every path out of Commit.
struct PictureHolder {
    WebPPicture picture;
    // Stays false until WebPPictureInit has succeeded; freeing a picture whose pointers were never
    // set would release garbage.
    bool valid = false;
    ~PictureHolder() {
        if (valid) WebPPictureFree(&picture);
    }
};

// The init in the constructor makes the clear in the destructor valid even when nothing was ever
// written.
struct MemoryHolder {
    WebPMemoryWriter writer;
    MemoryHolder() { WebPMemoryWriterInit(&writer); }
    ~MemoryHolder() { WebPMemoryWriterClear(&writer); }
};

// WebPMuxNew gives null when memory runs out. AddMetadata tests for that, and WebPMuxDelete
// accepts null.
struct MuxHolder {
    WebPMux* mux = WebPMuxNew();
    ~MuxHolder() { WebPMuxDelete(mux); }
};

// Starts empty and owns whatever WebPMuxAssemble allocates, so the bytes outlive the mux that made
// them.
struct AssembledHolder {
    WebPData data;
    AssembledHolder() { WebPDataInit(&data); }
    ~AssembledHolder() { WebPDataClear(&data); }
};

// The encoder's reasons, in a user's words.
const char* EncodeError(WebPEncodingError error) {
    switch (error) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return "the WebP encoder ran out of memory";
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return "a WebP picture is at most 16383 pixels wide and high";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        case VP8_ENC_ERROR_PARTITION_OVERFLOW:
            return "the picture's coded data overflows a WebP partition (try a lower --quality)";
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return "the coded picture is larger than a WebP file can hold (4 GiB)";
        case VP8_ENC_ERROR_USER_ABORT:
            return "the WebP encoder was stopped";
        // Errors without a wording of their own, such as a failed write callback or an invalid
        // configuration, end here.
        default:
            return "the WebP encoder failed";
    }
}

// Lives on Encode's stack; the encoder holds only a pointer to it, which is enough because
// WebPEncode calls the hook before it returns.
struct ProgressContext {
    ProgressSink progress;
    int height;
};

int OnEncoderProgress(int percent, const WebPPicture* picture) {
    const auto* context = static_cast<const ProgressContext*>(picture->user_data);
    if (context->progress != nullptr) {
        // Maps 0..100 percent to rows 0..height-1. With height 481, 50 percent gives 50 * 480 /
        // 100 = 240, and 100 percent gives 480, the last row.
        const int row = static_cast<int>(static_cast<int64_t>(percent) * (context->height - 1) / 100);
        ReportProgress(context->progress, kProgressWriting, row, context->height);
    }
    // A zero here would make libwebp stop with VP8_ENC_ERROR_USER_ABORT; this hook lets it go on.
    return 1;
}

// Fills the picture's A,R,G,B words from the packed rows; opaque where the picture has no alpha.
Status FillPicture(const RasterImage& image, WebPPicture& picture) {
    const int width = image.Width();
    const bool alpha = image.Depth() == 32;
    return ForEachPackedRow(image, [&](int y, std::span<const uint8_t> row) {
        const uint8_t* in = row.data();
        // argb_stride counts 32-bit words, not bytes, and may be larger than the width, so each
        // row's start is computed from it.
        uint32_t* out = picture.argb + static_cast<size_t>(y) * picture.argb_stride;
        // ForEachPackedRow has already moved alpha to the end, so bytes arrive as R,G,B,A: 10 20
        // 30 80 in hex becomes the word 80102030.
        if (alpha) {
            for (int x = 0; x < width; ++x, in += 4)
                out[x] = (uint32_t{in[3]} << 24) | (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
        } else {
            for (int x = 0; x < width; ++x, in += 3)
                out[x] = 0xff000000u | (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
        }
        return Status::Ok();
    });
}

// Adds the ICC profile and the EXIF block as chunks of the extended format; `coded` is the
// simple file the encoder made.
Status AddMetadata(const WebPMemoryWriter& coded, const ImageMetadata& metadata, AssembledHolder& out) {
    MuxHolder mux;
    if (mux.mux == nullptr) return Status::Make(StatusCode::NoMemory, "no memory for the WebP metadata");
    // Only a view of the coded bytes; the final 1 in the calls below tells the mux to take its own
    // copy.
    const WebPData image{coded.mem, coded.size};
    WebPMuxError error = WebPMuxSetImage(mux.mux, &image, 1);
    // Each step runs only while error is still OK, so the first failure is the one reported below.
    // An empty block adds no chunk.
    if (error == WEBP_MUX_OK && !metadata.icc.empty()) {
        const WebPData icc{metadata.icc.data(), metadata.icc.size()};
        error = WebPMuxSetChunk(mux.mux, "ICCP", &icc, 1);
    }
    if (error == WEBP_MUX_OK && !metadata.exif.empty()) {
        const WebPData exif{metadata.exif.data(), metadata.exif.size()};
        error = WebPMuxSetChunk(mux.mux, "EXIF", &exif, 1);
    }
    // Assembling allocates a new buffer in out, independent of the mux, which is deleted on
    // return.
    if (error == WEBP_MUX_OK) error = WebPMuxAssemble(mux.mux, &out.data);
    if (error == WEBP_MUX_MEMORY_ERROR)
        return Status::Make(StatusCode::NoMemory, "no memory for the WebP metadata");
    if (error != WEBP_MUX_OK)
        return Status::Make(StatusCode::Unsupported,
                            "cannot write the target: libwebpmux refused the metadata (error " +
                                std::to_string(static_cast<int>(error)) + ")");
    return Status::Ok();
}

}  // namespace

// Begin calls this before it opens the output. The limits are inclusive: a side of 16383 passes
// and 16384 is refused.
Status WebpWriter::Refusal(const RasterImage& pixels) const {
    if (pixels.Width() > WEBP_MAX_DIMENSION || pixels.Height() > WEBP_MAX_DIMENSION)
        return Status::Make(StatusCode::TooLarge,
                            "cannot write the target: a WebP picture is at most 16383 pixels wide and "
                            "high, this one is " +
                                std::to_string(pixels.Width()) + " x " + std::to_string(pixels.Height()));
    if (settings_.quality < 0 || settings_.quality > 100 || settings_.effort < 0 || settings_.effort > 6)
        return Status::Make(StatusCode::Unsupported, "WebP quality must be 0..100, effort 0..6");
    return Status::Ok();
}

Status WebpWriter::Encode(const RasterImage& pixels, const ImageMetadata* metadata, ProgressSink progress,
                          std::FILE* out) {
    WebPConfig config;
    // Fails when the library's ABI differs from the headers this was built with. It also fills in
    // the defaults for the fields not set below.
    if (!WebPConfigInit(&config))
        return Status::Make(StatusCode::Unsupported, "cannot write the target: libwebp version mismatch");
    config.lossless = settings_.lossless ? 1 : 0;
    config.quality = static_cast<float>(settings_.quality);
    config.method = settings_.effort;
    // Lossless keeps every pixel exactly, the colour under nothing included.
    if (settings_.lossless) config.exact = 1;
    // Asks for one helper thread, and lets libwebp use threading only if it is granted. The object
    // stays in scope until Encode returns, so it covers the whole WebPEncode call.
    const HelperThreads helpers(1);
    config.thread_level = helpers.Granted() > 0 ? 1 : 0;
    if (!WebPValidateConfig(&config))
        return Status::Make(StatusCode::Unsupported, "cannot write the target: libwebp refused the settings");

    PictureHolder holder;
    if (!WebPPictureInit(&holder.picture))
        return Status::Make(StatusCode::Unsupported, "cannot write the target: libwebp version mismatch");
    holder.valid = true;
    WebPPicture& picture = holder.picture;
    // Both sizes must be set before the import or the allocation below, which derive their buffers
    // from them.
    picture.width = pixels.Width();
    picture.height = pixels.Height();
    if (!settings_.lossless && pixels.Depth() == 24) {
        // Lossy colour is coded as Y,U,V: libwebp converts the stored R,G,B rows straight into its
        // planes, with the same conversion it would apply to A,R,G,B words, so no copy is made.
        if (!WebPPictureImportRGB(&picture, pixels.Pixels(), pixels.RowBytes()))
            return Status::Make(StatusCode::NoMemory, "no memory for the picture given to the WebP encoder");
    } else {
        // Must precede WebPPictureAlloc: it selects A,R,G,B words, which FillPicture writes,
        // instead of Y,U,V planes. Lossless pictures and those with alpha take this way.
        picture.use_argb = 1;
        if (!WebPPictureAlloc(&picture))
            return Status::Make(StatusCode::NoMemory, "no memory for the picture given to the WebP encoder");
        if (Status filled = FillPicture(pixels, picture); !filled.IsOk()) return filled;
    }

    // Grows as the encoder emits data through WebPMemoryWrite, and must stay alive until the bytes
    // are written out or assembled.
    MemoryHolder coded;
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &coded.writer;
    ProgressContext context{progress, pixels.Height()};
    picture.user_data = &context;
    picture.progress_hook = OnEncoderProgress;
    if (!WebPEncode(&config, &picture)) {
        // Running out of memory keeps its own status code, so a caller can tell it from a picture
        // or setting the encoder will not take.
        const StatusCode code = picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ||
                                        picture.error_code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY
                                    ? StatusCode::NoMemory
                                    : StatusCode::Unsupported;
        return Status::Make(code, std::string("cannot write the target: ") + EncodeError(picture.error_code));
    }

    // A null pointer and two empty blocks mean the same: the encoder's simple file goes out as it
    // is.
    const bool withMetadata = metadata != nullptr && (!metadata->icc.empty() || !metadata->exif.empty());
    if (!withMetadata) return WriteAll(out, {coded.writer.mem, coded.writer.size});
    AssembledHolder assembled;
    if (Status added = AddMetadata(coded.writer, *metadata, assembled); !added.IsOk()) return added;
    return WriteAll(out, {assembled.data.bytes, assembled.data.size});
}

}  // namespace velmora
