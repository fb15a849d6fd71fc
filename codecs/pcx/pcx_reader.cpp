#include "codecs/pcx/pcx_reader.h"

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "base/byte_buffer.h"
#include "base/byte_reader.h"
#include "base/file_ops.h"
#include "base/mapped_temp_store.h"

namespace velmora {

namespace {

constexpr size_t kHeaderSize = 128;
constexpr uint8_t kManufacturer = 0x0A;
constexpr size_t kBitsPerPixelOffset = 3;
constexpr size_t kPlanesOffset = 65;
constexpr size_t kPaletteEntries = 256;
constexpr size_t kPaletteBytes = kPaletteEntries * 3;
constexpr uint8_t kRunMark = 0xC0;
constexpr uint8_t kRunLengthMask = 0x3F;

// The compressed data lives in a temporary file for the length of one Read and goes with it.
struct CompressedStore {
    MappedTempStore store;
    ~CompressedStore() { store.Release(true); }
};

bool SeekTo(FILE* file, uint64_t offset) {
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// Reads the S compressed bytes that follow the header into a new store.
bool LoadCompressed(FILE* file, uint64_t compressedBytes, CompressedStore& compressed) {
    if (!SeekTo(file, kHeaderSize)) return false;
    return std::fread(compressed.store.View(), 1, compressedBytes, file) == compressedBytes;
}

}  // namespace

std::optional<size_t> DecodePcxLine(std::span<uint8_t> line, std::span<const uint8_t> data) {
    const size_t lineBytes = line.size();
    size_t produced = 0;
    size_t position = 0;
    while (produced < lineBytes) {
        if (position >= data.size()) return std::nullopt;
        const uint8_t code = data[position++];
        if ((code & kRunMark) != kRunMark) {
            line[produced++] = code;
            continue;
        }
        if (position >= data.size()) return std::nullopt;
        const uint8_t value = data[position++];
        // A run never crosses the line end: what is left of it is dropped and the next line starts
        // with the next input byte. A run of 0 writes nothing but still takes its value byte.
        const size_t run = std::min<size_t>(code & kRunLengthMask, lineBytes - produced);
        std::fill_n(line.begin() + static_cast<std::ptrdiff_t>(produced), run, value);
        produced += run;
    }
    return position;
}

int PcxReader::Reset() {
    file_.reset();
    progress_ = nullptr;
    readReady_ = false;
    bitsPerPixel_ = 0;
    planes_ = 0;
    bytesPerLine_ = 0;
    bitCount_ = 0;
    width_ = 0;
    height_ = 0;
    image_ = nullptr;
    return 1;
}

int PcxReader::BeginRead(const char* path, RasterImage* image, ProgressFn progress) {
    Reset();
    progress_ = progress;
    if (path == nullptr || image == nullptr) return Fail();
    file_.reset(std::fopen(path, "rb"));
    if (!file_) return Fail();
    std::array<uint8_t, kHeaderSize> header{};
    if (std::fread(header.data(), 1, header.size(), file_.get()) != header.size()) return Fail();

    ByteReader in(header);
    const uint8_t manufacturer = in.u8();
    in.seek(kBitsPerPixelOffset);
    const uint8_t bitsPerPixel = in.u8();
    const uint16_t xmin = in.le16();
    const uint16_t ymin = in.le16();
    const uint16_t xmax = in.le16();
    const uint16_t ymax = in.le16();
    in.seek(kPlanesOffset);
    const uint8_t planes = in.u8();
    const uint16_t bytesPerLine = in.le16();
    if (!in.ok()) return Fail();

    if (manufacturer != kManufacturer) return Fail();
    // Equal bounds (a picture one pixel wide or high) are refused; bounds the wrong way round give
    // a width or height below 1, which Read fails on.
    if (xmax == xmin || ymax == ymin) return Fail();
    const int bitCount = planes * bitsPerPixel;
    // Only the product counts: 1 bit in 8 planes reads as 8-bit indexes, 8 bits in 3 planes as RGB.
    if (bitCount != 8 && bitCount != 24) return Fail();

    bitsPerPixel_ = bitsPerPixel;
    planes_ = planes;
    bytesPerLine_ = bytesPerLine;
    bitCount_ = bitCount;
    width_ = static_cast<int32_t>(xmax) - static_cast<int32_t>(xmin) + 1;
    height_ = static_cast<int32_t>(ymax) - static_cast<int32_t>(ymin) + 1;
    image_ = image;
    readReady_ = true;
    return 1;
}

int PcxReader::Fail() {
    Reset();
    return 0;
}

int PcxReader::Read() {
    if (!readReady_) return Fail();
    const uint64_t fileSize = FileSize(file_.get());
    const uint64_t lineBytes = static_cast<uint64_t>(planes_) * bytesPerLine_;
    const int ok = bitCount_ == 8 ? ReadIndexed(fileSize, lineBytes) : ReadPlanar(fileSize, lineBytes);
    if (!ok) return Fail();
    ReportProgress(progress_, kProgressReading, height_ - 1, height_);
    Reset();
    return 1;
}

int PcxReader::ReadIndexed(uint64_t fileSize, uint64_t lineBytes) {
    // The palette is always the last 768 bytes; the marker byte before it is not examined and just
    // ends the compressed area.
    if (fileSize <= kHeaderSize + kPaletteBytes) return 0;
    const uint64_t compressedBytes = fileSize - kHeaderSize - kPaletteBytes;
    CompressedStore compressed;
    if (!compressed.store.Create(static_cast<uint32_t>(compressedBytes), "PXLSTORE")) return 0;
    if (!image_->Create(width_, height_, 8, static_cast<int>(kPaletteEntries))) return 0;

    std::array<uint8_t, kPaletteBytes> palette{};
    if (!SeekTo(file_.get(), fileSize - kPaletteBytes)) return 0;
    if (std::fread(palette.data(), 1, palette.size(), file_.get()) != palette.size()) return 0;
    ColorEntry* const entries = image_->PaletteEntries();
    for (size_t i = 0; i < kPaletteEntries; ++i) {
        entries[i] = ColorEntry{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 0, 0};
    }
    if (!LoadCompressed(file_.get(), compressedBytes, compressed)) return 0;

    ByteBuffer line;
    if (lineBytes > 0 && !line.Allocate(static_cast<uint32_t>(lineBytes))) return 0;
    // A line shorter than the width leaves the rest of the row as Create made it (index 0); a
    // longer one has its pad bytes dropped.
    const size_t copied = std::min<uint64_t>(lineBytes, static_cast<uint64_t>(width_));
    std::span<const uint8_t> data(compressed.store.View(), compressed.store.Size());
    for (int32_t y = 0; y < height_; ++y) {
        const std::optional<size_t> used = DecodePcxLine(line.Bytes(), data);
        if (!used) return 0;
        data = data.subspan(*used);
        if (copied > 0) std::memcpy(image_->Row(y), line.Data(), copied);
        ReportProgress(progress_, kProgressReading, y, height_);
    }
    return 1;
}

int PcxReader::ReadPlanar(uint64_t fileSize, uint64_t lineBytes) {
    // Green and blue sit one and two planes after red; with fewer than three planes, or planes
    // narrower than the picture, they would lie outside the decoded line, so such files fail.
    const uint64_t planeBytes = bytesPerLine_;
    if (planes_ < 3 || width_ < 1 || planeBytes < static_cast<uint64_t>(width_)) return 0;
    if (fileSize <= kHeaderSize) return 0;
    const uint64_t compressedBytes = fileSize - kHeaderSize;
    CompressedStore compressed;
    if (!compressed.store.Create(static_cast<uint32_t>(compressedBytes), "PXLSTORE")) return 0;
    if (!image_->Create(width_, height_, 24, 0)) return 0;
    ByteBuffer line;
    if (!line.Allocate(static_cast<uint32_t>(lineBytes))) return 0;
    if (!LoadCompressed(file_.get(), compressedBytes, compressed)) return 0;

    std::span<const uint8_t> data(compressed.store.View(), compressed.store.Size());
    const uint8_t* const red = line.Data();
    const uint8_t* const green = red + planeBytes;
    const uint8_t* const blue = green + planeBytes;
    for (int32_t y = 0; y < height_; ++y) {
        const std::optional<size_t> used = DecodePcxLine(line.Bytes(), data);
        if (!used) return 0;
        data = data.subspan(*used);
        uint8_t* const row = image_->Row(y);
        for (size_t j = 0; j < static_cast<size_t>(width_); ++j) {
            row[3 * j] = red[j];
            row[3 * j + 1] = green[j];
            row[3 * j + 2] = blue[j];
        }
        ReportProgress(progress_, kProgressReading, y, height_);
    }
    return 1;
}

}  // namespace velmora
