#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/metadata_fixtures.h"

namespace velmora::test {
namespace {

uint16_t SamplesPerPixel(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return 0;
    uint16_t samples = 0;
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFClose(tiff);
    return samples;
}

TEST(CliRun, ConvertsToTheDefaultTargetBesideTheSource) {
    ScratchDir scratch;
    const std::string source = MakeTiff(scratch, "photo.bmp");
    const Outcome outcome = RunProgram({source, "--to", "tif"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(SamplesPerPixel(scratch.File("photo.bmp.tif")), 3);
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"photo.bmp", "photo.bmp.tif"}))
        << "no pixel store or temporary file left";
}

TEST(CliRun, PassesTheFormatsOwnOptionsToTheCommand) {
    ScratchDir scratch;
    const std::string source = MakeTiff(scratch, "in.tif");
    const std::string target = scratch.File("grey.tif");
    const Outcome outcome = RunProgram({"--eight-bit", source, "-o", target, "--to", "tif"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(SamplesPerPixel(target), 1);
}

uint32_t PngWidth(const std::vector<uint8_t>& file) {
    if (file.size() < 24) return 0;
    return uint32_t{file[16]} << 24 | uint32_t{file[17]} << 16 | uint32_t{file[18]} << 8 | file[19];
}

bool HasChunk(const std::vector<uint8_t>& file, const std::string& type) {
    return std::search(file.begin(), file.end(), type.begin(), type.end()) != file.end();
}

// A phone photo stored 6 x 4 on its side (EXIF orientation 6): the tag travels into PNG by
// default, --auto-orient turns the pixels instead, --strip writes pixels only.
TEST(CliRun, AutoOrientAndStripReachTheConversion) {
    ScratchDir scratch;
    RasterImage stored;
    ASSERT_EQ(stored.Create(6, 4, 24, 0), 1);
    ImageMetadata metadata;
    metadata.exif = ExifBlock(6);
    metadata.orientation = 6;
    const std::string source = scratch.File("phone.jpg");
    ASSERT_EQ(JpegCodec().Write(source.c_str(), &stored, 90, 1, 1, 0, nullptr, &metadata), 1);
    stored.Reset();
    const struct {
        std::vector<std::string> options;
        uint32_t width;
        bool exif;
    } cases[] = {{{}, 6, true},
                 {{"--auto-orient"}, 4, true},
                 {{"--strip"}, 6, false},
                 {{"--strip", "--auto-orient"}, 4, false}};
    for (const auto& c : cases) {
        const std::string target = scratch.File("out.png");
        std::vector<std::string> arguments = {source, "-o", target, "--to", "png"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Outcome outcome = RunProgram(arguments);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const std::vector<uint8_t> file = ReadBytes(target);
        EXPECT_EQ(PngWidth(file), c.width) << c.options.size();
        EXPECT_EQ(HasChunk(file, "eXIf"), c.exif) << c.options.size();
    }
}

// Each result other than 1 has its own status and one stderr line naming the file and the reason.
TEST(CliRun, FailuresGiveTheirStatusAndOneLineNamingTheFile) {
    ScratchDir scratch;
    const std::string source = MakeTiff(scratch, "in.tif");
    const std::string text = scratch.File("notes.txt");
    WriteBytes(text, {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'});
    const std::string missing = scratch.File("missing.png");
    const std::string unwritable = scratch.File("no/such/folder/out.tif");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string file;
        std::string reason;
    };
    const Case cases[] = {
        {{missing, "--to", "tif"}, 3, missing, "source file not found"},
        {{missing, "--to", "png"}, 3, missing, "source file not found"},
        {{text, "--to", "tif"}, 4, text, "no reader takes this file"},
        {{source, "--to", "tif", "-o", unwritable}, 5, unwritable, "cannot write the target"},
        {{source, "--to", "jpg", "--quality", "101"}, 6, source, "bad arguments"},
        {{source, "--to", "jpg", "--smoothing", "-1"}, 6, source, "bad arguments"},
    };
    const std::vector<std::string> before = scratch.Entries();
    for (const Case& c : cases) {
        const Outcome outcome = RunProgram(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << c.reason;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(LineCount(outcome.err), 1u) << outcome.err;
        EXPECT_NE(outcome.err.find(c.file), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << outcome.err;
    }
    EXPECT_EQ(scratch.Entries(), before) << "failed conversions create nothing";
}

TEST(CliRun, UsageErrorsGiveStatusTwoAndTheUsageLine) {
    ScratchDir scratch;
    const std::string source = MakeTiff(scratch, "in.tif");
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{},
                                               {source},
                                               {source, "--to", "gif"},
                                               {source, "--to", "png", "--grey"},
                                               {source, "--to", "jpg", "--frobnicate"}}) {
        const Outcome outcome = RunProgram(arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_NE(outcome.err.find("usage: velmora-convert SOURCE --to jpg|bmp|tif|png"), std::string::npos)
            << outcome.err;
    }
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"in.tif"}));
}

TEST(CliRun, HelpExplainsOptionsAndEveryExitStatus) {
    const Outcome outcome = RunProgram({"--help"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    for (const char* needle :
         {"--to", "-o TARGET", "--grey", "--quality", "--no-optimize", "--smoothing", "--eight-bit",
          "photo.bmp.jpg", "  0  ", "  2  ", "  3  ", "  4  ", "  5  ", "  6  ", "-j, --jobs N", "--quiet",
          "--version", "  130  ", "status is that of the first file"}) {
        EXPECT_NE(outcome.out.find(needle), std::string::npos) << needle;
    }
}

TEST(CliRun, VersionIsTheProjects) {
    const Outcome outcome = RunProgram({"--version"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, std::string("velmora-convert ") + VELMORA_VERSION + "\n");
    EXPECT_EQ(outcome.err, "");
}

}  // namespace
}  // namespace velmora::test
