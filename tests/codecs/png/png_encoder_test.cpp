/*
 * Checks the PNG pixel encoder by writing small synthetic pictures to scratch files and reading
 * them back. Fill makes the picture, Header supplies the chunks that must come before the pixel
 * data, and Encode joins that header with the output of WritePngPixels. The result is judged in
 * two ways: decoded by libpng back to pixels, and inflated to the filtered rows, which must equal
 * those of a file libpng wrote itself. Further tests cover compression levels, progress calls and
 * a stream that refuses writes.
 */
#include "codecs/png/png_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "base/holders.h"
#include "tests/codecs/png/png_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// Pixels that are smooth in places and noisy in others, so every filter wins some rows.
void Fill(RasterImage& image, int width, int height, int depth) {
    // A failed assertion here leaves only Fill, not the calling test. The last argument asks for 7
    // palette entries at 8 bits and none at other depths.
    ASSERT_EQ(image.Create(width, height, depth, depth == 8 ? 7 : 0), 1);
    // The seed comes from the size alone, so a given shape has the same pixels on each run.
    uint32_t state = static_cast<uint32_t>(width * 131 + height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image.Row(y);
        for (int i = 0; i < image.RowBytes(); ++i) {
            state = state * 1103515245u + 12345u;
            const uint8_t noise = static_cast<uint8_t>(state >> 24);
            const uint8_t smooth = static_cast<uint8_t>(i * 3 + y * 5);
            // Noise and gradient alternate in tiles 3 rows high and 17 bytes wide: at y = 0, bytes
            // 0 to 16 are noise, 17 to 50 smooth, and 51 starts noise again.
            const uint8_t value = (y / 3 + i / 17) % 3 == 0 ? noise : smooth;
            // Indexes must stay below the 7 palette entries, hence the remainder.
            row[i] = depth == 8 ? value % 7 : value;
        }
    }
    for (int i = 0; i < image.PaletteCount(); ++i) {
        image.PaletteEntries()[i] = ColorEntry{static_cast<uint8_t>(i * 30), static_cast<uint8_t>(200 - i),
                                               static_cast<uint8_t>(i), 0, 0};
    }
}

// The chunks the codec has libpng write before the pixels: signature, IHDR and PLTE.
std::vector<uint8_t> Header(const RasterImage& image, bool interlaced) {
    std::vector<uint8_t> ihdr;
    for (const int value : {image.Width(), image.Height()}) {
        // PNG stores integers with the high byte first: a width of 300 becomes 0, 0, 1, 44.
        for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<uint8_t>(value >> shift));
    }
    const int colorType = image.Depth() == 8 ? kPalette : image.Depth() == 32 ? kRgba : kRgb;
    // After the size come the bit depth per sample, the colour type, the compression and filter
    // methods (both 0), and the interlace method, where 1 means Adam7.
    ihdr.insert(ihdr.end(), {8, static_cast<uint8_t>(colorType), 0, 0, static_cast<uint8_t>(interlaced)});
    std::vector<uint8_t> file = PngSignature();
    const std::vector<uint8_t> ihdrChunk = MakeChunk("IHDR", ihdr);
    file.insert(file.end(), ihdrChunk.begin(), ihdrChunk.end());
    if (image.Depth() == 8) {
        std::vector<uint8_t> plte;
        for (int i = 0; i < image.PaletteCount(); ++i) {
            const ColorEntry& e = image.PaletteEntries()[i];
            plte.insert(plte.end(), {e.red, e.green, e.blue});
        }
        const std::vector<uint8_t> plteChunk = MakeChunk("PLTE", plte);
        file.insert(file.end(), plteChunk.begin(), plteChunk.end());
    }
    return file;
}

