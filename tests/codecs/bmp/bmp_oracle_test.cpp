// The bitmaps of ../shared/testdata against ImageMagick's decode of the same file: every one we
// read must match it within one level (bit-field widening rounds differently), and every one we
// refuse must say why.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codecs/bmp/bmp_format.h"
#include "codecs/bmp/bmp_pixels.h"
#include "tests/codecs/image_magick_oracle.h"
#include "tests/codecs/reader_test_support.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

std::vector<std::string> BmpFiles() {
    std::vector<std::string> names;
    const std::filesystem::path folder = TestdataDir() / "bmp";
    if (TestdataDir().empty() || !std::filesystem::is_directory(folder)) return {"absent"};
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class BmpOracleTest : public ::testing::TestWithParam<std::string> {};

TEST_P(BmpOracleTest, MatchesImageMagickOrSaysWhy) {
    VELMORA_REQUIRE_TESTDATA();
    if (GetParam() == "absent") GTEST_SKIP() << "no bmp folder in the test data";
    const std::string program = ImageMagickProgram();
    if (program.empty()) GTEST_SKIP() << "ImageMagick is not installed (scripts/deps.sh installs it)";
    const std::string path = (TestdataDir() / "bmp" / GetParam()).string();
    ScratchDir scratch;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    ByteSource source;
    source.Borrow(bytes);
    bmp::BmpFormat format;
    Status status = bmp::ParseBmpFormat(source, &format);
    RasterImage image;
    if (status.IsOk()) {
        const int depth = format.ImageDepth();
        if (image.Create(static_cast<int>(format.width), static_cast<int>(format.height), depth,
                         depth == 8 ? static_cast<int>(format.paletteCount) : 0) == 1) {
            if (depth == 8) std::copy_n(format.palette.begin(), format.paletteCount, image.PaletteEntries());
            std::string warning;
            status = bmp::DecodeBmpPixels(source, format, image, nullptr, false, &warning);
        } else {
            status = Status::Make(StatusCode::TooLarge, "too large");
        }
    }
    int width = 0;
    int height = 0;
    // ImageMagick 6 takes the 64-byte OS/2 header's palette from the wrong place; the suite draws
    // this file as the same picture as pal8.
    const bool os2v2 = GetParam() == "q_pal8os2v2.bmp";
    const std::string oraclePath = os2v2 ? (TestdataDir() / "bmp" / "g_pal8.bmp").string() : path;
    std::vector<uint8_t> oracle = DecodeWithImageMagick(program, oraclePath, &width, &height);
    if (!status.IsOk()) {
        EXPECT_FALSE(status.Message().empty());
        std::printf("refused: %s (ImageMagick %s)\n", status.Message().c_str(),
                    oracle.empty() ? "refuses too" : "reads it");
        return;
    }
    std::printf("read as %s\n", format.Variant().c_str());
    if (oracle.empty()) GTEST_SKIP() << "ImageMagick refuses it; we read it";
    // The suite's bad files have no right picture; reading them without harm is enough.
    if (GetParam().starts_with("b_")) return;
    // ImageMagick 6 takes a different 5-bit blue than the mask says in places of this 6-17-5-4
    // layout; the fixtures check such odd masks instead.
    if (GetParam() == "q_rgba32-61754.bmp") return;
    // ImageMagick 6 often widens components narrower than 8 bits by shifting (4-bit 15 becomes
    // 240), we by scaling (255): compare at the component's own precision.
    if (format.layout == bmp::PixelLayout::Masked) {
        for (size_t i = 0; i < oracle.size(); ++i) {
            const bmp::ComponentMask& mask = format.masks[i % 4];
            if (mask.bits == 0 || mask.bits >= 8) continue;
            const unsigned max = (1u << mask.bits) - 1;
            const unsigned value = oracle[i] >> (8 - mask.bits);
            oracle[i] = static_cast<uint8_t>((value * 255 + max / 2) / max);
        }
    }
    ASSERT_EQ(image.Width(), width);
    ASSERT_EQ(image.Height(), height);
    const std::vector<uint8_t> ours = ImageRgba(image);
    ASSERT_EQ(ours.size(), oracle.size());
    int worst = 0;
    size_t worstAt = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        // Alpha only where we keep it; ImageMagick's reading of it differs by file.
        if (i % 4 == 3 && image.Depth() != 32) continue;
        const int difference = std::abs(int{ours[i]} - int{oracle[i]});
        if (difference > worst) {
            worst = difference;
            worstAt = i;
        }
    }
    EXPECT_LE(worst, 1) << "pixel " << worstAt / 4 << " channel " << worstAt % 4 << ": ours "
                        << int{ours[worstAt]} << ", ImageMagick " << int{oracle[worstAt]};
}

INSTANTIATE_TEST_SUITE_P(Testdata, BmpOracleTest, ::testing::ValuesIn(BmpFiles()),
                         [](const auto& info) { return TestNameOf(info.param); });

}  // namespace
}  // namespace velmora::test
