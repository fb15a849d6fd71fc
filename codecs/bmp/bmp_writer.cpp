#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/byte_buffer.h"
#include "base/byte_reader.h"
#include "base/deadline.h"
#include "codecs/bmp/bmp_codec.h"
#include "codecs/bmp/bmp_layout.h"
#include "codecs/bmp/bmp_metadata.h"
#include "image/rgb_rows.h"

namespace velmora {

using namespace bmp;

namespace {

constexpr size_t kBandBytes = size_t{256} << 10;

}  // namespace

bool BmpCodec::FailWrite(Status why) {
    // Dropping the session abandons the temporary file; the target stays as it was.
    write_.reset();
    failure_ = std::move(why);
    return false;
}

int BmpCodec::BeginWriteReporting(const char* path, const RasterImage* image, int depth,
                                  ProgressSink progress, const ImageMetadata* metadata, const RowFeed* feed) {
    Reset();
    // Write reads 3 bytes per pixel, so an image of another depth would be misread.
    const bool emptyImage = image == nullptr || image->Depth() == 0;
    if (depth != kSupportedBitCount || (!emptyImage && image->Depth() != kSupportedBitCount))
        return FailWrite(Status::Make(StatusCode::Unsupported, "the BMP writer takes 24-bit pictures only"));
    return OpenTarget(path, image, progress, metadata, feed);
}

int BmpCodec::BeginWriteExpanding(const char* path, const RasterImage* image, ProgressSink progress,
                                  const ImageMetadata* metadata, const RowFeed* feed) {
    Reset();
    if (image != nullptr && image->Depth() != 8)
        return FailWrite(Status::Make(StatusCode::Unsupported, "expanding takes depth-8 pictures only"));
    return OpenTarget(path, image, progress, metadata, feed);
}

bool BmpCodec::OpenTarget(const char* path, const RasterImage* image, ProgressSink progress,
                          const ImageMetadata* metadata, const RowFeed* feed) {
    if (path == nullptr || image == nullptr || image->Width() < 1 || image->Height() < 1 ||
        image->Pixels() == nullptr) {
        return FailWrite(Status::Make(StatusCode::Unsupported, "no picture to write"));
    }
    // The file size field is 32-bit; a picture whose padded rows overflow it has no valid header.
    const uint64_t fileBytes = FileRowBytes(image->Width()) * static_cast<uint64_t>(image->Height()) +
                               kFileHeaderSize + kInfoHeaderSize;
    if (fileBytes > UINT32_MAX) {
        return FailWrite(
            Status::Make(StatusCode::TooLarge, "the picture is too large for a BMP file (4 GiB)"));
    }
    write_.emplace();
    if (!write_->output.Open(path)) return FailWrite(write_->output.Failure());
    write_->image = image;
    write_->progress = progress;
    write_->feed = feed;
    if (metadata != nullptr) {
        if (const auto resolution = BmpResolution(*metadata)) {
            write_->xPelsPerMeter = resolution->x;
            write_->yPelsPerMeter = resolution->y;
        }
    }
    return true;
}

int BmpCodec::Write() {
    if (!write_) {
        if (failure_.IsOk()) failure_ = Status::Make(StatusCode::Unsupported, "no picture to write");
        return 0;
    }
    const RasterImage& image = *write_->image;
    const int32_t width = image.Width();
    const int32_t height = image.Height();
    const uint64_t rowBytes = FileRowBytes(width);

    std::array<uint8_t, kFileHeaderSize + kInfoHeaderSize> header{};
    uint8_t* const out = header.data();
    out[0] = kSignatureB;
    out[1] = kSignatureM;
    PutLe32(out + 2, static_cast<uint32_t>(rowBytes * static_cast<uint64_t>(height) + header.size()));
    PutLe32(out + 10, static_cast<uint32_t>(header.size()));
    PutLe32(out + 14, static_cast<uint32_t>(kInfoHeaderSize));
    PutLe32(out + 18, static_cast<uint32_t>(width));
    PutLe32(out + 22, static_cast<uint32_t>(height));
    PutLe16(out + 26, 1);
    PutLe16(out + 28, kSupportedBitCount);
    PutLe32(out + 38, static_cast<uint32_t>(write_->xPelsPerMeter));
    PutLe32(out + 42, static_cast<uint32_t>(write_->yPelsPerMeter));
    // Compression, image size and colour counts stay 0, and so do the resolutions when unknown.

    FILE* const stream = write_->output.Stream();
    if (std::fwrite(header.data(), 1, header.size(), stream) != header.size()) {
        return FailWrite(Status::FromErrno(errno, "cannot write the target"));
    }
    const RowFeed* const feed = write_->feed;
    // An indexed picture's palette may be completed only at the end of the read.
    const bool followReader = feed != nullptr && image.Depth() == kSupportedBitCount;
    if (feed != nullptr && !followReader && !feed->WaitForVerdict())
        return FailWrite(Status::Make(StatusCode::Truncated, "the picture being read failed"));
    if (!WriteBands(static_cast<size_t>(rowBytes), followReader)) return 0;
    if (feed != nullptr && !feed->WaitForVerdict())
        return FailWrite(Status::Make(StatusCode::Truncated, "the picture being read failed"));
    if (!write_->output.Commit()) return FailWrite(write_->output.Failure());
    ReportProgress(write_->progress, kProgressWriting, height - 1, height);
    write_.reset();
    return 1;
}

bool BmpCodec::WriteBands(size_t rowBytes, bool followReader) {
    const RasterImage& image = *write_->image;
    const int32_t width = image.Width();
    const int32_t height = image.Height();
    // A depth-8 source goes through a table of its colours, turned to B,G,R.
    const bool indexedSource = image.Depth() == 8;
    WideningTable expanded{};
    if (indexedSource) {
        expanded = WideningTableOf(image);
        for (std::array<uint8_t, 3>& c : expanded) std::swap(c[0], c[2]);
    }
    // The file holds the rows bottom-up: each band of rows, taken from the top as a reader
    // finishes them, is turned over in memory and written at its own place, so writing keeps pace
    // with a reader it follows. A quarter megabyte per band: few system calls, and the band stays
    // in the cache.
    const int32_t bandRows = static_cast<int32_t>(std::max<size_t>(1, kBandBytes / rowBytes));
    const size_t bandHeight = static_cast<size_t>(std::min(bandRows, height));
    const size_t pixelBytes = static_cast<size_t>(image.RowBytes());
    ByteBuffer band;
    ByteBuffer pixels;
    if (!band.Allocate(static_cast<uint32_t>(rowBytes * bandHeight)) ||
        !pixels.Allocate(static_cast<uint32_t>(pixelBytes * bandHeight)))
        return FailWrite(Status::Make(StatusCode::NoMemory));
    // Pad bytes carry no meaning; zeros keep the output reproducible.
    for (uint8_t& byte : band.Bytes()) byte = 0;
    const uint64_t headerBytes = kFileHeaderSize + kInfoHeaderSize;
    int32_t written = 0;
    for (int32_t top = 0; top < height; top += bandRows) {
        const int32_t rows = std::min(bandRows, height - top);
        if (DeadlinePassed()) return FailWrite(Status::Make(StatusCode::TimedOut));
        if (followReader && !write_->feed->WaitForRows(static_cast<uint32_t>(top + rows)))
            return FailWrite(Status::Make(StatusCode::Truncated, "the picture being read failed"));
        Status loaded =
            image.LoadRows(top, rows, pixels.Bytes().first(pixelBytes * static_cast<size_t>(rows)));
        if (!loaded.IsOk()) return FailWrite(std::move(loaded));
        for (int32_t k = 0; k < rows; ++k) {
            const uint8_t* const source = pixels.Data() + pixelBytes * static_cast<size_t>(k);
            uint8_t* const destination = band.Data() + static_cast<size_t>(rows - 1 - k) * rowBytes;
            if (indexedSource) {
                WidenRow(expanded, source, destination, static_cast<size_t>(width));
            } else {
                CopySwappingRedBlue(source, destination, static_cast<size_t>(width));
            }
        }
        const uint64_t offset = headerBytes + static_cast<uint64_t>(height - top - rows) * rowBytes;
        if (!write_->output.WriteAt(offset, band.Bytes().first(static_cast<size_t>(rows) * rowBytes)))
            return FailWrite(write_->output.Failure());
        for (int32_t k = 0; k < rows; ++k)
            ReportProgress(write_->progress, kProgressWriting, written++, height);
    }
    return true;
}

}  // namespace velmora

namespace velmora {

// bmp:: has a PixelLayout of its own (the source file's pixel coding).
velmora::PixelLayout BmpCodec::LayoutFor(velmora::PixelLayout decoded) const {
    if (decoded.depth == 8) return decoded;
    return {kSupportedBitCount, 0};
}

bool BmpCodec::Begin(const char* path, const RasterImage& pixels, const ImageMetadata* metadata,
                     ProgressSink progress, const RowFeed* feed) {
    const int begun = pixels.Depth() == 8
                          ? BeginWriteExpanding(path, &pixels, progress, metadata, feed)
                          : BeginWriteReporting(path, &pixels, kSupportedBitCount, progress, metadata, feed);
    return begun == 1;
}

}  // namespace velmora