// Gives true only if the header, the pixels and the close all succeed.
bool Encode(const std::string& path, const RasterImage& image, const PngEncoding& encoding,
            ProgressFn progress = nullptr) {
    FileHandle file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    const std::vector<uint8_t> header = Header(image, encoding.interlaced);
    const bool ok = std::fwrite(header.data(), header.size(), 1, file.get()) == 1 &&
                    WritePngPixels(image, encoding, file.get(), progress);
    // fclose stands first so that the file is closed even when a write failed, and its result
    // counts because buffered bytes may reach the disk only here. release() gives up ownership, so
    // the holder does not close the file a second time.
    return std::fclose(file.release()) == 0 && ok;
}

// The bytes deflate was given: every IDAT joined and inflated (the filter bytes and filtered rows).
std::vector<uint8_t> FilteredStream(const std::vector<uint8_t>& file) {
    // Starts past the 8-byte signature. A chunk takes 12 bytes besides its data: 4 of length, 4 of
    // type and 4 of CRC.
    std::vector<uint8_t> idat;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const size_t length = (size_t{file[at]} << 24) | (size_t{file[at + 1]} << 16) |
                              (size_t{file[at + 2]} << 8) | file[at + 3];
        if (std::string(file.begin() + at + 4, file.begin() + at + 8) == "IDAT")
            idat.insert(idat.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
        at += 12 + length;
    }
    std::vector<uint8_t> out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    z.next_in = idat.data();
    z.avail_in = static_cast<uInt>(idat.size());
    uint8_t chunk[16384];
    int status = Z_OK;
    // Input that runs out before the end of the stream makes inflate return Z_BUF_ERROR, which
    // ends the loop.
    while (status == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    }
    inflateEnd(&z);
    // The joined IDAT data must be exactly one zlib stream with a matching checksum and nothing
    // after it, however many parts it was made from. Anything else gives an empty result, which
    // callers treat as failure.
    if (status != Z_STREAM_END || z.avail_in != 0) return {};
    return out;
}

// The same picture through libpng's writer with its defaults: what the writer used to produce.
std::vector<uint8_t> LibpngFile(const RasterImage& image, bool interlaced, const std::string& path) {
    PngFixture fixture;
    fixture.width = static_cast<uint32_t>(image.Width());
    fixture.height = static_cast<uint32_t>(image.Height());
    fixture.colorType = image.Depth() == 8 ? kPalette : image.Depth() == 32 ? kRgba : kRgb;
    fixture.interlaced = interlaced;
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* row = image.Row(y);
        for (int x = 0; x < image.Width(); ++x) {
            if (image.Depth() == 32) {
                const uint8_t* p = row + 4 * x;
                // The image keeps alpha in the first byte of a 32-bit pixel, while PNG wants it
                // last.
                fixture.samples.insert(fixture.samples.end(), {p[1], p[2], p[3], p[0]});
            } else {
                const int bytes = image.Depth() / 8;
                fixture.samples.insert(fixture.samples.end(), row + bytes * x, row + bytes * (x + 1));
            }
        }
    }
    for (int i = 0; i < image.PaletteCount(); ++i) {
        const ColorEntry& e = image.PaletteEntries()[i];
        fixture.palette.push_back(Rgb{e.red, e.green, e.blue});
    }
    if (!WritePng(path, fixture)) return {};
    return ReadBytes(path);
}

// One picture shape and the part size to encode it with. A partBytes of 1 is the extreme of
// splitting, while 1 << 20 is far more than the 1173 pixel bytes of the 17 x 23 picture.
struct EncodeCase {
    int width;
    int height;
    int depth;
    bool interlaced;
    size_t partBytes;
};

// googletest finds this by argument-dependent lookup and uses it to describe the case in failure
// messages.
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << "x" << c.depth << (c.interlaced ? " adam7" : " plain")
        << " parts of " << c.partBytes;
}

class PngEncoderCases : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(PngEncoderCases, FiltersAsLibpngDoesAndDecodesToTheSamePixelsWhateverTheSplit) {
    const EncodeCase& c = GetParam();
    ScratchDir scratch;
    RasterImage image;
    Fill(image, c.width, c.height, c.depth);

