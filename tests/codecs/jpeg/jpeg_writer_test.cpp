// JpegCodec's writer: baseline JFIF with libjpeg's settings for the arguments, never a damaged
// target, never a changed source image.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "image/raster_image.h"
#include "tests/codecs/jpeg/jpeg_oracle.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::PrintTo;

using test::JpegSegment;
using test::OracleColour;
using test::OracleEncoding;
using test::OraclePicture;
using test::ScratchDir;

// Fills an image of the given depth with the oracle's pattern (8-bit: grey levels, or indexes into
// a small built palette when paletteCount > 0; 32-bit: A,R,G,B).
void MakeImage(RasterImage& image, int width, int height, int depth, int paletteCount = 0) {
    // ASSERT_EQ returns from this helper alone, which is why the helper is void; the calling test
    // itself goes on to its next statement.
    ASSERT_EQ(image.Create(width, height, depth, paletteCount), 1);
    // Each depth draws from the same three-component pattern, so a given position has the same
    // source colour whether it is stored as 24-bit, 32-bit or a grey level.
    const OraclePicture rgb = test::PatternPicture(width, height, 3);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image.Row(y);
        for (int x = 0; x < width; ++x) {
            // Byte offset of the pixel in the packed pattern: at width 53, x = 5, y = 2 gives (2 *
            // 53 + 5) * 3 = 333. The cast makes the whole product size_t arithmetic.
            const uint8_t* p = &rgb.pixels[(static_cast<size_t>(y) * width + x) * 3];
            switch (depth) {
                case 8:
                    // With five palette entries, x + y = 7 stores index 2, so indexes run
                    // diagonally and stay below paletteCount. Without a palette the pattern's
                    // first sample serves as the grey level.
                    row[x] = paletteCount > 0 ? static_cast<uint8_t>((x + y) % paletteCount) : p[0];
                    break;
                case 24:
                    std::memcpy(row + x * 3, p, 3);
                    break;
                case 32:
                    row[x * 4] = 0xFF;
                    std::memcpy(row + x * 4 + 1, p, 3);
                    break;
            }
        }
    }
    // Does nothing for a count of 0. Entry 4 becomes red 240, green 55, blue 100; from entry 5 on,
    // red (300) no longer fits a byte and would wrap. The entries are real colours, so their grey
    // levels differ from their index numbers.
    for (int i = 0; i < paletteCount; ++i) {
        ColorEntry& entry = image.PaletteEntries()[i];
        entry.red = static_cast<uint8_t>(i * 60);
        entry.green = static_cast<uint8_t>(255 - i * 50);
        entry.blue = static_cast<uint8_t>(i * 25);
        entry.alpha = 0;
        entry.key = 0;
    }
}

// The image's rows as the picture libjpeg was handed.
OraclePicture PictureOf(const RasterImage& image) {
    // Whole bytes per pixel: 24 bits give three components, 8 bits give one. The 8-bit rows must
    // already be grey levels, since a palette is not carried over.
    const int components = image.Depth() / 8;
    OraclePicture picture{image.Width(), image.Height(), components, {}};
    picture.pixels.assign(image.Pixels(), image.Pixels() + image.PixelBytes());
    return picture;
}

// Flattens pixels, palette, depth and palette count into one byte vector, so a single comparison
// shows a change in any of them. Depth and count are kept as one byte each, which holds the values
// used here (up to 32 and 5).
std::vector<uint8_t> Snapshot(const RasterImage& image) {
    std::vector<uint8_t> bytes(image.Pixels(), image.Pixels() + image.PixelBytes());
    const auto* palette = reinterpret_cast<const uint8_t*>(image.PaletteEntries());
    if (palette != nullptr)
        bytes.insert(bytes.end(), palette, palette + image.PaletteCount() * sizeof(ColorEntry));
    bytes.push_back(static_cast<uint8_t>(image.Depth()));
    bytes.push_back(static_cast<uint8_t>(image.PaletteCount()));
    return bytes;
}

