// Damaged TIFFs fail with a reason naming the strip or tile and the rows decoded, or, when
// salvaging, keep what survives with a warning; libtiff's messages reach the caller, never stderr;
// unassociated alpha keeps its stored colours; strips and tiles read one at a time give what
// libtiff's whole-picture decode gives, in every orientation.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codecs/tiff/tiff_codec.h"
#include "convert/probing_loader.h"
#include "tests/codecs/tiff/tiff_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

uint8_t GreyAt(uint32_t x, uint32_t y) {
    return static_cast<uint8_t>(x * 29 + y * 71 + 1);
}

// An uncompressed 8-bit grey TIFF laid out as a careful writer does: directory first, then the
// strip arrays, then the strips in order, so a cut anywhere in the data leaves the header whole.
// `extraTag` (0 for none) adds one private LONG tag libtiff does not know.
struct HandMadeStrips {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> offsets;  // where each strip starts; its entry in the file is patchable
    uint32_t offsetsAt = 0;         // where the StripOffsets array starts
};

HandMadeStrips GreyStrips(uint32_t width, uint32_t height, uint32_t rowsPerStrip, uint16_t extraTag = 0) {
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    const uint16_t entries = extraTag != 0 ? 10 : 9;
    const uint32_t ifdEnd = 8 + 2 + entries * 12 + 4;
    HandMadeStrips made;
    made.offsetsAt = ifdEnd;
    const uint32_t countsAt = ifdEnd + 4 * strips;
    uint32_t data = countsAt + 4 * strips;
    std::vector<uint8_t>& out = made.bytes;
    out = {'I', 'I', 42, 0};
    Put32(out, 8);
    Put16(out, entries);
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        Put16(out, tag);
        Put16(out, type);
        Put32(out, count);
        if (type == 3 && count == 1) {
            Put16(out, value);
            Put16(out, 0);
        } else {
            Put32(out, value);
        }
    };
    entry(TIFFTAG_IMAGEWIDTH, 4, 1, width);
    entry(TIFFTAG_IMAGELENGTH, 4, 1, height);
    entry(TIFFTAG_BITSPERSAMPLE, 3, 1, 8);
    entry(TIFFTAG_COMPRESSION, 3, 1, COMPRESSION_NONE);
    entry(TIFFTAG_PHOTOMETRIC, 3, 1, PHOTOMETRIC_MINISBLACK);
    entry(TIFFTAG_STRIPOFFSETS, 4, strips, strips == 1 ? data : made.offsetsAt);
    entry(TIFFTAG_SAMPLESPERPIXEL, 3, 1, 1);
    entry(TIFFTAG_ROWSPERSTRIP, 4, 1, rowsPerStrip);
    entry(TIFFTAG_STRIPBYTECOUNTS, 4, strips, strips == 1 ? width * height : countsAt);
    if (extraTag != 0) entry(extraTag, 4, 1, 7);
    Put32(out, 0);
    for (uint32_t s = 0; s < strips; ++s) {
        made.offsets.push_back(data);
        Put32(out, data);
        data += width * std::min(rowsPerStrip, height - s * rowsPerStrip);
    }
    for (uint32_t s = 0; s < strips; ++s)
        Put32(out, width * std::min(rowsPerStrip, height - s * rowsPerStrip));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) out.push_back(GreyAt(x, y));
    return made;
}

// The grey pattern's row y as the reader gives it (R = G = B).
std::vector<uint8_t> GreyRow(uint32_t width, uint32_t y) {
    std::vector<uint8_t> rgb;
    for (uint32_t x = 0; x < width; ++x) rgb.insert(rgb.end(), 3, GreyAt(x, y));
    return rgb;
}

std::vector<uint8_t> ImageRow(const RasterImage& image, int y) {
    return std::vector<uint8_t>(image.Row(y), image.Row(y) + 3 * image.Width());
}

struct Load {
    int result = 0;
    LoadOutcome outcome;
};

Load LoadWith(const std::string& path, RasterImage& image, bool salvage) {
    ReadOptions options;
    options.salvage = salvage;
    Load load;
    load.result = LoadByProbing(path.c_str(), &image, options, nullptr, &load.outcome);
    return load;
}

