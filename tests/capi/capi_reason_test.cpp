// A program calling VelmoraConvertFile learns why a conversion failed in the words velmora-convert
// prints for the same files and settings.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/cli_test_support.h"
#include "velmora/velmora_convert.h"

namespace velmora::test {
namespace {

// The reason is held as a copy, so it can be compared after the report it came from is gone.
struct CallOutcome {
    VelmoraStatus status;
    std::string reason;
};

// Makes the library call and takes the reason out of the report before freeing it; the order
// matters, because the string is built from the report's own pointer.
CallOutcome CallConvert(const std::string& source, const std::string& target, const char* format,
                        const VelmoraConvertOptions& options) {
    VelmoraConvertReport* report = nullptr;
    const VelmoraStatus status =
        VelmoraConvertFile(source.c_str(), target.c_str(), format, &options, &report);
    CallOutcome outcome{status, VelmoraReportReason(report)};
    VelmoraReportFree(report);
    return outcome;
}

// Shortens the file in place. Its headers are not touched and go on describing the full length,
// which is what makes the reader run out of data.
void CutTo(const std::string& path, uintmax_t length) {
    std::filesystem::resize_file(path, length);
}

// The reason must close velmora-convert's line (its summary comes first), or, for the usage
// errors the command line finds itself, be its words.
void ExpectSameReason(const CallOutcome& call, const Outcome& program, const std::string& what) {
    // A failed ASSERT leaves only this helper, so the caller's loop goes on with its next file.
    ASSERT_NE(call.status, VELMORA_STATUS_OK) << what;
    ASSERT_FALSE(call.reason.empty()) << what;
    // Without a newline find gives npos, and substr then takes the whole error output.
    const std::string firstLine = program.err.substr(0, program.err.find('\n'));
    EXPECT_NE(program.status, 0) << what;
    EXPECT_TRUE(firstLine.ends_with(": " + call.reason) || firstLine.find(call.reason) != std::string::npos)
        << what << "\n  library: " << call.reason << "\n  program: " << firstLine;
}

TEST(CApiReason, SameAsTheCommandLineForFilesMadeHere) {
    ScratchDir scratch;
    const std::string bmp = MakeBmp(scratch, "whole.bmp", 5, 4);
    const std::string cutBmp = MakeBmp(scratch, "cut.bmp", 5, 4);
    // A BMP's file header and info header take 14 + 40 = 54 bytes, so the cut falls 20 bytes into
    // what follows them.
    CutTo(cutBmp, 54 + 20);
    const std::string cutTiff = MakeTiff(scratch, "cut.tif");
    CutTo(cutTiff, 20);
    const std::string words = scratch.File("words.txt");
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // case reads it.
    std::ofstream(words) << "no picture here";
    const std::string folder = scratch.File("folder");
    std::filesystem::create_directory(folder);
    VelmoraConvertOptions options;
    VelmoraConvertOptionsDefaults(&options);

    // `extra` is the command line's spelling of what `quality` and `maxPixels` tell the library.
    // The two must say the same thing, or the reasons would differ for no fault of either side.
    struct Case {
        std::string source;
        std::string target;
        const char* format;
        std::vector<std::string> extra;
        int quality;
        uint64_t maxPixels;
    };
    // The last row is one pixel short: 5 x 4 makes 20 against a limit of 19.
    const std::vector<Case> cases = {
        {cutBmp, scratch.File("a.png"), "png", {}, 75, 0},
        {cutTiff, scratch.File("b.png"), "png", {}, 75, 0},
        {words, scratch.File("c.png"), "png", {}, 75, 0},
        {folder, scratch.File("d.png"), "png", {}, 75, 0},
        {bmp, scratch.File("gone/e.png"), "png", {}, 75, 0},
        {bmp, scratch.File("f.jpg"), "jpg", {"--quality", "0"}, 0, 0},
        {bmp, scratch.File("g.gif"), "gif", {}, 75, 0},
        {bmp, scratch.File("h.png"), "png", {"--max-pixels", "19"}, 75, 19},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {c.source, "--to", c.format, "-o", c.target};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        // Both settings are written on each pass, so the quality 0 of the jpg row does not reach
        // the rows after it.
        options.quality = c.quality;
        options.max_pixels = c.maxPixels;
        ExpectSameReason(CallConvert(c.source, c.target, c.format, options), RunProgram(arguments),
                         c.source + " -> " + c.target);
        // Both runs were given this same target, so one check covers the library and the program.
        EXPECT_FALSE(std::filesystem::exists(c.target)) << c.target;
    }
}

// Pictures from other encoders, cut in half: each reader's own reason for the damage.
TEST(CApiReason, SameAsTheCommandLineForCutRealFiles) {
    VELMORA_REQUIRE_TESTDATA();
    ScratchDir scratch;
    VelmoraConvertOptions options;
    VelmoraConvertOptionsDefaults(&options);
    int compared = 0;
    for (const char* name : {"jpeg", "png", "tiff", "bmp", "pcx", "webp", "other"}) {
        const std::filesystem::path dir = TestdataDir() / name;
        if (!std::filesystem::is_directory(dir)) continue;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            // Half of a file longer than 256 bytes is still at least 128 bytes, enough for a
            // reader to have something to work on.
            if (entry.is_regular_file() && entry.file_size() > 256) files.push_back(entry.path());
        }
        // Directory order is unspecified; sorting before the list is cut to three makes repeated
        // runs pick the same files.
        std::sort(files.begin(), files.end());
        if (files.size() > 3) files.resize(3);
        for (const std::filesystem::path& file : files) {
            const std::string cut = scratch.File("cut-" + file.filename().string());
            std::filesystem::copy_file(file, cut);
            CutTo(cut, std::filesystem::file_size(file) / 2);
            const std::string target = scratch.File("out.png");
            // The null format leaves the library to take PNG from the target's extension, while
            // the program is told by --to.
            const CallOutcome call = CallConvert(cut, target, nullptr, options);
            const Outcome program = RunProgram({cut, "--to", "png", "-o", target});
            if (call.status == VELMORA_STATUS_OK) {
                // A reader that keeps what a cut file holds converts it either way.
                EXPECT_EQ(program.status, 0) << file << ": " << program.err;
                // The target name is shared by all files, so a converted picture is removed before
                // the next one is tried.
                std::filesystem::remove(target);
                continue;
            }
            ExpectSameReason(call, program, file.string());
            ++compared;
        }
    }
    // Without this, a run in which no cut file failed would pass having compared no reasons.
    if (compared == 0) GTEST_SKIP() << "no cut file failed to convert";
}

}  // namespace
}  // namespace velmora::test
