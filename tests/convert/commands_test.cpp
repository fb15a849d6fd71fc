/*
 * Checks the result codes of the four convert commands, which take a result pointer, a cell count
 * and the cells. The codes follow the order of the checks: -7 for unusable arguments comes first,
 * then -1 for a source that is not there, then -3 for one that exists but that no reader takes.
 * The argument table relies on this order by naming a source that does not exist, so a -1 there
 * means the arguments were accepted. The later tests use a scratch folder to see that a failed
 * command leaves no output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/commands.h"
#include "convert/probing_loader.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::ScratchDir;

// The table is read by index, so a changed order would run a different command for the same slot.
TEST(CommandTable, HoldsTheFourCommandsInOrder) {
    EXPECT_EQ(VelmoraCommandTable[0], &ConvertToJpg);
    EXPECT_EQ(VelmoraCommandTable[1], &ConvertToBmp);
    EXPECT_EQ(VelmoraCommandTable[2], &ConvertToTif);
    EXPECT_EQ(VelmoraCommandTable[3], &ConvertToPng);
    EXPECT_EQ(VelmoraNotify(1, 0, 0), 0);
    EXPECT_EQ(VelmoraNotify(0, 0, 0), -1);
    EXPECT_EQ(VelmoraNotify(2, 7, 9), -1);
}

struct ArgumentCase {
    const char* name;
    VelmoraCommand command;
    std::vector<ArgumentCell> cells;
    int expected;
};

// Text cells store the pointer and not the text. The rows outlive this function, so their texts
// must be string literals; a local std::string would leave them dangling.
std::vector<ArgumentCase> ArgumentCases() {
    // The source is missing in every case: -7 must win over -1.
    const char* missing = "/nonexistent/velmora/source.bmp";
    const char* target = "/nonexistent/velmora/target";
    auto jpg = [&](int grey, int quality, int optimize, int smoothing) {
        return test::JpgArgs(missing, target, grey, quality, optimize, smoothing);
    };
    // Takes the list by value and drops cells from its end: a JPG list cut to 5 has lost its
    // smoothing cell, which must give -7 although the rest is in range.
    auto shorten = [](std::vector<ArgumentCell> cells, size_t n) {
        cells.resize(n);
        return cells;
    };
    return {
        {"JpgQuality0", ConvertToJpg, jpg(0, 0, 1, 0), -7},
        {"JpgQuality101", ConvertToJpg, jpg(0, 101, 1, 0), -7},
        {"JpgSmoothingMinus1", ConvertToJpg, jpg(0, 75, 1, -1), -7},
        {"JpgSmoothing101", ConvertToJpg, jpg(0, 75, 1, 101), -7},
        {"JpgInRangeReachesTheLoader", ConvertToJpg, jpg(1, 100, 0, 100), -1},
        {"JpgShortArray", ConvertToJpg, shorten(jpg(0, 75, 1, 0), 5), -7},
        {"JpgQualityMarkedAsText",
         ConvertToJpg,
         {VelmoraTextCell(missing), VelmoraTextCell(target), VelmoraLogicalCell(0), VelmoraTextCell("75"),
          VelmoraLogicalCell(1), VelmoraIntegerCell(0)},
         -7},
        {"BmpNullSource", ConvertToBmp, test::BmpArgs(nullptr, target), -7},
        {"BmpNullTarget", ConvertToBmp, test::BmpArgs(missing, nullptr), -7},
        {"BmpOneCell", ConvertToBmp, shorten(test::BmpArgs(missing, target), 1), -7},
        {"BmpMissingSource", ConvertToBmp, test::BmpArgs(missing, target), -1},
        {"BmpEmptySourceText", ConvertToBmp, test::BmpArgs("", target), -1},
        {"TifAnyLogical", ConvertToTif, test::TifArgs(missing, target, 2), -1},
        {"TifNoThirdCell", ConvertToTif, shorten(test::TifArgs(missing, target), 2), -7},
        {"PngDepth8", ConvertToPng, test::PngArgs(missing, target, 8), -7},
        {"PngDepth32", ConvertToPng, test::PngArgs(missing, target, 32), -7},
        {"PngDepth24", ConvertToPng, test::PngArgs(missing, target, 24), -1},
    };
}

using test::PrintTo;

class CommandArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(CommandArguments, CheckedBeforeTheSource) {
    ScratchDir dir;
    EXPECT_EQ(test::RunCommand(GetParam().command, GetParam().cells), GetParam().expected);
    EXPECT_TRUE(dir.Entries().empty());
}

INSTANTIATE_TEST_SUITE_P(All, CommandArguments, ::testing::ValuesIn(ArgumentCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Commands, FolderAndUnreadableSourcesGiveNoReader) {
    ScratchDir dir;
    const std::string target = dir.File("out.bmp");
    // A folder does exist, so it gets past the missing-source check and fails as unreadable, with
    // -3 instead of -1.
    EXPECT_EQ(test::RunCommand(ConvertToBmp, test::BmpArgs(dir.Path().c_str(), target.c_str())), -3);
    const std::string junk = dir.File("junk.bin");
    test::WriteBytes(junk, std::vector<uint8_t>(100, 0x42));
    for (VelmoraCommand command : {ConvertToJpg, ConvertToBmp, ConvertToTif, ConvertToPng}) {
        std::vector<ArgumentCell> cells =
            command == ConvertToJpg   ? test::JpgArgs(junk.c_str(), target.c_str())
            : command == ConvertToTif ? test::TifArgs(junk.c_str(), target.c_str())
            : command == ConvertToPng ? test::PngArgs(junk.c_str(), target.c_str())
                                      : test::BmpArgs(junk.c_str(), target.c_str());
        EXPECT_EQ(test::RunCommand(command, cells), -3);
    }
    // The junk source must be the only entry left, so none of the five failed runs may have
    // created the target, not even in part.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"junk.bin"});
}

// An empty path counts as missing, while a folder is present but unreadable. The same image goes
// through all three failures and must still be without a size.
TEST(ProbingLoader, MissingAndEmptyPaths) {
    ScratchDir dir;
    RasterImage image;
    EXPECT_EQ(LoadByProbing(dir.File("missing").c_str(), &image), -1);
    EXPECT_EQ(LoadByProbing("", &image), -1);
    EXPECT_EQ(LoadByProbing(dir.Path().c_str(), &image), -3);
    EXPECT_EQ(image.Width(), 0);
}

// Null texts make the command fail its argument check, where it has a code to report but nowhere
// to store it. Nothing is asserted, as returning without a crash is the whole test.
TEST(Commands, NullResultPointerIsTolerated) {
    const auto cells = test::BmpArgs(nullptr, nullptr);
    ConvertToBmp(nullptr, static_cast<int>(cells.size()), cells.data());
}

}  // namespace
}  // namespace velmora
