// A target folder that is full, read-only or gone: every command answers -4, a target that was
// there keeps every byte, and no temporary file is left beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <optional>
#include <string>

#include "convert/commands.h"
#include "tests/faults/fault_support.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

enum class TargetState { Full, FillsWhileWriting, ReadOnly, Gone, NotAFolder, FileSizeLimit };

struct TargetCase {
    const char* name;
    TargetState state;
    bool needsMount;
    bool targetExists;
};

using test::PrintTo;

using ProgressCommand = void (*)(int*, int, const ArgumentCell*, ProgressFn);

ProgressCommand WithProgress(VelmoraCommand command) {
    if (command == ConvertToJpg) return ConvertToJpgWithProgress;
    if (command == ConvertToBmp) return ConvertToBmpWithProgress;
    if (command == ConvertToTif) return ConvertToTifWithProgress;
    return ConvertToPngWithProgress;
}

// Where mounting is not allowed, a file-size limit set once the first row has gone out plays the
// full disk: every later write past it fails with EFBIG (SIGXFSZ is ignored in the child). Set
// any earlier, it would stop the pixel stores instead of the target.
void LimitFileSizeOnFirstWrittenRow(int direction, int, int, int) {
    if (direction != kProgressWriting) return;
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

class FaultTargetFolder : public ::testing::TestWithParam<TargetCase> {};

TEST_P(FaultTargetFolder, EveryCommandAnswersWriteFailedAndKeepsTheOldTarget) {
    const TargetCase& param = GetParam();
    std::string why;
    if (param.needsMount && !PrivateMountsAvailable(&why)) GTEST_SKIP() << "needs a small tmpfs: " << why;

    ScratchDir dir;
    const std::string source = dir.File("source.bmp");
    // Noise keeps every file well over the 4 KiB left below (the JPEG is the smallest), and the
    // BMP, written a quarter megabyte at a time, takes more than one write after the limit is set.
    WriteScatteredBmp(source, 384, 288, 11);
    const std::vector<uint8_t> oldTarget = {'o', 'l', 'd', ' ', 't', 'a', 'r', 'g', 'e', 't', 0, 0xFF};

    std::optional<SmallFilesystem> small;
    std::filesystem::path folder = dir.Path() / "out";
    switch (param.state) {
        case TargetState::Full:
        case TargetState::FillsWhileWriting:
        case TargetState::ReadOnly:
            small.emplace(folder, 512 << 10);
            ASSERT_TRUE(small->Mounted());
            break;
        case TargetState::Gone:
            break;
        case TargetState::NotAFolder:
            WriteBytes(folder.string(), {1, 2, 3});
            break;
        case TargetState::FileSizeLimit:
            std::filesystem::create_directory(folder);
            break;
    }
    const std::string target = (folder / "target").string();
    if (param.targetExists) WriteBytes(target, oldTarget);
    if (param.state == TargetState::Full) {
        ASSERT_TRUE(small->FillLeaving(0));
    } else if (param.state == TargetState::FillsWhileWriting) {
        ASSERT_TRUE(small->FillLeaving(4 << 10));
    } else if (param.state == TargetState::ReadOnly) {
        ASSERT_TRUE(small->MakeReadOnly());
    }

    for (const NamedCommand& command : AllCommands()) {
        SCOPED_TRACE(command.name);
        const std::vector<ArgumentCell> cells = command.cells(source.c_str(), target.c_str());
        const ProgressFn progress =
            param.state == TargetState::FileSizeLimit ? LimitFileSizeOnFirstWrittenRow : nullptr;
        const ChildOutcome outcome = RunInChild(
            [&] {
                int result = 12345;
                WithProgress(command.command)(&result, static_cast<int>(cells.size()), cells.data(),
                                              progress);
                return result;
            },
            ChildLimits{0, 0, 60});
        ASSERT_TRUE(outcome.exited) << outcome.Describe();
        EXPECT_EQ(outcome.code, -4);
        if (param.targetExists) {
            EXPECT_EQ(ReadBytes(target), oldTarget);
        } else {
            EXPECT_FALSE(std::filesystem::exists(target));
        }
        if (std::filesystem::is_directory(folder)) {
            EXPECT_EQ(EntriesExcept(folder, {"target", "filler"}), std::vector<std::string>{});
        }
    }
    EXPECT_EQ(dir.PixelStores(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    States, FaultTargetFolder,
    ::testing::Values(TargetCase{"Full", TargetState::Full, true, true},
                      TargetCase{"FillsWhileWriting", TargetState::FillsWhileWriting, true, true},
                      TargetCase{"ReadOnly", TargetState::ReadOnly, true, true},
                      TargetCase{"Gone", TargetState::Gone, false, false},
                      TargetCase{"NotAFolder", TargetState::NotAFolder, false, false},
                      TargetCase{"FileSizeLimit", TargetState::FileSizeLimit, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The same source and target folder with room to spare: the failures above come from the folder.
TEST(FaultTargetFolderControl, RoomyFolderTakesEveryTarget) {
    ScratchDir dir;
    const std::string source = dir.File("source.bmp");
    WriteScatteredBmp(source, 192, 144, 11);
    for (const NamedCommand& command : AllCommands()) {
        SCOPED_TRACE(command.name);
        const std::string target = dir.File(std::string("target.") + command.name);
        WriteBytes(target, {'o', 'l', 'd'});
        EXPECT_EQ(RunCommand(command.command, command.cells(source.c_str(), target.c_str())), 1);
        EXPECT_GT(ReadBytes(target).size(), 8192u);
    }
}

}  // namespace
}  // namespace velmora::test
