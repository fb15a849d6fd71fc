#include "codecs/webp/webp_reader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "base/byte_reader.h"
#include "base/source_bytes.h"
#include "codecs/canvas_rule.h"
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
struct DemuxDeleter {
    void operator()(WebPDemuxer* demuxer) const noexcept { WebPDemuxDelete(demuxer); }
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

// One chunk of the RIFF container as its header describes it.
struct Chunk {
    uint32_t fourcc = 0;
    uint64_t payload = 0;        // where its data starts
    uint64_t declaredBytes = 0;  // the size its header gives
    uint64_t presentBytes = 0;   // how much of that lies inside the RIFF data and the file
};

constexpr uint32_t kVp8 = 0x56503820;   // "VP8 ": lossy
constexpr uint32_t kVp8l = 0x5650384C;  // "VP8L": lossless
constexpr uint32_t kVp8x = 0x56503858;  // "VP8X": the extended header
constexpr uint32_t kIccp = 0x49434350;  // "ICCP"
constexpr uint32_t kExif = 0x45584946;  // "EXIF"
constexpr uint32_t kAnmf = 0x414E4D46;  // "ANMF": one frame of an animation
// VP8X flags: the file holds an ICC profile, an EXIF block.
constexpr uint8_t kVp8xIcc = 0x20;
constexpr uint8_t kVp8xExif = 0x08;
// An ANMF payload starts with the frame's place and size: 24-bit x / 2, y / 2, width - 1,
// height - 1.
constexpr size_t kAnmfPlaceBytes = 12;

// Where the RIFF data ends: at the size its header gives (libwebp reads no further), or at the end
// of a file cut short. `riffEnd` gets the end the header gives.
uint64_t DataEnd(const ByteSource& source, uint64_t* riffEnd) {
    std::array<uint8_t, kRiffHeaderBytes> riff{};
    if (source.ReadAt(0, riff) != riff.size()) return 0;
    ByteReader fields(riff);
    fields.skip(4);
    // The RIFF size counts from byte 8.
    *riffEnd = uint64_t{fields.le32()} + 8;
    return std::min<uint64_t>(source.Size(), *riffEnd);
}

// Walks the top-level chunks by their headers alone, handing each to `visit` until it answers
// false, the data ends, or a chunk is cut short (that one is still visited).
template <typename Visit>
void WalkChunks(const ByteSource& source, Visit visit) {
    uint64_t riffEnd = 0;
    const uint64_t end = DataEnd(source, &riffEnd);
    uint64_t offset = kRiffHeaderBytes;
    while (offset <= end && end - offset >= kChunkHeaderBytes) {
        std::array<uint8_t, kChunkHeaderBytes> header{};
        if (source.ReadAt(offset, header) != header.size()) return;
        ByteReader in(header);
        Chunk chunk;
        chunk.fourcc = in.be32();
        chunk.declaredBytes = in.le32();
        chunk.payload = offset + kChunkHeaderBytes;
        chunk.presentBytes = std::min(chunk.declaredBytes, end - chunk.payload);
        if (!visit(chunk) || chunk.presentBytes < chunk.declaredBytes) return;
        // Chunks are padded to an even length.
        offset = chunk.payload + chunk.declaredBytes + (chunk.declaredBytes & 1);
    }
}

// Keeps the ICC profile and EXIF block. Only an extended file (VP8X) carries them; one its flags
// announce that is not there whole is named in a warning, not silently lost.
void ReadMetadataChunks(const ByteSource& source, HeaderInfo& header) {
    bool first = true;
    uint8_t announced = 0;
    bool sawIcc = false;
    bool sawExif = false;
    WalkChunks(source, [&](const Chunk& chunk) {
        if (first && chunk.fourcc != kVp8x) return false;
        if (first) {
            std::array<uint8_t, 1> flags{};
            if (source.ReadAt(chunk.payload, flags) == flags.size()) announced = flags[0];
        }
        first = false;
        sawIcc = sawIcc || (chunk.fourcc == kIccp && chunk.presentBytes == chunk.declaredBytes);
        sawExif = sawExif || (chunk.fourcc == kExif && chunk.presentBytes == chunk.declaredBytes);
        if (chunk.presentBytes < chunk.declaredBytes) return false;
        if (chunk.fourcc != kIccp && chunk.fourcc != kExif) return true;
        const char* name = chunk.fourcc == kIccp ? "ICC profile" : "EXIF block";
        if (chunk.declaredBytes > kMaxMetadataBytes) {
            header.warnings.push_back(std::string("dropped an oversized ") + name);
            return true;
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(chunk.declaredBytes));
        if (source.ReadAt(chunk.payload, bytes) != bytes.size()) return false;
        if (chunk.fourcc == kIccp) {
            header.metadata.icc = std::move(bytes);
            return true;
        }
        const std::span<const uint8_t> tiff = TiffLayout(bytes);
        if (tiff.empty()) {
            header.warnings.push_back("dropped an EXIF block that is not in TIFF layout");
            return true;
        }
        header.metadata.exif.assign(tiff.begin(), tiff.end());
        // libwebp leaves the pixels as stored; the orientation tells how to show them.
        const int orientation = ReadExifOrientation(header.metadata.exif);
        if (ValidOrientation(orientation)) header.metadata.orientation = orientation;
        return true;
    });
    if ((announced & kVp8xIcc) != 0 && !sawIcc)
        header.warnings.push_back("the ICC profile the WebP header announces is missing or cut");
    if ((announced & kVp8xExif) != 0 && !sawExif)
        header.warnings.push_back("the EXIF block the WebP header announces is missing or cut");
}

// The first frame's place and size on an animation's canvas; empty when no whole ANMF header is
// found (the animation decoder then refuses the file).
std::optional<std::array<uint64_t, 4>> FirstFrameRect(const ByteSource& source) {
    std::optional<std::array<uint64_t, 4>> rect;
    WalkChunks(source, [&](const Chunk& chunk) {
        if (chunk.fourcc != kAnmf) return true;
        std::array<uint8_t, kAnmfPlaceBytes> place{};
        if (chunk.presentBytes < place.size() || source.ReadAt(chunk.payload, place) != place.size())
            return false;
        const auto field = [&](size_t at) { return uint64_t{LoadLe24(place.data() + at)}; };
        rect = std::array<uint64_t, 4>{2 * field(0), 2 * field(3), field(6) + 1, field(9) + 1};
        return false;
    });
    return rect;
}

// An animation's canvas is painted by its first frame, the rest background: a canvas that frame
// cannot paint a fair share of is a claim, not a picture (92 bytes naming 16384 x 16384).
Status CheckAnimationCanvas(const ByteSource& source, const WebPBitstreamFeatures& features) {
    const uint64_t width = static_cast<uint64_t>(features.width);
    const uint64_t height = static_cast<uint64_t>(features.height);
    uint64_t painted = 0;
    std::string frame = "no frame";
    if (const auto rect = FirstFrameRect(source)) {
        const auto& [left, top, frameWidth, frameHeight] = *rect;
        const uint64_t shownWidth = left < width ? std::min(frameWidth, width - left) : 0;
        const uint64_t shownHeight = top < height ? std::min(frameHeight, height - top) : 0;
        painted = shownWidth * shownHeight;
        frame = "a first frame of " + std::to_string(frameWidth) + " x " + std::to_string(frameHeight);
    }
    if (PlausibleCanvas(width * height, painted)) return Status::Ok();
    return Status::Make(StatusCode::TooLarge,
                        "animated WebP canvas of " + std::to_string(width) + " x " + std::to_string(height) +
                            " pixels is implausible for " + frame + " on it: the frame paints at most " +
                            std::to_string(painted) + " of them, the rest would be background");
}

// Before the pixel store is made: the picture's coded data must be in the file, and a lossy
// picture's claimed size must fit what its bytes can code.
Status CheckImageData(const ByteSource& source, const WebPBitstreamFeatures& features, bool salvage) {
    if (features.has_animation) {
        // The animation decoder is given whole files only: libwebpdemux refuses one cut inside a
        // chunk, and one cut between chunks has lost frames or metadata its RIFF size still
        // counts. So a cut animation has nothing to salvage.
        uint64_t riffEnd = 0;
        DataEnd(source, &riffEnd);
        if (source.Size() < riffEnd) {
            return Status::Make(StatusCode::Truncated, "animated WebP file ends after " +
                                                           std::to_string(source.Size()) + " of " +
                                                           std::to_string(riffEnd) + " bytes");
        }
        return CheckAnimationCanvas(source, features);
    }
    // A file shorter than its RIFF size has lost bytes: at its end, or inside, where the image
    // chunk then takes in the bytes after it and decodes to garbage without a complaint. Either
    // way the picture is not what was written (libwebp's one-shot decoder says NOT_ENOUGH_DATA).
    uint64_t riffEnd = 0;
    DataEnd(source, &riffEnd);
    const bool shortFile = source.Size() < riffEnd;
    // A still picture's coded data is its first VP8 or VP8L chunk (an ALPH chunk before it holds
    // the alpha plane only).
    Chunk image;
    WalkChunks(source, [&](const Chunk& chunk) {
        if (chunk.fourcc != kVp8 && chunk.fourcc != kVp8l) return true;
        image = chunk;
        return false;
    });
    if (image.fourcc == 0) return Status::Make(StatusCode::Truncated, "WebP file ends before its image data");
    const std::string size = std::to_string(features.width) + " x " + std::to_string(features.height);
    // VP8L has no such bound: a picture of one colour takes prefix codes of a single symbol each,
    // which cost no bits per pixel at all.
    uint64_t macroblocks = 0;
    if (image.fourcc == kVp8) {
        // A lossy picture is one key frame, whose first partition codes the prediction modes of
        // every 16 x 16 macroblock with fixed probabilities: the luma mode's first decision costs
        // at least log2(256/145) bits and the chroma mode's log2(256/142), together over 1.6 bits
        // (the boolean coder's rounding takes under 0.05 of that), and libwebp refuses a first
        // partition that runs out before the last macroblock. So the chunk holds at least a bit a
        // macroblock.
        macroblocks = ((static_cast<uint64_t>(features.width) + 15) / 16) *
                      ((static_cast<uint64_t>(features.height) + 15) / 16);
        if (image.declaredBytes * 8 < macroblocks) {
            return Status::Make(StatusCode::TooLarge, "lossy WebP claims " + size +
                                                          " pixels, which need at least " +
                                                          std::to_string((macroblocks + 7) / 8) +
                                                          " bytes of coded data; its image chunk has " +
                                                          std::to_string(image.declaredBytes));
        }
    }
    if (image.presentBytes == image.declaredBytes) {
        if (!shortFile || salvage) return Status::Ok();
        return Status::Make(StatusCode::Truncated, "WebP file holds " + std::to_string(source.Size()) +
                                                       " of the " + std::to_string(riffEnd) +
                                                       " bytes its RIFF header gives");
    }
    const std::string cut =
        (shortFile ? "WebP file ends inside its image data (" : "WebP image data runs past the RIFF data (") +
        std::to_string(image.presentBytes) + " of " + std::to_string(image.declaredBytes) + " bytes present)";
    if (!salvage) return Status::Make(StatusCode::Truncated, cut);
    // Salvaging keeps the rows that decode and leaves the rest blank. The blank part may not
    // outweigh what the bytes present can code at all, or a few kilobytes claiming a huge
    // picture would still cost its whole store.
    const uint64_t codable = std::min(macroblocks, image.presentBytes * 8);
    if (macroblocks - codable > codable) {
        return Status::Make(StatusCode::Truncated, cut + ": they code at most " + std::to_string(codable) +
                                                       " of the " + std::to_string(macroblocks) +
                                                       " macroblocks of " + size +
                                                       " pixels, nothing to salvage");
    }
    return Status::Ok();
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

int WebpReader::BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) {
    if (!StartRead(source, image, progress, ProbeWebp, "WebP file")) return 0;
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
    Status complete = CheckImageData(source, features, options_.salvage);
    if (!complete.IsOk()) return Fail(std::move(complete));
    uint64_t riffEnd = 0;
    DataEnd(source, &riffEnd);
    if (source.Size() < riffEnd) {
        // Only a salvaging read gets here with bytes missing (CheckImageData refuses it otherwise).
        header_.warnings.push_back("WebP file holds " + std::to_string(source.Size()) + " of the " +
                                   std::to_string(riffEnd) +
                                   " bytes its RIFF header gives; the picture may be damaged");
    }
    animated_ = features.has_animation != 0;
    std::string variant = features.format == 2   ? "lossless WebP"
                          : features.format == 1 ? "lossy WebP"
                                                 : "WebP";
    if (animated_) variant = "animated WebP";
    if (features.has_alpha) variant += " with alpha";
    header_.variant = variant;
    ReadMetadataChunks(source, header_);
    header_.scales = animated_ ? HeaderInfo::Scales::None : HeaderInfo::Scales::Any;
    if (!animated_) ChooseReduction();
    source_ = &source;
    return 1;
}

// libwebp scales a still picture while decoding it, by area averaging, to any size; it is asked
// for the largest halving that still covers the least size wanted, like JPEG's DCT scaling, and
// the conversion's filter does the rest.
void WebpReader::ChooseReduction() {
    if (!options_.leastSize) return;
    const uint32_t width = header_.width;
    const uint32_t height = header_.height;
    const StoredSize least = options_.leastSize(width, height, header_.metadata.orientation);
    if (least.width == 0 || least.height == 0) return;
    for (uint32_t denominator = 8; denominator >= 2; denominator /= 2) {
        const uint32_t reducedWidth = (width + denominator - 1) / denominator;
        const uint32_t reducedHeight = (height + denominator - 1) / denominator;
        if (reducedWidth >= least.width && reducedHeight >= least.height) {
            header_.fullWidth = width;
            header_.fullHeight = height;
            header_.width = reducedWidth;
            header_.height = reducedHeight;
            return;
        }
    }
}

int WebpReader::Read() {
    if (!Reading()) return FailUnopened();
    ByteBuffer holder;
    std::span<const uint8_t> data;
    Status status = SourceBytes(*source_, holder, &data);
    if (status.IsOk()) {
        const int depth = header_.hasAlpha ? 32 : 24;
        if (!image_->Create(static_cast<int>(header_.width), static_cast<int>(header_.height), depth, 0)) {
            status = NoRoomFor(image_->StoreFailure(), "the WebP's pixels");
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
    if (header_.fullWidth != 0) {
        config.options.use_scaling = 1;
        config.options.scaled_width = static_cast<int>(header_.width);
        config.options.scaled_height = static_cast<int>(header_.height);
    }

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
        // The decoder also fails when it cannot allocate its two canvases; if the demuxer takes
        // the frame layout, that was the cause.
        const std::unique_ptr<WebPDemuxer, DemuxDeleter> demuxer(WebPDemux(&whole));
        if (demuxer) {
            return Status::Make(StatusCode::NoMemory, "animated WebP: no memory for the decoder's " +
                                                          std::to_string(header_.width) + " x " +
                                                          std::to_string(header_.height) + " canvas");
        }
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
