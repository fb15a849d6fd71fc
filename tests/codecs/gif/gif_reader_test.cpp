/*
 * Checks the GIF reader against files built in memory by MakeGif, files patched by hand, and
 * stored samples with known hashes. The layout cases pair a GifSpec with the size and depth the
 * reader should report; Written turns the spec into bytes, and Expected works out the RGBA
 * straight from the same spec, so reader and expectation meet only in the final comparison. Other
 * tests cover signature probing, truncated input, refusals and their status codes, the screen size
 * limit and the warning for animations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "codecs/gif/gif_reader.h"
#include "tests/codecs/bmp/bmp_fixture.h"
#include "tests/codecs/gif/gif_fixture.h"
#include "tests/codecs/reader_test_support.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

const std::vector<GifColour> kFour = {{0, 0, 0}, {255, 0, 0}, {0, 200, 0}, {10, 20, 250}};

// Adding the row number keeps rows from repeating when the width is a multiple of the modulus.
// With width 4 and modulo 4, row 0 is 0, 3, 2, 1 and row 1 starts at (28 + 1) % 4 = 1, so a
// misplaced row shows up in the comparison.
std::vector<uint8_t> Ramp(int width, int height, int modulo) {
    std::vector<uint8_t> indexes;
    for (int i = 0; i < width * height; ++i)
        indexes.push_back(static_cast<uint8_t>((i * 7 + i / width) % modulo));
    return indexes;
}

// The base spec that the layout cases alter: one opaque frame at (0, 0) that covers the whole
// screen and uses the global table.
GifSpec Plain(int width, int height) {
    GifSpec spec;
    spec.screenWidth = width;
    spec.screenHeight = height;
    spec.globalColours = kFour;
    GifFrameSpec frame;
    frame.width = width;
    frame.height = height;
    frame.indexes = Ramp(width, height, 4);
    spec.frames.push_back(frame);
    return spec;
}

// The RGBA the file means: each screen pixel from the frame over it, else transparent background.
std::vector<uint8_t> Expected(const GifSpec& spec, int canvasWidth, int canvasHeight, int shownLeft,
                              int shownTop) {
    // A copy, so that the shown position can replace the file's without touching the spec. A
    // negative shownLeft or shownTop keeps the position from the spec.
    GifFrameSpec frame = spec.frames.front();
    if (shownLeft >= 0) frame.left = shownLeft;
    if (shownTop >= 0) frame.top = shownTop;
    const std::vector<GifColour>& colours =
        frame.localColours.empty() ? spec.globalColours : frame.localColours;
    std::vector<uint8_t> rgba;
    for (int y = 0; y < canvasHeight; ++y) {
        for (int x = 0; x < canvasWidth; ++x) {
            const int fx = x - frame.left;
            const int fy = y - frame.top;
            if (fx >= 0 && fy >= 0 && fx < frame.width && fy < frame.height) {
                const uint8_t index = frame.indexes[static_cast<size_t>(fy * frame.width + fx)];
                // An index past the end of the chosen table counts as opaque black, unless it is
                // also the transparent index.
                const GifColour c = index < colours.size() ? colours[index] : GifColour{0, 0, 0};
                // A transparent pixel keeps its table colour and only loses its alpha. With
                // transparentIndex at -1 no index can match, so the frame is opaque throughout.
                rgba.insert(rgba.end(),
                            {c.red, c.green, c.blue, uint8_t(index == frame.transparentIndex ? 0 : 255)});
            } else {
                // Outside the frame the colour comes from the global table even when the frame has
                // a local one, and the alpha is 0.
                const GifColour c = spec.globalColours.empty()
                                        ? GifColour{0, 0, 0}
                                        : spec.globalColours[static_cast<size_t>(spec.background)];
                rgba.insert(rgba.end(), {c.red, c.green, c.blue, 0});
            }
        }
    }
    return rgba;
}

struct LayoutCase {
    const char* name;
    GifSpec spec;
    int width;
    int height;
    int depth;
    // Written with an 8-colour table that is then cut to its first 4 entries, so the LZW data
    // holds indexes past the table (giflib's writer masks them otherwise).
    bool shortTable = false;
    // Where the frame shows when not where the file puts it.
    int shownLeft = -1;
    int shownTop = -1;
};

std::vector<uint8_t> Written(const LayoutCase& c) {
    if (!c.shortTable) return MakeGif(c.spec);
    GifSpec wide = c.spec;
    // Four more entries make the table 8 colours, so giflib accepts indexes 0 to 7 unmasked.
    wide.globalColours.insert(wide.globalColours.end(), {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}});
    std::vector<uint8_t> bytes = MakeGif(wide);
    constexpr size_t kFlags = 10;
    constexpr size_t kTable = 13;
    // The flags byte follows the 6-byte signature and the two 16-bit screen sides. Its low three
    // bits hold n for a table of 2^(n+1) entries, so 1 declares 4 colours.
    bytes[kFlags] = static_cast<uint8_t>((bytes[kFlags] & ~0x07) | 0x01);
    // The table starts after the 13 bytes of header and screen descriptor. Eight entries take 24
    // bytes; the first 12 stay and the next 12 go, so the image data again follows directly after
    // the declared table.
    bytes.erase(bytes.begin() + kTable + 12, bytes.begin() + kTable + 24);
    return bytes;
}

// Each case names the canvas and depth it expects. The depth is 8 where an opaque frame covers the
// whole canvas, and 32 where a transparent index is set or part of the canvas lies outside the
// frame.
std::vector<LayoutCase> LayoutCases() {
    std::vector<LayoutCase> cases;
    cases.push_back({"opaque_full_frame_is_indexed", Plain(7, 5), 7, 5, 8});
    {
        // Nineteen rows put several rows in each of the four passes: 3, 2, 5 and 9.
        GifSpec spec = Plain(9, 19);
        spec.frames[0].interlace = true;
        cases.push_back({"interlaced_rows_in_place", spec, 9, 19, 8});
    }
    {
        GifSpec spec = Plain(6, 4);
        spec.frames[0].localColours = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {200, 100, 50}};
        cases.push_back({"local_table_wins", spec, 6, 4, 8});
    }
    {
        GifSpec spec = Plain(6, 4);
        // Index 2 does occur in the ramp, so the picture has transparent pixels and needs 32 bits.
        spec.frames[0].transparentIndex = 2;
        cases.push_back({"transparent_index_keeps_colour", spec, 6, 4, 32});
    }
    {
        GifSpec spec = Plain(5, 3);
        spec.screenWidth = 12;
        spec.screenHeight = 8;
        // The frame covers columns 4 to 8 and rows 2 to 4 of a 12 x 8 canvas. The rest takes
        // background entry 3, {10, 20, 250}, with alpha 0; a non-black background shows that the
        // colour is really looked up.
        spec.background = 3;
        spec.frames[0].left = 4;
        spec.frames[0].top = 2;
        cases.push_back({"frame_inside_screen", spec, 12, 8, 32});
    }
    {
        GifSpec spec = Plain(5, 3);
        spec.screenWidth = 2;
        spec.screenHeight = 2;
        cases.push_back({"screen_grows_to_frame", spec, 5, 3, 8});
    }
    {
        // Larger than the screen: the screen takes the frame's size, the frame its corner.
        GifSpec spec = Plain(6, 5);
        spec.screenWidth = 4;
        spec.screenHeight = 4;
        spec.frames[0].left = 3;
        spec.frames[0].top = 3;
        cases.push_back({"large_frame_moves_to_corner", spec, 6, 5, 8, false, 0, 0});
    }
    {
        // Fits the screen's size but reaches past its edge: cut there.
        GifSpec spec = Plain(5, 3);
        spec.screenWidth = 8;
        spec.screenHeight = 6;
        // Only the frame's first 2 columns and 2 rows fall inside the 8 x 6 screen. Its rows are
        // stored as 0, 2, 1, so the row that is cut off arrives before a visible one and must
        // still be consumed.
        spec.frames[0].left = 6;
        spec.frames[0].top = 4;
        spec.frames[0].interlace = true;
        cases.push_back({"frame_cut_at_screen_edge", spec, 8, 6, 32});
    }
    {
        GifSpec spec = Plain(4, 4);
        spec.frames[0].indexes = Ramp(4, 4, 8);  // past the 4-colour table: black
        cases.push_back({"index_past_table_is_black", spec, 4, 4, 8, true});
    }
    {
        GifSpec spec = Plain(4, 4);
        GifFrameSpec second = spec.frames[0];
        // The second frame is a single flat colour over the same area, so painting it over the
        // first would change the result.
        second.indexes.assign(16, 1);
        spec.frames.push_back(second);
        cases.push_back({"first_frame_of_two", spec, 4, 4, 8});
    }
    return cases;
}

class GifLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Runs each layout case from memory and compares size, depth, palette, alpha flag and pixels. Both
// outcome checks are ASSERTs, because the image means nothing after a failed read.
TEST_P(GifLayoutTest, PixelsAreWhatTheFileMeans) {
    const LayoutCase& c = GetParam();
    ScratchDir scratch;
    const std::vector<uint8_t> bytes = Written(c);
    RasterImage image;
    GifReader reader;
    const ReadOutcome outcome = ReadFromMemory(reader, bytes, image);
    ASSERT_EQ(outcome.begin, 1) << outcome.failure.Message();
    ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
    EXPECT_EQ(image.Width(), c.width);
    EXPECT_EQ(image.Height(), c.height);
    EXPECT_EQ(image.Depth(), c.depth);
    // An indexed image is expected to have a full 256-entry palette, however short the table in
    // the file is.
    EXPECT_EQ(image.PaletteCount(), c.depth == 8 ? 256 : 0);
    EXPECT_EQ(outcome.header.hasAlpha, c.depth == 32);
    std::vector<uint8_t> expected = Expected(c.spec, c.width, c.height, c.shownLeft, c.shownTop);
    if (c.depth == 8) {
        // An 8-bit result is expected to have no alpha, so its pixels compare as opaque.
        for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 255;
    }
    EXPECT_EQ(ImageRgba(image), expected);
}

// The case name becomes the test name, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, GifLayoutTest, ::testing::ValuesIn(LayoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GifReader, FileAndMemorySourcesAgree) {
    ScratchDir scratch;
    GifSpec spec = Plain(33, 17);
    spec.frames[0].interlace = true;
    const std::vector<uint8_t> bytes = MakeGif(spec);
    const std::string path = scratch.File("in.gif");
    WriteBytes(path, bytes);
    RasterImage fromMemory;
    RasterImage fromFile;
    // One reader serves both reads in turn, so the second also shows that nothing from the first
    // is left in the way.
    GifReader reader;
    ASSERT_EQ(ReadFromMemory(reader, bytes, fromMemory).read, 1);
    ASSERT_EQ(ReadFromFile(reader, path, fromFile).read, 1);
    EXPECT_EQ(ImageRgba(fromFile), ImageRgba(fromMemory));
}

TEST(GifReader, ProbeTakesOnlyGifSignatures) {
    // The text is taken by value, so the bytes handed to ProbeGif stay alive for the whole call.
    const auto probe = [](std::string text) {
        return ProbeGif({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    };
    EXPECT_TRUE(probe("GIF87a"));
    EXPECT_TRUE(probe("GIF89a\x01\x00"));
    EXPECT_FALSE(probe("GIF88a"));
    EXPECT_FALSE(probe("GIF89"));
    EXPECT_FALSE(probe(""));
}

// Every cut of a real-sized fixture fails with a reason (or, inside the pixel data and with
// salvage, keeps the lines before the cut), never a crash.
TEST(GifReader, EveryTruncationFailsWithAReason) {
    ScratchDir scratch;
    GifSpec spec = Plain(40, 30);
    spec.frames[0].interlace = true;
    const std::vector<uint8_t> whole = MakeGif(spec);
    // The loop ends before whole.size() - 1, so a file that lacks only its last byte, the trailer,
    // is not among the cuts: all pixel data is present there.
    for (size_t length = 0; length < whole.size() - 1; ++length) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        RasterImage image;
        GifReader reader;
        const ReadOutcome strict = ReadFromMemory(reader, cut, image);
        EXPECT_TRUE(strict.begin == 0 || strict.read == 0);
        EXPECT_FALSE(strict.failure.IsOk());
        // From 6 bytes on the signature is complete, so the file is recognisably a GIF and the
        // failure must be about its content.
        if (length >= 6) {
            EXPECT_NE(strict.failure.Code(), StatusCode::NotMine);
        }
        EXPECT_FALSE(strict.failure.Message().empty());
        ReadOptions salvage;
        salvage.salvage = true;
        RasterImage kept;
        const ReadOutcome lenient = ReadFromMemory(reader, cut, kept, salvage);
        // With salvage either outcome is allowed, but a picture made from a cut file must come
        // with a warning.
        if (lenient.read == 1) {
            EXPECT_FALSE(lenient.header.warnings.empty());
        }
    }
}

TEST(GifReader, RefusalsCarryTheirReason) {
    ScratchDir scratch;
    struct Refusal {
        const char* name;
        std::vector<uint8_t> bytes;
        StatusCode code;
    };
    std::vector<Refusal> refusals;
    {
        // Screen descriptor and the trailer, nothing between.
        std::vector<uint8_t> bytes = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0, 0, 0, 0x3B};
        // The flags byte is 0, so no colour table follows the descriptor and the trailer 0x3B is
        // read as the next block.
        refusals.push_back({"no_picture", bytes, StatusCode::Corrupt});
    }
    {
        // A 60000 x 60000 frame whose data is a handful of bytes.
        std::vector<uint8_t> bytes = MakeGif(Plain(2, 2));
        const size_t descriptor = 13 + 3 * 4 + 1;  // header, screen, 4-colour table, ','
        // Offset 26 is the first byte after the comma. Left and top take 4 bytes there, then come
        // width and height, low byte first: 0x60, 0xEA is 0xEA60, which is 60000.
        bytes[descriptor + 4] = 0x60;
        bytes[descriptor + 5] = 0xEA;
        bytes[descriptor + 6] = 0x60;
        bytes[descriptor + 7] = 0xEA;
        refusals.push_back({"frame_larger_than_its_data", bytes, StatusCode::TooLarge});
    }
    {
        std::vector<uint8_t> bytes = MakeGif(Plain(2, 2));
        bytes[0] = 'J';
        refusals.push_back({"not_a_gif", bytes, StatusCode::NotMine});
    }
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        RasterImage image;
        GifReader reader;
        const ReadOutcome outcome = ReadFromMemory(reader, r.bytes, image);
        // Each of these has to be refused at the begin step, before pixels are read.
        EXPECT_EQ(outcome.begin, 0);
        EXPECT_EQ(outcome.failure.Code(), r.code) << outcome.failure.Message();
    }
}

// A screen is believed when the first frame paints a fair share of it, or when it is small enough
// that background everywhere else costs a writer little; the header alone decides, before any store.
TEST(GifReader, ScreenMustBePlausibleForItsFirstFrame) {
    struct ScreenCase {
        const char* name;
        int screen;
        int frame;
        bool accepted;
    };
    // The limit is one sixteenth of the screen's area. 1250 * 1250 * 16 is exactly 5000 * 5000 =
    // 25,000,000 and passes; 1240 * 1240 * 16 = 24,601,600 falls short. The 4096 case passes on
    // its small screen alone, with a single pixel painted.
    const std::vector<ScreenCase> cases = {
        {"one_pixel_on_20000_square", 20000, 1, false},
        {"small_frame_on_4096_square", 4096, 1, true},
        {"sixteenth_of_5000_square", 5000, 1250, true},
        {"less_than_a_sixteenth", 5000, 1240, false},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        GifSpec spec;
        spec.screenWidth = c.screen;
        spec.screenHeight = c.screen;
        spec.globalColours = kFour;
        GifFrameSpec frame;
        frame.width = c.frame;
        frame.height = c.frame;
        frame.indexes.assign(static_cast<size_t>(c.frame) * static_cast<size_t>(c.frame), 1);
        spec.frames.push_back(frame);
        const std::vector<uint8_t> bytes = MakeGif(spec);
        ByteSource source;
        source.Borrow(bytes, "fixture");
        RasterImage image;
        GifReader reader;
        // Only the begin step runs, so accepted screens are not decoded here.
        EXPECT_EQ(reader.BeginRead(source, &image, nullptr), c.accepted ? 1 : 0);
        if (!c.accepted) {
            EXPECT_EQ(reader.Failure().Code(), StatusCode::TooLarge);
            EXPECT_NE(reader.Failure().Message().find("GIF screen of"), std::string::npos)
                << reader.Failure().Message();
        }
        reader.Reset();
    }
}

// Only the first frame converts; a file with more says so, as the WebP reader does.
TEST(GifReader, AnimationWarnsThatOnlyTheFirstFrameConverts) {
    const std::string warning = "animated GIF: only the first frame is converted";
    GifSpec single = Plain(8, 6);
    GifSpec animated = single;
    GifFrameSpec second = animated.frames.front();
    second.transparentIndex = 0;  // an extension between the frames
    second.indexes = Ramp(8, 6, 3);
    animated.frames.push_back(second);
    for (const auto& [spec, expectWarning] : {std::pair{single, false}, std::pair{animated, true}}) {
        RasterImage image;
        GifReader reader;
        const ReadOutcome outcome = ReadFromMemory(reader, MakeGif(spec), image);
        ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
        const auto& warnings = outcome.header.warnings;
        // Counting exact matches also catches a warning that is given twice.
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), warning), expectWarning ? 1 : 0);
        // The first frame's pixels, whatever follows.
        EXPECT_EQ(ImageRgba(image), Expected(single, 8, 6, -1, -1));
    }
}

// ---- The GIF files of ../shared/testdata, against ImageMagick 6.9.11's decode of frame 0. ----

struct GifFileCase {
    const char* name;
    int width;
    int height;
    uint64_t rgbHash;  // FNV-1a of `convert 'file[0]' -depth 8 rgb:-`
};

// Compares stored files with reference hashes, so the expectation does not rest on giflib's writer
// or on Expected.
class GifTestdataTest : public ::testing::TestWithParam<GifFileCase> {};

TEST_P(GifTestdataTest, MatchesImageMagick) {
    VELMORA_REQUIRE_TESTDATA();
    const GifFileCase& c = GetParam();
    ScratchDir scratch;
    RasterImage image;
    GifReader reader;
    const ReadOutcome outcome = ReadFromFile(reader, (TestdataDir() / "other" / c.name).string(), image);
    ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
    EXPECT_EQ(image.Width(), c.width);
    EXPECT_EQ(image.Height(), c.height);
    std::vector<uint8_t> rgb;
    const std::vector<uint8_t> rgba = ImageRgba(image);
    // The reference hashes cover R, G, B only, so each pixel's alpha byte is dropped first.
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    EXPECT_EQ(Fnv1a(rgb), c.rgbHash);
}

INSTANTIATE_TEST_SUITE_P(Testdata, GifTestdataTest,
                         ::testing::Values(GifFileCase{"hopper.gif", 128, 128, 0x5df8fb3f47e8f1b3ull},
                                           GifFileCase{"dispose_bgnd.gif", 100, 100, 0xb3fb7d63688d71baull}),
                         [](const auto& info) {
                             // GoogleTest does not allow dots in test names, so hopper.gif becomes
                             // hopper_gif.
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (ch == '.') ch = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace velmora::test
