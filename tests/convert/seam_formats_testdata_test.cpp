// Every GIF, WebP, HEIC/HEIF and AVIF file MANIFEST.tsv lists, converted to PNG through Convert():
// the target as libpng reads it against ImageMagick's decode of the source's first picture. By
// default the alpha is dropped and the stored colour kept, so the colours match ImageMagick's
// exactly (within a level for HEIF, whose YCbCr conversion may round differently); flattened onto
// a colour, within a level (ImageMagick blends at 16 bits). A file ImageMagick refuses must be
// refused with -3 and a reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "convert/conversion_request.h"
#include "tests/codecs/image_magick_oracle.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

bool IsSeamFormat(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* known : {"gif", "webp", "heic", "heif", "avif"}) {
        if (extension == known) return true;
    }
    return false;
}

// The manifest's paths of these formats; one row saying why when there is nothing to walk.
std::vector<std::string> ManifestFiles() {
    if (TestdataDir().empty()) return {"absent"};
    std::ifstream manifest(TestdataDir() / "MANIFEST.tsv");
    std::vector<std::string> paths;
    std::string line;
    while (std::getline(manifest, line)) {
        const std::string path = line.substr(0, line.find('\t'));
        if (IsSeamFormat(path)) paths.push_back(path);
    }
    if (paths.empty()) return {"absent"};
    return paths;
}

// The largest difference per sample and where it is; 256 when the sizes differ.
std::pair<int, size_t> Worst(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& oracle) {
    if (ours.size() != oracle.size()) return {256, 0};
    std::pair<int, size_t> worst{0, 0};
    for (size_t i = 0; i < ours.size(); ++i) {
        const int difference = std::abs(int{ours[i]} - int{oracle[i]});
        if (difference > worst.first) worst = {difference, i};
    }
    return worst;
}

class SeamFormatsTestdataTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SeamFormatsTestdataTest, ConvertsAsImageMagickDecodes) {
    VELMORA_REQUIRE_TESTDATA();
    if (GetParam() == "absent") GTEST_SKIP() << "no GIF, WebP or HEIF file in the test data's manifest";
    const std::string source = (TestdataDir() / GetParam()).string();
    if (!std::filesystem::exists(source)) GTEST_SKIP() << source << " is absent";
    const std::string program = ImageMagickProgram();
    if (program.empty()) GTEST_SKIP() << "ImageMagick is not installed (scripts/deps.sh installs it)";
    const bool heif = !GetParam().ends_with(".gif") && !GetParam().ends_with(".webp");

    ScratchDir scratch;
    const std::string target = scratch.File("out.png");
    const struct {
        bool flatten;
        const char* operations;
        int tolerance;
    } variants[] = {{false, "", heif ? 1 : 0}, {true, "-background '#2080c0' -flatten", 1}};
    bool hasAlpha = false;
    for (const auto& v : variants) {
        // Flattening changes nothing where there is no alpha: the same conversion again.
        if (v.flatten && !hasAlpha) continue;
        SCOPED_TRACE(v.flatten ? "flattened" : "alpha dropped");
        ConversionRequest request;
        request.source = source.c_str();
        request.target = target.c_str();
        request.kind = TargetKind::Png;
        request.flatten = v.flatten;
        request.background[0] = 0x20;
        request.background[1] = 0x80;
        request.background[2] = 0xc0;
        ConversionReport report;
        const int code = Convert(request, &report);
        int width = 0;
        int height = 0;
        const std::vector<uint8_t> oracle =
            DecodeWithImageMagick(program, source, &width, &height, v.operations);
        if (oracle.empty()) {
            EXPECT_EQ(code, -3) << "ImageMagick refuses it";
            EXPECT_FALSE(report.status.Message().empty());
            continue;
        }
        ASSERT_EQ(code, 1) << report.status.Message();
        hasAlpha = report.header.hasAlpha;
        ASSERT_EQ(report.header.width, static_cast<uint32_t>(width));
        ASSERT_EQ(report.header.height, static_cast<uint32_t>(height));
        std::vector<uint8_t> oracleRgb;
        for (size_t i = 0; i + 3 < oracle.size(); i += 4)
            oracleRgb.insert(oracleRgb.end(), oracle.begin() + i, oracle.begin() + i + 3);
        const auto [worst, at] = Worst(PngPixels(target), oracleRgb);
        EXPECT_LE(worst, v.tolerance) << "pixel " << at / 3 << " channel " << at % 3;
        std::filesystem::remove(target);
    }
    EXPECT_TRUE(scratch.Entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Testdata, SeamFormatsTestdataTest, ::testing::ValuesIn(ManifestFiles()),
                         [](const auto& info) { return TestNameOf(info.param); });

}  // namespace
}  // namespace velmora::test
