#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_codec.h"
#include "convert/probing_loader.h"
#include "tests/codecs/tiff/tiff_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

enum class Outcome {
    Decoded,         // the loader gives 1 with a 24-bit image of this size
    RefusedByOpen,   // libtiff will not open it: every reader refuses it, -3
    FailedDecoding,  // opened, but libtiff's RGBA interface cannot decode it: -3 at once
    // Opened by libtiff, but its strips are missing or cannot hold the size it claims: the reader
    // refuses the header, -3 before anything is decoded.
    RefusedAsDamaged,
    // Decoded; its unassociated alpha is dropped with the colours kept as stored, where libtiff's
    // RGBA decode multiplies them by alpha.
    StoredColours,
};

struct TestdataCase {
    const char* name;
    Outcome outcome;
    int width;
    int height;
};

constexpr Outcome kOk = Outcome::Decoded;

const TestdataCase kTestdataCases[] = {
    {"10ct_32bit_128.tiff", Outcome::FailedDecoding, 0, 0},  // 32-bit float samples
    {"12bit.cropped.tif", Outcome::FailedDecoding, 0, 0},    // 12-bit samples
    {"16bit.MM.cropped.tif", kOk, 64, 64},
    {"16bit.deflate.tif", kOk, 64, 64},
    {"32bpp-None-jpeg.tiff", kOk, 162, 20},
    {"32bpp-None.tiff", kOk, 162, 20},
    {"8bit.s.tif", kOk, 128, 128},
    {"cmyk_u8_edge_case.tif", kOk, 1, 1},
    {"cmyk_u8_trunc_case.tif", kOk, 1, 1},
    {"copyleft.tiff", kOk, 220, 220},
    {"crash-0c7e0e8e11ce787078f00b5b0ca409a167f070e0.tif", Outcome::RefusedAsDamaged, 0,
     0},  // strips past the end
    // 1535 of its 1536 strips lie past the end: decoding it used to repeat the one strip present.
    {"crash-2020-10-test.tif", Outcome::RefusedAsDamaged, 0, 0},
    {"deflate-last-strip-extra-data.tiff", kOk, 500, 500},
    {"g4-multi.tiff", kOk, 3307, 4677},
    {"hopper.Lab.tif", kOk, 128, 128},
    {"hopper.tif", kOk, 128, 128},
    {"hopper_bigtiff.tif", kOk, 128, 128},
    {"hopper_g4.tif", kOk, 128, 128},
    {"hopper_gray_4bpp.tif", kOk, 128, 128},
    {"hopper_jpg.tif", kOk, 128, 128},
    {"hopper_lzw.tif", kOk, 128, 128},
    {"hpredict.tiff", kOk, 32, 32},
    {"libtiff_segfault.tif", Outcome::RefusedAsDamaged, 0, 0},  // 88-byte strips claiming 171 GB
    {"logluv-3c-16b.tiff", kOk, 1, 1},
    {"lzw-single-strip.tiff", kOk, 7795, 3122},
    {"minisblack-1c-16b.tiff", kOk, 157, 151},
    {"minisblack-1c-8b.tiff", kOk, 157, 151},
    {"minisblack-2c-8b-alpha.tiff", kOk, 64, 64},
    {"miniswhite-1c-1b.tiff", kOk, 157, 151},
    {"multipage.tiff", kOk, 10, 10},
    {"multipage_single_frame_loop.tiff", kOk, 10, 10},
    {"ojpeg_chewey_subsamp21_multi_strip.tiff", kOk, 392, 575},
    {"ojpeg_zackthecat_subsamp22_single_strip.tiff", kOk, 234, 213},
    {"oom-225817ca0f8c663be7ab4b9e717b02c661e66834.tif", Outcome::RefusedByOpen, 0, 0},
    {"palette-1c-1b.tiff", kOk, 157, 151},
    {"palette-1c-4b.tiff", kOk, 157, 151},
    {"palette-1c-8b.tiff", kOk, 157, 151},
    {"pil136.tiff", kOk, 55, 43},
    {"pil168.tif", kOk, 256, 256},
    {"quad-lzw-compat.tiff", kOk, 512, 384},
    {"quad-tile.jpg.tiff", kOk, 512, 384},
    {"rdf.tif", kOk, 518, 556},
    {"rgb-3c-16b.tiff", kOk, 157, 151},
    {"rgb-3c-8b.tiff", kOk, 157, 151},
    {"seek_too_large.tif", Outcome::RefusedByOpen, 0, 0},
    {"test_float64_predictor2_le_lzw.tif", Outcome::FailedDecoding, 0, 0},
    {"test_ifd_loop_subifd.tif", kOk, 1, 1},
    {"test_ifd_loop_to_first.tif", kOk, 1, 1},
    {"test_ifd_loop_to_self.tif", kOk, 20, 20},
    {"test_two_ifds.tif", kOk, 1, 1},
    // libtiff: "Fax3Decode1D: Buffer overflow at line 0"; the damaged row used to be kept.
    {"testfax3_bug_513.tiff", Outcome::FailedDecoding, 0, 0},
    {"testfax4.tiff", kOk, 2453, 3369},
    {"tiff_16bit_RGB.tiff", kOk, 100, 40},
    {"tiff_16bit_RGBa.tiff", kOk, 100, 40},
    {"tiff_strip_cmyk_16l_jpeg.tif", Outcome::FailedDecoding, 0, 0},
    {"tiff_strip_cmyk_jpeg.tif", kOk, 100, 100},
    {"tiff_strip_planar_16bit_RGB.tiff", kOk, 100, 40},
    {"tiff_strip_planar_lzw.tiff", kOk, 278, 374},
    {"tiff_strip_ycbcr_jpeg_1x1_sampling.tif", kOk, 300, 225},
    {"tiff_strip_ycbcr_jpeg_2x2_sampling.tif", kOk, 480, 360},
    {"tiff_tiled_cmyk_jpeg.tif", kOk, 100, 100},
    {"tiff_tiled_raw.tif", kOk, 278, 374},
    {"tiff_tiled_ycbcr_jpeg_2x2_sampling.tif", kOk, 480, 360},
    {"tiff_with_subifd_chain.tif", kOk, 1024, 512},
    {"tiff_wrong_bits_per_sample.tiff", Outcome::StoredColours, 52, 53},
    {"webp_lossless_rgba_alpha_fully_opaque.tif", kOk, 20, 20},
    {"ycbcr_jpeg_8bit.tif", kOk, 512, 384},
    {"ycbcr_lzw_bt709.tif", kOk, 601, 81},
};