// Gives the first segment with this marker, or null if there is none. The pointer refers into the
// caller's vector and is good only while that vector lives unchanged.
const JpegSegment* Find(const std::vector<JpegSegment>& segments, uint8_t marker) {
    for (const auto& segment : segments) {
        if (segment.marker == marker) return &segment;
    }
    return nullptr;
}

// ---- The file written -------------------------------------------------------------------------

struct ShapeCase {
    const char* name;
    int depth;
    // Passed straight to Write as its colour argument; 1 gives three components, while 0 and 2
    // give one.
    int colour;
    // Expected both in the frame header and in libjpeg's decode.
    int components;
};

class JpegWrittenFileTest : public testing::TestWithParam<ShapeCase> {};

// Checks the file twice: first marker by marker from its raw bytes, then through libjpeg's
// decoder, so that a header that reads well but does not match the coded data is still caught.
TEST_P(JpegWrittenFileTest, IsBaselineJfifOfTheSourcesSize) {
    const ShapeCase& c = GetParam();
    ScratchDir dir;
    RasterImage image;
    // Neither 53 nor 29 is a multiple of 8, so the last block column and row are only partly
    // filled; the header and the decode must still give the true size.
    MakeImage(image, 53, 29, c.depth);
    const std::string target = dir.File("out.jpg");
    ASSERT_EQ(JpegCodec().Write(target.c_str(), &image, 95, c.colour, 1, 0, nullptr), 1);

    const std::vector<uint8_t> file = test::ReadBytes(target);
    const std::vector<JpegSegment> segments = test::JpegSegments(file);
    // Has to stop the test here, because segments[1] is read below.
    ASSERT_GE(segments.size(), 3u);
    EXPECT_EQ(segments.front().marker, 0xD8);
    const JpegSegment& app0 = segments[1];
    ASSERT_EQ(app0.marker, 0xE0) << "JFIF APP0 follows the start of image";
    // A segment's offset points at its FF byte: two bytes of marker and two of length come first,
    // so the payload starts at +4. Comparing five bytes includes the terminating zero of the
    // identifier.
    EXPECT_EQ(std::memcmp(&file[app0.offset + 4], "JFIF\0", 5), 0);
    for (const auto& segment : segments) {
        // Frame markers lie in C0 to CF, but C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // conditioning) share that range without starting a frame. C0, the baseline frame, is left
        // out here and looked up below.
        const bool startOfFrame = segment.marker >= 0xC1 && segment.marker <= 0xCF &&
                                  segment.marker != 0xC4 && segment.marker != 0xC8 && segment.marker != 0xCC;
        EXPECT_FALSE(startOfFrame) << "frame marker " << std::hex << int{segment.marker}
                                   << " is not baseline";
        if (segment.marker == 0xDB) {
            // The first payload byte holds the precision in its high half and the table number in
            // its low half: 0x01 is 8-bit table 1, while 0x11 would be the same table with 16-bit
            // entries.
            EXPECT_EQ(file[segment.offset + 4] >> 4, 0) << "8-bit quantisation tables";
        }
    }
    // A progressive file, or one with its components coded separately, would have several
    // start-of-scan markers.
    EXPECT_EQ(std::count_if(segments.begin(), segments.end(),
                            [](const JpegSegment& s) { return s.marker == 0xDA; }),
              1)
        << "one sequential scan";
    const JpegSegment* sof = Find(segments, 0xC0);
    ASSERT_NE(sof, nullptr);
    // The frame payload is sample precision, height, width, then component count, with sizes high
    // byte first: height 29 is stored as 00 1D and width 53 as 00 35.
    EXPECT_EQ(file[sof->offset + 4], 8);
    EXPECT_EQ(file[sof->offset + 5] << 8 | file[sof->offset + 6], 29);
    EXPECT_EQ(file[sof->offset + 7] << 8 | file[sof->offset + 8], 53);
    EXPECT_EQ(file[sof->offset + 9], c.components);
    EXPECT_EQ(segments.back().marker, 0xD9);

    OraclePicture decoded;
    ASSERT_TRUE(test::OracleDecode(target, &decoded));
    EXPECT_EQ(decoded.width, 53);
    EXPECT_EQ(decoded.height, 29);
    EXPECT_EQ(decoded.components, c.components);
    // The colours survive: at quality 95 a decoded sample stays near its source (chroma
    // subsampling blurs the pattern's sharp blue edges a little; swapped channels would be far off).
    if (c.depth == 24 && c.components == 3) {
        // Mean absolute difference per sample. The 53 x 29 picture has 4611 samples, so the total
        // must stay below 36888. Only 24-bit sources are compared, as their bytes line up one to
        // one with the decoded R,G,B.
        long total = 0;
        for (size_t i = 0; i < decoded.pixels.size(); ++i)
            total += std::abs(decoded.pixels[i] - image.Pixels()[i]);
        EXPECT_LT(static_cast<double>(total) / static_cast<double>(decoded.pixels.size()), 8.0);
    }
    EXPECT_EQ(dir.Entries().size(), 1u) << "the target, nothing else";
    // The image is still alive, so one store is expected; a converted copy that outlived Write
    // would make it two.
    EXPECT_EQ(dir.PixelStores().size(), 1u) << "the image's own store, its name already removed";
}

