#include "codecs/webp/webp_writer.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/byte_buffer.h"
#include "base/thread_budget.h"

namespace velmora {

namespace {

// Frees what libwebp allocated on every path out of Commit.
struct PictureHolder {
    WebPPicture picture;
    bool valid = false;
    ~PictureHolder() {
        if (valid) WebPPictureFree(&picture);
    }
};

struct MemoryHolder {
    WebPMemoryWriter writer;
    MemoryHolder() { WebPMemoryWriterInit(&writer); }
    ~MemoryHolder() { WebPMemoryWriterClear(&writer); }
};

struct MuxHolder {
    WebPMux* mux = WebPMuxNew();
    ~MuxHolder() { WebPMuxDelete(mux); }
};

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
        default:
            return "the WebP encoder failed";
    }
}

struct ProgressContext {
    ProgressFn progress;
    int height;
};

int OnEncoderProgress(int percent, const WebPPicture* picture) {
    const auto* context = static_cast<const ProgressContext*>(picture->user_data);
    if (context->progress != nullptr) {
        const int row = static_cast<int>(static_cast<int64_t>(percent) * (context->height - 1) / 100);
        ReportProgress(context->progress, kProgressWriting, row, context->height);
    }
    return 1;
}

// Fills the picture's A,R,G,B words from the 24-bit rows, a band at a time from the pixel store.
Status FillPicture(const RasterImage& image, WebPPicture& picture) {
    const int width = image.Width();
    const int height = image.Height();
    const uint64_t rowBytes = static_cast<uint64_t>(image.RowBytes());
    const int bandRows = static_cast<int>(std::max<uint64_t>(1, (uint64_t{4} << 20) / rowBytes));
    const uint64_t bandBytes = rowBytes * static_cast<uint64_t>(std::min(bandRows, height));
    ByteBuffer band;
    if (bandBytes > UINT32_MAX || band.Allocate(static_cast<uint32_t>(bandBytes)) != 1)
        return Status::Make(StatusCode::NoMemory, "no memory for the rows given to the WebP encoder");
    for (int first = 0; first < height; first += bandRows) {
        const int count = std::min(bandRows, height - first);
        Status loaded = image.LoadRows(first, count, band.Bytes().first(rowBytes * count));
        if (!loaded.IsOk()) return loaded;
        for (int y = 0; y < count; ++y) {
            const uint8_t* in = band.Data() + rowBytes * y;
            uint32_t* out = picture.argb + static_cast<size_t>(first + y) * picture.argb_stride;
            for (int x = 0; x < width; ++x, in += 3)
                out[x] = 0xff000000u | (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
        }
    }
    return Status::Ok();
}

// Adds the ICC profile and the EXIF block as chunks of the extended format; `coded` is the
// simple file the encoder made.
Status AddMetadata(const WebPMemoryWriter& coded, const ImageMetadata& metadata, AssembledHolder& out) {
    MuxHolder mux;
    if (mux.mux == nullptr) return Status::Make(StatusCode::NoMemory, "no memory for the WebP metadata");
    const WebPData image{coded.mem, coded.size};
    WebPMuxError error = WebPMuxSetImage(mux.mux, &image, 1);
    if (error == WEBP_MUX_OK && !metadata.icc.empty()) {
        const WebPData icc{metadata.icc.data(), metadata.icc.size()};
        error = WebPMuxSetChunk(mux.mux, "ICCP", &icc, 1);
    }
    if (error == WEBP_MUX_OK && !metadata.exif.empty()) {
        const WebPData exif{metadata.exif.data(), metadata.exif.size()};
        error = WebPMuxSetChunk(mux.mux, "EXIF", &exif, 1);
    }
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

bool WebpWriter::Fail(Status why) {
    output_.reset();
    pixels_ = nullptr;
    failure_ = std::move(why);
    return false;
}

bool WebpWriter::Begin(const char* path, const RasterImage& pixels, const ImageMetadata* metadata,
                       ProgressFn progress, const RowGate* gate) {
    Abandon();
    if (gate != nullptr)
        return Fail(Status::Make(StatusCode::Unsupported,
                                 "the WebP writer takes the whole picture, not one still being read"));
    if (path == nullptr || pixels.Width() < 1 || pixels.Height() < 1 || pixels.Depth() != 24)
        return Fail(Status::Make(StatusCode::Unsupported, "no 24-bit picture to write"));
    // Checked before the target exists, so a refusal creates nothing.
    if (pixels.Width() > WEBP_MAX_DIMENSION || pixels.Height() > WEBP_MAX_DIMENSION)
        return Fail(Status::Make(StatusCode::TooLarge,
                                 "cannot write the target: a WebP picture is at most 16383 pixels wide and "
                                 "high, this one is " +
                                     std::to_string(pixels.Width()) + " x " +
                                     std::to_string(pixels.Height())));
    if (settings_.quality < 0 || settings_.quality > 100 || settings_.effort < 0 || settings_.effort > 6)
        return Fail(Status::Make(StatusCode::Unsupported, "WebP quality must be 0..100, effort 0..6"));
    output_.emplace();
    if (!output_->Open(path)) return Fail(output_->Failure());
    pixels_ = &pixels;
    metadata_ = metadata;
    progress_ = progress;
    failure_ = Status::Ok();
    return true;
}

bool WebpWriter::Commit() {
    if (!output_ || pixels_ == nullptr) {
        if (failure_.IsOk()) failure_ = Status::Make(StatusCode::Unsupported, "no picture to write");
        return false;
    }
    WebPConfig config;
    if (!WebPConfigInit(&config))
        return Fail(
            Status::Make(StatusCode::Unsupported, "cannot write the target: libwebp version mismatch"));
    config.lossless = settings_.lossless ? 1 : 0;
    config.quality = static_cast<float>(settings_.quality);
    config.method = settings_.effort;
    // Lossless keeps every pixel exactly, the colour under nothing included.
    if (settings_.lossless) config.exact = 1;
    const HelperThreads helpers(1);
    config.thread_level = helpers.Granted() > 0 ? 1 : 0;
    if (!WebPValidateConfig(&config))
        return Fail(
            Status::Make(StatusCode::Unsupported, "cannot write the target: libwebp refused the settings"));

    PictureHolder holder;
    if (!WebPPictureInit(&holder.picture))
        return Fail(
            Status::Make(StatusCode::Unsupported, "cannot write the target: libwebp version mismatch"));
    holder.valid = true;
    WebPPicture& picture = holder.picture;
    picture.use_argb = 1;
    picture.width = pixels_->Width();
    picture.height = pixels_->Height();
    if (!WebPPictureAlloc(&picture))
        return Fail(
            Status::Make(StatusCode::NoMemory, "no memory for the picture given to the WebP encoder"));
    if (Status filled = FillPicture(*pixels_, picture); !filled.IsOk()) return Fail(std::move(filled));

    MemoryHolder coded;
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &coded.writer;
    ProgressContext context{progress_, pixels_->Height()};
    picture.user_data = &context;
    picture.progress_hook = OnEncoderProgress;
    if (!WebPEncode(&config, &picture)) {
        const StatusCode code = picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ||
                                        picture.error_code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY
                                    ? StatusCode::NoMemory
                                    : StatusCode::Unsupported;
        return Fail(
            Status::Make(code, std::string("cannot write the target: ") + EncodeError(picture.error_code)));
    }

    const bool withMetadata = metadata_ != nullptr && (!metadata_->icc.empty() || !metadata_->exif.empty());
    AssembledHolder assembled;
    const uint8_t* bytes = coded.writer.mem;
    size_t size = coded.writer.size;
    if (withMetadata) {
        if (Status added = AddMetadata(coded.writer, *metadata_, assembled); !added.IsOk())
            return Fail(std::move(added));
        bytes = assembled.data.bytes;
        size = assembled.data.size;
    }
    if (size > 0 && std::fwrite(bytes, size, 1, output_->Stream()) != 1)
        return Fail(Status::FromErrno(errno, "cannot write the target"));
    if (output_->Commit() != 1) return Fail(output_->Failure());
    ReportProgress(progress_, kProgressWriting, pixels_->Height() - 1, pixels_->Height());
    output_.reset();
    pixels_ = nullptr;
    return true;
}

void WebpWriter::Abandon() {
    output_.reset();
    pixels_ = nullptr;
}

}  // namespace velmora
