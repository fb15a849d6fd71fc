// PNG files cut short, read with and without salvage: the rows (or, interlaced, the passes)
// decoded before the cut are kept with a warning, or the read fails saying where it ended. The
// files are built byte by byte with stored (uncompressed) deflate blocks, so a cut's place in the
// rows is known exactly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/png/png_codec.h"
#include "tests/codecs/png/png_fixtures.h"
#include "tests/codecs/reader_test_support.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// Without interlacing; interlaced files are 128 x 128, so that every pass outlasts the piece of
// data libpng may lose at a cut.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kSide = 128;
constexpr size_t kRgbBytes = 3;
// Before the first filtered row in the IDAT data: the zlib header and one stored block's header.
constexpr size_t kStreamHead = 2 + 5;

// Every pixel differs from its neighbours, so a pixel taken from the wrong place shows.
std::array<uint8_t, 3> PixelAt(int x, int y) {
    return {static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y * 13 + x * 3),
            static_cast<uint8_t>((x ^ y) * 5)};
}

// A zlib stream of stored blocks holding `data` as it is.
std::vector<uint8_t> StoredZlib(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out = {0x78, 0x01};
    size_t at = 0;
    do {
        const size_t length = std::min<size_t>(65535, data.size() - at);
        const bool last = at + length == data.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<uint8_t>(length));
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(~length));
        out.push_back(static_cast<uint8_t>(~length >> 8));
        out.insert(out.end(), data.begin() + static_cast<long>(at),
                   data.begin() + static_cast<long>(at + length));
        at += length;
    } while (at < data.size());
    const uLong adler = adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(adler >> shift));
    return out;
}

// The Adam7 passes: where each starts and how far apart its pixels are.
struct Pass {
    int x0, y0, dx, dy;
};
constexpr std::array<Pass, 7> kPasses = {
    {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};

struct Built {
    std::vector<uint8_t> file;
    size_t rowsStart = 0;          // offset of the first filtered row in the file
    std::vector<size_t> passEnds;  // interlaced: offset just after each pass's rows
    size_t rowBytes = 0;           // without interlacing: filtered bytes a row
};

// An 8-bit RGB PNG with PixelAt's pixels, every row filter 0; width and height below 256.
Built BuildRgbPng(int width, int height, bool interlaced) {
    std::vector<uint8_t> filtered;
    Built built;
    if (!interlaced) {
        built.rowBytes = 1 + width * kRgbBytes;
        for (int y = 0; y < height; ++y) {
            filtered.push_back(0);
            for (int x = 0; x < width; ++x) {
                const auto p = PixelAt(x, y);
                filtered.insert(filtered.end(), p.begin(), p.end());
            }
        }
    } else {
        for (const Pass& pass : kPasses) {
            for (int y = pass.y0; y < height; y += pass.dy) {
                filtered.push_back(0);
                for (int x = pass.x0; x < width; x += pass.dx) {
                    const auto p = PixelAt(x, y);
                    filtered.insert(filtered.end(), p.begin(), p.end());
                }
            }
            built.passEnds.push_back(filtered.size());
        }
    }
    EXPECT_LT(filtered.size(), 65535u) << "one stored block";
    const std::vector<uint8_t> ihdr = {0,
                                       0,
                                       0,
                                       static_cast<uint8_t>(width),
                                       0,
                                       0,
                                       0,
                                       static_cast<uint8_t>(height),
                                       8,
                                       2,
                                       0,
                                       0,
                                       static_cast<uint8_t>(interlaced ? 1 : 0)};
    built.file = PngSignature();
    for (const auto& chunk :
         {MakeChunk("IHDR", ihdr), MakeChunk("IDAT", StoredZlib(filtered)), MakeChunk("IEND", {})})
        built.file.insert(built.file.end(), chunk.begin(), chunk.end());
    // Signature, IHDR (8 + 13 + 4), the IDAT's length and type.
    built.rowsStart = 8 + 25 + 8 + kStreamHead;
    for (size_t& end : built.passEnds) end += built.rowsStart;
    return built;
}

std::vector<uint8_t> Cut(const std::vector<uint8_t>& file, size_t length) {
    return std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(length));
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

// Cut inside row `row` (some way past its start): salvaged, the rows before the cut are the
// file's, and the warning says how far they got. libpng takes the data in pieces of a few hundred
// bytes when salvaging, so the row before the cut may be lost with its piece.
TEST(PngSalvage, CutFileKeepsTheRowsBeforeTheCut) {
    const Built built = BuildRgbPng(kWidth, kHeight, false);
    for (const int row : {1, 2, 17, 30, 47}) {
        SCOPED_TRACE(row);
        const std::vector<uint8_t> cut = Cut(built.file, built.rowsStart + row * built.rowBytes + 100);
        RasterImage image;
        PngCodec strict;
        const ReadOutcome refused = ReadFromMemory(strict, cut, image);
        EXPECT_EQ(refused.read, 0);
        EXPECT_EQ(refused.failure.Code(), StatusCode::Truncated);
        image.Reset();

        PngCodec codec;
        const ReadOutcome kept = ReadFromMemory(codec, cut, image, ReadOptions{.salvage = true});
        ASSERT_EQ(kept.read, 1) << kept.failure.Message();
        ASSERT_EQ(image.Height(), kHeight);
        int rows = -1;
        for (const int candidate : {row - 1, row}) {
            const std::string said =
                "PNG file ends after " + std::to_string(candidate) + " of 48 rows; kept the rows before it";
            if (Joined(kept.header.warnings).find(said) != std::string::npos) rows = candidate;
        }
        ASSERT_GE(rows, 0) << Joined(kept.header.warnings);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const auto p = PixelAt(x, y);
                ASSERT_EQ(std::vector<uint8_t>(image.Row(y) + 3 * x, image.Row(y) + 3 * x + 3),
                          std::vector<uint8_t>(p.begin(), p.end()))
                    << x << "," << y;
            }
        }
    }
}