// Where libtiff put each strip or tile of a file it wrote.
std::vector<std::pair<uint64_t, uint64_t>> Striles(const std::string& path) {
    std::vector<std::pair<uint64_t, uint64_t>> striles;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return striles;
    const uint32_t count = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    for (uint32_t i = 0; i < count; ++i)
        striles.emplace_back(TIFFGetStrileOffset(tiff, i), TIFFGetStrileByteCount(tiff, i));
    TIFFClose(tiff);
    return striles;
}

// An RGB picture in 16 x 16 tiles, written by libtiff.
bool WriteTiledRgb(const std::string& path, uint32_t width, uint32_t height, uint16_t compression,
                   uint16_t orientation = ORIENTATION_TOPLEFT) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) return false;
    constexpr uint32_t kTile = 16;
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) == 1 &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3) == 1 &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) == 1 &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation) == 1 &&
              TIFFSetField(tiff, TIFFTAG_TILEWIDTH, kTile) == 1 &&
              TIFFSetField(tiff, TIFFTAG_TILELENGTH, kTile) == 1;
    const std::vector<uint8_t> rgb = RgbPattern(width, height);
    std::vector<uint8_t> tile(kTile * kTile * 3);
    for (uint32_t top = 0; ok && top < height; top += kTile) {
        for (uint32_t left = 0; ok && left < width; left += kTile) {
            std::fill(tile.begin(), tile.end(), 0);
            for (uint32_t r = 0; r < kTile && top + r < height; ++r)
                for (uint32_t c = 0; c < kTile && left + c < width; ++c)
                    std::memcpy(&tile[(r * kTile + c) * 3], &rgb[((top + r) * width + left + c) * 3], 3);
            ok = TIFFWriteTile(tiff, tile.data(), left, top, 0, 0) >= 0;
        }
    }
    ok = ok && TIFFWriteDirectory(tiff) == 1;
    TIFFClose(tiff);
    return ok;
}

bool WriteStripsRgb(const std::string& path, uint32_t width, uint32_t height, uint16_t compression,
                    uint16_t orientation) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) return false;
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) == 1 &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3) == 1 &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) == 1 &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3u) == 1;
    const std::vector<uint8_t> rgb = RgbPattern(width, height);
    std::vector<uint8_t> row(width * 3);
    for (uint32_t y = 0; ok && y < height; ++y) {
        std::memcpy(row.data(), &rgb[y * width * 3], row.size());
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tiff) == 1;
    TIFFClose(tiff);
    return ok;
}

// An RGB picture in JPEG strips of 16 rows, written by libtiff: YCbCr inside, RGB in and out.
bool WriteJpegStrips(const std::string& path, uint32_t width, uint32_t height) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) return false;
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) == 1 &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3) == 1 &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR) == 1 &&
              TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16u) == 1;
    const std::vector<uint8_t> rgb = RgbPattern(width, height);
    std::vector<uint8_t> row(width * 3);
    for (uint32_t y = 0; ok && y < height; ++y) {
        std::memcpy(row.data(), &rgb[y * width * 3], row.size());
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tiff) == 1;
    TIFFClose(tiff);
    return ok;
}

// A 1-bit fax picture, CCITT Group 4, in strips of 16 rows: bars whose widths change from row to
// row, so every row costs the coder several codes.
bool WriteFaxStrips(const std::string& path, uint32_t width, uint32_t height) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) return false;
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) == 1 &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) == 1 &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1) == 1 &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16u) == 1;
    std::vector<uint8_t> row((width + 7) / 8);
    for (uint32_t y = 0; ok && y < height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t x = 0; x < width; ++x) {
            if ((x * 7 + y * 3) / (3 + y % 5) % 2 == 1) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tiff) == 1;
    TIFFClose(tiff);
    return ok;
}

uint32_t Le(const std::vector<uint8_t>& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
    return value;
}

