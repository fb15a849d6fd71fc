#include <optional>
#include <vector>

#include "codecs/pcx/pcx_reader.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

struct LineCase {
    const char* name;
    std::vector<uint8_t> data;
    size_t lineBytes;
    std::vector<uint8_t> line;       // expected decoded bytes
    std::optional<size_t> consumed;  // expected position after the line; nullopt = failure
};
void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.name;
}

class PcxLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(PcxLineTest, DecodesByTheRunRules) {
    const LineCase& c = GetParam();
    // Guard bytes on both sides catch a write outside the line.
    std::vector<uint8_t> buffer(c.lineBytes + 2, 0xAA);
    const std::span<uint8_t> line(buffer.data() + 1, c.lineBytes);
    const std::optional<size_t> consumed = DecodePcxLine(line, c.data);
    EXPECT_EQ(consumed, c.consumed);
    if (c.consumed) {
        EXPECT_EQ(std::vector<uint8_t>(line.begin(), line.end()), c.line);
    }
    EXPECT_EQ(buffer.front(), 0xAA);
    EXPECT_EQ(buffer.back(), 0xAA);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PcxLineTest,
    ::testing::Values(LineCase{"LiteralBytes", {0x01, 0x7F, 0xBF}, 3, {0x01, 0x7F, 0xBF}, 3},
                      LineCase{"RunOfOneWritesOne", {0xC1, 0xC5, 0x09}, 2, {0xC5, 0x09}, 3},
                      LineCase{"RunOfZeroWritesNothingButTakesItsValue", {0xC0, 0x55, 0x07}, 1, {0x07}, 3},
                      LineCase{"LongestRun", {0xFF, 0x33}, 63, std::vector<uint8_t>(63, 0x33), 2},
                      // The rest of a run that passes the line end is dropped; the next line starts after it.
                      LineCase{"RunCutAtLineEnd", {0x01, 0xC5, 0x44, 0x02}, 3, {0x01, 0x44, 0x44}, 3},
                      LineCase{"RunExactlyFillingTheLine", {0xC3, 0x10, 0x99}, 3, {0x10, 0x10, 0x10}, 2},
                      LineCase{"EmptyLineConsumesNothing", {0xC3, 0x10}, 0, {}, 0},
                      LineCase{"DataEndsInsideTheLine", {0x01, 0x02}, 3, {}, std::nullopt},
                      LineCase{"DataEndsAfterARunByte", {0x01, 0xC2}, 3, {}, std::nullopt},
                      LineCase{"NoDataAtAll", {}, 1, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PcxLine, ConsecutiveLinesContinueWhereTheLastStopped) {
    // Two lines of 2 bytes: a run of 5 is cut after 2, then a literal pair.
    const std::vector<uint8_t> data = {0xC5, 0x0A, 0x0B, 0x0C};
    std::vector<uint8_t> line(2);
    const auto first = DecodePcxLine(line, data);
    ASSERT_EQ(first, 2u);
    EXPECT_EQ(line, (std::vector<uint8_t>{0x0A, 0x0A}));
    const auto second = DecodePcxLine(line, std::span<const uint8_t>(data).subspan(*first));
    ASSERT_EQ(second, 2u);
    EXPECT_EQ(line, (std::vector<uint8_t>{0x0B, 0x0C}));
}

// Long stretches of literals with runs at every offset inside and across sixteen-byte steps, and
// lines ending at every offset: the same bytes and positions as the rules taken a byte at a time.
TEST(PcxLine, LiteralStretchesDecodeAsTheRulesSayWhereverRunsAndLinesEnd) {
    for (size_t runAt = 0; runAt < 40; ++runAt) {
        for (const size_t lineBytes : {1, 15, 16, 17, 31, 32, 33, 47, 70}) {
            std::vector<uint8_t> data;
            for (size_t i = 0; i < 120; ++i) {
                if (i % 41 == runAt) {
                    data.insert(data.end(),
                                {static_cast<uint8_t>(0xC0 | (i % 5)), static_cast<uint8_t>(0xF0 + i % 7)});
                } else {
                    data.push_back(static_cast<uint8_t>((i * 37 + runAt) % 0xC0));
                }
            }
            // The rules, a byte at a time.
            std::vector<uint8_t> expected;
            size_t at = 0;
            while (expected.size() < lineBytes) {
                const uint8_t code = data[at++];
                if ((code & 0xC0) != 0xC0) {
                    expected.push_back(code);
                    continue;
                }
                const uint8_t value = data[at++];
                for (size_t n = 0; n < (code & 0x3Fu) && expected.size() < lineBytes; ++n)
                    expected.push_back(value);
            }
            std::vector<uint8_t> buffer(lineBytes + 32, 0xAA);
            const std::span<uint8_t> line(buffer.data() + 1, lineBytes);
            ASSERT_EQ(DecodePcxLine(line, data), at) << "run at " << runAt << ", line of " << lineBytes;
            EXPECT_EQ(std::vector<uint8_t>(line.begin(), line.end()), expected) << "run at " << runAt;
            EXPECT_EQ(buffer.front(), 0xAA);
            for (size_t i = lineBytes + 1; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xAA) << "byte " << i;
            // Cut inside the line, the data is not enough.
            const size_t cut = std::min(at, data.size()) - 1;
            EXPECT_EQ(DecodePcxLine(line, std::span<const uint8_t>(data).first(cut)), std::nullopt)
                << "run at " << runAt << ", line of " << lineBytes;
        }
    }
}

}  // namespace
}  // namespace velmora::test
