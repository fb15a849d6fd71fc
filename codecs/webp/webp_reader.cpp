#include "codecs/webp/webp_reader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "base/byte_reader.h"
#include "base/source_bytes.h"
#include "image/exif_orientation.h"
#include "image/orientation.h"

namespace velmora {

namespace {

constexpr size_t kRiffHeaderBytes = 12;
constexpr size_t kChunkHeaderBytes = 8;
// Fed to the incremental decoder at a time, so progress moves and a cut file keeps its rows.
constexpr size_t kFeedBytes = size_t{256} << 10;

struct IdecDeleter {
    void operator()(WebPIDecoder* decoder) const noexcept { WebPIDelete(decoder); }
};
struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* decoder) const noexcept { WebPAnimDecoderDelete(decoder); }
};

Status FromVp8(VP8StatusCode code, const char* doing) {
    const std::string what(doing);
    switch (code) {
        case VP8_STATUS_OK:
            return Status::Ok();
        case VP8_STATUS_OUT_OF_MEMORY:
            return Status::Make(StatusCode::NoMemory, what + ": out of memory");
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return Status::Make(StatusCode::Unsupported, what + ": a WebP feature libwebp does not decode");
        case VP8_STATUS_NOT_ENOUGH_DATA:
        case VP8_STATUS_SUSPENDED:
            return Status::Make(StatusCode::Truncated, what + ": the file ends early");
        case VP8_STATUS_USER_ABORT:
        case VP8_STATUS_INVALID_PARAM:
        case VP8_STATUS_BITSTREAM_ERROR:
            break;
    }
    return Status::Make(StatusCode::Corrupt, what + ": damaged WebP data");
}

// EXIF as the image model keeps it, starting at the TIFF header; some writers put JPEG's
// "Exif\0\0" in front.
std::span<const uint8_t> TiffLayout(std::span<const uint8_t> exif) {
    static constexpr std::array<uint8_t, 6> kJpegPrefix = {'E', 'x', 'i', 'f', 0, 0};
    if (exif.size() >= kJpegPrefix.size() &&
        std::equal(kJpegPrefix.begin(), kJpegPrefix.end(), exif.begin())) {
        exif = exif.subspan(kJpegPrefix.size());
    }
    if (exif.size() < 8) return {};
    const bool little = exif[0] == 'I' && exif[1] == 'I' && exif[2] == 42 && exif[3] == 0;
    const bool big = exif[0] == 'M' && exif[1] == 'M' && exif[2] == 0 && exif[3] == 42;
    return little || big ? exif : std::span<const uint8_t>{};
}

// Walks the RIFF chunks by their headers alone and keeps the ICC profile and EXIF block. Only an
// extended file (VP8X) carries them.
void ReadMetadataChunks(const ByteSource& source, HeaderInfo& header) {
    std::array<uint8_t, kRiffHeaderBytes> riff{};
    if (source.ReadAt(0, riff) != riff.size()) return;
    ByteReader riffFields(riff);
    riffFields.skip(4);
    // The RIFF size counts from byte 8; a file cut short ends the walk sooner.
    const uint64_t end = std::min<uint64_t>(source.Size(), uint64_t{riffFields.le32()} + 8);
    uint64_t offset = kRiffHeaderBytes;
    while (offset <= end && end - offset >= kChunkHeaderBytes) {
        std::array<uint8_t, kChunkHeaderBytes> chunk{};
        if (source.ReadAt(offset, chunk) != chunk.size()) return;
        ByteReader in(chunk);
        const uint32_t fourcc = in.be32();
        const uint64_t payloadBytes = in.le32();
        const uint64_t payload = offset + kChunkHeaderBytes;
        if (payloadBytes > end - payload) return;
        constexpr uint32_t kIccp = 0x49434350;  // "ICCP"
        constexpr uint32_t kExif = 0x45584946;  // "EXIF"
        constexpr uint32_t kVp8x = 0x56503858;  // "VP8X"
        if (offset == kRiffHeaderBytes && fourcc != kVp8x) return;
        if (fourcc == kIccp || fourcc == kExif) {
            const char* name = fourcc == kIccp ? "ICC profile" : "EXIF block";
            if (payloadBytes > kMaxMetadataBytes) {
                header.warnings.push_back(std::string("dropped an oversized ") + name);
            } else {
                std::vector<uint8_t> bytes(static_cast<size_t>(payloadBytes));
                if (source.ReadAt(payload, bytes) != bytes.size()) return;
                if (fourcc == kIccp) {
                    header.metadata.icc = std::move(bytes);
                } else {
                    const std::span<const uint8_t> tiff = TiffLayout(bytes);
                    if (tiff.empty()) {
                        header.warnings.push_back("dropped an EXIF block that is not in TIFF layout");
                    } else {
                        header.metadata.exif.assign(tiff.begin(), tiff.end());
                        // libwebp leaves the pixels as stored; the orientation tells how to show them.
                        const int orientation = ReadExifOrientation(header.metadata.exif);
                        if (ValidOrientation(orientation)) header.metadata.orientation = orientation;
                    }
                }
            }
        }
        // Chunks are padded to an even length.
        offset = payload + payloadBytes + (payloadBytes & 1);
    }
}

}  // namespace

bool ProbeWebp(std::span<const uint8_t> head) {
    if (head.size() < kRiffHeaderBytes) return false;
    return std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WEBP", 4) == 0;
}

std::unique_ptr<ImageReader> MakeWebpReader() {
    return std::make_unique<WebpReader>();
}

void WebpReader::EndSession() {
    source_ = nullptr;
    animated_ = false;
}

