// The temporary folder holds every picture's pixels. When it is missing, not a folder, read-only
// or full, no picture can be loaded: every command answers -3, leaves nothing behind and never
// dies of a SIGBUS on a mapping the disk could not back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>

#include "base/mapped_temp_store.h"
#include "tests/faults/fault_support.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

enum class TempState { Missing, NotAFolder, ReadOnly, Full, TooSmall };

struct TempCase {
    const char* name;
    TempState state;
    bool needsMount;
};

using test::PrintTo;

class FaultTempFolder : public ::testing::TestWithParam<TempCase> {};

TEST_P(FaultTempFolder, EveryCommandAnswersNoReaderAndLeavesNothing) {
    const TempCase& param = GetParam();
    std::string why;
    if (param.needsMount && !PrivateMountsAvailable(&why)) GTEST_SKIP() << "needs a small tmpfs: " << why;

    ScratchDir dir;
    const std::string source = dir.File("source.bmp");
    // 160 x 120 x 3 = 57,600 pixel bytes: more than the small folder holds.
    WriteScatteredBmp(source, 160, 120, 7);

    std::optional<SmallFilesystem> small;
    std::string tempFolder;
    switch (param.state) {
        case TempState::Missing:
            tempFolder = dir.File("gone");
            break;
        case TempState::NotAFolder:
            tempFolder = dir.File("plain");
            WriteBytes(tempFolder, {1, 2, 3});
            break;
        case TempState::ReadOnly:
            small.emplace(dir.Path() / "tmp", 1 << 20);
            ASSERT_TRUE(small->Mounted());
            ASSERT_TRUE(small->MakeReadOnly());
            tempFolder = small->Path().string();
            break;
        case TempState::Full:
            small.emplace(dir.Path() / "tmp", 256 << 10);
            ASSERT_TRUE(small->Mounted());
            ASSERT_TRUE(small->FillLeaving(0));
            tempFolder = small->Path().string();
            break;
        case TempState::TooSmall:
            small.emplace(dir.Path() / "tmp", 32 << 10);
            ASSERT_TRUE(small->Mounted());
            tempFolder = small->Path().string();
            break;
    }
    // ScratchDir puts the old value back when it goes.
    ::setenv("TMPDIR", tempFolder.c_str(), 1);

    for (const NamedCommand& command : AllCommands()) {
        SCOPED_TRACE(command.name);
        const std::string target = dir.File(std::string("target.") + command.name);
        const ChildOutcome outcome = RunInChild(
            [&] { return RunCommand(command.command, command.cells(source.c_str(), target.c_str())); });
        ASSERT_TRUE(outcome.exited) << outcome.Describe();
        EXPECT_EQ(outcome.code, -3);
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    EXPECT_EQ(EntriesExcept(dir.Path(), {"source.bmp", "tmp", "plain"}), std::vector<std::string>{});
    if (small) {
        EXPECT_EQ(EntriesExcept(small->Path(), {"filler"}), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(States, FaultTempFolder,
                         ::testing::Values(TempCase{"Missing", TempState::Missing, false},
                                           TempCase{"NotAFolder", TempState::NotAFolder, false},
                                           TempCase{"ReadOnly", TempState::ReadOnly, true},
                                           TempCase{"Full", TempState::Full, true},
                                           TempCase{"TooSmallForThePicture", TempState::TooSmall, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class FaultTempSpace : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!PrivateMountsAvailable(&why)) GTEST_SKIP() << "needs a small tmpfs: " << why;
    }
};

// The store must own its disk blocks before the mapping is handed out: on a full disk a write
// into a mapped hole is a SIGBUS, not an error the decoder could report.
TEST_F(FaultTempSpace, StoreReservesItsBlocksBeforeMapping) {
    ScratchDir dir;
    SmallFilesystem small(dir.Path() / "tmp", 256 << 10);
    ASSERT_TRUE(small.Mounted());
    ::setenv("TMPDIR", small.Path().c_str(), 1);

    const ChildOutcome outcome = RunInChild([&] {
        MappedTempStore first;
        if (first.Create(160 << 10, "PXLSTORE") != 1) return 1;
        struct stat info {};
        if (::fstat(first.Descriptor(), &info) != 0) return 2;
        // Reserved, not merely sized: the blocks are counted before a single byte is written.
        if (static_cast<uint64_t>(info.st_blocks) * 512 < (160u << 10)) return 3;
        MappedTempStore second;
        // 96 KiB are left; this one cannot be backed and must be refused, not mapped.
        if (second.Create(128 << 10, "PXLSTORE") != 0) return 4;
        if (!second.Path().Empty()) return 5;
        std::memset(first.View(), 0xA5, first.Size());
        first.Release(true);
        return 0;
    });
    ASSERT_TRUE(outcome.exited) << outcome.Describe();
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(EntriesExcept(small.Path(), {}), std::vector<std::string>{});
}

// A picture that fits the small folder loads, so the failures above are about space alone.
TEST_F(FaultTempSpace, SmallPictureStillConvertsThroughASmallFolder) {
    ScratchDir dir;
    const std::string source = dir.File("small.bmp");
    WriteScatteredBmp(source, 40, 30, 3);
    SmallFilesystem small(dir.Path() / "tmp", 32 << 10);
    ASSERT_TRUE(small.Mounted());
    ::setenv("TMPDIR", small.Path().c_str(), 1);
    for (const NamedCommand& command : AllCommands()) {
        SCOPED_TRACE(command.name);
        const std::string target = dir.File(std::string("target.") + command.name);
        EXPECT_EQ(RunCommand(command.command, command.cells(source.c_str(), target.c_str())), 1);
    }
    EXPECT_EQ(EntriesExcept(small.Path(), {}), std::vector<std::string>{});
}

// Loading fits, but the copy at the target's depth does not: the write side answers -4 and both
// images' stores go.
struct SecondStoreCase {
    const char* name;
    bool palettePng;  // else a 24-bit BMP
    uint64_t folderBytes;
    VelmoraCommand command;
    std::vector<ArgumentCell> (*cells)(const char*, const char*);
};

class FaultTempSecondStore : public ::testing::TestWithParam<SecondStoreCase> {};

TEST_P(FaultTempSecondStore, ConversionCopyWithoutRoomAnswersWriteFailed) {
    std::string why;
    if (!PrivateMountsAvailable(&why)) GTEST_SKIP() << "needs a small tmpfs: " << why;
    const SecondStoreCase& param = GetParam();
    ScratchDir dir;
    const std::string source = dir.File("source");
    // 256 x 256 indexes (64 KiB) become 192 KiB at 24 bits; 128 x 256 RGB (96 KiB) becomes
    // 32 KiB of grey.
    if (param.palettePng) {
        WritePalettePng(source, 256, 256, 6);
    } else {
        WriteScatteredBmp(source, 128, 256, 5);
    }
    SmallFilesystem small(dir.Path() / "tmp", param.folderBytes);
    ASSERT_TRUE(small.Mounted());
    ::setenv("TMPDIR", small.Path().c_str(), 1);
    const std::string target = dir.File("target");
    const ChildOutcome outcome =
        RunInChild([&] { return RunCommand(param.command, param.cells(source.c_str(), target.c_str())); });
    ASSERT_TRUE(outcome.exited) << outcome.Describe();
    EXPECT_EQ(outcome.code, -4);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(EntriesExcept(small.Path(), {}), std::vector<std::string>{});
    EXPECT_EQ(EntriesExcept(dir.Path(), {"source", "tmp"}), std::vector<std::string>{});
}

// The BMP writer widens indexed rows as it writes them: where the 24-bit copy would not fit, the
// conversion still succeeds and leaves no store behind.
TEST(FaultTempSecondStore, PaletteToBmpNeedsNoCopy) {
    std::string why;
    if (!PrivateMountsAvailable(&why)) GTEST_SKIP() << "needs a small tmpfs: " << why;
    ScratchDir dir;
    const std::string source = dir.File("source");
    WritePalettePng(source, 256, 256, 6);
    SmallFilesystem small(dir.Path() / "tmp", 128 << 10);
    ASSERT_TRUE(small.Mounted());
    ::setenv("TMPDIR", small.Path().c_str(), 1);
    const std::string target = dir.File("target");
    const ChildOutcome outcome =
        RunInChild([&] { return RunCommand(ConvertToBmp, BmpArgs(source.c_str(), target.c_str())); });
    ASSERT_TRUE(outcome.exited) << outcome.Describe();
    EXPECT_EQ(outcome.code, 1);
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(EntriesExcept(small.Path(), {}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Copies, FaultTempSecondStore,
    ::testing::Values(SecondStoreCase{"PaletteToTif", true, 128 << 10, ConvertToTif,
                                      [](const char* s, const char* t) { return TifArgs(s, t, 0); }},
                      SecondStoreCase{"RgbToEightBitTif", false, 112 << 10, ConvertToTif,
                                      [](const char* s, const char* t) { return TifArgs(s, t, 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test
