#include "convert/preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "base/byte_reader.h"
#include "base/file_ops.h"
#include "base/holders.h"
#include "base/text_buffer.h"
#include "codecs/pcd/pcd_reader.h"
#include "codecs/pcx/pcx_reader.h"
#include "image/raster_image.h"

namespace velmora {

namespace {

constexpr size_t kHeadBytes = 6;
constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::string_view kPhotoCdSignature = "PCD_IPI";
constexpr size_t kPhotoCdSignatureOffset = 2048;

constexpr uint8_t kPcxManufacturer = 0x0A;
constexpr uint8_t kPcxRunLength = 1;
constexpr uint8_t kPcxMonoVersion = 3;  // "2.8 without palette": two colours, black and white
constexpr uint8_t kPcxMaxVersion = 5;
constexpr size_t kPcxHeaderBytes = 128;
constexpr size_t kPcxPlanesOffset = 65;
// One run pair of input gives at most 63 bytes: a file too short for its claimed lines is refused
// before a reader reserves room for them.
constexpr uint64_t kPcxMaxExpansion = 32;

// The preview takes resolution 0 of the pack: 192 x 128 at 8192, stored as 64 row pairs of
// 3 x 192 bytes, so the pack must reach 8192 + 36864 bytes.
constexpr int kPhotoCdPreviewResolution = 0;
constexpr uint64_t kPhotoCdPreviewEnd = 8192 + 64 * 3 * 192;
// The PhotoCD reader takes only files of at least this size, while real packs that hold no more
// than the base picture are smaller; the private copy is padded with zeros beyond the bytes read.
constexpr uint64_t kPhotoCdReaderMinBytes = uint64_t{1} << 20;

bool StartsWith(std::span<const uint8_t> data, std::string_view prefix, size_t offset = 0) {
    if (offset > data.size() || prefix.size() > data.size() - offset) return false;
    return std::equal(prefix.begin(), prefix.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

uint16_t Le16At(std::span<const uint8_t> data, size_t offset) {
    return static_cast<uint16_t>(data[offset] | data[offset + 1] << 8);
}

struct PcxHeader {
    uint8_t version = 0;
    uint8_t bitsPerPixel = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t planes = 0;
    uint16_t bytesPerLine = 0;
};

std::optional<PcxHeader> ReadPcxHeader(std::span<const uint8_t> data) {
    if (data.size() < kPcxHeaderBytes) return std::nullopt;
    ByteReader in(data);
    PcxHeader header;
    in.skip(1);
    header.version = in.u8();
    in.skip(1);
    header.bitsPerPixel = in.u8();
    const uint16_t xmin = in.le16();
    const uint16_t ymin = in.le16();
    const uint16_t xmax = in.le16();
    const uint16_t ymax = in.le16();
    in.seek(kPcxPlanesOffset);
    header.planes = in.u8();
    header.bytesPerLine = in.le16();
    if (!in.ok()) return std::nullopt;
    header.width = int32_t{xmax} - int32_t{xmin} + 1;
    header.height = int32_t{ymax} - int32_t{ymin} + 1;
    return header;
}

// Geometry a preview can afford: positive, within the byte bound, and no more decoded line bytes
// than the compressed data could possibly yield.
bool PcxFitsPreview(const PcxHeader& header, size_t dataSize) {
    if (header.width < 1 || header.height < 1) return false;
    const uint64_t width = static_cast<uint64_t>(header.width);
    const uint64_t height = static_cast<uint64_t>(header.height);
    if (width * height > kPreviewMaxBytes / 3) return false;
    const uint64_t lineBytes = uint64_t{header.planes} * header.bytesPerLine;
    const uint64_t compressedBytes = dataSize - kPcxHeaderBytes;
    return lineBytes * height <= compressedBytes * kPcxMaxExpansion;
}

// A file made exclusively (mode 0600) in the temporary folder, holding a copy of the bytes for a
// reader that reads from a path; deleted when the holder goes.
class PrivateCopy {
  public:
    PrivateCopy() = default;
    ~PrivateCopy() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;

    // Writes the bytes, then zeros up to `minSize` when the data is shorter. False when the file
    // cannot be made or written whole; nothing is left behind then.
    bool Create(std::span<const uint8_t> data, uint64_t minSize) {
        TextBuffer folder;
        if (!TempFolder(folder)) return false;
        std::string pattern = folder.Text();
        if (pattern.back() != kPathSeparator) pattern += kPathSeparator;
        pattern += "velmora-preview-XXXXXX";
        UniqueFd fd(::mkstemp(pattern.data()));
        if (!fd.Valid()) return false;
        path_ = pattern;
        size_t written = 0;
        while (written < data.size()) {
            const ssize_t n = ::write(fd.Get(), data.data() + written, data.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            written += static_cast<size_t>(n);
        }
        if (data.size() < minSize && ::ftruncate(fd.Get(), static_cast<off_t>(minSize)) != 0) return false;
        fd.Close();
        return true;
    }

    const char* Path() const { return path_.c_str(); }

  private:
    std::string path_;
};

// RGB rows of a picture the readers produced: 24-bit as it is, 8-bit through its palette (an index
// past the palette shows black).
std::optional<PreviewPicture> ToPreview(const RasterImage& image) {
    if (image.Width() < 1 || image.Height() < 1) return std::nullopt;
    if (image.Depth() != 8 && image.Depth() != 24) return std::nullopt;
    PreviewPicture picture;
    picture.width = image.Width();
    picture.height = image.Height();
    const size_t width = static_cast<size_t>(picture.width);
    picture.rgb.resize(width * static_cast<size_t>(picture.height) * 3);
    uint8_t* out = picture.rgb.data();
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* row = image.Row(y);
        if (image.Depth() == 24) {
            out = std::copy_n(row, width * 3, out);
            continue;
        }
        const ColorEntry* palette = image.PaletteEntries();
        const int paletteCount = palette != nullptr ? image.PaletteCount() : 0;
        for (size_t x = 0; x < width; ++x) {
            const int index = row[x];
            if (index < paletteCount) {
                *out++ = palette[index].red;
                *out++ = palette[index].green;
                *out++ = palette[index].blue;
            } else {
                out = std::fill_n(out, 3, uint8_t{0});
            }
        }
    }
    return picture;
}

std::optional<PreviewPicture> DecodePcx(std::span<const uint8_t> data) {
    const auto header = ReadPcxHeader(data);
    if (!header || !PcxFitsPreview(*header, data.size())) return std::nullopt;
    PrivateCopy copy;
    if (!copy.Create(data, 0)) return std::nullopt;
    RasterImage image;
    PcxReader reader;
    if (reader.BeginRead(copy.Path(), &image, nullptr) != 1 || reader.Read() != 1) return std::nullopt;
    return ToPreview(image);
}

// The two-colour form: one plane of bits, leftmost pixel in the top bit, 1 white and 0 black (the
// version carries no palette).
std::optional<PreviewPicture> DecodePcxMono(std::span<const uint8_t> data) {
    const auto header = ReadPcxHeader(data);
    if (!header || header->planes != 1 || !PcxFitsPreview(*header, data.size())) return std::nullopt;
    const size_t width = static_cast<size_t>(header->width);
    if (size_t{header->bytesPerLine} * 8 < width) return std::nullopt;
    PreviewPicture picture;
    picture.width = header->width;
    picture.height = header->height;
    picture.rgb.resize(width * static_cast<size_t>(header->height) * 3);
    std::vector<uint8_t> line(header->bytesPerLine);
    std::span<const uint8_t> rest = data.subspan(kPcxHeaderBytes);
    uint8_t* out = picture.rgb.data();
    for (int y = 0; y < header->height; ++y) {
        const auto used = DecodePcxLine(line, rest);
        if (!used || *used > rest.size()) return std::nullopt;
        rest = rest.subspan(*used);
        for (size_t x = 0; x < width; ++x) {
            const bool white = (line[x / 8] >> (7 - x % 8) & 1) != 0;
            out = std::fill_n(out, 3, white ? uint8_t{255} : uint8_t{0});
        }
    }
    return picture;
}

std::optional<PreviewPicture> DecodePhotoCd(std::span<const uint8_t> data) {
    if (data.size() < kPhotoCdPreviewEnd) return std::nullopt;
    PrivateCopy copy;
    if (!copy.Create(data, kPhotoCdReaderMinBytes)) return std::nullopt;
    RasterImage image;
    PcdReader reader;
    if (reader.BeginRead(copy.Path(), &image, kPhotoCdPreviewResolution, nullptr) != 1 ||
        reader.Read() != 1) {
        return std::nullopt;
    }
    return ToPreview(image);
}

}  // namespace

PreviewKind RecognisePreview(std::span<const uint8_t> data) {
    if (data.size() < kHeadBytes) return PreviewKind::None;
    if (StartsWith(data, "BM")) return PreviewKind::Bmp;
    if (data[0] == 0xFF && data[1] == 0xD8) return PreviewKind::Jpeg;
    if (data[0] == 0 && data[1] == 0 && data[3] == 0 && Le16At(data, 4) != 0) {
        if (data[2] == 1) return PreviewKind::Ico;
        if (data[2] == 2) return PreviewKind::Cur;
    }
    if (StartsWith(data, "GIF87a") || StartsWith(data, "GIF89a")) return PreviewKind::Gif;
    if (data[0] == kPcxManufacturer && data[2] == kPcxRunLength) {
        if (data[1] <= kPcxMaxVersion && data[3] == 8) return PreviewKind::Pcx;
        if (data[1] == kPcxMonoVersion && data[3] == 1) return PreviewKind::PcxMono;
    }
    if (data.size() >= kPngSignature.size() &&
        std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin())) {
        return PreviewKind::Png;
    }
    if (StartsWith(data, std::string_view("II*\0", 4)) || StartsWith(data, std::string_view("MM\0*", 4))) {
        return PreviewKind::Tiff;
    }
    if (StartsWith(data, kPhotoCdSignature, kPhotoCdSignatureOffset)) return PreviewKind::PhotoCd;
    return PreviewKind::None;
}

std::optional<PreviewPicture> DecodeOwnPreview(std::span<const uint8_t> data) {
    switch (RecognisePreview(data)) {
        case PreviewKind::Pcx:
            return DecodePcx(data);
        case PreviewKind::PcxMono:
            return DecodePcxMono(data);
        case PreviewKind::PhotoCd:
            return DecodePhotoCd(data);
        default:
            return std::nullopt;
    }
}

}  // namespace velmora