int WebpReader::BeginRead(const ByteSource& source, RasterImage* image, ProgressFn progress) {
    if (StartRead(source, image, progress, ProbeWebp, "WebP") != 1) return 0;
    // Every header libwebp needs for the features sits in the first few dozen bytes.
    WebPBitstreamFeatures features{};
    const std::span<const uint8_t> head = source.Head();
    const VP8StatusCode code = WebPGetFeatures(head.data(), head.size(), &features);
    if (code != VP8_STATUS_OK) return Fail(FromVp8(code, "WebP header"));
    if (features.width < 1 || features.height < 1) {
        return Fail(Status::Make(StatusCode::Corrupt, "WebP picture is empty"));
    }
    Status described = SetPixelHeader(features.width, features.height,
                                      features.has_alpha ? ColourKind::Rgba : ColourKind::Rgb, "WebP");
    if (!described.IsOk()) return Fail(std::move(described));
    animated_ = features.has_animation != 0;
    std::string variant = features.format == 2   ? "lossless WebP"
                          : features.format == 1 ? "lossy WebP"
                                                 : "WebP";
    if (animated_) variant = "animated WebP";
    if (features.has_alpha) variant += " with alpha";
    header_.variant = variant;
    ReadMetadataChunks(source, header_);
    source_ = &source;
    return 1;
}

int WebpReader::Read() {
    if (!Reading()) return Fail(Status::Make(StatusCode::Corrupt, "no WebP header was read"));
    ByteBuffer holder;
    std::span<const uint8_t> data;
    Status status = SourceBytes(*source_, holder, &data);
    if (status.IsOk()) {
        const int depth = header_.hasAlpha ? 32 : 24;
        if (!image_->Create(static_cast<int>(header_.width), static_cast<int>(header_.height), depth, 0)) {
            status = Status::Make(StatusCode::NoMemory, "no room for the WebP's pixels");
        } else {
            status = animated_ ? ReadFirstFrame(data) : ReadStill(data);
        }
    }
    if (!status.IsOk()) return Fail(std::move(status));
    return Finish();
}

Status WebpReader::ReadStill(std::span<const uint8_t> data) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return Status::Make(StatusCode::Unsupported, "libwebp version mismatch");
    // libwebp writes straight into the pixel store: MODE_ARGB is the image's A,R,G,B order.
    WebPDecBuffer& output = config.output;
    output.colorspace = header_.hasAlpha ? MODE_ARGB : MODE_RGB;
    output.is_external_memory = 1;
    output.width = static_cast<int>(header_.width);
    output.height = static_cast<int>(header_.height);
    output.u.RGBA.rgba = image_->Pixels();
    output.u.RGBA.stride = image_->RowBytes();
    output.u.RGBA.size = image_->PixelBytes();

    std::unique_ptr<WebPIDecoder, IdecDeleter> decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder) return Status::Make(StatusCode::NoMemory, "no memory for the WebP decoder");
    const int height = static_cast<int>(header_.height);
    VP8StatusCode code = VP8_STATUS_SUSPENDED;
    for (size_t fed = 0; fed < data.size() && code == VP8_STATUS_SUSPENDED;) {
        fed = std::min(data.size(), fed + kFeedBytes);
        code = WebPIUpdate(decoder.get(), data.data(), fed);
        int rows = 0;
        if (WebPIDecGetRGB(decoder.get(), &rows, nullptr, nullptr, nullptr) != nullptr && rows > 0) {
            ReportProgress(progress_, kProgressReading, rows - 1, height);
        }
    }
    if (code == VP8_STATUS_OK) {
        ReportProgress(progress_, kProgressReading, height - 1, height);
        return Status::Ok();
    }
    Status why = FromVp8(code, "WebP image data");
    if (why.Code() != StatusCode::Truncated || !options_.salvage) return why;
    int rows = 0;
    WebPIDecGetRGB(decoder.get(), &rows, nullptr, nullptr, nullptr);
    header_.warnings.push_back(why.Message() + "; kept the " + std::to_string(std::max(rows, 0)) +
                               " rows decoded before it");
    return Status::Ok();
}

Status WebpReader::ReadFirstFrame(std::span<const uint8_t> data) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        return Status::Make(StatusCode::Unsupported, "libwebpdemux version mismatch");
    }
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData whole{data.data(), data.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&whole, &options));
    if (!decoder) {
        // The demuxer refuses a cut animation outright; say which it was.
        WebPBitstreamFeatures features{};
        const VP8StatusCode code = WebPGetFeatures(data.data(), data.size(), &features);
        if (code == VP8_STATUS_NOT_ENOUGH_DATA) return FromVp8(code, "animated WebP");
        return Status::Make(StatusCode::Corrupt, "animated WebP: damaged frame layout");
    }
    WebPAnimInfo info{};
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width != header_.width ||
        info.canvas_height != header_.height) {
        return Status::Make(StatusCode::Corrupt, "animated WebP: canvas differs from its header");
    }
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderHasMoreFrames(decoder.get()) ||
        !WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp)) {
        return Status::Make(StatusCode::Corrupt, "animated WebP: the first frame does not decode");
    }
    // The decoder composes the frame onto a transparent canvas in R,G,B,A order.
    const int width = static_cast<int>(header_.width);
    const int height = static_cast<int>(header_.height);
    const bool alpha = header_.hasAlpha;
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = frame + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        uint8_t* out = image_->Row(y);
        for (int x = 0; x < width; ++x, in += 4) {
            if (alpha) *out++ = in[3];
            *out++ = in[0];
            *out++ = in[1];
            *out++ = in[2];
        }
        ReportProgress(progress_, kProgressReading, y, height);
    }
    header_.warnings.push_back("animated WebP: only the first frame is converted");
    return Status::Ok();
}

}  // namespace velmora
