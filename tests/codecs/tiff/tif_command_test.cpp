/*
 * Runs the ConvertToTif command on small TIFFs written into a scratch folder and checks its return
 * code, the file it writes and what else is left in the folder. Each test builds its source with
 * MakeSource, passes the paths through TifArgs and RunCommand, then reads the target back, through
 * Describe for its layout and OracleRgb for its pixels. Folder listings are compared as well, so a
 * stray file fails a test even when the code returned is right.
 */
#include <tiffio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/codecs/tiff/tiff_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// The zeros stand for a file that could not be opened. No case expects 0 samples per pixel, so a
// missing target fails the comparison.
struct Written {
    uint16_t samplesPerPixel = 0;
    uint16_t photometric = 0;
};

Written Describe(const std::string& path) {
    Written out;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return out;
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &out.samplesPerPixel);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &out.photometric);
    TIFFClose(tiff);
    return out;
}

// Uses EXPECT_TRUE because gtest's ASSERT macros need a function returning void; a failed write is
// reported, yet the path is still returned and the test goes on. The default 6 x 5 must match the
// RgbPattern(6, 5) that the depth test compares with.
std::string MakeSource(const ScratchDir& scratch, uint32_t width = 6, uint32_t height = 5) {
    const std::string path = scratch.File("source.tif");
    TiffLayout layout;
    layout.width = width;
    layout.height = height;
    EXPECT_TRUE(WriteTiff(path, layout, RgbPattern(width, height)));
    return path;
}

// Only exactly 1 asks for eight bits; every other logical value gives the 24-bit file.
struct EightBitCase {
    int value;
    uint16_t samplesPerPixel;
    uint16_t photometric;
};

class TifCommandDepthTest : public ::testing::TestWithParam<EightBitCase> {};

TEST_P(TifCommandDepthTest, WritesTheDepthTheLogicalAsksFor) {
    const EightBitCase& c = GetParam();
    ScratchDir scratch;
    const std::string source = MakeSource(scratch);
    const std::string target = scratch.File("target.tif");
    EXPECT_EQ(RunCommand(ConvertToTif, TifArgs(source.c_str(), target.c_str(), c.value)), 1);
    const Written written = Describe(target);
    EXPECT_EQ(written.samplesPerPixel, c.samplesPerPixel);
    EXPECT_EQ(written.photometric, c.photometric);
    // Pixels are compared only for the 24-bit file; for the palette file just the layout is
    // checked.
    if (c.samplesPerPixel == 3) {
        EXPECT_EQ(OracleRgb(target), RgbPattern(6, 5));
    }
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"source.tif", "target.tif"}))
        << "no pixel store and no temporary file may remain";
}

INSTANTIATE_TEST_SUITE_P(Values, TifCommandDepthTest,
                         ::testing::Values(EightBitCase{1, 1, PHOTOMETRIC_PALETTE},
                                           EightBitCase{0, 3, PHOTOMETRIC_RGB},
                                           EightBitCase{2, 3, PHOTOMETRIC_RGB},
                                           EightBitCase{-1, 3, PHOTOMETRIC_RGB}),
                         [](const auto& info) {
                             // gtest allows no minus sign in a test name, so -1 becomes "Minus1"
                             // while 2 becomes "Value2".
                             return info.param.value < 0 ? "Minus" + std::to_string(-info.param.value)
                                                         : "Value" + std::to_string(info.param.value);
                         });

// The codes tell the stages apart: -1 for a source that is not there, -3 for one that exists but
// cannot be read as a picture, -4 for a target that cannot be written.
TEST(TifCommand, FailuresGiveTheirCodesAndLeaveNoFiles) {
    ScratchDir scratch;
    const std::string source = MakeSource(scratch);
    const std::string text = scratch.File("notes.txt");
    WriteBytes(text, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'});
    const std::string undecodable = scratch.File("float.tif");
    // 2 x 2 pixels of one 32-bit float sample take 16 bytes, the size of the buffer written below.
    TiffLayout floatLayout{2,     2, 1, 32, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, SAMPLEFORMAT_IEEEFP,
                           false, {}};
    ASSERT_TRUE(WriteTiff(undecodable, floatLayout, std::vector<uint8_t>(16, 0)));
    // Taken once all inputs exist and before the first command, so the final comparison also
    // proves that no target.tif was left.
    const std::vector<std::string> before = scratch.Entries();

    const std::string target = scratch.File("target.tif");
    EXPECT_EQ(RunCommand(ConvertToTif, TifArgs(scratch.File("missing.tif").c_str(), target.c_str())), -1);
    EXPECT_EQ(RunCommand(ConvertToTif, TifArgs(text.c_str(), target.c_str())), -3);
    EXPECT_EQ(RunCommand(ConvertToTif, TifArgs(undecodable.c_str(), target.c_str())), -3);
    EXPECT_EQ(RunCommand(ConvertToTif, TifArgs(source.c_str(), scratch.File("no/folder/t.tif").c_str())), -4);
    // Asking for eight bits must fail with the same code as the default depth.
    EXPECT_EQ(RunCommand(ConvertToTif, TifArgs(source.c_str(), scratch.File("no/folder/t.tif").c_str(), 1)),
              -4);
    EXPECT_EQ(scratch.Entries(), before);
}

// The target path names a folder: the file is written in full but cannot be put in place, so the
// command fails and the folder, with what it holds, is as it was.
TEST(TifCommand, FailedWriteLeavesWhatWasAtTheTarget) {
    ScratchDir scratch;
    const std::string source = MakeSource(scratch);
    const std::filesystem::path target = scratch.Path() / "target.tif";
    std::filesystem::create_directory(target);
    WriteBytes((target / "inside").string(), {1, 2, 3});
    const std::vector<std::string> before = scratch.Entries();
    EXPECT_EQ(RunCommand(ConvertToTif, TifArgs(source.c_str(), target.string().c_str())), -4);
    EXPECT_EQ(scratch.Entries(), before);
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_EQ(ReadBytes((target / "inside").string()), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(TifCommand, ReplacesAnExistingTargetOnSuccess) {
    ScratchDir scratch;
    const std::string source = MakeSource(scratch, 3, 3);
    const std::string target = scratch.File("target.tif");
    // These 5000 bytes are no TIFF, so the pixel check below passes only if the command really
    // replaced them.
    WriteBytes(target, std::vector<uint8_t>(5000, 0x33));
    EXPECT_EQ(RunCommand(ConvertToTif, TifArgs(source.c_str(), target.c_str())), 1);
    EXPECT_EQ(OracleRgb(target), RgbPattern(3, 3));
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"source.tif", "target.tif"}));
}

}  // namespace
}  // namespace velmora::test
