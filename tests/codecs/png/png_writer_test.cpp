/*
 * Writes pictures as PNG through PngCodec and through the ConvertToPng command, then reads the
 * files back and checks header, chunk list, pixels and palette. The codec tests go through a
 * two-step protocol, BeginWrite to check the request and Write to produce the file, while the
 * command tests start from a fixture file and look at the returned code. DecodeWithLibpng serves
 * as the independent reader in both groups. Tests work in their own ScratchDir, whose final
 * listing shows whether a success or a failure left stray files behind. The failure tests also put
 * a file at the target first, or lower the process's file size limit, to show that old contents
 * survive.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/png/png_codec.h"
#include "tests/codecs/png/png_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// Returns a copy, so a snapshot taken before a write can still be compared after the image has
// been used or reset.
std::vector<uint8_t> Pixels(const RasterImage& image) {
    return std::vector<uint8_t>(image.Pixels(), image.Pixels() + image.PixelBytes());
}

// A picture whose bytes differ everywhere, so a swapped channel or a misplaced row shows.
void Fill(RasterImage& image, int width, int height, int depth, int paletteCount = 0) {
    // A fatal assertion needs a function returning void, and it ends only this helper: the calling
    // test carries on after a failed Create.
    ASSERT_EQ(image.Create(width, height, depth, paletteCount), 1);
    for (uint32_t i = 0; i < image.PixelBytes(); ++i) {
        // With a palette the bytes are indexes, and the modulo keeps them below paletteCount.
        // Without one, i / 7 shifts the pattern every seven bytes: byte 1 is 37, and byte 7 is 259
        // + 1 = 260, stored as 4.
        image.Pixels()[i] =
            static_cast<uint8_t>(paletteCount > 0 ? i % paletteCount : (i * 37 + i / 7) & 0xFF);
    }
    for (int i = 0; i < paletteCount; ++i) {
        // For the five entries used here red runs 0, 50, 100, 150, 200 and green 255 down to 251,
        // so no two entries are alike and a reordered palette shows.
        image.PaletteEntries()[i] = ColorEntry{static_cast<uint8_t>(i * 50), static_cast<uint8_t>(255 - i),
                                               static_cast<uint8_t>(i * 3), 0, 0};
    }
}

// Bytes no compressor can shrink, so a PNG of them is larger than the pixels themselves.
std::vector<uint8_t> RandomBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    // The seed is fixed, so each run gets the same bytes and a failure can be repeated. It must
    // not be zero, because the shifts and xors below would then yield zero for ever.
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (uint8_t& b : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        b = static_cast<uint8_t>(state >> 32);
    }
    return bytes;
}

// The fields stand in the order of the chunk's bytes, because ParseIhdr fills them by position.
struct Ihdr {
    uint32_t width, height;
    int bitDepth, colorType, compression, filter, interlace;
};

Ihdr ParseIhdr(const std::vector<uint8_t>& file) {
    const std::vector<uint8_t> d = ChunkData(file, "IHDR");
    // A missing or odd-sized chunk gives all zeros, so the caller's width and height checks fail
    // instead of the code below indexing past the data.
    if (d.size() != 13) return {};
    auto be32 = [&](int at) {
        // PNG stores integers most significant byte first: 0, 0, 1, 44 gives 256 + 44 = 300.
        // Widening before the shift keeps a top byte of 128 or more out of the sign bit of int.
        return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
    };
    return {be32(0), be32(4), d[8], d[9], d[10], d[11], d[12]};
}

// Uses only non-fatal expectations, so one bad header field does not hide the others, and callers
// go on to compare pixels.
void ExpectValidInterlacedPng(const std::string& path, int width, int height, int colorType) {
    const std::vector<uint8_t> file = ReadBytes(path);
    const Ihdr ihdr = ParseIhdr(file);
    EXPECT_EQ(ihdr.width, static_cast<uint32_t>(width));
    EXPECT_EQ(ihdr.height, static_cast<uint32_t>(height));
    EXPECT_EQ(ihdr.bitDepth, 8);
    EXPECT_EQ(ihdr.colorType, colorType);
    EXPECT_EQ(ihdr.compression, 0);
    EXPECT_EQ(ihdr.filter, 0);
    EXPECT_EQ(ihdr.interlace, 1);
    // Only the critical chunks: no gAMA, sRGB, pHYs, tIME or text.
    for (const std::string& type : ChunkTypes(file)) {
        // PNG also allows a suggested palette in truecolour files, but the writer is held to PLTE
        // for colour type 3 alone.
        EXPECT_TRUE(type == "IHDR" || type == "IDAT" || type == "IEND" || (type == "PLTE" && colorType == 3))
            << "unexpected chunk " << type;
    }
    if (HavePngcheck()) {
        EXPECT_EQ(PngcheckProblems(path), "");
    }
}

// Runs both steps on a fresh codec, which is destroyed before the caller opens the file. A refused
// BeginWrite gives 0 without Write being tried. The two-argument calls in the command tests pick
// the fixture overload instead.
int WritePng(const std::string& path, const RasterImage& image, int depth, int paletteCount) {
    PngCodec codec;
    if (codec.BeginWrite(path.c_str(), &image, depth, paletteCount, nullptr) != 1) return 0;
    return codec.Write();
}

// ---- Each source shape written as each target depth, checked against libpng's decode. ----

struct WriteCase {
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    int sourceDepth;
    int sourcePalette;
    int targetDepth;
    int targetPalette;
    // The IHDR colour type the file must declare: 2 for RGB, 3 for palette, 6 for RGBA.
    int colorType;
};

using test::PrintTo;

class PngWriterShapes : public ::testing::TestWithParam<WriteCase> {};

TEST_P(PngWriterShapes, WritesAValidInterlacedFileWithTheImagesPixels) {
    const WriteCase& c = GetParam();
    ScratchDir scratch;
    RasterImage source;
    // Neither 13 nor 7 is a multiple of Adam7's 8 x 8 block, so the interlace passes end in
    // partial blocks at the right and bottom edges.
    Fill(source, 13, 7, c.sourceDepth, c.sourcePalette);
    const std::vector<uint8_t> before = Pixels(source);
    const std::string path = scratch.File("out.png");
    ASSERT_EQ(WritePng(path, source, c.targetDepth, c.targetPalette), 1);
    EXPECT_EQ(Pixels(source), before) << "the caller's image changed";
    ExpectValidInterlacedPng(path, 13, 7, c.colorType);

    // The file holds what the image converts to; row 0 of the image is the first PNG row.
    RasterImage expected;
    const RasterImage* want = &source;
    // Only a change of shape needs a converted reference. palette_as_palette (8 bits, 5 entries on
    // both sides) is compared with the source itself, while palette_as_rgb is compared with what
    // ConvertTo makes of it.
    if (source.Depth() != c.targetDepth || source.PaletteCount() != c.targetPalette) {
        ASSERT_EQ(source.ConvertTo(expected, c.targetDepth, c.targetPalette), 1);
        want = &expected;
    }
    const OracleImage oracle = DecodeWithLibpng(path);
    ASSERT_TRUE(oracle.ok);
    EXPECT_EQ(oracle.pixels, Pixels(*want));
    if (c.colorType == 3) {
        // Fatal, since the loop below indexes the decoded palette by the image's count.
        ASSERT_EQ(oracle.palette.size(), static_cast<size_t>(want->PaletteCount()));
        for (int i = 0; i < want->PaletteCount(); ++i) {
            const ColorEntry& e = want->PaletteEntries()[i];
            EXPECT_EQ(oracle.palette[i], (Rgb{e.red, e.green, e.blue})) << "entry " << i;
        }
    }
    source.Reset();
    expected.Reset();
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"out.png"});
}

// The last row asks for 256 colours from a picture of 13 x 7 = 91 pixels, so the palette size is
// checked against the converted image's count and not against the number requested.
INSTANTIATE_TEST_SUITE_P(Shapes, PngWriterShapes,
                         ::testing::Values(WriteCase{"rgb_as_rgb", 24, 0, 24, 0, 2},
                                           WriteCase{"argb_as_rgba", 32, 0, 32, 0, 6},
                                           WriteCase{"argb_as_rgb", 32, 0, 24, 0, 2},
                                           WriteCase{"grey_as_rgb", 8, 0, 24, 0, 2},
                                           WriteCase{"palette_as_rgb", 8, 5, 24, 0, 2},
                                           WriteCase{"palette_as_palette", 8, 5, 8, 5, 3},
                                           WriteCase{"rgb555_as_rgb", 16, 0, 24, 0, 2},
                                           WriteCase{"rgb_as_palette", 24, 0, 8, 256, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngWriter, ThirtyTwoBitImageIsUnchangedAndWrittenAsRgba) {
    ScratchDir scratch;
    RasterImage image;
    ASSERT_EQ(image.Create(2, 1, 32, 0), 1);
    // Two pixels in A,R,G,B order, one partly transparent and one opaque. All eight bytes differ,
    // so a channel put in the wrong place cannot go unnoticed.
    const uint8_t argb[] = {0x80, 0x11, 0x22, 0x33, 0xFF, 0x44, 0x55, 0x66};
    std::memcpy(image.Pixels(), argb, sizeof argb);
    ASSERT_EQ(WritePng(scratch.File("a.png"), image, 32, 0), 1);
    EXPECT_EQ(Pixels(image), std::vector<uint8_t>(argb, argb + sizeof argb));
    // A second write of the same image gives the same file: nothing was rearranged in place.
    ASSERT_EQ(WritePng(scratch.File("b.png"), image, 32, 0), 1);
    EXPECT_EQ(ReadBytes(scratch.File("a.png")), ReadBytes(scratch.File("b.png")));
    // libpng's plain decode (no alpha swap) gives R,G,B,A in the file's order.
    const OracleImage oracle = DecodeWithLibpng(scratch.File("a.png"));
    ASSERT_TRUE(oracle.ok);
    EXPECT_EQ(oracle.pixels, std::vector<uint8_t>(argb, argb + sizeof argb)) << "swapped back to A,R,G,B";
}

TEST(PngWriter, PlteDeclaresOnlyTheEntriesABuiltPaletteHolds) {
    ScratchDir scratch;
    RasterImage image;
    ASSERT_EQ(image.Create(6, 2, 24, 0), 1);
    // Three colours: the popularity palette holds three entries although 256 were asked for. The
    // builder keeps 5 bits per component, so these colours survive exactly.
    const uint8_t colours[3][3] = {{248, 0, 0}, {0, 0, 248}, {8, 128, 16}};
    // Treats the pixels as one run, which relies on rows lying back to back: a row is 6 x 3 = 18
    // bytes, so pixel 6 starts the second row.
    for (int p = 0; p < 12; ++p) std::memcpy(image.Pixels() + p * 3, colours[p % 3], 3);
    ASSERT_EQ(WritePng(scratch.File("p.png"), image, 8, 256), 1);
    const std::vector<uint8_t> file = ReadBytes(scratch.File("p.png"));
    // Three entries of three bytes make 9, where a palette padded to the requested 256 would take
    // 768.
    EXPECT_EQ(ChunkData(file, "PLTE").size(), 3u * 3u);
    ExpectValidInterlacedPng(scratch.File("p.png"), 6, 2, 3);
    const OracleImage oracle = DecodeWithLibpng(scratch.File("p.png"));
    ASSERT_TRUE(oracle.ok);
    for (int p = 0; p < 12; ++p) {
        // Looks the colour up through the stored index, so the order of the palette entries does
        // not matter. at() throws on an index past the palette, which fails the test instead of
        // reading beyond it.
        const Rgb shown = oracle.palette.at(oracle.pixels.at(p));
        EXPECT_EQ(shown, (Rgb{colours[p % 3][0], colours[p % 3][1], colours[p % 3][2]})) << "pixel " << p;
    }
}

TEST(PngWriter, BeginWriteRefusesBadShapesAndCreatesNothing) {
    ScratchDir scratch;
    RasterImage image;
    Fill(image, 4, 4, 24);
    RasterImage empty;
    const std::string path = scratch.File("out.png");
    PngCodec codec;
    // These four vary the target shape only: 8 bits needs a palette count, 257 is one more than an
    // 8-bit index can reach, and 16 and 0 are not accepted as target depths.
    EXPECT_EQ(codec.BeginWrite(path.c_str(), &image, 8, 0, nullptr), 0);
    EXPECT_EQ(codec.BeginWrite(path.c_str(), &image, 8, 257, nullptr), 0);
    EXPECT_EQ(codec.BeginWrite(path.c_str(), &image, 16, 0, nullptr), 0);
    EXPECT_EQ(codec.BeginWrite(path.c_str(), &image, 0, 0, nullptr), 0);
    // From here the shape is valid and the refusal must come from the image, never created or
    // null, or from the folder that does not exist.
    EXPECT_EQ(codec.BeginWrite(path.c_str(), &empty, 24, 0, nullptr), 0);
    EXPECT_EQ(codec.BeginWrite(path.c_str(), nullptr, 24, 0, nullptr), 0);
    EXPECT_EQ(codec.BeginWrite(scratch.File("missing/out.png").c_str(), &image, 24, 0, nullptr), 0);
    // The same codec has now been through seven refusals, so this also shows that none of them
    // left it ready to write.
    EXPECT_EQ(codec.Write(), 0) << "Write without a successful BeginWrite";
    image.Reset();
    EXPECT_TRUE(scratch.Entries().empty());
}

TEST(PngWriter, ResetBeforeWriteLeavesNoTemporaryFile) {
    ScratchDir scratch;
    RasterImage image;
    Fill(image, 4, 4, 24);
    WriteBytes(scratch.File("out.png"), {1, 2, 3});
    {
        PngCodec codec;
        ASSERT_EQ(codec.BeginWrite(scratch.File("out.png").c_str(), &image, 24, 0, nullptr), 1);
        EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"out.png"}) << "the new file has no name yet";
        // The single store is the source image's own: BeginWrite made no second one for a picture
        // that already has the target depth.
        EXPECT_EQ(scratch.PixelStores().size(), 1u);
        // Dropping the pending write must leave the old three bytes in place. The codec's
        // destructor then runs on an already reset object.
        codec.Reset();
    }
    EXPECT_EQ(ReadBytes(scratch.File("out.png")), (std::vector<uint8_t>{1, 2, 3}));
    image.Reset();
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"out.png"});
}

// Files may grow to `bytes` only; a write beyond fails with EFBIG instead of a signal. This test
// process is the only one that sees the limit.
class FileSizeLimit {
  public:
    // The signal is ignored before the limit drops, because SIGXFSZ ends the process by default.
    // The destructor restores the limit but not the signal's handling.
    explicit FileSizeLimit(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Starting from the old values keeps the hard limit as it was, and so lets the destructor
        // raise the soft limit again without privileges.
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }

  private:
    rlimit old_{};
};

TEST(PngWriter, FailedWriteLeavesThePreviousTargetByteIdentical) {
    ScratchDir scratch;
    RasterImage image;
    ASSERT_EQ(image.Create(300, 300, 24, 0), 1);
    const std::vector<uint8_t> noise = RandomBytes(image.PixelBytes());
    std::memcpy(image.Pixels(), noise.data(), noise.size());
    const std::string path = scratch.File("out.png");
    const std::vector<uint8_t> previous = {'o', 'l', 'd', ' ', 't', 'a', 'r', 'g', 'e', 't'};
    WriteBytes(path, previous);
    {
        // Set only after the old target is written, and declared before the codec so that the
        // codec is destroyed while the limit still holds. The pixels are 270,000 random bytes, far
        // more than 4096.
        const FileSizeLimit limit(4096);
        PngCodec codec;
        // Must succeed even under the limit, so that the failure tested is the one in Write, after
        // output has begun.
        ASSERT_EQ(codec.BeginWrite(path.c_str(), &image, 24, 0, nullptr), 1);
        EXPECT_EQ(codec.Write(), 0);
    }
    EXPECT_EQ(ReadBytes(path), previous);
    image.Reset();
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"out.png"});
}

// ---- The command. ----

TEST(ConvertToPng, WritesATwentyFourBitInterlacedFileFromEachSourceKind) {
    ScratchDir scratch;
    const struct {
        const char* name;
        PngFixture fixture;
    } sources[] = {
        {"grey",
         [] {
             PngFixture f;
             f.width = 5, f.height = 3, f.colorType = kGrey, f.bitDepth = 8;
             // Fifteen samples, five to a row, including both ends of the range, 0 and 255.
             f.samples = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 255};
             return f;
         }()},
        {"rgba",
         [] {
             PngFixture f;
             f.width = 2, f.height = 2, f.colorType = kRgba, f.bitDepth = 8;
             f.samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
             return f;
         }()},
        {"palette",
         [] {
             PngFixture f;
             f.width = 3, f.height = 1, f.colorType = kPalette, f.bitDepth = 2;
             // Indexes into the palette, deliberately out of order: 2, 0, 1 must come out as 70 80
             // 90, 10 20 30, 40 50 60.
             f.samples = {2, 0, 1};
             f.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
             return f;
         }()},
    };
    // In the same order as sources. Grey is repeated three times per pixel. Alpha is dropped and
    // not blended in, so 1, 2, 3, 4 becomes 1, 2, 3.
    const std::vector<std::vector<uint8_t>> expected = {
        {0,   0,   0,   10,  10,  10,  20,  20,  20,  30,  30,  30,  40,  40,  40,
         50,  50,  50,  60,  60,  60,  70,  70,  70,  80,  80,  80,  90,  90,  90,
         100, 100, 100, 110, 110, 110, 120, 120, 120, 130, 130, 130, 255, 255, 255},
        {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15},
        {70, 80, 90, 10, 20, 30, 40, 50, 60},
    };
    for (size_t i = 0; i < std::size(sources); ++i) {
        SCOPED_TRACE(sources[i].name);
        // The name has no extension, so the format cannot be taken from it. Both paths are reused,
        // so from the second round on the command replaces an existing target.
        const std::string source = scratch.File("source");
        const std::string target = scratch.File("target.png");
        ASSERT_TRUE(WritePng(source, sources[i].fixture));
        ASSERT_EQ(RunCommand(ConvertToPng, PngArgs(source.c_str(), target.c_str())), VELMORA_OK);
        ExpectValidInterlacedPng(target, static_cast<int>(sources[i].fixture.width),
                                 static_cast<int>(sources[i].fixture.height), 2);
        const OracleImage oracle = DecodeWithLibpng(target);
        ASSERT_TRUE(oracle.ok);
        EXPECT_EQ(oracle.pixels, expected[i]);
        EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"source", "target.png"}));
    }
}

TEST(ConvertToPng, ArgumentAndSourceFailuresGiveTheirCodesAndWriteNothing) {
    ScratchDir scratch;
    PngFixture f;
    f.width = 2, f.height = 2, f.colorType = kRgb, f.bitDepth = 8;
    f.samples.assign(12, 7);
    const std::string source = scratch.File("source.png");
    ASSERT_TRUE(WritePng(source, f));
    const std::string target = scratch.File("target.png");

    // The command refuses 8 and 32 although PngCodec itself writes both depths.
    EXPECT_EQ(RunCommand(ConvertToPng, PngArgs(source.c_str(), target.c_str(), 8)), VELMORA_BAD_ARGUMENTS);
    EXPECT_EQ(RunCommand(ConvertToPng, PngArgs(source.c_str(), target.c_str(), 32)), VELMORA_BAD_ARGUMENTS);
    EXPECT_EQ(RunCommand(ConvertToPng, PngArgs(nullptr, target.c_str())), VELMORA_BAD_ARGUMENTS);
    EXPECT_EQ(RunCommand(ConvertToPng, PngArgs(source.c_str(), nullptr)), VELMORA_BAD_ARGUMENTS);
    EXPECT_EQ(RunCommand(ConvertToPng, PngArgs(scratch.File("absent.png").c_str(), target.c_str())),
              VELMORA_SOURCE_MISSING);
    // The source is good here, so the missing folder must be reported as a failed write and not as
    // a missing source.
    EXPECT_EQ(RunCommand(ConvertToPng, PngArgs(source.c_str(), scratch.File("no/such/folder/t.png").c_str())),
              VELMORA_WRITE_FAILED);
    // A PNG cut short is taken by this reader and then fails: no reader answer, no target.
    const std::vector<uint8_t> whole = ReadBytes(source);
    // IEND takes 12 bytes (length, type and CRC), so cutting 20 also removes the last 8 bytes of
    // the chunk before it. The signature and header stay whole.
    WriteBytes(scratch.File("cut.png"), std::vector<uint8_t>(whole.begin(), whole.end() - 20));
    EXPECT_EQ(RunCommand(ConvertToPng, PngArgs(scratch.File("cut.png").c_str(), target.c_str())),
              VELMORA_NO_READER);
    // All the calls above share one folder, so this single listing covers them all: only the two
    // inputs remain.
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"cut.png", "source.png"}));
}

TEST(ConvertToPng, FailedWriteLeavesThePreviousTargetAndNoStrayFiles) {
    ScratchDir scratch;
    PngFixture f;
    f.width = 300, f.height = 300, f.colorType = kRgb, f.bitDepth = 8;
    f.samples = RandomBytes(300u * 300u * 3u);
    const std::string source = scratch.File("source.png");
    ASSERT_TRUE(WritePng(source, f));
    const std::string target = scratch.File("target.png");
    const std::vector<uint8_t> previous = {'k', 'e', 'e', 'p'};
    WriteBytes(target, previous);
    {
        // Room for the decoded pixels' store, but not for a PNG of incompressible pixels.
        const FileSizeLimit limit(300u * 300u * 3u);
        // The limit is 300 x 300 x 3 = 270,000 bytes, the size of the decoded pixels. A PNG of
        // random data needs the same again plus signature, chunk headers and a filter byte per
        // row, so the code must be the write failure and not a reading one.
        EXPECT_EQ(RunCommand(ConvertToPng, PngArgs(source.c_str(), target.c_str())), VELMORA_WRITE_FAILED);
    }
    EXPECT_EQ(ReadBytes(target), previous);
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"source.png", "target.png"}));
}

}  // namespace
}  // namespace velmora::test
