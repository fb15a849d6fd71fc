#include <array>
#include <cerrno>
#include <cstdio>

#include "base/byte_buffer.h"
#include "base/byte_reader.h"
#include "codecs/bmp/bmp_codec.h"
#include "codecs/bmp/bmp_layout.h"
#include "codecs/bmp/bmp_metadata.h"
#include "image/rgb_rows.h"

namespace velmora {

using namespace bmp;

int BmpCodec::FailWrite(Status why) {
    // Dropping the session abandons the temporary file; the target stays as it was.
    write_.reset();
    failure_ = std::move(why);
    return 0;
}

int BmpCodec::BeginWrite(const char* path, const RasterImage* image, int depth, ProgressFn progress,
                         const ImageMetadata* metadata) {
    Reset();
    // Write reads 3 bytes per pixel, so an image of another depth would be misread.
    if (path == nullptr || image == nullptr || image->Width() < 1 || image->Height() < 1 ||
        image->Pixels() == nullptr) {
        return FailWrite(Status::Make(StatusCode::Unsupported, "no picture to write"));
    }
    if (depth != kSupportedBitCount || image->Depth() != kSupportedBitCount) {
        return FailWrite(Status::Make(StatusCode::Unsupported, "the BMP writer takes 24-bit pictures only"));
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
    if (metadata != nullptr) {
        if (const auto resolution = BmpResolution(*metadata)) {
            write_->xPelsPerMeter = resolution->x;
            write_->yPelsPerMeter = resolution->y;
        }
    }
    return 1;
}

int BmpCodec::Write() {
    if (!write_) {
        if (failure_.IsOk()) failure_ = Status::Make(StatusCode::Unsupported, "no picture to write");
        return 0;
    }
    const RasterImage& image = *write_->image;
    const ProgressFn progress = write_->progress;
    const int32_t width = image.Width();
    const int32_t height = image.Height();
    const uint64_t rowBytes = FileRowBytes(width);
    ByteBuffer fileRow;
    if (!fileRow.Allocate(static_cast<uint32_t>(rowBytes)))
        return FailWrite(Status::Make(StatusCode::NoMemory));
    // Pad bytes carry no meaning; zeros keep the output reproducible.
    for (uint8_t& byte : fileRow.Bytes()) byte = 0;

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
    for (int32_t i = 0; i < height; ++i) {
        CopySwappingRedBlue(image.Row(height - 1 - i), fileRow.Data(), static_cast<size_t>(width));
        if (std::fwrite(fileRow.Data(), 1, fileRow.Size(), stream) != fileRow.Size()) {
            return FailWrite(Status::FromErrno(errno, "cannot write the target"));
        }
        ReportProgress(progress, kProgressWriting, i, height);
    }
    if (!write_->output.Commit()) return FailWrite(write_->output.Failure());
    ReportProgress(progress, kProgressWriting, height - 1, height);
    write_.reset();
    return 1;
}

}  // namespace velmora
