// ConvertToJpg: argument checks, result codes and the files left behind.
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/codecs/jpeg/jpeg_oracle.h"
#include "tests/support/test_support.h"
#include "velmora/velmora.h"

namespace velmora {
namespace {

using test::PrintTo;

using test::EncodeFixture;
using test::JpgArgs;
using test::OracleColour;
using test::OracleEncoding;
using test::RunCommand;
using test::ScratchDir;

// ---- Arguments --------------------------------------------------------------------------------

struct BadArgumentsCase {
    // Becomes the suffix of the generated test's name, so it must be unique in the suite and hold
    // only letters, digits and underscores, or GoogleTest refuses it.
    const char* name;
    bool nullSource;
    bool nullTarget;
    // Tried at 0 and 101 while smoothing stays 0, so a refusal can be traced to this one argument.
    int quality;
    // Tried at -1 and 101 while quality stays 75. A value inside the range, 20, is accepted by the
    // grey source test below.
    int smoothing;
};

class JpgCommandArgumentsTest : public testing::TestWithParam<BadArgumentsCase> {};

// The arguments are judged before the source is looked for: a missing source still gives -7.
TEST_P(JpgCommandArgumentsTest, GiveBadArgumentsBeforeLookingAtTheSource) {
    const BadArgumentsCase& c = GetParam();
    ScratchDir dir;
    // Only a path is formed here and no file is made, so a command that looked for the source
    // first would answer VELMORA_SOURCE_MISSING.
    const std::string missing = dir.File("missing.jpg");
    const std::string target = dir.File("out.jpg");
    EXPECT_EQ(RunCommand(ConvertToJpg,
                         JpgArgs(c.nullSource ? nullptr : missing.c_str(),
                                 c.nullTarget ? nullptr : target.c_str(), 0, c.quality, 1, c.smoothing)),
              VELMORA_BAD_ARGUMENTS);

    // With a readable source nothing is written either.
    const std::string source = EncodeFixture(dir, "source.jpg", 8, 8);
    // Taken after the fixture is written, so the comparison below sees just what the command
    // itself adds or removes.
    const std::vector<std::string> entries = dir.Entries();
    EXPECT_EQ(RunCommand(ConvertToJpg,
                         JpgArgs(c.nullSource ? nullptr : source.c_str(),
                                 c.nullTarget ? nullptr : target.c_str(), 0, c.quality, 1, c.smoothing)),
              VELMORA_BAD_ARGUMENTS);
    EXPECT_EQ(dir.Entries(), entries);
}

// Each row spoils one argument and leaves the others at 75, 0 and real paths, so a row cannot pass
// because of a second bad value.
INSTANTIATE_TEST_SUITE_P(Cases, JpgCommandArgumentsTest,
                         testing::Values(BadArgumentsCase{"quality_0", false, false, 0, 0},
                                         BadArgumentsCase{"quality_101", false, false, 101, 0},
                                         BadArgumentsCase{"smoothing_minus_1", false, false, 75, -1},
                                         BadArgumentsCase{"smoothing_101", false, false, 75, 101},
                                         BadArgumentsCase{"null_source", true, false, 75, 0},
                                         BadArgumentsCase{"null_target", false, true, 75, 0}),
                         [](const testing::TestParamInfo<BadArgumentsCase>& info) {
                             return info.param.name;
                         });

TEST(JpgCommandTest, MissingSourceGivesSourceMissing) {
    ScratchDir dir;
    EXPECT_EQ(RunCommand(ConvertToJpg, JpgArgs(dir.File("missing.jpg").c_str(), dir.File("out.jpg").c_str())),
              VELMORA_SOURCE_MISSING);
    // The folder started empty, so this also catches a target or temporary file made before the
    // source was looked for.
    EXPECT_TRUE(dir.Entries().empty());
}

// ---- Conversions ------------------------------------------------------------------------------

struct GreyFlagCase {
    const char* name;
    int grey;
    // Components expected in the written file, as the oracle's decoder counts them: 1 for grey, 3
    // for colour.
    int components;
};

class JpgCommandGreyTest : public testing::TestWithParam<GreyFlagCase> {};

// The flag is compared with 1 and not taken as true or false: 2 and -1 would give a grey file if
// any non-zero value counted.
TEST_P(JpgCommandGreyTest, OnlyExactlyOneGivesAGreyFile) {
    ScratchDir dir;
    const std::string source = EncodeFixture(dir, "source.jpg", 41, 27);
    // The target's name is the source's name with a further .jpg, so the two must stay separate
    // files, which the listing at the end checks.
    const std::string target = dir.File("source.jpg.jpg");
    // ASSERT rather than EXPECT, because the decoding below needs a finished file.
    ASSERT_EQ(RunCommand(ConvertToJpg, JpgArgs(source.c_str(), target.c_str(), GetParam().grey)), VELMORA_OK);
    test::OraclePicture written;
    ASSERT_TRUE(test::OracleDecode(target, &written));
    // Neither 41 nor 27 is a multiple of 8, so the last blocks are only partly used. A size
    // rounded up to whole blocks would show as 48 x 32.
    EXPECT_EQ(written.width, 41);
    EXPECT_EQ(written.height, 27);
    EXPECT_EQ(written.components, GetParam().components);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"source.jpg", "source.jpg.jpg"}))
        << "a pixel store or a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(Flags, JpgCommandGreyTest,
                         testing::Values(GreyFlagCase{"zero", 0, 3}, GreyFlagCase{"one", 1, 1},
                                         GreyFlagCase{"two", 2, 3}, GreyFlagCase{"minus_one", -1, 3}),
                         [](const testing::TestParamInfo<GreyFlagCase>& info) { return info.param.name; });

