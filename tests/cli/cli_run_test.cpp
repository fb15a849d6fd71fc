#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

extern char** environ;

namespace velmora::test {
namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Drain(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    ::close(fd);
    return text;
}

// Runs the built program with these arguments; the child inherits $TMPDIR, so its pixel stores
// land in the test's scratch folder. Output is small, so it is read after the child ends.
Outcome RunProgram(const std::vector<std::string>& arguments) {
    int outPipe[2];
    int errPipe[2];
    Outcome outcome;
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) return outcome;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    std::vector<char*> argv = {const_cast<char*>(VELMORA_CONVERT_PROGRAM)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned =
        ::posix_spawn(&child, VELMORA_CONVERT_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return outcome;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    outcome.out = Drain(outPipe[0]);
    outcome.err = Drain(errPipe[0]);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// A 4 x 3 RGB TIFF written by libtiff itself.
std::string MakeTiff(const ScratchDir& scratch, const std::string& name) {
    const std::string path = scratch.File(name);
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tiff, nullptr);
    if (tiff == nullptr) return path;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4u);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 3u);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<uint8_t> row(12);
    for (uint32_t y = 0; y < 3; ++y) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(y * 40 + i * 9);
        TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    TIFFClose(tiff);
    return path;
}

uint16_t SamplesPerPixel(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return 0;
    uint16_t samples = 0;
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFClose(tiff);
    return samples;
}

size_t LineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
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
          "photo.bmp.jpg", "  0  ", "  2  ", "  3  ", "  4  ", "  5  ", "  6  "}) {
        EXPECT_NE(outcome.out.find(needle), std::string::npos) << needle;
    }
}

}  // namespace
}  // namespace velmora::test
