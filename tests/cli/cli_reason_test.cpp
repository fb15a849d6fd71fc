// velmora-convert names the reason of every failure on stderr, after the summary scripts match;
// and it opens a source once.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_test_support.h"

namespace velmora::test {
namespace {

// An 8-bit palette bitmap, 2 x 2: a valid file of a variant the BMP reader does not decode.
std::vector<uint8_t> PaletteBitmap() {
    std::vector<uint8_t> bytes(54 + 1024 + 8, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    bytes[10] = static_cast<uint8_t>((54 + 1024) & 0xFF);
    bytes[11] = static_cast<uint8_t>((54 + 1024) >> 8);
    bytes[14] = 40;
    bytes[18] = 2;
    bytes[22] = 2;
    bytes[26] = 1;
    bytes[28] = 8;
    bytes[30] = 4;  // a JPEG stream inside: a variant no reader takes
    return bytes;
}

TEST(CliReason, EveryFailureLineEndsWithItsReason) {
    ScratchDir scratch;
    const std::string tiff = MakeTiff(scratch, "in.tif");
    const std::string palette = scratch.File("palette.bmp");
    WriteBytes(palette, PaletteBitmap());
    const std::string folder = scratch.File("folder");
    std::filesystem::create_directory(folder);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{palette, "--to", "png"},
         4,
         "velmora-convert: " + palette +
             ": no reader takes this file: BMP wrapping a JPEG stream: not supported"},
        {{folder, "--to", "png"},
         4,
         "velmora-convert: " + folder + ": no reader takes this file: is a folder"},
        {{tiff, "--to", "bmp", "-o", scratch.File("gone/out.bmp")},
         5,
         "velmora-convert: " + scratch.File("gone/out.bmp") +
             ": cannot write the target: cannot open the target's folder: No such file or directory"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = RunProgram(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_TRUE(outcome.err.starts_with(c.line)) << outcome.err;
        EXPECT_EQ(LineCount(outcome.err), 1u) << outcome.err;
    }
}

// Counted by strace: a PNG source is opened once, for probing and decoding together (the
// probing loader used to open it four times while the readers ahead of PNG refused it).
TEST(CliReason, ASourceIsOpenedOnce) {
    const char* const strace = "/usr/bin/strace";
    if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed; it counts the opens";
    ScratchDir scratch;
    const std::string tiff = MakeTiff(scratch, "in.tif");
    const std::string png = scratch.File("source.png");
    ASSERT_EQ(RunProgram({tiff, "--to", "png", "-o", png}).status, 0);
    const std::string log = scratch.File("opens.log");
    const Outcome traced =
        Finish(Spawn(strace, {"-f", "-qq", "-e", "trace=open,openat,openat2", "-o", log,
                              VELMORA_CONVERT_PROGRAM, png, "--to", "bmp", "-o", scratch.File("out.bmp")}));
    if (traced.status != 0 && !std::filesystem::exists(scratch.File("out.bmp")))
        GTEST_SKIP() << "strace cannot trace here: " << traced.err;
    std::ifstream in(log);
    std::string line;
    int opens = 0;
    while (std::getline(in, line)) {
        if (line.find("\"" + png + "\"") != std::string::npos) ++opens;
    }
    EXPECT_EQ(opens, 1);
}

}  // namespace
}  // namespace velmora::test
