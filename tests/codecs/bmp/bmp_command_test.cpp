/*
 * Runs the convert-to-BMP command on real files and checks its return code and what it leaves in
 * the scratch folder. The codes seen here are 1 for success, -7 for a null path, -1 for a missing
 * source, -3 for a source no reader takes and -4 for a failed write. The tests also list the
 * folder or its pixel stores, as a failed run may leave neither a partial target nor a temporary
 * file.
 */
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/codecs/bmp/bmp_fixture.h"
#include "tests/codecs/pcx/pcx_fixture.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// Takes raw pointers so that a test can pass null for either path.
int Bmp(const char* source, const char* target) {
    return RunCommand(ConvertToBmp, BmpArgs(source, target));
}

TEST(ConvertToBmp, NullArgumentsGiveBadArgumentsAndTouchNothing) {
    ScratchDir scratch;
    const std::string source = scratch.File("in.bmp");
    WriteBytes(source, MakeBmp(KnownPicture()));
    EXPECT_EQ(Bmp(nullptr, scratch.File("out.bmp").c_str()), -7);
    EXPECT_EQ(Bmp(source.c_str(), nullptr), -7);
    // Argument checks come before the existence test.
    EXPECT_EQ(Bmp(nullptr, nullptr), -7);
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>({"in.bmp"}));
}

TEST(ConvertToBmp, MissingSourceGivesSourceMissing) {
    ScratchDir scratch;
    EXPECT_EQ(Bmp(scratch.File("absent.bmp").c_str(), scratch.File("out.bmp").c_str()), -1);
    EXPECT_EQ(Bmp("", scratch.File("out.bmp").c_str()), -1);
    EXPECT_TRUE(scratch.Entries().empty());
}

// The top-down source is written bottom-up with zero pad bytes, so the first output differs from
// it in bytes; only the second run can be compared exactly.
TEST(ConvertToBmp, TwentyFourBitSourceIsWrittenUnchanged) {
    ScratchDir scratch;
    const std::string source = scratch.File("in.bmp");
    const std::string first = scratch.File("first.bmp");
    const std::string second = scratch.File("second.bmp");
    WriteBytes(source, MakeBmp(KnownPicture(), {.topDown = true}));
    ASSERT_EQ(Bmp(source.c_str(), first.c_str()), 1);
    ASSERT_EQ(Bmp(first.c_str(), second.c_str()), 1);
    // A file of our own writer converts to exactly its own bytes.
    EXPECT_EQ(ReadBytes(second), ReadBytes(first));
    EXPECT_EQ(ReadBytes(first).size(), 54u + 2 * 12);
    EXPECT_TRUE(scratch.PixelStores().empty());
    EXPECT_EQ(scratch.Entries().size(), 3u);
}

TEST(ConvertToBmp, EightBitSourceIsConvertedToTwentyFourBits) {
    ScratchDir scratch;
    // A 3 x 2 palette PCX: indexes 1..6 through a palette of distinct colours.
    const std::vector<std::vector<uint8_t>> lines = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    const std::vector<uint8_t> palette = PcxTestPalette();
    const std::string source = scratch.File("in.pcx");
    // xmax and ymax are inclusive, so 2 and 1 give 3 x 2; the fourth byte of each line is filler
    // up to bytesPerLine and must not become a pixel.
    WriteBytes(source, PcxIndexedFile({.xmax = 2, .ymax = 1, .bytesPerLine = 4}, lines, palette));
    const std::string target = scratch.File("out.bmp");
    ASSERT_EQ(Bmp(source.c_str(), target.c_str()), 1);

    const std::vector<uint8_t> written = ReadBytes(target);
    ASSERT_EQ(written.size(), 54u + 2 * 12);
    EXPECT_EQ(written[28], 24);
    // Bottom file row is image row 1: indexes 4, 5, 6 as blue, green, red.
    for (int x = 0; x < 3; ++x) {
        // The palette holds red, green, blue triples. For x = 0 index 4 covers bytes 12 to 14, so
        // the blue at file byte 54 equals palette byte 14.
        const size_t index = static_cast<size_t>(4 + x);
        EXPECT_EQ(written[54 + 3 * x], palette[3 * index + 2]);
        EXPECT_EQ(written[54 + 3 * x + 1], palette[3 * index + 1]);
        EXPECT_EQ(written[54 + 3 * x + 2], palette[3 * index]);
    }
    EXPECT_TRUE(scratch.PixelStores().empty());
}

TEST(ConvertToBmp, TargetInMissingFolderGivesWriteFailedAndCreatesNothing) {
    ScratchDir scratch;
    const std::string source = scratch.File("in.bmp");
    WriteBytes(source, MakeBmp(KnownPicture()));
    EXPECT_EQ(Bmp(source.c_str(), scratch.File("no-such-folder/out.bmp").c_str()), -4);
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>({"in.bmp"}));
}

// The limit of 60 bytes lets the 18 pixel bytes through but not the 78-byte BMP. SIGXFSZ has to be
// ignored before that, as its default action ends the process; ignored, the write just fails.
TEST(ConvertToBmp, FailedWriteLeavesAnExistingTargetByteIdentical) {
    ScratchDir scratch;
    const std::string source = scratch.File("in.bmp");
    WriteBytes(source, MakeBmp(KnownPicture()));
    const std::string target = scratch.File("out.bmp");
    const std::vector<uint8_t> before = {'k', 'e', 'e', 'p', 0, 1, 2};
    WriteBytes(target, before);
    // A file-size limit lets the small pixel store be made but stops the BMP (54 bytes of
    // header and the rows) part-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 60;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit holds for the whole process, so the result is kept and the limit lifted before the
    // checks, which may write output of their own. Only the soft limit was lowered, so restoring
    // it needs no privilege.
    const int result = Bmp(source.c_str(), target.c_str());
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(result, -4);
    EXPECT_EQ(ReadBytes(target), before);
    EXPECT_EQ(scratch.Entries().size(), 2u);
    EXPECT_TRUE(scratch.PixelStores().empty());
}

TEST(ConvertToBmp, TargetThatIsAFolderFailsAndLeavesNoTemporaryFile) {
    ScratchDir scratch;
    const std::string source = scratch.File("in.bmp");
    WriteBytes(source, MakeBmp(KnownPicture()));
    const std::string target = scratch.File("folder");
    std::filesystem::create_directory(target);
    // The file inside shows that the folder's content survives the failed replacement.
    WriteBytes(target + "/inside", {'x'});
    // The rows are written to a temporary file, but it cannot replace a folder.
    EXPECT_EQ(Bmp(source.c_str(), target.c_str()), -4);
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>({"folder", "in.bmp"}));
    EXPECT_EQ(ReadBytes(target + "/inside"), std::vector<uint8_t>({'x'}));
}

// Both sources exist, so the code is -3 and not the -1 of a missing file.
TEST(ConvertToBmp, UnreadableSourceGivesNoReader) {
    ScratchDir scratch;
    const std::string source = scratch.File("in.bmp");
    WriteBytes(source, MakeBmp(KnownPicture(), {.bitCount = 8}));
    EXPECT_EQ(Bmp(source.c_str(), scratch.File("out.bmp").c_str()), -3);
    // A folder exists but no reader takes it.
    EXPECT_EQ(Bmp(scratch.Path().c_str(), scratch.File("out.bmp").c_str()), -3);
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>({"in.bmp"}));
}

}  // namespace
}  // namespace velmora::test