// The grey flag is 0 and the source has one component, yet three are expected: the flag decides
// the output's form, not the source.
TEST(JpgCommandTest, GreySourceToColourAndOverAnExistingTarget) {
    ScratchDir dir;
    const std::string source =
        EncodeFixture(dir, "grey.jpg", 19, 33, OracleEncoding{OracleColour::Grey, 90, false, 0, false});
    const std::string target = dir.File("out.jpg");
    // These three bytes are no JPEG, so the decoding below succeeds only if the old content was
    // really replaced.
    test::WriteBytes(target, {'o', 'l', 'd'});
    ASSERT_EQ(RunCommand(ConvertToJpg, JpgArgs(source.c_str(), target.c_str(), 0, 50, 0, 20)), VELMORA_OK);
    test::OraclePicture written;
    ASSERT_TRUE(test::OracleDecode(target, &written));
    EXPECT_EQ(written.components, 3);
    EXPECT_EQ(written.width, 19);
    EXPECT_EQ(written.height, 33);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"grey.jpg", "out.jpg"}));
}

// libjpeg would fill a file cut inside its data with grey; the command fails instead and writes
// nothing, so a damaged source never passes for a converted picture.
TEST(JpgCommandTest, SourceCutInsideItsDataFailsAndWritesNothing) {
    ScratchDir dir;
    const std::string source = EncodeFixture(dir, "cut.jpg", 64, 48);
    std::vector<uint8_t> bytes = test::ReadBytes(source);
    // Keeps the first two thirds, for example 2000 of 3000 bytes. Multiplying before dividing
    // rounds only once.
    bytes.resize(bytes.size() * 2 / 3);
    test::WriteBytes(source, bytes);
    const std::string target = dir.File("out.jpg");
    EXPECT_EQ(RunCommand(ConvertToJpg, JpgArgs(source.c_str(), target.c_str())), VELMORA_NO_READER);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"cut.jpg"}));
}

// ---- Failures ---------------------------------------------------------------------------------

struct NoReaderCase {
    const char* name;
    // Edits the file's bytes in place and may shorten them. A plain function pointer is enough
    // because the lambdas below capture nothing.
    void (*damage)(std::vector<uint8_t>& bytes);
};