// Rewrites strip `index`'s byte count in the first directory of a little-endian classic TIFF.
void PatchStripByteCount(std::vector<uint8_t>& bytes, size_t index, uint32_t count) {
    const size_t directory = Le(bytes, 4, 4);
    const uint32_t entries = Le(bytes, directory, 2);
    for (uint32_t e = 0; e < entries; ++e) {
        const size_t entry = directory + 2 + 12 * e;
        if (Le(bytes, entry, 2) != TIFFTAG_STRIPBYTECOUNTS) continue;
        const int size = Le(bytes, entry + 2, 2) == TIFF_SHORT ? 2 : 4;
        const size_t values = Le(bytes, entry + 4, 4) * size <= 4 ? entry + 8 : Le(bytes, entry + 8, 4);
        for (int i = 0; i < size; ++i)
            bytes[values + index * size + static_cast<size_t>(i)] = static_cast<uint8_t>(count >> (8 * i));
        return;
    }
    ADD_FAILURE() << "no StripByteCounts";
}

// Ways to damage one strip or tile of `bytes` at [offset, offset + count).
void GarbageAfterFirstByte(std::vector<uint8_t>& bytes, size_t, uint64_t offset, uint64_t count) {
    // Garbage codes from the second byte on: the stream starts, then breaks.
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(offset + 1),
              bytes.begin() + static_cast<std::ptrdiff_t>(offset + count), 0xFF);
}

void OnesHalfway(std::vector<uint8_t>& bytes, size_t, uint64_t offset, uint64_t count) {
    // Stuffed 0xFF bytes: a run of one bits longer than any Huffman code a table can give.
    for (uint64_t i = offset + count / 2; i + 1 < offset + count / 2 + 32; i += 2) {
        bytes[i] = 0xFF;
        bytes[i + 1] = 0x00;
    }
}

void EndMarkerHalfway(std::vector<uint8_t>& bytes, size_t, uint64_t offset, uint64_t count) {
    bytes[offset + count / 2] = 0xFF;
    bytes[offset + count / 2 + 1] = 0xD9;
}

void ByteCountHalved(std::vector<uint8_t>& bytes, size_t index, uint64_t, uint64_t count) {
    PatchStripByteCount(bytes, index, static_cast<uint32_t>(count / 2));
}

// ---- Damage ----

// A file cut inside its fourth strip fails at once, naming the strip; salvaging keeps the rows of
// the strips before it and warns. Cut inside its second, the black rows salvaging would invent
// outweigh what the bytes present hold, and it fails even then.
TEST(TiffDamage, CutStripFailsOrKeepsTheRowsBefore) {
    ScratchDir scratch;
    const std::string path = scratch.File("cut.tif");
    const HandMadeStrips made = GreyStrips(6, 10, 2);
    WriteBytes(path, std::vector<uint8_t>(made.bytes.begin(), made.bytes.begin() + made.offsets[3] + 5));

    RasterImage image;
    const Load strict = LoadWith(path, image, false);
    EXPECT_EQ(strict.result, -3);
    EXPECT_EQ(strict.outcome.status.Code(), StatusCode::Truncated);
    EXPECT_NE(strict.outcome.status.Message().find("strip 4 of 5"), std::string::npos)
        << strict.outcome.status.Message();
    image.Reset();

    const Load salvaged = LoadWith(path, image, true);
    ASSERT_EQ(salvaged.result, 1) << salvaged.outcome.status.Message();
    ASSERT_EQ(image.Height(), 10);
    for (uint32_t y = 0; y < 6; ++y) EXPECT_EQ(ImageRow(image, static_cast<int>(y)), GreyRow(6, y)) << y;
    for (int y = 6; y < 10; ++y) EXPECT_EQ(ImageRow(image, y), std::vector<uint8_t>(18, 0)) << y;
    EXPECT_FALSE(salvaged.outcome.header.warnings.empty());
    image.Reset();

    WriteBytes(path, std::vector<uint8_t>(made.bytes.begin(), made.bytes.begin() + made.offsets[1] + 5));
    const Load mostlyMissing = LoadWith(path, image, true);
    EXPECT_EQ(mostlyMissing.result, -3);
    EXPECT_NE(mostlyMissing.outcome.status.Message().find("nothing to salvage"), std::string::npos)
        << mostlyMissing.outcome.status.Message();
}