    PngEncoding encoding;
    encoding.interlaced = c.interlaced;
    encoding.partBytes = c.partBytes;
    const std::string path = scratch.File("parts.png");
    ASSERT_TRUE(Encode(path, image, encoding));
    const std::vector<uint8_t> file = ReadBytes(path);

    // The same rows and filter choices as libpng's one-stream writer.
    const std::vector<uint8_t> reference = LibpngFile(image, c.interlaced, scratch.File("libpng.png"));
    ASSERT_FALSE(reference.empty());
    const std::vector<uint8_t> filtered = FilteredStream(file);
    // Needed before the comparison: two streams that both failed to inflate would be empty and so
    // compare equal.
    ASSERT_FALSE(filtered.empty());
    EXPECT_EQ(filtered, FilteredStream(reference));

    const OracleImage decoded = DecodeWithLibpng(path);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(decoded.height, static_cast<uint32_t>(c.height));
    // Compares raw bytes, so the decoded pixels have to be in the image's own layout, including
    // the place of alpha.
    EXPECT_EQ(decoded.pixels, std::vector<uint8_t>(image.Pixels(), image.Pixels() + image.PixelBytes()));
    if (HavePngcheck()) {
        EXPECT_EQ(PngcheckProblems(path), "");
    }

    // One part, on the calling thread: the one-stream path decodes to the same rows.
    PngEncoding single = encoding;
    // 1 GiB is far above the largest case, 2000 x 90 x 24 with 540000 pixel bytes. Only the
    // inflated streams are compared, since compressed bytes may change with the split.
    single.partBytes = size_t{1} << 30;
    single.helpers = 0;
    ASSERT_TRUE(Encode(scratch.File("single.png"), image, single));
    EXPECT_EQ(FilteredStream(ReadBytes(scratch.File("single.png"))), filtered);
    // The split alone decides the bytes, never the threads.
    PngEncoding inlined = encoding;
    inlined.helpers = 0;
    ASSERT_TRUE(Encode(scratch.File("inline.png"), image, inlined));
    EXPECT_EQ(ReadBytes(scratch.File("inline.png")), file);
}

// The thin shapes leave some Adam7 passes without pixels: at width 1, passes 2, 4 and 6 are empty
// because they start at columns 4, 2 and 1; at height 1, passes 3, 5 and 7 are. Part sizes such as
// 7777 against rows of 904 bytes, filter byte included, are no whole number of rows.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PngEncoderCases,
    ::testing::Values(EncodeCase{1, 1, 24, true, 1}, EncodeCase{1, 9, 24, true, 1},
                      EncodeCase{9, 1, 32, true, 1}, EncodeCase{3, 5, 8, true, 1},
                      EncodeCase{5, 3, 24, false, 1}, EncodeCase{8, 8, 32, true, 13},
                      EncodeCase{17, 23, 24, true, 13}, EncodeCase{17, 23, 24, true, 1 << 20},
                      EncodeCase{33, 7, 8, true, 50}, EncodeCase{33, 7, 8, false, 50},
                      EncodeCase{130, 41, 32, true, 1000}, EncodeCase{130, 41, 32, false, 1000},
                      EncodeCase{301, 200, 24, true, 40000}, EncodeCase{301, 200, 24, false, 7777},
                      EncodeCase{2000, 90, 24, true, 32768}));

