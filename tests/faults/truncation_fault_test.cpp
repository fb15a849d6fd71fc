// A source cut short at every length: each cut gives a result code (a picture or -3), never a
// crash or a hang, and leaves no pixel store or half-written target behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/faults/fault_support.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// Turns a hang into a failure that names the cut it hung on.
char g_watchdogNote[256];

extern "C" void WatchdogFired(int) {
    const char prefix[] = "watchdog: no answer within the time limit for ";
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, prefix, sizeof prefix - 1);
    ignored = ::write(STDERR_FILENO, g_watchdogNote, std::strlen(g_watchdogNote));
    ignored = ::write(STDERR_FILENO, "\n", 1);
    ::_exit(99);
}

class Watchdog {
  public:
    explicit Watchdog(unsigned seconds) {
        struct sigaction action {};
        action.sa_handler = WatchdogFired;
        ::sigaction(SIGALRM, &action, &previous_);
        ::alarm(seconds);
    }
    ~Watchdog() {
        ::alarm(0);
        ::sigaction(SIGALRM, &previous_, nullptr);
    }
    void Note(const std::string& what) {
        std::snprintf(g_watchdogNote, sizeof g_watchdogNote, "%s", what.c_str());
    }

  private:
    struct sigaction previous_ {};
};

// Either a file made here with the library's writers, or a real one from ../shared/testdata.
struct TruncationCase {
    const char* name;
    void (*make)(const ScratchDir& dir, const std::string& path);
    const char* testdata;
};

using test::PrintTo;

void Convert(const ScratchDir& dir, const std::string& path, VelmoraCommand command,
             std::vector<ArgumentCell> (*cells)(const char*, const char*)) {
    const std::string bmp = dir.File("fixture-base.bmp");
    WriteGradientBmp(bmp, 7, 5);
    if (RunCommand(command, cells(bmp.c_str(), path.c_str())) != 1)
        throw std::runtime_error("fixture not made");
    std::filesystem::remove(bmp);
}

const TruncationCase kCases[] = {
    {"OwnBmp", [](const ScratchDir&, const std::string& p) { WriteGradientBmp(p, 7, 5); }, nullptr},
    {"OwnJpg",
     [](const ScratchDir& d, const std::string& p) {
         Convert(d, p, ConvertToJpg, [](const char* s, const char* t) { return JpgArgs(s, t); });
     },
     nullptr},
    {"OwnGreyJpg",
     [](const ScratchDir& d, const std::string& p) {
         Convert(d, p, ConvertToJpg, [](const char* s, const char* t) { return JpgArgs(s, t, 1, 90, 0, 0); });
     },
     nullptr},
    {"OwnTif",
     [](const ScratchDir& d, const std::string& p) {
         Convert(d, p, ConvertToTif, [](const char* s, const char* t) { return TifArgs(s, t); });
     },
     nullptr},
    {"OwnEightBitTif",
     [](const ScratchDir& d, const std::string& p) {
         Convert(d, p, ConvertToTif, [](const char* s, const char* t) { return TifArgs(s, t, 1); });
     },
     nullptr},
    {"OwnInterlacedPng",
     [](const ScratchDir& d, const std::string& p) {
         Convert(d, p, ConvertToPng, [](const char* s, const char* t) { return PngArgs(s, t); });
     },
     nullptr},
    {"OwnPalettePng", [](const ScratchDir&, const std::string& p) { WritePalettePng(p, 9, 6, 5); }, nullptr},
    {"OwnPlanarPcx", [](const ScratchDir&, const std::string& p) { WritePlanarPcx(p, 7, 5); }, nullptr},
    {"OwnIndexedPcx", [](const ScratchDir&, const std::string& p) { WriteIndexedPcx(p, 7, 5); }, nullptr},
    {"RealBmpRgb24", nullptr, "bmp/g_rgb24.bmp"},
    {"RealBmpRle8", nullptr, "bmp/g_pal8rle.bmp"},
    {"RealJpg", nullptr, "jpeg/testorig.jpg"},
    {"RealProgressiveJpg", nullptr, "jpeg/progressive_test.jpg"},
    {"RealPngRgb", nullptr, "png/basn2c08.png"},
    {"RealPngPalette", nullptr, "png/basn3p08.png"},
    {"RealTifLzw", nullptr, "tiff/hopper_lzw.tif"},
    {"RealTifGrey", nullptr, "tiff/minisblack-1c-8b.tiff"},
    {"RealPcx", nullptr, "pcx/01r_00.pcx"},
    {"RealPcd", nullptr, "pcd/hopper.pcd"},
};

// Every length of a real file's first KiB (its headers); past that, about four hundred evenly
// spread cuts, so large files stay quick.
constexpr uint64_t kEveryLengthUpTo = 1024;
constexpr uint64_t kSpreadCuts = 400;

class FaultTruncation : public ::testing::TestWithParam<TruncationCase> {};

TEST_P(FaultTruncation, EveryCutAnswersAndLeavesNothing) {
    const TruncationCase& param = GetParam();
    ScratchDir dir;
    const std::string source = dir.File("source");
    if (param.make != nullptr) {
        param.make(dir, source);
    } else {
        VELMORA_REQUIRE_TESTDATA();
        const std::filesystem::path real = TestdataDir() / param.testdata;
        if (!std::filesystem::exists(real)) GTEST_SKIP() << real << " is absent";
        WriteBytes(source, ReadBytes(real.string()));
    }
    const uint64_t size = std::filesystem::file_size(source);
    ASSERT_GT(size, 0u);
    const std::vector<NamedCommand>& commands = AllCommands();
    const std::string target = dir.File("target");

    // A file made here is whole and must convert before it is cut.
    if (param.make != nullptr) {
        for (const NamedCommand& command : commands) {
            EXPECT_EQ(RunCommand(command.command, command.cells(source.c_str(), target.c_str())), 1)
                << command.name << " of the whole file";
        }
        std::filesystem::remove(target);
    }

    Watchdog watchdog(120);
    // Files made here are small: every one of their lengths is tried.
    const uint64_t everyUpTo = param.make != nullptr ? size : std::min(size, kEveryLengthUpTo);
    const uint64_t stride = std::max<uint64_t>(1, (size - everyUpTo) / kSpreadCuts);
    int failures = 0;
    // Cut from the longest down, so one truncate() call makes each source.
    for (uint64_t length = size - 1;;
         length = length > everyUpTo ? std::max(everyUpTo, length - std::min(length, stride)) : length - 1) {
        std::filesystem::resize_file(source, length);
        // The commands take turns, so each reader result also meets every writer.
        const NamedCommand& command = commands[length % commands.size()];
        watchdog.Note(std::string(param.name) + " cut to " + std::to_string(length) + " bytes, " +
                      command.name);
        const int code = RunCommand(command.command, command.cells(source.c_str(), target.c_str()));
        const std::vector<std::string> leftovers = EntriesExcept(dir.Path(), {"source", "target"});
        if ((code != 1 && code != -3) || !leftovers.empty() ||
            (code != 1 && std::filesystem::exists(target))) {
            ADD_FAILURE() << "cut to " << length << " bytes, " << command.name << ": result " << code
                          << ", leftovers " << ::testing::PrintToString(leftovers);
            if (++failures == 10) break;
        }
        std::filesystem::remove(target);
        if (length == 0) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, FaultTruncation, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test