// A strip whose offset is missing (0) fails the same way; salvaging leaves its rows black and
// keeps every other row.
TEST(TiffDamage, MissingStripOffsetFailsOrLeavesItsRowsBlack) {
    ScratchDir scratch;
    const std::string path = scratch.File("missing.tif");
    HandMadeStrips made = GreyStrips(5, 9, 3);
    std::fill_n(made.bytes.begin() + made.offsetsAt + 4, 4, 0);  // strip 2's offset
    WriteBytes(path, made.bytes);

    RasterImage image;
    const Load strict = LoadWith(path, image, false);
    EXPECT_EQ(strict.result, -3);
    EXPECT_NE(strict.outcome.status.Message().find("strip 2 of 3"), std::string::npos)
        << strict.outcome.status.Message();
    image.Reset();

    const Load salvaged = LoadWith(path, image, true);
    ASSERT_EQ(salvaged.result, 1) << salvaged.outcome.status.Message();
    for (uint32_t y = 0; y < 9; ++y) {
        const std::vector<uint8_t> expected = y >= 3 && y < 6 ? std::vector<uint8_t>(15, 0) : GreyRow(5, y);
        EXPECT_EQ(ImageRow(image, static_cast<int>(y)), expected) << y;
    }
    EXPECT_FALSE(salvaged.outcome.header.warnings.empty());
}

// Coded data overwritten with garbage: strips for an LZW file, tiles for a tiled one. Reading
// stops there with the rows decoded before it; salvaging keeps every other strip or tile.
struct CorruptCase {
    const char* name;
    bool tiled;
    uint16_t compression;
    void (*damage)(std::vector<uint8_t>& bytes, size_t index, uint64_t offset, uint64_t count);
    size_t damaged;        // which strip or tile
    const char* where;     // how the reason names it
    uint32_t rowsDecoded;  // rows before it
    uint32_t firstLost;    // rows [firstLost, lastLost) may differ when salvaging
    uint32_t lastLost;
    uint32_t height;
    const char* detail;  // what the reason quotes of the codec's words, if anything
};

// JPEG strips: libjpeg goes on past bad codes, a marker inside the data or the strip's end, and
// libtiff only warns; the rows are grey or wrong from there on, so the strip is damaged. A fax
// strip whose data ends before its rows do is only warned of too, its rows white from there on.
const CorruptCase kCorruptCases[] = {
    {"LzwStrip", false, COMPRESSION_LZW, GarbageAfterFirstByte, 2, "strip 3 of 7", 6, 6, 9, 20, nullptr},
    {"DeflateStrip", false, COMPRESSION_ADOBE_DEFLATE, GarbageAfterFirstByte, 4, "strip 5 of 7", 12, 12, 15,
     20, nullptr},
    {"LzwTile", true, COMPRESSION_LZW, GarbageAfterFirstByte, 4, "tile 5 of 6", 16, 16, 20, 20, nullptr},
    {"JpegStripBadCodes", false, COMPRESSION_JPEG, OnesHalfway, 2, "strip 3 of 4", 32, 32, 48, 64,
     "JPEGLib: Corrupt JPEG data: bad Huffman code"},
    {"JpegStripEndMarkerInside", false, COMPRESSION_JPEG, EndMarkerHalfway, 2, "strip 3 of 4", 32, 32, 48, 64,
     "JPEGLib: Corrupt JPEG data: premature end of data segment"},
    {"JpegStripByteCountHalved", false, COMPRESSION_JPEG, ByteCountHalved, 1, "strip 2 of 4", 16, 16, 32, 64,
     "JPEGLib: Premature end of JPEG file"},
    {"FaxStripByteCountHalved", false, COMPRESSION_CCITTFAX4, ByteCountHalved, 1, "strip 2 of 4", 16, 16, 32,
     64, "Fax4Decode: Premature EOF"},
};

class TiffCorruptData : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(TiffCorruptData, StopsThereOrKeepsTheRest) {
    const CorruptCase& c = GetParam();
    ScratchDir scratch;
    const std::string path = scratch.File("corrupt.tif");
    constexpr uint32_t kWidth = 40;
    const uint32_t kHeight = c.height;
    ASSERT_TRUE(c.compression == COMPRESSION_JPEG        ? WriteJpegStrips(path, kWidth, kHeight)
                : c.compression == COMPRESSION_CCITTFAX4 ? WriteFaxStrips(path, kWidth, kHeight)
                : c.tiled                                ? WriteTiledRgb(path, kWidth, kHeight, c.compression)
                          : WriteStripsRgb(path, kWidth, kHeight, c.compression, ORIENTATION_TOPLEFT));
    // What libtiff decodes of the file whole (JPEG is lossy).
    const std::vector<uint8_t> rgb = OracleRgb(path);
    ASSERT_EQ(rgb.size(), size_t{kWidth} * kHeight * 3);
    std::vector<uint8_t> bytes = ReadBytes(path);
    const auto striles = Striles(path);
    ASSERT_GT(striles.size(), c.damaged);
    const auto [offset, count] = striles[c.damaged];
    c.damage(bytes, c.damaged, offset, count);
    WriteBytes(path, bytes);

