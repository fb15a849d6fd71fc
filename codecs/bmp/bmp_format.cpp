#include "codecs/bmp/bmp_format.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "base/byte_reader.h"
#include "codecs/canvas_rule.h"

namespace velmora::bmp {

namespace {

constexpr uint64_t kFileHeaderBytes = 14;
constexpr uint32_t kCoreHeader = 12;      // OS/2 1.x BITMAPCOREHEADER
constexpr uint32_t kOs2ShortHeader = 16;  // OS/2 2.x header cut after the bit count
constexpr uint32_t kInfoHeader = 40;      // BITMAPINFOHEADER
constexpr uint32_t kV2Header = 52;        // with the red, green and blue masks
constexpr uint32_t kV3Header = 56;        // and the alpha mask
constexpr uint32_t kOs2Header = 64;       // OS/2 2.x BITMAPINFOHEADER2
constexpr uint32_t kV4Header = 108;
constexpr uint32_t kV5Header = 124;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitFields = 3;
constexpr uint32_t kBiJpeg = 4;  // OS/2 2.x: RLE24
constexpr uint32_t kBiPng = 5;
constexpr uint32_t kBiAlphaBitFields = 6;
constexpr uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
constexpr size_t kV5CsTypeOffset = 56;
constexpr size_t kV5ProfileDataOffset = 112;
constexpr size_t kMasksOffset = 40;

Status Corrupt(const std::string& what) {
    return Status::Make(StatusCode::Corrupt, "BMP " + what);
}

bool KnownHeaderSize(uint32_t size) {
    switch (size) {
        case kCoreHeader:
        case kOs2ShortHeader:
        case kInfoHeader:
        case kV2Header:
        case kV3Header:
        case kOs2Header:
        case kV4Header:
        case kV5Header:
            return true;
        default:
            // Longer headers of no known version are read by the fields they share with the
            // versions before them, as the reader always did.
            return size > kInfoHeader;
    }
}

// A mask's shift and width; false when its bits are not one run (no component is coded so) or
// lie beyond the pixel's bits.
bool DescribeMask(uint32_t mask, int bitCount, ComponentMask* out) {
    *out = ComponentMask{};
    if (mask == 0) return true;
    if (bitCount < 32 && (mask >> bitCount) != 0) return false;
    const int shift = std::countr_zero(mask);
    const uint32_t run = mask >> shift;
    if ((run & (run + 1)) != 0) return false;
    *out = ComponentMask{mask, shift, std::popcount(run)};
    return true;
}

}  // namespace

std::string BmpFormat::Variant() const {
    std::string text;
    switch (layout) {
        case PixelLayout::Rle8:
            text = "RLE8 BMP";
            break;
        case PixelLayout::Rle4:
            text = "RLE4 BMP";
            break;
        case PixelLayout::Indexed:
            text = std::to_string(bitCount) + "-bit palette BMP";
            break;
        case PixelLayout::Bgr24:
            text = "24-bit BMP";
            break;
        case PixelLayout::Masked:
            text = std::to_string(bitCount) + "-bit BMP (" + std::to_string(masks[0].bits) + "-" +
                   std::to_string(masks[1].bits) + "-" + std::to_string(masks[2].bits) +
                   (alpha ? "-" + std::to_string(masks[3].bits) + " with alpha" : "") + ")";
            break;
    }
    return os2 ? text + " (OS/2)" : text;
}

uint64_t BmpFormat::FileRowBytes() const {
    if (layout == PixelLayout::Rle8 || layout == PixelLayout::Rle4) return 0;
    return (static_cast<uint64_t>(width) * static_cast<uint64_t>(bitCount) + 31) / 32 * 4;
}

int BmpFormat::ImageDepth() const {
    switch (layout) {
        case PixelLayout::Indexed:
        case PixelLayout::Rle8:
        case PixelLayout::Rle4:
            return 8;
        case PixelLayout::Masked:
            return alpha ? 32 : 24;
        case PixelLayout::Bgr24:
            break;
    }
    return 24;
}

Status ParseBmpFormat(const ByteSource& source, BmpFormat* format) {
    *format = BmpFormat{};
    BmpFormat& f = *format;
    const std::span<const uint8_t> head = source.Head();
    if (head.size() < 2 || head[0] != 'B' || (head[1] != 'M' && head[1] != 'A')) {
        return Status::Make(StatusCode::NotMine, "not a BMP file");
    }
    const uint64_t fileSize = source.Size();
    if (fileSize < kFileHeaderBytes + 4)
        return Status::Make(StatusCode::Truncated, "BMP file ends inside its headers");

    std::array<uint8_t, kFileHeaderBytes + 4> start{};
    if (source.ReadAt(0, start) != start.size())
        return Status::Make(StatusCode::Truncated, "BMP file ends inside its headers");
    ByteReader fileHeader(start);
    fileHeader.skip(10);  // signature, file size and reserved words: not trusted, not needed
    f.pixelDataOffset = fileHeader.le32();
    f.headerSize = fileHeader.le32();
    if (!KnownHeaderSize(f.headerSize))
        return Corrupt("info header of unknown size " + std::to_string(f.headerSize));
    if (f.headerSize > fileSize - kFileHeaderBytes) {
        return Status::Make(StatusCode::Truncated, "BMP file ends inside its header");
    }
    // The header and what may follow it: the masks of a 40-byte header with bit fields.
    std::vector<uint8_t> info(f.headerSize + 16, 0);
    const size_t got = source.ReadAt(kFileHeaderBytes, info);
    if (got < f.headerSize) return Status::Make(StatusCode::Truncated, "BMP file ends inside its header");
    ByteReader in(info);
    in.skip(4);
    f.os2 = f.headerSize == kCoreHeader || f.headerSize == kOs2ShortHeader || f.headerSize == kOs2Header;
    int64_t widthField = 0;
    int64_t heightField = 0;
    uint16_t planes = 0;
    uint32_t colorsUsed = 0;
    if (f.headerSize == kCoreHeader) {
        widthField = in.le16();
        heightField = in.le16();
        planes = in.le16();
        f.bitCount = in.le16();
    } else {
        widthField = in.le32s();
        heightField = in.le32s();
        planes = in.le16();
        f.bitCount = in.le16();
        if (f.headerSize >= kInfoHeader) {
            f.compression = in.le32();
            in.skip(4);  // image size: wrong in too many files to be trusted, and not needed
            f.xPelsPerMeter = in.le32s();
            f.yPelsPerMeter = in.le32s();
            colorsUsed = in.le32();
        }
    }
    if (planes != 1) return Corrupt("plane count " + std::to_string(planes) + " (must be 1)");
    if (widthField < 1) return Corrupt("width " + std::to_string(widthField) + " is not positive");
    if (heightField == 0) return Corrupt("height is 0");
    // The absolute value of INT32_MIN has no 32-bit form; no real bitmap is that tall.
    if (heightField == INT32_MIN) return Corrupt("height -2147483648 is impossible");
    f.width = widthField;
    f.height = heightField < 0 ? -heightField : heightField;
    f.bottomUp = heightField > 0;

    // What the compression field means depends on whose header it is.
    switch (f.compression) {
        case kBiRgb:
            break;
        case kBiRle8:
        case kBiRle4:
            break;
        case kBiBitFields:
            if (f.os2) return Status::Make(StatusCode::Unsupported, "OS/2 Huffman-coded BMP: not supported");
            break;
        case kBiJpeg:
            if (f.os2) return Status::Make(StatusCode::Unsupported, "OS/2 RLE24 BMP: not supported");
            return Status::Make(StatusCode::Unsupported, "BMP wrapping a JPEG stream: not supported");
        case kBiPng:
            return Status::Make(StatusCode::Unsupported, "BMP wrapping a PNG stream: not supported");
        case kBiAlphaBitFields:
            break;
        default:
            return Corrupt("compression " + std::to_string(f.compression) + " is unknown");
    }

    const bool fields = f.compression == kBiBitFields || f.compression == kBiAlphaBitFields;
    if (f.compression == kBiRle8 && f.bitCount != 8)
        return Corrupt("RLE8 with " + std::to_string(f.bitCount) + " bits");
    if (f.compression == kBiRle4 && f.bitCount != 4)
        return Corrupt("RLE4 with " + std::to_string(f.bitCount) + " bits");
    if ((f.compression == kBiRle8 || f.compression == kBiRle4) && !f.bottomUp) {
        // Run-length data is always stored bottom-up; a top-down one contradicts its own format.
        return Corrupt("run-length data cannot be stored top-down");
    }
    if (f.compression == kBiRle8) {
        f.layout = PixelLayout::Rle8;
    } else if (f.compression == kBiRle4) {
        f.layout = PixelLayout::Rle4;
    } else if (f.bitCount == 1 || f.bitCount == 2 || f.bitCount == 4 || f.bitCount == 8) {
        if (fields) return Corrupt("bit fields with " + std::to_string(f.bitCount) + "-bit pixels");
        f.layout = PixelLayout::Indexed;
    } else if (f.bitCount == 24) {
        // Bit fields with 24 bits are read as plain rows; the masks of real files say just that.
        f.layout = PixelLayout::Bgr24;
    } else if (f.bitCount == 16 || f.bitCount == 32) {
        f.layout = PixelLayout::Masked;
    } else {
        return Corrupt("bit count " + std::to_string(f.bitCount));
    }

    uint64_t afterHeader = kFileHeaderBytes + f.headerSize;
    if (f.layout == PixelLayout::Masked) {
        std::array<uint32_t, 4> masks{};
        if (!fields) {
            masks = f.bitCount == 16 ? std::array<uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                                     : std::array<uint32_t, 4>{0x00FF0000, 0x0000FF00, 0x000000FF, 0};
        } else {
            // Headers of 52 bytes and more hold the masks; a 40-byte header is followed by them.
            const size_t maskCount = f.compression == kBiAlphaBitFields || f.headerSize >= kV3Header ? 4 : 3;
            if (f.headerSize == kInfoHeader) {
                if (got < kInfoHeader + 4 * maskCount)
                    return Status::Make(StatusCode::Truncated, "BMP file ends inside its colour masks");
                afterHeader += 4 * maskCount;
            }
            ByteReader maskFields(info);
            maskFields.seek(kMasksOffset);
            for (size_t i = 0; i < maskCount; ++i) masks[i] = maskFields.le32();
        }
        for (size_t i = 0; i < masks.size(); ++i) {
            if (!DescribeMask(masks[i], f.bitCount, &f.masks[i])) {
                return Corrupt("colour mask " + std::to_string(masks[i]) +
                               " is not one run of bits within the pixel");
            }
        }
        f.alpha = f.masks[3].bits > 0;
    }

    if (f.headerSize == kV5Header) {
        ByteReader v5(info);
        v5.seek(kV5CsTypeOffset);
        const uint32_t csType = v5.le32();
        v5.seek(kV5ProfileDataOffset);
        const uint32_t profileData = v5.le32();
        const uint32_t profileSize = v5.le32();
        // Counted from the info header's start; a linked profile names a file and is not followed.
        if (csType == kProfileEmbedded && profileSize > 0) {
            f.profileOffset = kFileHeaderBytes + uint64_t{profileData};
            f.profileSize = profileSize;
        }
    }

    // Pixel data starts where the file header says; some writers leave the offset 0, and then it
    // follows the header and palette.
    const uint64_t paletteStart = afterHeader;
    const uint64_t entryBytes = f.headerSize == kCoreHeader ? 3 : 4;
    if (f.ImageDepth() == 8) {
        const uint32_t indexBits = f.layout == PixelLayout::Rle4 ? 4 : static_cast<uint32_t>(f.bitCount);
        f.paletteCount = 1u << indexBits;
        uint64_t entries = colorsUsed != 0 && colorsUsed < f.paletteCount ? colorsUsed : f.paletteCount;
        // A palette ends where the pixels begin: OS/2 writers shorten it so.
        if (f.pixelDataOffset > paletteStart)
            entries = std::min<uint64_t>(entries, (f.pixelDataOffset - paletteStart) / entryBytes);
        if (paletteStart > fileSize || entries * entryBytes > fileSize - paletteStart) {
            return Status::Make(StatusCode::Truncated, "BMP file ends inside its palette");
        }
        std::vector<uint8_t> table(static_cast<size_t>(entries * entryBytes));
        if (!table.empty() && source.ReadAt(paletteStart, table) != table.size()) {
            return Status::Make(StatusCode::Truncated, "BMP file ends inside its palette");
        }
        for (size_t i = 0; i < entries; ++i) {
            const uint8_t* e = &table[i * entryBytes];
            f.palette[i] = ColorEntry{e[2], e[1], e[0], 0, 0};
        }
        for (size_t i = entries; i < f.palette.size(); ++i) f.palette[i] = ColorEntry{0, 0, 0, 0, 0};
        if (entries == 0) return Corrupt(f.Variant() + " has no palette");
        f.paletteInFile = static_cast<uint32_t>(entries);
        if (f.pixelDataOffset == 0)
            f.pixelDataOffset = static_cast<uint32_t>(paletteStart + entries * entryBytes);
    } else if (f.pixelDataOffset == 0) {
        f.pixelDataOffset = static_cast<uint32_t>(paletteStart);
    }
    if (f.pixelDataOffset < kFileHeaderBytes + f.headerSize) {
        return Corrupt("pixel data offset " + std::to_string(f.pixelDataOffset) + " lies inside the headers");
    }
    if (f.pixelDataOffset >= fileSize)
        return Status::Make(StatusCode::Truncated, "BMP file ends before its pixel data");
    if (f.layout == PixelLayout::Rle8 || f.layout == PixelLayout::Rle4) {
        // Run-length data paints what its runs cover; a delta, an early end of line or of the
        // picture leave the rest as background (index 0), which costs a writer the whole picture.
        const uint64_t dataBytes = fileSize - f.pixelDataOffset;
        const uint64_t paintable = RlePaintablePixels(dataBytes);
        const uint64_t pixels = static_cast<uint64_t>(f.width) * static_cast<uint64_t>(f.height);
        if (!PlausibleCanvas(pixels, paintable)) {
            return Status::Make(StatusCode::TooLarge,
                                f.Variant() + " of " + std::to_string(f.width) + " x " +
                                    std::to_string(f.height) + " pixels is implausible for its " +
                                    std::to_string(dataBytes) +
                                    " bytes of run-length data: they paint at most " +
                                    std::to_string(paintable) + " pixels, the rest would be background");
        }
    }
    return Status::Ok();
}

}  // namespace velmora::bmp