// Every --png-level, over a picture of several parts: the pixels survive, the file is valid, and
// the sizes keep the levels' order (0 stores, 9 is smallest); the default stays within 5% of what
// libpng's own writer (zlib at its default level) makes of the same rows.
TEST(PngEncoder, EveryLevelKeepsThePixelsAndTheLevelsOrder) {
    ScratchDir scratch;
    RasterImage image;
    Fill(image, 301, 200, 24);
    std::vector<size_t> sizes;
    for (int level = -1; level <= 9; ++level) {
        PngEncoding encoding;
        encoding.level = level;
        encoding.partBytes = 30000;
        const std::string path = scratch.File("level" + std::to_string(level) + ".png");
        ASSERT_TRUE(Encode(path, image, encoding)) << "level " << level;
        const OracleImage decoded = DecodeWithLibpng(path);
        ASSERT_TRUE(decoded.ok) << "level " << level;
        EXPECT_EQ(decoded.pixels, std::vector<uint8_t>(image.Pixels(), image.Pixels() + image.PixelBytes()))
            << "level " << level;
        if (HavePngcheck()) {
            EXPECT_EQ(PngcheckProblems(path), "") << "level " << level;
        }
        sizes.push_back(ReadBytes(path).size());
    }
    // Sizes were pushed from level -1 upwards, so level -1 is at index 0 and level 9 at index 10.
    const auto sizeAt = [&](int level) { return sizes[static_cast<size_t>(level + 1)]; };
    // In zlib, -1 asks for the default level, which is 6.
    EXPECT_EQ(sizeAt(-1), sizeAt(6));
    // Stored data cannot shrink, and the filter bytes and chunk framing come on top of the 180600
    // pixel bytes.
    EXPECT_GT(sizeAt(0), static_cast<size_t>(image.PixelBytes()));
    EXPECT_LT(sizeAt(1), sizeAt(0));
    EXPECT_LE(sizeAt(6), sizeAt(1));
    EXPECT_LE(sizeAt(9), sizeAt(6));
    const size_t libpng = LibpngFile(image, true, scratch.File("libpng.png")).size();
    EXPECT_LE(static_cast<double>(sizeAt(6)), 1.05 * static_cast<double>(libpng))
        << sizeAt(6) << " vs " << libpng;
}

// The progress callback has no context argument, so the recorder reaches its list through this
// global. It must be set before RecordRow is passed to Encode; pushing takes no lock, so calls
// must not overlap.
std::vector<int>* g_rows = nullptr;
void RecordRow(int direction, int /*percent*/, int row, int /*reserved*/) {
    if (direction == kProgressWriting) g_rows->push_back(row);
}

TEST(PngEncoder, ProgressGoesThroughEveryRowOncePerPassInOrder) {
    ScratchDir scratch;
    for (const bool interlaced : {true, false}) {
        for (const int width : {1, 2, 40}) {
            RasterImage image;
            Fill(image, width, 11, 24);
            std::vector<int> rows;
            g_rows = &rows;
            PngEncoding encoding;
            encoding.interlaced = interlaced;
            encoding.partBytes = 20;
            ASSERT_TRUE(Encode(scratch.File("p.png"), image, encoding, RecordRow));
            // Cleared before rows goes out of scope.
            g_rows = nullptr;
            std::vector<int> expected;
            // Interlaced pictures report 7 x 11 = 77 rows even at width 1, where several passes
            // hold no pixels: progress counts picture rows per pass, not encoded ones.
            for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
                for (int row = 0; row < 11; ++row) expected.push_back(row);
            }
            EXPECT_EQ(rows, expected) << "width " << width << (interlaced ? " adam7" : "");
        }
    }
}

TEST(PngEncoder, AFailingStreamGivesFalse) {
    RasterImage image;
    Fill(image, 300, 300, 24);
    // A stream that can take no bytes at all.
    FileHandle full(std::fopen("/dev/full", "wb"));
    ASSERT_TRUE(full);
    // Without buffering, the error shows up in the write itself. With a buffer, small writes could
    // appear to succeed until a flush.
    std::setvbuf(full.get(), nullptr, _IONBF, 0);
    PngEncoding encoding;
    // The picture has 270000 pixel bytes, so many parts are still to come when the first write
    // fails.
    encoding.partBytes = 4096;
    EXPECT_FALSE(WritePngPixels(image, encoding, full.get(), nullptr));
}

}  // namespace
}  // namespace velmora::test