    RasterImage image;
    const Load strict = LoadWith(path, image, false);
    EXPECT_EQ(strict.result, -3);
    EXPECT_EQ(strict.outcome.status.Code(), StatusCode::Corrupt);
    const std::string reason = strict.outcome.status.Message();
    EXPECT_NE(reason.find(c.where), std::string::npos) << reason;
    EXPECT_NE(reason.find(std::to_string(c.rowsDecoded) + " of " + std::to_string(kHeight) + " rows"),
              std::string::npos)
        << reason;
    if (c.detail != nullptr) {
        EXPECT_NE(reason.find(c.detail), std::string::npos) << reason;
    }
    image.Reset();

    const Load salvaged = LoadWith(path, image, true);
    ASSERT_EQ(salvaged.result, 1) << salvaged.outcome.status.Message();
    for (uint32_t y = 0; y < kHeight; ++y) {
        const std::vector<uint8_t> expected(rgb.begin() + y * kWidth * 3, rgb.begin() + (y + 1) * kWidth * 3);
        const std::vector<uint8_t> row = ImageRow(image, static_cast<int>(y));
        if (y < c.firstLost || y >= c.lastLost) {
            EXPECT_EQ(row, expected) << "row " << y;
        } else if (c.tiled) {
            // Only the damaged tile's columns may differ: the tile left of it is intact.
            EXPECT_TRUE(std::equal(row.begin(), row.begin() + 16 * 3, expected.begin())) << "row " << y;
        }
    }
    ASSERT_FALSE(salvaged.outcome.header.warnings.empty());
    EXPECT_NE(salvaged.outcome.header.warnings.back().find(c.where), std::string::npos)
        << salvaged.outcome.header.warnings.back();
}

