#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codecs/pcx/pcx_data.h"
#include "codecs/pcx/pcx_reader.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

constexpr uint64_t kLead = 128;  // where the lines start, as after a PCX header

// Coded lines of varied lengths: literals, runs of 0 to 63 and runs cut at the line end, with
// one line that takes more than a megabyte of coded bytes (empty runs before its pixels), so a
// window refilled along the way ends at every kind of place, and must grow once.
std::vector<uint8_t> CodedLines(size_t lineBytes, int lines) {
    std::vector<uint8_t> data(kLead, 0);
    uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<uint8_t>(state >> 16);
    };
    for (int y = 0; y < lines; ++y) {
        if (y == lines / 2) {
            for (int k = 0; k < 600000; ++k) data.insert(data.end(), {0xC0, 0x00});
        }
        size_t produced = 0;
        while (produced < lineBytes) {
            const uint8_t kind = next();
            if (kind < 0x90) {
                data.push_back(next() & 0xBF);
                ++produced;
            } else {
                const uint8_t run = next() & (kind >= 0xF0 ? 0x3F : 0x07);
                data.insert(data.end(), {static_cast<uint8_t>(0xC0 | run), next()});
                produced += run;
            }
        }
    }
    return data;
}

// The lines as the decoder takes them from the whole data at once.
std::vector<std::vector<uint8_t>> LinesAtOnce(const std::vector<uint8_t>& data, size_t lineBytes,
                                              uint64_t end) {
    std::vector<std::vector<uint8_t>> lines;
    std::span<const uint8_t> rest(data.data() + kLead, static_cast<size_t>(end - kLead));
    std::vector<uint8_t> line(lineBytes);
    while (const std::optional<size_t> used = DecodePcxLine(line, rest)) {
        lines.push_back(line);
        rest = rest.subspan(*used);
    }
    return lines;
}

std::vector<std::vector<uint8_t>> LinesThroughData(PcxData& data, size_t lineBytes, Status* failure) {
    std::vector<std::vector<uint8_t>> lines;
    std::vector<uint8_t> line(lineBytes);
    for (;;) {
        bool complete = false;
        *failure = data.NextLine(line, &complete);
        if (!failure->IsOk() || !complete) return lines;
        lines.push_back(line);
    }
}

TEST(PcxData, FileAndMemoryGiveTheLinesOfTheWholeDataWhereverTheWindowEnds) {
    ScratchDir scratch;
    const std::string path = scratch.File("lines.pcx");
    constexpr size_t kLineBytes = 3 * 1999;
    const std::vector<uint8_t> bytes = CodedLines(kLineBytes, 400);
    WriteBytes(path, bytes);
    // The last line is cut short, as in a truncated file.
    const uint64_t end = bytes.size() - 3;
    const auto expected = LinesAtOnce(bytes, kLineBytes, end);
    ASSERT_EQ(expected.size(), 399u);

    ByteSource file;
    ASSERT_TRUE(file.Open(path.c_str()).IsOk());
    ByteSource memory;
    memory.Borrow(bytes);
    for (const ByteSource* source : {&file, &memory}) {
        PcxData data(*source, kLead, end);
        Status failure;
        EXPECT_EQ(LinesThroughData(data, kLineBytes, &failure), expected);
        EXPECT_TRUE(failure.IsOk()) << failure.Message();
        // Extended to the end of the file, the cut line completes and the data then ends.
        data.ExtendTo(bytes.size());
        std::vector<uint8_t> line(kLineBytes);
        bool complete = false;
        ASSERT_TRUE(data.NextLine(line, &complete).IsOk());
        EXPECT_TRUE(complete);
        ASSERT_TRUE(data.NextLine(line, &complete).IsOk());
        EXPECT_FALSE(complete);
    }
}

TEST(PcxData, AFileThatShrinksWhileReadFailsAsTruncated) {
    ScratchDir scratch;
    const std::string path = scratch.File("lines.pcx");
    constexpr size_t kLineBytes = 600;
    const std::vector<uint8_t> bytes = CodedLines(kLineBytes, 20);
    WriteBytes(path, bytes);
    ByteSource file;
    ASSERT_TRUE(file.Open(path.c_str()).IsOk());
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() / 2)), 0);
    PcxData data(file, kLead, bytes.size());
    Status failure;
    LinesThroughData(data, kLineBytes, &failure);
    EXPECT_EQ(failure.Code(), StatusCode::Truncated);
    EXPECT_NE(failure.Message().find("shrank"), std::string::npos);
}

}  // namespace
}  // namespace velmora::test
