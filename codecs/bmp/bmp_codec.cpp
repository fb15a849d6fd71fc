#include "codecs/bmp/bmp_codec.h"

#include <sys/types.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

#include "base/byte_reader.h"
#include "base/file_ops.h"
#include "codecs/bmp/bmp_metadata.h"

namespace velmora {

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr uint32_t kCoreHeaderSize = 12;
// The fields we examine end at offset 12 (core) or 20 (Windows) of the header block.
constexpr size_t kCoreFieldsEnd = 12;
constexpr size_t kWindowsFieldsEnd = 20;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kCompressionRle4 = 2;
constexpr uint32_t kCompressionBitFields = 3;
constexpr int kSupportedBitCount = 24;
constexpr uint8_t kSignatureB = 0x42;
constexpr uint8_t kSignatureM = 0x4D;
// OS/2 bitmap arrays start "BA"; a file so marked is read like a plain bitmap.
constexpr uint8_t kSignatureA = 0x41;

struct BmpGeometry {
    bool coreHeader = false;
    uint32_t compression = 0;
    int bitCount = 0;
    bool bottomUp = true;
    int32_t width = 0;
    int32_t height = 0;
};

// Row length on disk: 3 bytes per pixel, padded to a multiple of 4.
uint64_t FileRowBytes(int32_t width) {
    return (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3};
}

// Reads the header block's fields and decides whether this reader takes the file.
std::optional<BmpGeometry> ParseHeaderBlock(std::span<const uint8_t> block) {
    if (block.size() < kCoreFieldsEnd) return std::nullopt;
    ByteReader in(block);
    const uint32_t headerSize = in.le32();
    const int32_t widthField = in.le32s();
    const uint32_t heightField = in.le32();
    if (!in.ok()) return std::nullopt;
    // Both layouts are screened by the same bytes; for a core header they are width and height
    // taken together, then planes and bit count taken together.
    if (widthField < 1 || heightField == 0) return std::nullopt;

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
        if (!core.ok()) return std::nullopt;
    } else {
        if (block.size() < kWindowsFieldsEnd) return std::nullopt;
        in.skip(2);  // planes
        const uint16_t bitCountField = in.le16();
        geometry.compression = in.le32();
        if (!in.ok()) return std::nullopt;
        if (geometry.compression > kCompressionBitFields) return std::nullopt;
        const int32_t signedHeight = static_cast<int32_t>(heightField);
        // The absolute value of INT32_MIN has no 32-bit form; no real bitmap is that tall.
        if (signedHeight == INT32_MIN) return std::nullopt;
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
    if (geometry.bitCount != kSupportedBitCount) return std::nullopt;
    return geometry;
}

bool SeekTo(FILE* file, uint64_t offset) {
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

}  // namespace

int BmpCodec::Reset() {
    file_.reset();
    output_.Abandon();
    headerBlock_.Free();
    progress_ = nullptr;
    readReady_ = false;
    writeReady_ = false;
    pixelDataOffset_ = 0;
    coreHeader_ = false;
    compression_ = 0;
    bitCount_ = 0;
    bottomUp_ = false;
    width_ = 0;
    height_ = 0;
    xPelsPerMeter_ = 0;
    yPelsPerMeter_ = 0;
    image_ = nullptr;
    source_ = nullptr;
    return 1;
}

int BmpCodec::RefuseRead() {
    Reset();
    return 0;
}

int BmpCodec::BeginRead(const char* path, RasterImage* image, ProgressFn progress) {
    Reset();
    progress_ = progress;
    if (path == nullptr || image == nullptr) return RefuseRead();
    file_.reset(std::fopen(path, "rb"));
    if (!file_) return RefuseRead();
    // Leaves the stream at offset 0.
    const uint64_t fileSize = FileSize(file_.get());

    std::array<uint8_t, kFileHeaderSize> fileHeader{};
    if (std::fread(fileHeader.data(), 1, fileHeader.size(), file_.get()) != fileHeader.size())
        return RefuseRead();
    ByteReader in(fileHeader);
    const uint8_t signature0 = in.u8();
    const uint8_t signature1 = in.u8();
    in.skip(4 + 2 + 2);  // file size and reserved words: not trusted, not needed
    const uint32_t pixelDataOffset = in.le32();
    if (!in.ok()) return RefuseRead();
    if (signature0 != kSignatureB || (signature1 != kSignatureM && signature1 != kSignatureA))
        return RefuseRead();

    // The header block runs from the end of the file header to the pixel data. Checked against the
    // bytes really present before anything is allocated for it.
    if (pixelDataOffset <= kFileHeaderSize) return RefuseRead();
    const uint64_t blockSize = pixelDataOffset - kFileHeaderSize;
    if (fileSize < kFileHeaderSize || blockSize > fileSize - kFileHeaderSize) return RefuseRead();
    if (!headerBlock_.Allocate(static_cast<uint32_t>(blockSize))) return RefuseRead();
    if (std::fread(headerBlock_.Data(), 1, headerBlock_.Size(), file_.get()) != headerBlock_.Size()) {
        return RefuseRead();
    }

    const std::optional<BmpGeometry> geometry = ParseHeaderBlock(headerBlock_.Bytes());
    if (!geometry) return RefuseRead();
    pixelDataOffset_ = pixelDataOffset;
    coreHeader_ = geometry->coreHeader;
    compression_ = geometry->compression;
    bitCount_ = geometry->bitCount;
    bottomUp_ = geometry->bottomUp;
    width_ = geometry->width;
    height_ = geometry->height;
    image_ = image;
    readReady_ = true;
    return 1;
}

int BmpCodec::FailRead() {
    ReportProgress(progress_, kProgressReading, height_ - 1, height_);
    Reset();
    return 0;
}

int BmpCodec::Read() {
    if (!readReady_) {
        Reset();
        return 0;
    }
    // A core header may give width or height 0; Create refuses those, and any picture whose
    // pixels do not fit the store, before anything large exists.
    if (!image_->Create(width_, height_, 24, 0)) return FailRead();
    const uint64_t rowBytes = FileRowBytes(width_);
    if (rowBytes > UINT32_MAX) return FailRead();
    if (!SeekTo(file_.get(), pixelDataOffset_)) return FailRead();
    ByteBuffer fileRow;
    if (!fileRow.Allocate(static_cast<uint32_t>(rowBytes))) return FailRead();

    for (int32_t i = 0; i < height_; ++i) {
        if (std::fread(fileRow.Data(), 1, fileRow.Size(), file_.get()) != fileRow.Size()) return FailRead();
        uint8_t* const row = image_->Row(bottomUp_ ? height_ - 1 - i : i);
        const uint8_t* const bgr = fileRow.Data();
        for (size_t j = 0; j < static_cast<size_t>(width_); ++j) {
            row[3 * j] = bgr[3 * j + 2];
            row[3 * j + 1] = bgr[3 * j + 1];
            row[3 * j + 2] = bgr[3 * j];
        }
        ReportProgress(progress_, kProgressReading, i, height_);
    }
    ReportProgress(progress_, kProgressReading, height_ - 1, height_);
    Reset();
    return 1;
}

int BmpCodec::BeginWrite(const char* path, const RasterImage* image, int depth, ProgressFn progress,
                         const ImageMetadata* metadata) {
    Reset();
    // Write reads 3 bytes per pixel, so an image of another depth would be misread.
    if (depth != kSupportedBitCount || image == nullptr || image->Depth() != kSupportedBitCount) return 0;
    return OpenTarget(path, image, progress, metadata);
}

int BmpCodec::BeginWriteExpanding(const char* path, const RasterImage* image, ProgressFn progress,
                                  const ImageMetadata* metadata) {
    Reset();
    if (image == nullptr || image->Depth() != 8) return 0;
    return OpenTarget(path, image, progress, metadata);
}

int BmpCodec::OpenTarget(const char* path, const RasterImage* image, ProgressFn progress,
                         const ImageMetadata* metadata) {
    progress_ = progress;
    if (path == nullptr || image->Width() < 1 || image->Height() < 1 || image->Pixels() == nullptr) {
        Reset();
        return 0;
    }
    // The file size field is 32-bit; a picture whose padded rows overflow it has no valid header.
    const uint64_t fileBytes = FileRowBytes(image->Width()) * static_cast<uint64_t>(image->Height()) +
                               kFileHeaderSize + kInfoHeaderSize;
    if (fileBytes > UINT32_MAX) {
        Reset();
        return 0;
    }
    if (!output_.Open(path)) {
        Reset();
        return 0;
    }
    source_ = image;
    width_ = image->Width();
    height_ = image->Height();
    bitCount_ = kSupportedBitCount;
    if (metadata != nullptr) {
        if (const auto resolution = BmpResolution(*metadata)) {
            xPelsPerMeter_ = resolution->x;
            yPelsPerMeter_ = resolution->y;
        }
    }
    writeReady_ = true;
    return 1;
}

int BmpCodec::Write() {
    if (!writeReady_) {
        Reset();
        return 0;
    }
    const uint64_t rowBytes = FileRowBytes(width_);
    ByteBuffer fileRow;
    if (!fileRow.Allocate(static_cast<uint32_t>(rowBytes))) {
        Reset();
        return 0;
    }
    // Pad bytes carry no meaning; zeros keep the output reproducible.
    for (uint8_t& byte : fileRow.Bytes()) byte = 0;

    std::array<uint8_t, kFileHeaderSize + kInfoHeaderSize> header{};
    uint8_t* const out = header.data();
    out[0] = kSignatureB;
    out[1] = kSignatureM;
    PutLe32(out + 2, static_cast<uint32_t>(rowBytes * static_cast<uint64_t>(height_) + header.size()));
    PutLe32(out + 10, static_cast<uint32_t>(header.size()));
    PutLe32(out + 14, static_cast<uint32_t>(kInfoHeaderSize));
    PutLe32(out + 18, static_cast<uint32_t>(width_));
    PutLe32(out + 22, static_cast<uint32_t>(height_));
    PutLe16(out + 26, 1);
    PutLe16(out + 28, kSupportedBitCount);
    PutLe32(out + 38, static_cast<uint32_t>(xPelsPerMeter_));
    PutLe32(out + 42, static_cast<uint32_t>(yPelsPerMeter_));
    // Compression, image size and colour counts stay 0, and so do the resolutions when unknown.

    FILE* const stream = output_.Stream();
    if (std::fwrite(header.data(), 1, header.size(), stream) != header.size()) {
        Reset();
        return 0;
    }
    // A depth-8 source goes through a table of its colours as B,G,R, by the rules of the depth
    // conversion: an index the palette does not hold is black, a picture without one is grey.
    std::array<std::array<uint8_t, 3>, 256> expanded{};
    const bool indexedSource = source_->Depth() == 8;
    if (indexedSource) {
        const bool palette = source_->PaletteCount() > 0;
        const uint32_t entries = palette ? source_->Palette()->Count() : 0;
        for (uint32_t v = 0; v < expanded.size(); ++v) {
            const auto level = static_cast<uint8_t>(v);
            if (!palette) {
                expanded[v] = {level, level, level};
            } else if (v < entries) {
                const ColorEntry& c = source_->PaletteEntries()[v];
                expanded[v] = {c.blue, c.green, c.red};
            }
        }
    }
    for (int32_t i = 0; i < height_; ++i) {
        const uint8_t* const rgb = source_->Row(height_ - 1 - i);
        uint8_t* const bgr = fileRow.Data();
        if (indexedSource) {
            for (size_t j = 0; j < static_cast<size_t>(width_); ++j) {
                std::memcpy(bgr + 3 * j, expanded[rgb[j]].data(), 3);
            }
        } else {
            for (size_t j = 0; j < static_cast<size_t>(width_); ++j) {
                bgr[3 * j] = rgb[3 * j + 2];
                bgr[3 * j + 1] = rgb[3 * j + 1];
                bgr[3 * j + 2] = rgb[3 * j];
            }
        }
        if (std::fwrite(fileRow.Data(), 1, fileRow.Size(), stream) != fileRow.Size()) {
            Reset();
            return 0;
        }
        ReportProgress(progress_, kProgressWriting, i, height_);
    }
    if (!output_.Commit()) {
        Reset();
        return 0;
    }
    ReportProgress(progress_, kProgressWriting, height_ - 1, height_);
    Reset();
    return 1;
}

}  // namespace velmora