// Nothing decoded, nothing kept: the read fails saying so. Every row decoded but the file cut
// before IEND: all of it is kept.
TEST(PngSalvage, NoRowIsAFailureAndAMissingEndKeepsEveryRow) {
    const Built built = BuildRgbPng(kWidth, kHeight, false);
    RasterImage image;
    PngCodec codec;
    const ReadOutcome none =
        ReadFromMemory(codec, Cut(built.file, built.rowsStart + 50), image, ReadOptions{.salvage = true});
    EXPECT_EQ(none.read, 0);
    EXPECT_NE(none.failure.Message().find("nothing to salvage"), std::string::npos) << none.failure.Message();
    image.Reset();

    const ReadOutcome all =
        ReadFromMemory(codec, Cut(built.file, built.file.size() - 6), image, ReadOptions{.salvage = true});
    ASSERT_EQ(all.read, 1) << all.failure.Message();
    EXPECT_NE(Joined(all.header.warnings).find("every row had arrived"), std::string::npos)
        << Joined(all.header.warnings);
    const auto last = PixelAt(kWidth - 1, kHeight - 1);
    EXPECT_EQ(image.Row(kHeight - 1)[3 * (kWidth - 1) + 2], last[2]);
}

// Which Adam7 pass a pixel belongs to (1..7), from the 8 x 8 pattern.
int PassOf(int x, int y) {
    for (int p = 0; p < 7; ++p) {
        const Pass& pass = kPasses[static_cast<size_t>(p)];
        if (x % 8 >= pass.x0 && (x % 8 - pass.x0) % pass.dx == 0 && y % 8 >= pass.y0 &&
            (y % 8 - pass.y0) % pass.dy == 0)
            return p + 1;
    }
    return 0;
}

// What a viewer shows after `complete` passes: each pixel is the nearest pixel up and to the left
// (the row first) that one of those passes brought.
std::array<uint8_t, 3> ShownAfter(int complete, int x, int y) {
    // No block is larger than 8 x 8.
    for (int sy = y; sy >= 0 && sy > y - 8; --sy) {
        for (int sx = x; sx >= 0 && sx > x - 8; --sx) {
            if (PassOf(sx, sy) <= complete) return PixelAt(sx, sy);
        }
    }
    return {};
}

// An interlaced file cut part-way through a pass keeps the passes before it, each pixel filled
// from the last of them; cut inside the first pass, nothing is kept.
TEST(PngSalvage, InterlacedFileKeepsItsCompletePassesFilledIn) {
    const Built built = BuildRgbPng(kSide, kSide, true);
    for (const int complete : {0, 1, 2, 3, 5, 6}) {
        SCOPED_TRACE(complete);
        const size_t passStart =
            complete == 0 ? built.rowsStart : built.passEnds[static_cast<size_t>(complete - 1)];
        // Past the bytes libpng may lose with its last piece, inside the next pass.
        const std::vector<uint8_t> cut = Cut(built.file, passStart + 260);
        ASSERT_LT(passStart + 260, built.passEnds[static_cast<size_t>(complete)]);
        RasterImage image;
        PngCodec codec;
        const ReadOutcome outcome = ReadFromMemory(codec, cut, image, ReadOptions{.salvage = true});
        if (complete == 0) {
            EXPECT_EQ(outcome.read, 0);
            EXPECT_NE(outcome.failure.Message().find("nothing to salvage"), std::string::npos)
                << outcome.failure.Message();
            continue;
        }
        ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
        EXPECT_NE(Joined(outcome.header.warnings)
                      .find("of pass " + std::to_string(complete + 1) + " of 7; kept the " +
                            std::to_string(complete) + " of 7 interlacing passes"),
                  std::string::npos)
            << Joined(outcome.header.warnings);
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                const auto p = ShownAfter(complete, x, y);
                ASSERT_EQ(std::vector<uint8_t>(image.Row(y) + 3 * x, image.Row(y) + 3 * x + 3),
                          std::vector<uint8_t>(p.begin(), p.end()))
                    << x << "," << y;
            }
        }
    }
}

