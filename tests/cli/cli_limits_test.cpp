// Limits per file: pixels, memory, time and warnings. A file over a limit fails with its reason
// and leaves no target; the rest of the batch goes on; without the options nothing changes.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli/limits.h"
#include "cli/options.h"
#include "tests/cli/cli_test_support.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// Checks the limits on three levels: the size parser alone, the command line parser, and whole
// runs of the program, judged by exit status, error text and the files left behind. The pictures
// are made in a scratch folder: the chunk helpers build a PNG too slow for its time limit, and a
// converted JPEG gets stray bytes to provoke a warning. This helper writes the most significant
// byte first, as PNG demands, so 4000 becomes 00 00 0F A0. In the runs, status 0 goes with a
// target on disk, 8 with a limit that was hit and 4 with an undecodable source.
void AppendBigEndian(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// The length field counts the data alone, while the checksum covers type and data but not the
// length, so start is taken after the length is written. With empty data, as for IEND, the length
// is 0 and the checksum runs over the four type bytes. Exactly four characters of type are copied,
// so it must hold at least that many.
void AppendChunk(std::vector<uint8_t>& bytes, const char* type, const std::vector<uint8_t>& data) {
    AppendBigEndian(bytes, static_cast<uint32_t>(data.size()));
    const size_t start = bytes.size();
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    AppendBigEndian(bytes, static_cast<uint32_t>(
                               crc32(0, bytes.data() + start, static_cast<uInt>(bytes.size() - start))));
}

// A valid RGB PNG of side x side pixels that takes a while to convert: its rows are one random row
// turned by a different amount each, cheap to compress here at zlib's fastest level, dense for the
// converter's encoder; 4000 x 4000 is 48 MB of pixels to inflate and deflate again.
std::string MakeSlowPng(const ScratchDir& scratch, const std::string& name, uint32_t side) {
    // The fixed seed gives the same picture on every run, so the timing test always meets the same
    // work.
    std::mt19937 random(7);
    std::vector<uint8_t> row(side * 3);
    for (uint8_t& byte : row) byte = static_cast<uint8_t>(random());
    std::vector<uint8_t> raw;
    // One side is widened before the product. For side 4000 this is 4000 x 12001 = 48,004,000
    // bytes, the extra byte per row being its filter type.
    raw.reserve(static_cast<size_t>(side) * (side * 3 + 1));
    for (uint32_t y = 0; y < side; ++y) {
        // Filter type 0 stores the row's bytes unchanged.
        raw.push_back(0);
        // Row 1 starts at byte 97 of the random row and row 124 at 12028 % 12000 = 28. Copying the
        // tail first and then the part before it keeps every row at side * 3 bytes.
        const size_t turn = (y * 97) % row.size();
        raw.insert(raw.end(), row.begin() + static_cast<ptrdiff_t>(turn), row.end());
        raw.insert(raw.end(), row.begin(), row.begin() + static_cast<ptrdiff_t>(turn));
    }
    // Passed to compress2 as the room available and changed by it to the bytes really written,
    // which is why packed is cut to it afterwards.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    EXPECT_EQ(compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 1), Z_OK);
    packed.resize(packedSize);
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    AppendBigEndian(header, side);
    AppendBigEndian(header, side);
    // Eight bits per channel, colour type 2 for RGB, then the standard compression and filter
    // methods and no interlacing. With the two sides this makes the 13 bytes IHDR must have.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    AppendChunk(file, "IHDR", header);
    AppendChunk(file, "IDAT", packed);
    AppendChunk(file, "IEND", {});
    const std::string path = scratch.File(name);
    WriteBytes(path, file);
    return path;
}

TEST(CliLimits, SizesTakeSuffixes) {
    struct Case {
        std::string text;
        // What one K stands for; M and G are its second and third powers. So 3k is 3072 with 1024,
        // and 5g is 5,000,000,000 with 1000.
        uint64_t unit;
        std::optional<uint64_t> value;
    };
    // The two G rows sit on either side of the 64-bit range: 2^24 x 2^30 is 2^54 and fits, 2^34 x
    // 2^30 is 2^64 and does not. Zero is refused as well, so it cannot be typed as a limit.
    const std::vector<Case> cases = {
        {"1", 1024, 1},
        {"12", 1000, 12},
        {"3k", 1024, 3072},
        {"3K", 1000, 3000},
        {"2M", 1024, uint64_t{2} << 20},
        {"5g", 1000, 5000000000},
        {"16777216G", 1024, uint64_t{1} << 54},
        {"17179869184G", 1024, std::nullopt},  // past 64 bits
        {"0", 1024, std::nullopt},
        {"", 1024, std::nullopt},
        {"K", 1024, std::nullopt},
        {"-1", 1024, std::nullopt},
        {"1.5M", 1024, std::nullopt},
        {"4T", 1024, std::nullopt},
        {"12 ", 1024, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(cli::ParseSizeSuffixed(c.text, c.unit), c.value) << c.text;
}

TEST(CliLimits, OptionsSetTheLimitsAndRefuseBadValues) {
    const auto parse = [](std::vector<const char*> arguments) {
        // Puts a complete conversion in front, so a case lists just the options it tests and any
        // error comes from them.
        arguments.insert(arguments.begin(), {"in.bmp", "--to", "png"});
        return cli::ParseCommandLine(arguments);
    };
    const cli::ParsedCommandLine plain = parse({});
    ASSERT_EQ(plain.kind, cli::ParsedCommandLine::Kind::Convert);
    // Zero stands for no limit in all three fields.
    EXPECT_EQ(plain.conversions[0].request.limits.maxPixels, 0u);
    EXPECT_EQ(plain.conversions[0].request.limits.maxMemory, 0u);
    EXPECT_EQ(plain.conversions[0].request.limits.timeout.count(), 0);
    EXPECT_FALSE(plain.conversions[0].request.limits.failOnWarning);

    const cli::ParsedCommandLine set =
        parse({"--max-pixels", "24M", "--max-memory=1G", "--timeout", "2.5", "--fail-on", "warning"});
    ASSERT_EQ(set.kind, cli::ParsedCommandLine::Kind::Convert) << set.error;
    // Pixels count in thousands and memory in 1024s: 24M is 24,000,000 pixels, while 1G is 2^30
    // bytes. The timeout is given in seconds and held in milliseconds, so 2.5 becomes 2500.
    EXPECT_EQ(set.conversions[0].request.limits.maxPixels, 24000000u);
    EXPECT_EQ(set.conversions[0].request.limits.maxMemory, uint64_t{1} << 30);
    EXPECT_EQ(set.conversions[0].request.limits.timeout.count(), 2500);
    EXPECT_TRUE(set.conversions[0].request.limits.failOnWarning);
    EXPECT_TRUE(parse({"--fail-on", "none"}).conversions[0].request.read.salvage);

    // The first argument of each row must appear in the error. For the contradictory pair that is
    // --salvage, and the last row lacks its value altogether.
    const std::vector<std::vector<const char*>> refused = {
        {"--max-pixels", "0"},  {"--max-pixels", "12X"},
        {"--max-memory", "-5"}, {"--max-memory", "lots"},
        {"--timeout", "abc"},   {"--timeout", "0"},
        {"--timeout", "-1"},    {"--timeout", "1e400"},
        {"--fail-on", "maybe"}, {"--salvage", "--fail-on", "warning"},
        {"--max-pixels"},
    };
    for (const auto& arguments : refused) {
        const cli::ParsedCommandLine parsed = parse(arguments);
        EXPECT_EQ(parsed.kind, cli::ParsedCommandLine::Kind::UsageError) << arguments[0];
        EXPECT_NE(parsed.error.find(arguments[0]), std::string::npos) << parsed.error;
    }
}

TEST(CliLimits, PixelAndMemoryLimitsRefuseBeforeDecoding) {
    ScratchDir scratch;
    const std::string bmp = MakeBmp(scratch, "in.bmp", 40, 30);  // 1200 pixels, 3600 bytes of store
    const std::string target = scratch.File("out.png");
    struct Case {
        std::vector<std::string> limit;
        int status;
        std::string reason;
    };
    // The limit itself is still allowed: 1200 pixels pass at 1200 and fail at 1199. 2K is 2048
    // bytes, less than the 3600 the pixels need.
    const std::vector<Case> cases = {
        {{"--max-pixels", "1199"}, 8, ": refused: 40x30 is 1200 pixels, more than the 1199 allowed"},
        {{"--max-pixels", "1200"}, 0, ""},
        {{"--max-pixels", "1K"}, 8, "more than the 1000 allowed"},
        {{"--max-memory", "2K"}, 8, ": refused: 40x30 needs "},
        {{"--max-memory", "1M"}, 0, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {bmp, "-o", target};
        arguments.insert(arguments.end(), c.limit.begin(), c.limit.end());
        const Outcome outcome = RunProgram(arguments);
        EXPECT_EQ(outcome.status, c.status) << c.limit[1] << outcome.err;
        EXPECT_EQ(fs::exists(target), c.status == 0) << c.limit[1];
        if (!c.reason.empty()) {
            EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << outcome.err;
        }
        // Clears the way for the next case, whose check would otherwise find this target. Removing
        // a file that is not there is no error.
        fs::remove(target);
    }
}

// One file far slower than the time limit: it is stopped and reported, every other file of the
// batch is converted, and the output folder holds nothing else.
TEST(CliLimits, ASlowFileTimesOutAndTheBatchGoesOn) {
    ScratchDir scratch;
    fs::create_directory(scratch.Path() / "in");
    std::vector<std::string> arguments = {"--to", "png", "-d",        scratch.File("out"),
                                          "-j",   "2",   "--timeout", "0.1"};
    std::vector<std::string> expected;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "small" + std::to_string(i) + ".bmp";
        arguments.push_back(MakeBmp(scratch, "in/" + name, 20 + i, 10, i));
        expected.push_back(name + ".png");
    }
    // Eight option words and three small files come before index 11, so the slow file lands in the
    // middle of the batch, with small files on both sides of it. It is built before the clock
    // starts, so making it does not count.
    arguments.insert(arguments.begin() + 11, MakeSlowPng(scratch, "in/slow.png", 4000));
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = RunProgram(arguments);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(outcome.status, 8) << outcome.err;
    EXPECT_NE(outcome.err.find("slow.png: stopped after the time limit of 0.1 s"), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("7 files: 6 converted, 1 failed"), std::string::npos) << outcome.err;
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(scratch.Path() / "out"))
        entries.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order. Comparing the whole list also catches a partial or
    // temporary file left by the stopped conversion.
    std::sort(entries.begin(), entries.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);
    // The conversion is stopped within rows of its limit, not run to its end.
    EXPECT_LT(took, std::chrono::seconds(4));
}

// A JPEG with stray bytes between two markers: libjpeg decodes it with a warning.
std::string MakeJpegWithWarning(const ScratchDir& scratch) {
    const std::string clean = scratch.File("clean.jpg");
    EXPECT_EQ(RunProgram({MakeBmp(scratch, "in.bmp", 16, 16), "-o", clean}).status, 0);
    std::vector<uint8_t> bytes = ReadBytes(clean);
    // Past the SOI and the first segment: FF D8, FF xx, length.
    const size_t next = 4 + (static_cast<size_t>(bytes[4]) << 8 | bytes[5]);
    bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(next), {0x12, 0x34, 0x56});
    const std::string path = scratch.File("stray.jpg");
    WriteBytes(path, bytes);
    return path;
}

TEST(CliLimits, FailOnChoosesWhatFailsAFile) {
    ScratchDir scratch;
    const std::string stray = MakeJpegWithWarning(scratch);
    std::vector<uint8_t> cutBytes = ReadBytes(MakeBmp(scratch, "whole.bmp", 30, 40));
    // Keeps the first half of the file, so picture rows are missing at its end.
    cutBytes.resize(cutBytes.size() / 2);
    const std::string cut = scratch.File("cut.bmp");
    WriteBytes(cut, cutBytes);
    const std::string target = scratch.File("out.png");
    struct Case {
        std::string source;
        std::vector<std::string> options;
        int status;
        std::string message;
    };
    // The stray JPEG decodes in full, so it fails only under "warning". The cut BMP fails unless
    // "none" asks for salvage; under "warning" it ends with 4 rather than 8, because decoding
    // itself fails.
    const std::vector<Case> cases = {
        {stray, {}, 0, ": warning: "},
        {stray, {"--fail-on", "truncated"}, 0, ": warning: "},
        {stray, {"--fail-on", "warning"}, 8, ": refused: warning: "},
        {cut, {}, 4, "cannot decode this BMP picture"},
        {cut, {"--fail-on", "truncated"}, 4, "cannot decode this BMP picture"},
        {cut, {"--fail-on", "none"}, 0, ": warning: "},
        {cut, {"--fail-on", "warning"}, 4, "cannot decode this BMP picture"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {c.source, "-o", target};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Outcome outcome = RunProgram(arguments);
        const std::string label = c.source + (c.options.empty() ? "" : " " + c.options[1]);
        EXPECT_EQ(outcome.status, c.status) << label << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << label << outcome.err;
        EXPECT_EQ(fs::exists(target), c.status == 0) << label;
        fs::remove(target);
    }
}

}  // namespace
}  // namespace velmora::test
