// PCX files cut short, read with salvage: the lines decoded before the cut stay, with the warning
// the other readers give; an 8-bit file cut before its palette keeps its indexes as grey levels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/pcx/pcx_reader.h"
#include "tests/codecs/pcx/pcx_fixture.h"
#include "tests/codecs/reader_test_support.h"

namespace velmora::test {
namespace {

constexpr int kWidth = 40;
constexpr int kHeight = 30;

// Line y's bytes: runs and single bytes, never the palette marker 0x0C, so a cut file cannot
// look as if its palette were there.
std::vector<uint8_t> LineOf(int y, int bytes) {
    std::vector<uint8_t> line(static_cast<size_t>(bytes));
    for (int x = 0; x < bytes; ++x) {
        const int value = x < 10 ? 200 + y % 50 : (x * 5 + y * 11) % 180 + 20;
        line[static_cast<size_t>(x)] = static_cast<uint8_t>(value);
    }
    return line;
}

struct Made {
    std::vector<uint8_t> file;
    std::vector<size_t> lineEnds;  // offset after each encoded line
};

// `planes` planes of 8 bits: 1 with the trailing palette, or 3 (R, G, B).
Made MakePcx(int planes) {
    const PcxHeaderFields fields{.xmax = kWidth - 1,
                                 .ymax = kHeight - 1,
                                 .planes = static_cast<uint8_t>(planes),
                                 .bytesPerLine = kWidth};
    Made made;
    made.file = PcxHeader(fields);
    for (int y = 0; y < kHeight; ++y) {
        const std::vector<uint8_t> encoded = EncodePcxLine(LineOf(y, kWidth * planes));
        made.file.insert(made.file.end(), encoded.begin(), encoded.end());
        made.lineEnds.push_back(made.file.size());
    }
    if (planes == 1) {
        const std::vector<uint8_t> palette = PcxTestPalette();
        made.file.push_back(0x0C);
        made.file.insert(made.file.end(), palette.begin(), palette.end());
    }
    return made;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

struct CutCase {
    const char* name;
    int planes;
    int rows;  // lines whole before the cut
    bool paletteLost;
};

void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

class PcxSalvage : public ::testing::TestWithParam<CutCase> {};

TEST_P(PcxSalvage, CutFileKeepsTheLinesBeforeTheCut) {
    const CutCase& c = GetParam();
    const Made made = MakePcx(c.planes);
    // A few bytes into the next line.
    const size_t length = made.lineEnds[static_cast<size_t>(c.rows) - 1] + 3;
    const std::vector<uint8_t> cut(made.file.begin(), made.file.begin() + static_cast<long>(length));

    RasterImage image;
    PcxReader strict;
    const ReadOutcome refused = ReadFromMemory(strict, cut, image);
    EXPECT_EQ(refused.read, 0);
    image.Reset();

    PcxReader reader;
    const ReadOutcome kept = ReadFromMemory(reader, cut, image, ReadOptions{.salvage = true});
    ASSERT_EQ(kept.read, 1) << kept.failure.Message();
    const std::string warnings = Joined(kept.header.warnings);
    EXPECT_NE(warnings.find("PCX file ends after " + std::to_string(c.rows) +
                            " of 30 rows; kept the rows before it"),
              std::string::npos)
        << warnings;
    EXPECT_EQ(warnings.find("palette lost") != std::string::npos, c.paletteLost) << warnings;
    ASSERT_EQ(image.Height(), kHeight);
    for (int y = 0; y < c.rows; ++y) {
        const std::vector<uint8_t> line = LineOf(y, kWidth * c.planes);
        for (int x = 0; x < kWidth; ++x) {
            if (c.planes == 1) {
                ASSERT_EQ(image.Row(y)[x], line[static_cast<size_t>(x)]) << x << "," << y;
            } else {
                for (int s = 0; s < 3; ++s)
                    ASSERT_EQ(image.Row(y)[3 * x + s], line[static_cast<size_t>(s * kWidth + x)])
                        << x << "," << y;
            }
        }
    }
    if (c.planes == 1 && c.paletteLost) {
        const ColorEntry& entry = image.PaletteEntries()[77];
        EXPECT_EQ(std::vector<int>({entry.red, entry.green, entry.blue}), std::vector<int>({77, 77, 77}));
    }
}

// An 8-bit file cut anywhere in its lines has lost its palette; the lines that were taken for it
// are decoded too.
INSTANTIATE_TEST_SUITE_P(
    Cuts, PcxSalvage,
    ::testing::Values(CutCase{"EightBitSecondLine", 1, 2, true}, CutCase{"EightBitHalf", 1, 15, true},
                      CutCase{"EightBitLastLine", 1, 29, true}, CutCase{"RgbFirstLine", 3, 1, false},
                      CutCase{"RgbHalf", 3, 14, false}, CutCase{"RgbLastLine", 3, 29, false}),
    [](const auto& info) { return std::string(info.param.name); });

// No whole line: nothing to keep, and the read fails. Cut inside the palette: every line is
// there, the palette is not.
TEST(PcxSalvageEdges, NoLineFailsAndACutPaletteTurnsGrey) {
    const Made made = MakePcx(1);
    RasterImage image;
    PcxReader reader;
    const std::vector<uint8_t> firstLineCut(made.file.begin(),
                                            made.file.begin() + static_cast<long>(made.lineEnds[0] - 2));
    const ReadOutcome nothing = ReadFromMemory(reader, firstLineCut, image, ReadOptions{.salvage = true});
    EXPECT_EQ(nothing.read, 0);
    EXPECT_EQ(nothing.failure.Code(), StatusCode::Truncated) << nothing.failure.Message();
    image.Reset();

    const std::vector<uint8_t> paletteCut(made.file.begin(), made.file.end() - 100);
    const ReadOutcome grey = ReadFromMemory(reader, paletteCut, image, ReadOptions{.salvage = true});
    ASSERT_EQ(grey.read, 1) << grey.failure.Message();
    EXPECT_NE(Joined(grey.header.warnings).find("palette lost"), std::string::npos)
        << Joined(grey.header.warnings);
    EXPECT_EQ(image.Row(kHeight - 1)[5], LineOf(kHeight - 1, kWidth)[5]);
}

}  // namespace
}  // namespace velmora::test