std::filesystem::path TiffFolder() {
    return TestdataDir() / "tiff";
}

class TiffTestdataTest : public ::testing::TestWithParam<TestdataCase> {};

TEST_P(TiffTestdataTest, LoaderGivesTheOutcomeOfTheReaderRules) {
    VELMORA_REQUIRE_TESTDATA();
    const TestdataCase& c = GetParam();
    const std::string path = (TiffFolder() / c.name).string();
    ScratchDir scratch;
    {
        RasterImage image;
        TiffCodec codec;
        const bool refused = c.outcome == Outcome::RefusedByOpen || c.outcome == Outcome::RefusedAsDamaged;
        EXPECT_EQ(codec.BeginRead(path.c_str(), &image, nullptr), refused ? 0 : 1);
    }
    RasterImage image;
    const int result = LoadByProbing(path.c_str(), &image);
    if (c.outcome != kOk && c.outcome != Outcome::StoredColours) {
        EXPECT_EQ(result, -3);
    } else {
        ASSERT_EQ(result, 1);
        EXPECT_EQ(image.Width(), c.width);
        EXPECT_EQ(image.Height(), c.height);
        EXPECT_EQ(image.Depth(), 24);
        const std::vector<uint8_t> pixels(image.Pixels(), image.Pixels() + image.PixelBytes());
        if (c.outcome == kOk) {
            EXPECT_TRUE(pixels == OracleRgb(path)) << "pixels differ from libtiff's own RGBA decode";
        } else {
            EXPECT_TRUE(pixels == OracleStoredRgb(path)) << "pixels differ from the stored colours";
        }
    }
    image.Reset();
    EXPECT_TRUE(scratch.PixelStores().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, TiffTestdataTest, ::testing::ValuesIn(kTestdataCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
});

// Every TIFF the manifest lists has a row above, so a file added to the corpus is not skipped.
TEST(TiffTestdata, TableCoversEveryManifestEntry) {
    VELMORA_REQUIRE_TESTDATA();
    std::ifstream manifest(TestdataDir() / "MANIFEST.tsv");
    ASSERT_TRUE(manifest.good());
    std::set<std::string> listed;
    std::string line;
    while (std::getline(manifest, line)) {
        if (line.rfind("tiff/", 0) == 0) listed.insert(line.substr(5, line.find('\t') - 5));
    }
    std::set<std::string> covered;
    for (const TestdataCase& c : kTestdataCases) covered.insert(c.name);
    EXPECT_EQ(listed, covered);
}

}  // namespace
}  // namespace velmora::test
