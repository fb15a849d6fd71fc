#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_test_support.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

std::vector<std::string> EntriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The reference bytes for a target: the same conversion done by the library's own command.
std::vector<uint8_t> ReferenceBmp(const ScratchDir& scratch, const std::string& source) {
    const std::string target = scratch.File("reference.bmp");
    EXPECT_EQ(RunCommand(ConvertToBmp, BmpArgs(source.c_str(), target.c_str())), VELMORA_OK) << source;
    std::vector<uint8_t> bytes = ReadBytes(target);
    fs::remove(target);
    return bytes;
}

// Good and bad files together: every good one is converted beside itself, each bad one gets one
// stderr line, a summary closes, and the status is that of the first failure in the order given.
TEST(CliBatch, MixedBatchConvertsTheGoodAndReportsTheBad) {
    ScratchDir scratch;
    const std::string tiff = MakeTiff(scratch, "first.tif");
    const std::string text = scratch.File("notes.txt");
    WriteBytes(text, {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'});
    const std::string bmp = MakeBmp(scratch, "second.bmp", 5, 3, 1);
    const std::string missing = scratch.File("missing.png");
    const std::string png = scratch.File("third.png");
    ASSERT_EQ(RunCommand(ConvertToPng, PngArgs(bmp.c_str(), png.c_str())), VELMORA_OK);
    const std::vector<std::string> good = {tiff, bmp, png};
    std::vector<std::vector<uint8_t>> expected;
    for (const std::string& source : good) expected.push_back(ReferenceBmp(scratch, source));

    const Outcome outcome = RunProgram({tiff, text, bmp, missing, png, "--to", "bmp", "-j", "2"});
    EXPECT_EQ(outcome.status, 4) << "notes.txt fails first: no reader takes it\n" << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.find('\r'), std::string::npos) << "no progress when stderr is not a terminal";
    const std::vector<std::string> lines = Lines(outcome.err);
    ASSERT_EQ(lines.size(), 3u) << outcome.err;
    // The workers may report the two failures in either order.
    const std::vector<std::string> failures = {"velmora-convert: " + missing + ": source file not found",
                                               "velmora-convert: " + text + ": no reader takes this file"};
    for (const std::string& failure : failures) {
        EXPECT_EQ(std::count_if(lines.begin(), lines.end() - 1,
                                [&](const std::string& line) { return line.starts_with(failure); }),
                  1)
            << failure << "\n"
            << outcome.err;
    }
    EXPECT_EQ(lines.back(), "velmora-convert: 5 files: 3 converted, 2 failed");
    for (size_t i = 0; i < good.size(); ++i) {
        EXPECT_EQ(ReadBytes(good[i] + ".bmp"), expected[i]) << good[i];
    }
    EXPECT_EQ(scratch.Entries(),
              (std::vector<std::string>{"first.tif", "first.tif.bmp", "notes.txt", "second.bmp",
                                        "second.bmp.bmp", "third.png", "third.png.bmp"}))
        << "no pixel store, temporary file or target for a failed source";
}

TEST(CliBatch, AllGoodGivesStatusZeroAndQuietDropsTheSummary) {
    ScratchDir scratch;
    const std::string a = MakeBmp(scratch, "a.bmp", 3, 2, 1);
    const std::string b = MakeBmp(scratch, "b.bmp", 2, 3, 2);
    const Outcome loud = RunProgram({a, b, "--to", "png"});
    EXPECT_EQ(loud.status, 0);
    EXPECT_EQ(loud.err, "velmora-convert: 2 files: 2 converted, 0 failed\n");
    const Outcome quiet = RunProgram({"-q", a, b, scratch.File("gone.bmp"), "--to", "png"});
    EXPECT_EQ(quiet.status, 3);
    EXPECT_EQ(quiet.err, "velmora-convert: " + scratch.File("gone.bmp") + ": source file not found\n")
        << "quiet still reports each failure";
}

// 24 pictures of four formats and many sizes, converted on two workers and on one, give the same
// bytes: conversions on different threads share nothing but the temporary folder, where each takes
// its own pixel store, and every store is gone afterwards.
TEST(CliBatch, TwoWorkersWriteTheSameBytesAsOne) {
    ScratchDir scratch;
    const fs::path one = scratch.Path() / "one";
    const fs::path two = scratch.Path() / "two";
    fs::create_directory(one);
    fs::create_directory(two);
    std::vector<std::string> sources;
    for (int i = 0; i < 24; ++i) {
        // Widths whose rows need padding in a BMP, a single pixel, and some wider pictures.
        const int width = 1 + (i * 37) % 131;
        const int height = 1 + (i * 23) % 97;
        const std::string bmp = MakeBmp(scratch, "made" + std::to_string(i) + ".bmp", width, height, i);
        const std::string name = "p" + std::to_string(i);
        const std::string made = (one / name).string();
        int result = VELMORA_OK;
        switch (i % 4) {
            case 0:
                fs::copy_file(bmp, made + ".bmp");
                sources.push_back(name + ".bmp");
                break;
            case 1:
                result = RunCommand(ConvertToJpg, JpgArgs(bmp.c_str(), (made + ".jpg").c_str()));
                sources.push_back(name + ".jpg");
                break;
            case 2:
                result = RunCommand(ConvertToPng, PngArgs(bmp.c_str(), (made + ".png").c_str()));
                sources.push_back(name + ".png");
                break;
            case 3:
                result = RunCommand(ConvertToTif, TifArgs(bmp.c_str(), (made + ".tif").c_str()));
                sources.push_back(name + ".tif");
                break;
        }
        ASSERT_EQ(result, VELMORA_OK) << name;
        fs::remove(bmp);
        fs::copy_file(one / sources.back(), two / sources.back());
    }

    // Each format's own signature, so an entry called out of table order shows.
    const std::pair<std::string, std::string> formats[] = {
        {"jpg", "\xFF\xD8\xFF"}, {"bmp", "BM"}, {"tif", std::string("II*\0", 4)}, {"png", "\x89PNG"}};
    for (const auto& [format, signature] : formats) {
        std::vector<std::string> single = {"--to", format, "-j", "1"};
        std::vector<std::string> parallel = {"--to", format, "--jobs=2"};
        for (const std::string& source : sources) {
            single.push_back((one / source).string());
            parallel.push_back((two / source).string());
        }
        const Outcome first = RunProgram(single);
        const Outcome second = RunProgram(parallel);
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_EQ(second.status, 0) << second.err;
        for (const std::string& source : sources) {
            const std::vector<uint8_t> bytes = ReadBytes((one / (source + "." + format)).string());
            ASSERT_GT(bytes.size(), signature.size()) << source;
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(signature.size())),
                      signature)
                << source << " is not a " << format << " file";
            EXPECT_EQ(ReadBytes((two / (source + "." + format)).string()), bytes)
                << source << " to " << format;
        }
    }
    EXPECT_EQ(scratch.PixelStores(), std::vector<std::string>{});
    EXPECT_EQ(EntriesOf(one), EntriesOf(two));
    EXPECT_EQ(EntriesOf(one).size(), sources.size() * 5) << "each source and its four targets, nothing else";
}