// The case name becomes part of the test's name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Shapes, JpegWrittenFileTest,
                         testing::Values(ShapeCase{"colour_from_24", 24, 1, 3},
                                         ShapeCase{"grey_from_24", 24, 0, 1},
                                         ShapeCase{"grey_from_8", 8, 0, 1},
                                         ShapeCase{"colour_from_32", 32, 1, 3},
                                         // Only exactly 1 asks for colour.
                                         ShapeCase{"colour_2_means_grey", 24, 2, 1}),
                         [](const testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

// ---- libjpeg's settings for the arguments -----------------------------------------------------

struct SettingsCase {
    const char* name;
    int depth;  // of the image handed in
    // 0 for no palette; otherwise 8-bit pixels are indexes into that many built entries.
    int paletteCount;
    int colour;
    int quality;
    int optimize;
    int smoothing;
};

class JpegSettingsTest : public testing::TestWithParam<SettingsCase> {};

// The file is byte for byte what libjpeg makes from the same rows with its defaults, the given
// quality with baseline tables forced, optimised coding and smoothing; other depths are written as
// their conversion to 24 bits (colour) or to grey levels, and the caller's image is left as it was.
TEST_P(JpegSettingsTest, FileEqualsLibjpegsWithTheSameSettings) {
    const SettingsCase& c = GetParam();
    ScratchDir dir;
    RasterImage image;
    MakeImage(image, 40, 35, c.depth, c.paletteCount);
    // Taken before Write, so a conversion done in place on the caller's image would show up in the
    // comparison after it.
    const std::vector<uint8_t> before = Snapshot(image);
    const std::string target = dir.File("out.jpg");
    ASSERT_EQ(
        JpegCodec().Write(target.c_str(), &image, c.quality, c.colour, c.optimize, c.smoothing, nullptr), 1);
    EXPECT_EQ(Snapshot(image), before) << "the writer changed the caller's image";

    const bool colour = c.colour == 1;
    RasterImage rows;
    const int wantedDepth = colour ? 24 : 8;
    // Matching depth alone is not enough: an 8-bit image with a palette already has the depth
    // wanted for grey, but its bytes are indexes. Copying them would encode index 4 as grey level
    // 4, so it goes through ConvertTo and its colours instead.
    if (c.depth == wantedDepth && c.paletteCount == 0) {
        ASSERT_EQ(rows.CopyFrom(image), 1);
    } else {
        ASSERT_EQ(image.ConvertTo(rows, wantedDepth, 0), 1);
    }
    const std::string expected = dir.File("libjpeg.jpg");
    // The optimise argument is reduced to true or false here, so the case passing 7 must give the
    // same file as libjpeg's plain optimised coding.
    const OracleEncoding encoding{colour ? OracleColour::Rgb : OracleColour::Grey, c.quality, c.optimize != 0,
                                  c.smoothing, false};
    ASSERT_TRUE(test::OracleEncode(expected, PictureOf(rows), encoding));
    // Comparing whole files covers headers, quantisation and Huffman tables and coded data at
    // once; a single differing setting is enough to fail.
    EXPECT_EQ(test::ReadBytes(target), test::ReadBytes(expected));
}

// The cases include both ends of quality (1 and 100) and of smoothing (0 and 100). Quality 1 is
// where forcing baseline tables matters: libjpeg scales its standard entries by 50, so 16 would
// become 800 and is capped at 255 to fit 8 bits.
INSTANTIATE_TEST_SUITE_P(Settings, JpegSettingsTest,
                         testing::Values(SettingsCase{"window_defaults", 24, 0, 1, 75, 1, 0},
                                         SettingsCase{"quality_1", 24, 0, 1, 1, 0, 0},
                                         SettingsCase{"quality_100_unoptimised", 24, 0, 1, 100, 0, 0},
                                         SettingsCase{"smoothing_100", 24, 0, 1, 60, 1, 100},
                                         SettingsCase{"grey_smoothing_30", 8, 0, 0, 90, 0, 30},
                                         SettingsCase{"optimise_any_nonzero", 24, 0, 1, 75, 7, 0},
                                         SettingsCase{"colour_from_32", 32, 0, 1, 80, 1, 0},
                                         SettingsCase{"colour_from_palette", 8, 5, 1, 80, 1, 0},
                                         SettingsCase{"colour_from_grey_levels", 8, 0, 1, 85, 1, 0},
                                         SettingsCase{"grey_from_palette_uses_colours", 8, 5, 0, 80, 1, 0},
                                         SettingsCase{"grey_from_24", 24, 0, 0, 70, 1, 10}),
                         [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

// ---- Failures ---------------------------------------------------------------------------------

struct RefusedCase {
    const char* name;
    int width;  // 0: an empty image
    int quality;
    int smoothing;
};

class JpegWriteRefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(JpegWriteRefusedTest, CreatesNothing) {
    const RefusedCase& c = GetParam();
    ScratchDir dir;
    RasterImage image;
    // Width 0 skips creation, so Write is handed an image that never had pixels.
    if (c.width > 0) MakeImage(image, c.width, 4, 24);
    // Listed after the image is made, so whatever that put in the folder is part of the state
    // compared against.
    const std::vector<std::string> entries = dir.Entries();
    const std::string target = dir.File("out.jpg");
    EXPECT_EQ(JpegCodec().Write(target.c_str(), &image, c.quality, 1, 1, c.smoothing, nullptr), 0);
    EXPECT_EQ(dir.Entries(), entries);
}

// The numeric cases sit one step outside the accepted ranges, 1 to 100 for quality and 0 to 100
// for smoothing; each changes one argument and keeps the others valid, so the refusal can only
// come from that one.
INSTANTIATE_TEST_SUITE_P(Arguments, JpegWriteRefusedTest,
                         testing::Values(RefusedCase{"quality_0", 8, 0, 0},
                                         RefusedCase{"quality_101", 8, 101, 0},
                                         RefusedCase{"smoothing_minus_1", 8, 75, -1},
                                         RefusedCase{"smoothing_101", 8, 75, 101},
                                         RefusedCase{"empty_image", 0, 75, 0}),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(JpegWriterTest, TargetInAMissingFolderFailsAndCreatesNothing) {
    ScratchDir dir;
    RasterImage image;
    MakeImage(image, 8, 8, 24);
    const std::vector<std::string> entries = dir.Entries();
    const std::string target = dir.File("missing/out.jpg");
    EXPECT_EQ(JpegCodec().Write(target.c_str(), &image, 75, 1, 1, 0, nullptr), 0);
    EXPECT_EQ(dir.Entries(), entries);
    // A null path must be reported as a failure like any other, with a return of 0.
    EXPECT_EQ(JpegCodec().Write(nullptr, &image, 75, 1, 1, 0, nullptr), 0);
}

TEST(JpegWriterTest, LibjpegFailureLeavesAnExistingTargetByteIdentical) {
    ScratchDir dir;
    // Wider than the 65500 pixels libjpeg encodes: it fails once the target is being written.
    RasterImage image;
    MakeImage(image, 70000, 1, 24);
    const std::string target = dir.File("existing.jpg");
    // Seven recognisable bytes between start and end markers; truncating, overwriting or appending
    // to the target would all change them.
    const std::vector<uint8_t> old = {0xFF, 0xD8, 'o', 'l', 'd', 0xFF, 0xD9};
    test::WriteBytes(target, old);
    const std::vector<std::string> entries = dir.Entries();

    // One named codec serves both writes, unlike the temporaries used elsewhere, so state left
    // behind by the failed write would reach the second one.
    JpegCodec codec;
    EXPECT_EQ(codec.Write(target.c_str(), &image, 75, 1, 1, 0, nullptr), 0);
    EXPECT_EQ(test::ReadBytes(target), old);
    EXPECT_EQ(dir.Entries(), entries) << "a temporary file was left";
    // The codec was left empty and works again.
    RasterImage small;
    MakeImage(small, 4, 4, 24);
    // Writes over the same existing file, showing that a target kept after a failure can still be
    // replaced by a later success.
    EXPECT_EQ(codec.Write(target.c_str(), &small, 75, 1, 1, 0, nullptr), 1);
    EXPECT_NE(test::ReadBytes(target), old);
}

TEST(JpegWriterTest, FailedWriteOfAConvertedCopyLeavesNoStore) {
    ScratchDir dir;
    RasterImage image;
    // 32 bits forces a 24-bit copy for colour, and 70000 pixels is past libjpeg's limit, so the
    // failure comes while both the copy and the output are in use.
    MakeImage(image, 70000, 1, 32);
    const std::vector<std::string> entries = dir.Entries();
    EXPECT_EQ(JpegCodec().Write(dir.File("out.jpg").c_str(), &image, 75, 1, 1, 0, nullptr), 0);
    EXPECT_EQ(dir.Entries(), entries) << "the 24-bit copy or the temporary target survived";
}

TEST(JpegWriterTest, TargetThatIsAFolderStaysAndNoTemporaryRemains) {
    ScratchDir dir;
    RasterImage image;
    MakeImage(image, 8, 8, 24);
    const std::string target = dir.File("folder.jpg");
    std::filesystem::create_directory(target);
    // A file inside keeps the folder from being replaced by a rename or removed as an empty
    // directory, and its bytes show afterwards that the contents were left alone.
    test::WriteBytes(target + "/inside", {1, 2, 3});
    const std::vector<std::string> entries = dir.Entries();
    EXPECT_EQ(JpegCodec().Write(target.c_str(), &image, 75, 1, 1, 0, nullptr), 0);
    EXPECT_EQ(dir.Entries(), entries);
    EXPECT_EQ(test::ReadBytes(target + "/inside"), (std::vector<uint8_t>{1, 2, 3}));
}

// The callback is a plain function with no context argument, so its calls are gathered in a
// global; a test must clear it before writing.
std::vector<std::vector<int>> g_progress;
void RecordProgress(int direction, int percent, int row, int reserved) {
    g_progress.push_back({direction, percent, row, reserved});
}

TEST(JpegWriterTest, ReportsEveryRowInOrderThenTheLastAgain) {
    ScratchDir dir;
    RasterImage image;
    const int height = 70;
    MakeImage(image, 5, height, 24);
    g_progress.clear();
    ASSERT_EQ(JpegCodec().Write(dir.File("out.jpg").c_str(), &image, 75, 1, 1, 0, &RecordProgress), 1);
    // One call for each row plus the closing repeat: 70 rows give 71 calls. It must hold before
    // the loop indexes the record.
    ASSERT_EQ(g_progress.size(), static_cast<size_t>(height + 1));
    for (int row = 0; row < height; ++row) {
        EXPECT_EQ(g_progress[row][0], kProgressWriting);
        EXPECT_EQ(g_progress[row][2], row);
    }
    // Rows count from 0, so the closing call names row 69 again, now with 100 percent.
    EXPECT_EQ(g_progress.back(), (std::vector<int>{kProgressWriting, 100, height - 1, 0}));
}

}  // namespace
}  // namespace velmora