// Gives the offset of the second start-of-scan marker (0xDA). Without one it records a failure and
// returns 0, so the caller still runs on but the test is already lost.
size_t SecondScan(const std::vector<uint8_t>& bytes) {
    int seen = 0;
    for (const auto& segment : test::JpegSegments(bytes)) {
        // The count moves only on 0xDA, as && skips the rest for other markers. The first scan
        // compares 0 with 1 and leaves 1 behind; the second compares 1 with 1 and returns.
        if (segment.marker == 0xDA && seen++ == 1) return segment.offset;
    }
    ADD_FAILURE() << "no second scan";
    return 0;
}

class JpgCommandNoReaderTest : public testing::TestWithParam<NoReaderCase> {};

TEST_P(JpgCommandNoReaderTest, GivesNoReaderAndWritesNothing) {
    ScratchDir dir;
    // The encoding must give at least two scans and a 0xC2 (progressive) frame header, because the
    // damage functions look for both.
    const std::string source =
        EncodeFixture(dir, "source.jpg", 32, 32, OracleEncoding{OracleColour::Rgb, 80, false, 0, true});
    std::vector<uint8_t> bytes = test::ReadBytes(source);
    GetParam().damage(bytes);
    // Written back under the same name, so the folder still holds one file and any other entry
    // comes from the command.
    test::WriteBytes(source, bytes);
    const std::string target = dir.File("out.jpg");
    EXPECT_EQ(RunCommand(ConvertToJpg, JpgArgs(source.c_str(), target.c_str())), VELMORA_NO_READER);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"source.jpg"});
}

// In a scan header, counted from its marker, bytes 2 and 3 are the length, byte 4 the number of
// components and byte 5 the first component's id. Offset 5 therefore changes which component the
// scan names and leaves its length intact.
INSTANTIATE_TEST_SUITE_P(Damage, JpgCommandNoReaderTest,
                         testing::Values(
                             // A sound header and first scan, then a scan naming a component the frame lacks.
                             NoReaderCase{"damaged_body_after_valid_header",
                                          [](std::vector<uint8_t>& b) { b[SecondScan(b) + 5] = 99; }},
                             NoReaderCase{"cut_before_first_scan",
                                          [](std::vector<uint8_t>& b) { b.resize(SecondScan(b) / 4); }},
                             NoReaderCase{"frame_length_mismatch",
                                          [](std::vector<uint8_t>& b) {
                                              // Four components announced in a frame header that describes
                                              // three.
                                              for (const auto& segment : test::JpegSegments(b)) {
                                                  // Byte 9 from the marker is the component count,
                                                  // after length, precision, height and width. The
                                                  // length still says 8 + 3 * 3 = 17 where four
                                                  // components need 20, so the two disagree.
                                                  if (segment.marker == 0xC2) b[segment.offset + 9] = 4;
                                              }
                                          }}),
                         [](const testing::TestParamInfo<NoReaderCase>& info) { return info.param.name; });

// None of the three parent folders exists. The listing shows that the command does not create them
// on the way to failing.
TEST(JpgCommandTest, TargetInAMissingFolderGivesWriteFailedAndCreatesNothing) {
    ScratchDir dir;
    const std::string source = EncodeFixture(dir, "source.jpg", 8, 8);
    EXPECT_EQ(RunCommand(ConvertToJpg, JpgArgs(source.c_str(), dir.File("no/such/folder/out.jpg").c_str())),
              VELMORA_WRITE_FAILED);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"source.jpg"});
}

TEST(JpgCommandTest, TargetThatIsAFolderGivesWriteFailedAndStays) {
    ScratchDir dir;
    const std::string source = EncodeFixture(dir, "source.jpg", 8, 8);
    const std::string target = dir.File("out.jpg");
    std::filesystem::create_directory(target);
    // A file inside makes the folder non-empty, and its single byte is checked at the end, so
    // removing or replacing the folder would be noticed.
    test::WriteBytes(target + "/kept", {7});
    EXPECT_EQ(RunCommand(ConvertToJpg, JpgArgs(source.c_str(), target.c_str())), VELMORA_WRITE_FAILED);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"out.jpg", "source.jpg"}));
    EXPECT_EQ(test::ReadBytes(target + "/kept"), std::vector<uint8_t>{7});
}

}  // namespace
}  // namespace velmora