// On a terminal (a pseudo-terminal made by script(1)) the files done are drawn on one line, which
// is wiped before the summary; -q draws nothing.
TEST(CliBatch, ProgressIsDrawnOnATerminalOnly) {
    const std::string script = "/usr/bin/script";
    if (::access(script.c_str(), X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
    ScratchDir scratch;
    const std::string a = MakeBmp(scratch, "a.bmp", 4, 4, 1);
    const std::string b = MakeBmp(scratch, "b.bmp", 4, 4, 2);
    const std::string command =
        std::string("'") + VELMORA_CONVERT_PROGRAM + "' '" + a + "' '" + b + "' --to jpg";

    const Outcome shown = Finish(Spawn(script, {"-qec", command, "/dev/null"}));
    if (shown.status != 0 && shown.out.find("velmora-convert") == std::string::npos) {
        GTEST_SKIP() << "no pseudo-terminal here: " << shown.out << shown.err;
    }
    EXPECT_EQ(shown.status, 0) << shown.out;
    EXPECT_NE(shown.out.find("\r0/2 files done"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\r2/2 files done"), std::string::npos) << shown.out;
    EXPECT_NE(
        shown.out.find("\r" + std::string(14, ' ') + "\rvelmora-convert: 2 files: 2 converted, 0 failed"),
        std::string::npos)
        << "the line is wiped before the summary: " << shown.out;

    const Outcome quiet = Finish(Spawn(script, {"-qec", command + " -q", "/dev/null"}));
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
}

// A large picture written as an interlaced PNG: libpng reports seven passes, each from 0 to 100%,
// and the line shows one percentage of the whole conversion that never goes back.
TEST(CliBatch, PercentageNeverGoesBackForAnInterlacedPng) {
    const std::string script = "/usr/bin/script";
    if (::access(script.c_str(), X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
    ScratchDir scratch;
    // Noise at zlib's slowest level: seconds of writing even on a fast machine, so the line shows.
    const std::string source = MakeBmp(scratch, "big.bmp", 3000, 2200, 7);
    std::vector<uint8_t> bytes = ReadBytes(source);
    uint32_t state = 12345;
    for (size_t i = 54; i < bytes.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>(state >> 24);
    }
    WriteBytes(source, bytes);
    const std::string command = std::string("'") + VELMORA_CONVERT_PROGRAM + "' '" + source + "' -o '" +
                                scratch.File("big.png") + "' --png-level 9";
    const Outcome outcome = Finish(Spawn(script, {"-qec", command, "/dev/null"}));
    if (outcome.status != 0 && outcome.out.find("velmora-convert") == std::string::npos) {
        GTEST_SKIP() << "no pseudo-terminal here: " << outcome.out << outcome.err;
    }
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    std::vector<int> percentages;
    bool writing = false;
    for (size_t start = 0; (start = outcome.out.find("\rbig.bmp: ", start)) != std::string::npos; ++start) {
        const size_t sign = outcome.out.find('%', start);
        const size_t comma = outcome.out.rfind(", ", sign);
        ASSERT_NE(sign, std::string::npos);
        percentages.push_back(std::stoi(outcome.out.substr(comma + 2, sign - comma - 2)));
        const std::string writingLine = "\rbig.bmp: writing,";
        writing = writing || outcome.out.compare(start, writingLine.size(), writingLine) == 0;
    }
    if (percentages.empty()) GTEST_SKIP() << "converted in under a second: no progress was drawn to judge";
    EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end())) << outcome.out;
    EXPECT_TRUE(writing) << outcome.out;
    EXPECT_GT(percentages.back(), 90) << outcome.out;
}

// Ctrl-C lets the conversion under way finish and starts no other: no pixel store or temporary
// file is left, every target present is whole, and the summary counts what was not started.
TEST(CliBatch, InterruptStopsBetweenFilesLeavingNothingBehind) {
    ScratchDir scratch;
    std::vector<std::string> arguments = {"--to", "png", "-j", "1"};
    constexpr int kFiles = 60;
    for (int i = 0; i < kFiles; ++i)
        arguments.push_back(MakeBmp(scratch, "s" + std::to_string(i) + ".bmp", 160, 120, i));
    const std::vector<uint8_t> firstExpected = [&] {
        const std::string target = scratch.File("reference.png");
        EXPECT_EQ(RunCommand(ConvertToPng, PngArgs(arguments[4].c_str(), target.c_str())), VELMORA_OK);
        std::vector<uint8_t> bytes = ReadBytes(target);
        fs::remove(target);
        return bytes;
    }();

    const Child child = Spawn(VELMORA_CONVERT_PROGRAM, arguments);
    ASSERT_GT(child.pid, 0);
    // The handler is in place once the first target exists; wait for it, but never forever.
    const std::string firstTarget = arguments[4] + ".png";
    for (int tries = 0; tries < 2000 && !fs::exists(firstTarget); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(child.pid, SIGINT);
    const Outcome outcome = Finish(child);

    size_t targets = 0;
    for (const std::string& name : scratch.Entries()) {
        if (name.ends_with(".bmp.png")) ++targets;
    }
    EXPECT_EQ(scratch.Entries().size(), kFiles + targets) << "sources and whole targets only";
    EXPECT_EQ(ReadBytes(firstTarget), firstExpected);
    if (outcome.status == 0) {
        EXPECT_EQ(targets, size_t{kFiles}) << "the signal came after the last file";
        return;
    }
    EXPECT_EQ(outcome.status, 130) << outcome.err;
    EXPECT_NE(
        outcome.err.find("velmora-convert: " + std::to_string(kFiles) + " files: " + std::to_string(targets) +
                         " converted, 0 failed, " + std::to_string(kFiles - targets) + " not started"),
        std::string::npos)
        << outcome.err;
}

}  // namespace
}  // namespace velmora::test