// libpng's default limit of a million pixels a side is not the format's: a valid 1,000,001 x 1
// grey picture (a kilobyte of deflate) reads, and writes back the same.
TEST(PngLimits, PictureWiderThanAMillionPixelsReadsAndWrites) {
    ScratchDir scratch;
    constexpr uint32_t kWide = 1000001;
    std::vector<uint8_t> row(1 + kWide);
    for (uint32_t x = 0; x < kWide; ++x) row[1 + x] = static_cast<uint8_t>(x % 251 == 0 ? 200 : 40);
    uLongf packedBytes = compressBound(static_cast<uLong>(row.size()));
    std::vector<uint8_t> packed(packedBytes);
    ASSERT_EQ(compress2(packed.data(), &packedBytes, row.data(), static_cast<uLong>(row.size()), 9), Z_OK);
    packed.resize(packedBytes);
    const std::vector<uint8_t> ihdr = {0, 0x0F, 0x42, 0x41, 0, 0, 0, 1, 8, 0, 0, 0, 0};
    std::vector<uint8_t> file = PngSignature();
    for (const auto& chunk : {MakeChunk("IHDR", ihdr), MakeChunk("IDAT", packed), MakeChunk("IEND", {})})
        file.insert(file.end(), chunk.begin(), chunk.end());
    ASSERT_LT(file.size(), 8192u);

    RasterImage image;
    PngCodec reader;
    const ReadOutcome read = ReadFromMemory(reader, file, image);
    ASSERT_EQ(read.read, 1) << read.failure.Message();
    ASSERT_EQ(image.Width(), static_cast<int>(kWide));
    EXPECT_EQ(image.Row(0)[251], 200);
    EXPECT_EQ(image.Row(0)[kWide - 1], 40);

    const std::string path = scratch.File("wide.png");
    PngCodec writer;
    ASSERT_EQ(writer.BeginWrite(path.c_str(), &image, 24, 0, nullptr), 1) << writer.Failure().Message();
    ASSERT_EQ(writer.Write(), 1) << writer.Failure().Message();
    RasterImage back;
    PngCodec again;
    const ReadOutcome reread = ReadFromFile(again, path, back);
    ASSERT_EQ(reread.read, 1) << reread.failure.Message();
    EXPECT_EQ(ImageRgba(back), ImageRgba(image));
}

// An eXIf chunk holding a TIFF header, an empty directory and `bytes` in all.
std::vector<uint8_t> ExifChunk(size_t bytes) {
    std::vector<uint8_t> exif(bytes, 0);
    const std::array<uint8_t, 8> head = {'M', 'M', 0, 42, 0, 0, 0, 8};
    std::copy(head.begin(), head.end(), exif.begin());
    return MakeChunk("eXIf", exif);
}

// EXIF is bounded at 16 MiB, as every reader bounds it: an 8.5 MB block travels without libpng's
// "too large" warning (its own limit is 8 MB), one over the bound is dropped unread, with the
// reason.
TEST(PngLimits, ExifFollowsTheMetadataBoundOfEveryReader) {
    const Built built = BuildRgbPng(kWidth, kHeight, false);
    const size_t ihdrEnd = 8 + 25;
    for (const size_t bytes : {size_t{8500000}, size_t{17} << 20}) {
        SCOPED_TRACE(bytes);
        std::vector<uint8_t> file(built.file.begin(), built.file.begin() + static_cast<long>(ihdrEnd));
        const std::vector<uint8_t> exif = ExifChunk(bytes);
        file.insert(file.end(), exif.begin(), exif.end());
        file.insert(file.end(), built.file.begin() + static_cast<long>(ihdrEnd), built.file.end());
        RasterImage image;
        PngCodec codec;
        const ReadOutcome outcome = ReadFromMemory(codec, file, image);
        ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
        const std::string warnings = Joined(outcome.header.warnings);
        if (bytes <= kMaxMetadataBytes) {
            EXPECT_EQ(warnings.find("too large"), std::string::npos) << warnings;
            EXPECT_EQ(outcome.header.metadata.exif.size(), bytes);
        } else {
            EXPECT_TRUE(outcome.header.metadata.exif.empty());
            EXPECT_NE(warnings.find("EXIF block ignored: larger than 16 MiB"), std::string::npos) << warnings;
        }
    }
}

}  // namespace
}  // namespace velmora::test