INSTANTIATE_TEST_SUITE_P(Kinds, TiffCorruptData, ::testing::ValuesIn(kCorruptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Claims the bytes cannot carry ----

// One 8-bit grey strip of `bytes` bytes claiming width x height: refused by the header check, at
// once and before anything is allocated, exactly when the compression's own arithmetic says the
// bytes cannot decode to the rows (the accepted rows sit right at each bound).
struct ClaimCase {
    const char* name;
    uint16_t compression;
    uint32_t width;
    uint32_t height;
    uint32_t bytes;
    bool accepted;
};

const ClaimCase kClaimCases[] = {
    {"UncompressedShort", COMPRESSION_NONE, 100, 100, 9999, false},
    {"UncompressedWhole", COMPRESSION_NONE, 100, 100, 10000, true},
    {"DeflateBeyond1032To1", COMPRESSION_ADOBE_DEFLATE, 1033, 1000, 1000, false},
    {"DeflateAt1032To1", COMPRESSION_ADOBE_DEFLATE, 1032, 1000, 1000, true},
    {"PackBitsBeyond64To1", COMPRESSION_PACKBITS, 6401, 10, 1000, false},
    {"PackBitsAt64To1", COMPRESSION_PACKBITS, 6400, 10, 1000, true},
    {"Lzw30000Square", COMPRESSION_LZW, 30000, 30000, 9000, false},
    {"Jpeg30000Square", COMPRESSION_JPEG, 30000, 30000, 9000, false},
    {"Deflate30000Square", COMPRESSION_ADOBE_DEFLATE, 30000, 30000, 9000, false},
};

class TiffClaims : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(TiffClaims, RefusedByTheHeaderWhenTheBytesCannotHoldThePicture) {
    const ClaimCase& c = GetParam();
    ScratchDir scratch;
    const std::string path = scratch.File("claim.tif");
    WriteBytes(path, HandMadeGreyTiff(c.width, c.height, c.bytes, c.compression));
    RasterImage image;
    TiffCodec codec;
    EXPECT_EQ(codec.BeginRead(path.c_str(), &image, nullptr), c.accepted ? 1 : 0)
        << codec.Failure().Message();
    {
        // Salvaging keeps the uncompressed picture short of one byte (a cut); the compressed
        // claims stay refused (the strip is all there, its claim is the lie).
        TiffCodec salvaging;
        ReadOptions options;
        options.salvage = true;
        salvaging.SetOptions(options);
        EXPECT_EQ(salvaging.BeginRead(path.c_str(), &image, nullptr),
                  c.accepted || c.compression == COMPRESSION_NONE ? 1 : 0);
    }
    if (!c.accepted) {
        EXPECT_EQ(codec.Failure().Code(),
                  c.compression == COMPRESSION_NONE ? StatusCode::Truncated : StatusCode::TooLarge);
        // The reason names the strip, or the claim it cannot hold.
        const std::string reason = codec.Failure().Message();
        EXPECT_NE(reason.find(c.compression == COMPRESSION_NONE ? "strip" : std::to_string(c.width) + " x"),
                  std::string::npos)
            << reason;
    }
    codec.Reset();
    EXPECT_EQ(image.Width(), 0);
    EXPECT_TRUE(scratch.PixelStores().empty());
}

INSTANTIATE_TEST_SUITE_P(Bounds, TiffClaims, ::testing::ValuesIn(kClaimCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Strips and tiles one at a time, every orientation ----

struct OrientationCase {
    const char* name;
    bool tiled;
    uint16_t orientation;
};

const OrientationCase kOrientationCases[] = {
    {"StripsTopLeft", false, ORIENTATION_TOPLEFT},   {"StripsTopRight", false, ORIENTATION_TOPRIGHT},
    {"StripsBotRight", false, ORIENTATION_BOTRIGHT}, {"StripsBotLeft", false, ORIENTATION_BOTLEFT},
    {"StripsLeftTop", false, ORIENTATION_LEFTTOP},   {"StripsRightTop", false, ORIENTATION_RIGHTTOP},
    {"StripsRightBot", false, ORIENTATION_RIGHTBOT}, {"StripsLeftBot", false, ORIENTATION_LEFTBOT},
    {"TilesTopLeft", true, ORIENTATION_TOPLEFT},     {"TilesTopRight", true, ORIENTATION_TOPRIGHT},
    {"TilesBotRight", true, ORIENTATION_BOTRIGHT},   {"TilesBotLeft", true, ORIENTATION_BOTLEFT},
    {"TilesRightBot", true, ORIENTATION_RIGHTBOT},   {"TilesLeftBot", true, ORIENTATION_LEFTBOT},
};

class TiffPatchwise : public ::testing::TestWithParam<OrientationCase> {};

// Widths and heights that are not whole tiles or strips, so the last ones are short.
TEST_P(TiffPatchwise, GivesWhatTheWholePictureDecodeGives) {
    const OrientationCase& c = GetParam();
    ScratchDir scratch;
    const std::string path = scratch.File("patches.tif");
    ASSERT_TRUE(c.tiled ? WriteTiledRgb(path, 37, 21, COMPRESSION_LZW, c.orientation)
                        : WriteStripsRgb(path, 37, 22, COMPRESSION_LZW, c.orientation));
    RasterImage image;
    ASSERT_EQ(LoadByProbing(path.c_str(), &image), 1);
    const std::vector<uint8_t> pixels(image.Pixels(), image.Pixels() + image.PixelBytes());
    EXPECT_TRUE(pixels == OracleRgb(path));
    image.Reset();
    EXPECT_TRUE(scratch.PixelStores().empty());
}

INSTANTIATE_TEST_SUITE_P(Orientations, TiffPatchwise, ::testing::ValuesIn(kOrientationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Unassociated alpha ----

// (40, 50, 62) at alpha 128 stays (40, 50, 62), 8-bit and 16-bit alike; libtiff's RGBA decode
// would give (20, 25, 31). Associated alpha is already multiplied in and is kept as stored too.
TEST(TiffAlpha, UnassociatedAlphaKeepsTheStoredColours) {
    ScratchDir scratch;
    for (const uint16_t bits : {uint16_t{8}, uint16_t{16}}) {
        for (const uint16_t kind : {uint16_t{EXTRASAMPLE_UNASSALPHA}, uint16_t{EXTRASAMPLE_ASSOCALPHA}}) {
            SCOPED_TRACE(std::to_string(bits) + "-bit, extra sample kind " + std::to_string(kind));
            const std::string path = scratch.File("alpha.tif");
            TIFF* tiff = TIFFOpen(path.c_str(), "w");
            ASSERT_NE(tiff, nullptr);
            const uint16_t extra[] = {kind};
            TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 2u);
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1u);
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
            const uint16_t samples[] = {40, 50, 62, 128, 200, 100, 10, 255};
            std::vector<uint8_t> row;
            for (const uint16_t v : samples) {
                if (bits == 8) {
                    row.push_back(static_cast<uint8_t>(v));
                } else {
                    const uint16_t wide = static_cast<uint16_t>(v * 257);
                    row.insert(row.end(), reinterpret_cast<const uint8_t*>(&wide),
                               reinterpret_cast<const uint8_t*>(&wide) + 2);
                }
            }
            ASSERT_GE(TIFFWriteScanline(tiff, row.data(), 0, 0), 0);
            ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
            TIFFClose(tiff);

            RasterImage image;
            ASSERT_EQ(LoadByProbing(path.c_str(), &image), 1);
            EXPECT_EQ(ImageRow(image, 0), (std::vector<uint8_t>{40, 50, 62, 200, 100, 10}));
        }
    }
}

// ---- libtiff's messages ----

// The damaged reads above and a file with an unknown tag print nothing on standard error; the
// warning reaches the caller instead.
TEST(TiffMessages, NothingOnStandardErrorWarningsToTheCaller) {
    ScratchDir scratch;
    const std::string corrupt = scratch.File("corrupt.tif");
    ASSERT_TRUE(WriteStripsRgb(corrupt, 20, 9, COMPRESSION_LZW, ORIENTATION_TOPLEFT));
    std::vector<uint8_t> bytes = ReadBytes(corrupt);
    const auto striles = Striles(corrupt);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(striles[1].first + 1), striles[1].second - 1,
                0xFF);
    WriteBytes(corrupt, bytes);
    const std::string tagged = scratch.File("tagged.tif");
    WriteBytes(tagged, GreyStrips(4, 4, 2, 65000).bytes);

    const std::string errors = scratch.File("stderr.txt");
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    FILE* sink = std::fopen(errors.c_str(), "w");
    ASSERT_NE(sink, nullptr);
    ::dup2(::fileno(sink), STDERR_FILENO);
    Load damaged;
    Load warned;
    {
        RasterImage image;
        damaged = LoadWith(corrupt, image, false);
        image.Reset();
        warned = LoadWith(tagged, image, false);
    }
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::fclose(sink);

    EXPECT_EQ(ReadBytes(errors).size(), 0u)
        << std::string(ReadBytes(errors).begin(), ReadBytes(errors).end());
    EXPECT_EQ(damaged.result, -3);
    EXPECT_NE(damaged.outcome.status.Message().find("LZW"), std::string::npos)
        << damaged.outcome.status.Message();
    EXPECT_EQ(warned.result, 1);
    std::string all;
    for (const std::string& w : warned.outcome.header.warnings) all += w + "\n";
    EXPECT_NE(all.find("65000"), std::string::npos) << all;
}

// Readers on several threads at once each get their own file's messages, never another's.
TEST(TiffMessages, ThreadsKeepTheirOwnMessages) {
    ScratchDir scratch;
    const uint16_t tags[] = {65001, 65002};
    std::vector<std::string> paths;
    for (const uint16_t tag : tags) {
        paths.push_back(scratch.File("tag" + std::to_string(tag) + ".tif"));
        WriteBytes(paths.back(), GreyStrips(64, 64, 1, tag).bytes);
    }
    int mixed[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                RasterImage image;
                const Load load = LoadWith(paths[t], image, false);
                std::string all;
                for (const std::string& w : load.outcome.header.warnings) all += w;
                if (load.result != 1 || all.find(std::to_string(tags[t])) == std::string::npos ||
                    all.find(std::to_string(tags[1 - t])) != std::string::npos) {
                    ++mixed[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mixed[0], 0);
    EXPECT_EQ(mixed[1], 0);
}

}  // namespace
}  // namespace velmora::test
