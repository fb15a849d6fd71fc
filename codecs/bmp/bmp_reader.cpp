#include <string>

#include "base/byte_buffer.h"
#include "base/byte_reader.h"
#include "codecs/bmp/bmp_codec.h"
#include "codecs/bmp/bmp_layout.h"
#include "codecs/bmp/bmp_metadata.h"
#include "image/rgb_rows.h"
#include "image/shape_image.h"

namespace velmora {

using namespace bmp;

namespace {

constexpr uint32_t kCoreHeaderSize = 12;
// The fields we examine end at offset 12 (core) or 20 (Windows) of the header block.
constexpr size_t kCoreFieldsEnd = 12;
constexpr size_t kWindowsFieldsEnd = 20;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kCompressionRle4 = 2;
constexpr uint32_t kCompressionBitFields = 3;

Status Corrupt(const std::string& what) {
    return Status::Make(StatusCode::Corrupt, "BMP " + what);
}

// The variant a refused bitmap is, in the words of its header.
Status UnsupportedVariant(const BmpGeometry& geometry) {
    std::string variant;
    if (geometry.compression == kCompressionRle8) {
        variant = "8-bit run-length (RLE8) BMP";
    } else if (geometry.compression == kCompressionRle4) {
        variant = "4-bit run-length (RLE4) BMP";
    } else if (geometry.bitCount >= 1 && geometry.bitCount <= 8) {
        variant = std::to_string(geometry.bitCount) + "-bit palette BMP";
    } else {
        variant = std::to_string(geometry.bitCount) + "-bit BMP";
    }
    return Status::Make(StatusCode::Unsupported, variant + ": not supported (24-bit only)");
}

// Reads the header block's fields and decides whether this reader takes the file.
Status ParseHeaderBlock(std::span<const uint8_t> block, BmpGeometry* out) {
    if (block.size() < kCoreFieldsEnd)
        return Corrupt("header block of " + std::to_string(block.size()) + " bytes is too short");
    ByteReader in(block);
    const uint32_t headerSize = in.le32();
    const int32_t widthField = in.le32s();
    const uint32_t heightField = in.le32();
    if (!in.ok()) return Corrupt("header is too short");
    // Both layouts are screened by the same bytes; for a core header they are width and height
    // taken together, then planes and bit count taken together.
    if (widthField < 1 || heightField == 0) return Corrupt("width or height is zero or negative");

    BmpGeometry geometry;
    geometry.coreHeader = headerSize == kCoreHeaderSize;
    if (geometry.coreHeader) {
        ByteReader core(block);
        core.skip(4);
        geometry.width = core.le16();
        geometry.height = core.le16();
        core.skip(2);  // planes
        geometry.bitCount = core.le16();
        geometry.bottomUp = true;
        if (!core.ok()) return Corrupt("core header is too short");
    } else {
        if (block.size() < kWindowsFieldsEnd) return Corrupt("info header is too short");
        in.skip(2);  // planes
        const uint16_t bitCountField = in.le16();
        geometry.compression = in.le32();
        if (!in.ok()) return Corrupt("info header is too short");
        if (geometry.compression > kCompressionBitFields) {
            return Status::Make(
                StatusCode::Unsupported,
                "BMP compression " + std::to_string(geometry.compression) + ": not supported");
        }
        const int32_t signedHeight = static_cast<int32_t>(heightField);
        // The absolute value of INT32_MIN has no 32-bit form; no real bitmap is that tall.
        if (signedHeight == INT32_MIN) return Corrupt("height -2147483648 is impossible");
        geometry.width = widthField;
        geometry.height = signedHeight < 0 ? -signedHeight : signedHeight;
        geometry.bottomUp = signedHeight >= 0;
        if (geometry.compression == kCompressionRle8) {
            geometry.bitCount = 8;
        } else if (geometry.compression == kCompressionRle4) {
            geometry.bitCount = 4;
        } else {
            geometry.bitCount = bitCountField;
        }
    }
    // Compression 3 with 24 bits is read as plain rows: its colour masks are ignored.
    if (geometry.bitCount != kSupportedBitCount || geometry.compression == kCompressionRle8 ||
        geometry.compression == kCompressionRle4) {
        return UnsupportedVariant(geometry);
    }
    *out = geometry;
    return Status::Ok();
}

}  // namespace

bool ProbeBmp(std::span<const uint8_t> head) {
    return head.size() >= 2 && head[0] == kSignatureB && (head[1] == kSignatureM || head[1] == kSignatureA);
}

int BmpCodec::Reset() {
    EndRead();
    write_.reset();
    ClearOutcome();
    return 1;
}

void BmpCodec::EndRead() {
    read_.reset();
    CloseOwnSource();
}

int BmpCodec::FailRead(Status why) {
    if (read_)
        ReportProgress(read_->progress, kProgressReading, read_->geometry.height - 1, read_->geometry.height);
    EndRead();
    failure_ = std::move(why);
    return 0;
}

int BmpCodec::BeginRead(const ByteSource& source, RasterImage* image, ProgressFn progress) {
    Reset();
    if (image == nullptr) return FailRead(Status::Make(StatusCode::Unsupported, "no image to read into"));
    const std::span<const uint8_t> head = source.Head();
    if (!ProbeBmp(head)) return FailRead(Status::Make(StatusCode::NotMine, "not a BMP file"));
    if (head.size() < kFileHeaderSize)
        return FailRead(Status::Make(StatusCode::Truncated, "BMP file ends inside its file header"));
    ByteReader in(head.first(kFileHeaderSize));
    in.skip(2 + 4 + 2 + 2);  // signature, file size and reserved words: not trusted, not needed
    const uint32_t pixelDataOffset = in.le32();

    // The header block runs from the end of the file header to the pixel data. Checked against the
    // bytes really present before anything is allocated for it.
    if (pixelDataOffset <= kFileHeaderSize) {
        return FailRead(
            Corrupt("pixel data offset " + std::to_string(pixelDataOffset) + " lies inside the file header"));
    }
    const uint64_t blockSize = pixelDataOffset - kFileHeaderSize;
    const uint64_t fileSize = source.Size();
    if (blockSize > fileSize - kFileHeaderSize) {
        return FailRead(
            Status::Make(StatusCode::Truncated, "BMP file ends inside its header (pixel data offset " +
                                                    std::to_string(pixelDataOffset) + ", file of " +
                                                    std::to_string(fileSize) + " bytes)"));
    }
    ByteBuffer headerBlock;
    if (!headerBlock.Allocate(static_cast<uint32_t>(blockSize)))
        return FailRead(Status::Make(StatusCode::NoMemory));
    Status readError;
    if (source.ReadAt(kFileHeaderSize, headerBlock.Bytes(), &readError) != headerBlock.Size()) {
        return FailRead(readError.IsOk()
                            ? Status::Make(StatusCode::Truncated, "BMP file ends inside its header")
                            : readError);
    }
    BmpGeometry geometry;
    Status parsed = ParseHeaderBlock(headerBlock.Bytes(), &geometry);
    if (!parsed.IsOk()) return FailRead(std::move(parsed));

    header_.width = static_cast<uint32_t>(geometry.width);
    header_.height = static_cast<uint32_t>(geometry.height);
    header_.bitsPerSample = 8;
    header_.channels = 3;
    header_.colour = ColourKind::Rgb;
    header_.variant = geometry.coreHeader ? "24-bit OS/2 BMP" : "24-bit BMP";
    header_.metadata.resolution = ResolutionFromInfoHeader(headerBlock.Bytes());
    read_.emplace();
    read_->source = &source;
    read_->image = image;
    read_->progress = progress;
    read_->pixelDataOffset = pixelDataOffset;
    read_->geometry = geometry;
    return 1;
}

int BmpCodec::Read() {
    if (!read_) {
        EndRead();
        if (failure_.IsOk()) failure_ = Status::Make(StatusCode::Unsupported, "no picture to read");
        return 0;
    }
    const ReadSession& session = *read_;
    const int32_t width = session.geometry.width;
    const int32_t height = session.geometry.height;
    // A core header may give width or height 0; ShapeImage refuses those, and any picture whose
    // pixels do not fit the store, before anything large exists.
    Status shaped = ShapeImage(*session.image, width, height, 24, 0);
    if (!shaped.IsOk()) return FailRead(std::move(shaped));
    const uint64_t rowBytes = FileRowBytes(width);
    if (rowBytes > UINT32_MAX) return FailRead(Status::Make(StatusCode::TooLarge, "BMP rows are too long"));
    ByteBuffer fileRow;
    if (!fileRow.Allocate(static_cast<uint32_t>(rowBytes)))
        return FailRead(Status::Make(StatusCode::NoMemory));

    for (int32_t i = 0; i < height; ++i) {
        Status readError;
        const uint64_t offset = session.pixelDataOffset + rowBytes * static_cast<uint64_t>(i);
        if (session.source->ReadAt(offset, fileRow.Bytes(), &readError) != fileRow.Size()) {
            if (!readError.IsOk()) return FailRead(std::move(readError));
            return FailRead(Status::Make(
                StatusCode::Truncated,
                "BMP file ends after " + std::to_string(i) + " of " + std::to_string(height) + " rows"));
        }
        uint8_t* const row = session.image->Row(session.geometry.bottomUp ? height - 1 - i : i);
        CopySwappingRedBlue(fileRow.Data(), row, static_cast<size_t>(width));
        ReportProgress(session.progress, kProgressReading, i, height);
    }
    ReportProgress(session.progress, kProgressReading, height - 1, height);
    EndRead();
    return 1;
}

}  // namespace velmora
