// The probing loader over real JPEG files made by other encoders: each gets the outcome the
// readers' rules give, and every picture read equals libjpeg's own decode (CMYK ones, which
// libjpeg leaves as ink, ImageMagick's RGB within a level or two).
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "convert/probing_loader.h"
#include "image/raster_image.h"
#include "tests/codecs/jpeg/jpeg_oracle.h"
#include "tests/support/test_support.h"
#include "velmora/velmora.h"

namespace velmora {
namespace {

using test::PrintTo;

struct RealFile {
    const char* name;
    int code;
    int width;
    int height;
    int depth;
    bool cmyk = false;  // four components: compared with ImageMagick's RGB
};

// ImageMagick's own program; /usr/local/bin may hold something else of that name.
std::string ImageMagick() {
    for (const char* path : {"/usr/bin/convert-im6.q16", "/usr/bin/magick", "/usr/bin/convert"}) {
        if (std::filesystem::exists(path)) return path;
    }
    return {};
}

struct PipeClose {
    void operator()(FILE* pipe) const { pclose(pipe); }
};

// R,G,B of the file as ImageMagick decodes it; empty when it refuses the file.
std::vector<uint8_t> DecodeWithImageMagick(const std::string& program, const std::string& path) {
    const std::string command = program + " '" + path + "' -depth 8 rgb:- 2>/dev/null";
    std::unique_ptr<FILE, PipeClose> pipe(popen(command.c_str(), "r"));
    if (!pipe) return {};
    std::vector<uint8_t> rgb;
    uint8_t buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        rgb.insert(rgb.end(), buffer, buffer + got);
    return rgb;
}

// -3 files: every reader refuses them. The JPEG reader refuses at the header, and no other reader
// takes a file that starts with FF D8 (the PhotoCD reader wants a pack signature as well).
const RealFile kFiles[] = {
    {"flower.jpg", VELMORA_OK, 480, 360, 24},
    {"hopper.jpg", VELMORA_OK, 128, 128, 24},
    {"hopper_16bit_qtables.jpg", VELMORA_OK, 128, 128, 24},  // SOF1 with 16-bit tables
    // Its coded data is corrupt (bad Huffman codes between its restart markers): libjpeg made
    // stripes of it, which converted as a picture; now refused unless salvaged.
    {"hopper_bad_exif.jpg", VELMORA_NO_READER, 0, 0, 0},
    {"hopper_gray.jpg", VELMORA_OK, 128, 128, 8},
    {"hopper_orientation_6.jpg", VELMORA_OK, 128, 128, 24},  // Exif orientation is not applied
    {"icc-after-SOF.jpg", VELMORA_OK, 10, 10, 8},
    {"iptc.jpg", VELMORA_OK, 640, 480, 24},
    {"jfif_unit_cm.jpg", VELMORA_OK, 1, 1, 8},
    {"jpeg_ff00_header.jpg", VELMORA_OK, 300, 225, 24},
    {"junk_jpeg_header.jpg", VELMORA_OK, 1024, 768, 24},
    {"monkey12.jpg", VELMORA_NO_READER, 0, 0, 0},  // 12-bit samples: the 8-bit library refuses the header
    {"pil_sample_cmyk.jpg", VELMORA_OK, 100, 100, 24, true},  // Adobe YCCK, inverted, no profile
    {"pil_sample_rgb.jpg", VELMORA_OK, 100, 100, 24},
    {"progressive_cat.jpg", VELMORA_OK, 320, 240, 24},
    {"progressive_test.jpg", VELMORA_OK, 32, 23, 24},
    {"testimgari.jpg", VELMORA_OK, 227, 149, 24},  // arithmetic coding
    {"testimgint.jpg", VELMORA_OK, 227, 149, 24},
    {"testorig.jpg", VELMORA_OK, 227, 149, 24},
    {"truncated_app14.jpg", VELMORA_OK, 100, 100, 24},
    // No end marker, but every scan arrived whole: a warning, not a failure.
    {"truncated_jpeg.jpg", VELMORA_OK, 100, 100, 24},
};

class JpegTestdataTest : public testing::TestWithParam<RealFile> {};

TEST_P(JpegTestdataTest, LoaderGivesTheReadersOutcome) {
    VELMORA_REQUIRE_TESTDATA();
    const RealFile& file = GetParam();
    const std::string path = (test::TestdataDir() / "jpeg" / file.name).string();
    test::ScratchDir dir;
    RasterImage image;
    ASSERT_EQ(LoadByProbing(path.c_str(), &image), file.code);
    if (file.code == VELMORA_OK) {
        EXPECT_EQ(image.Width(), file.width);
        EXPECT_EQ(image.Height(), file.height);
        EXPECT_EQ(image.Depth(), file.depth);
        EXPECT_EQ(image.PaletteCount(), 0);
        if (file.cmyk) {
            const std::string program = ImageMagick();
            if (program.empty()) GTEST_SKIP() << "ImageMagick is not installed (scripts/deps.sh installs it)";
            const std::vector<uint8_t> expected = DecodeWithImageMagick(program, path);
            ASSERT_EQ(expected.size(), image.PixelBytes());
            int worst = 0;
            for (size_t i = 0; i < expected.size(); ++i)
                worst = std::max(worst, std::abs(int{expected[i]} - int{image.Pixels()[i]}));
            // The naive inverse, rounded differently.
            EXPECT_LE(worst, 2);
            return;
        }
        test::OraclePicture expected;
        ASSERT_TRUE(test::OracleDecode(path, &expected));
        ASSERT_EQ(expected.pixels.size(), image.PixelBytes());
        EXPECT_TRUE(std::equal(expected.pixels.begin(), expected.pixels.end(), image.Pixels()))
            << "rows differ from libjpeg's decode";
    }
    image.Reset();
    EXPECT_TRUE(dir.PixelStores().empty());
}

INSTANTIATE_TEST_SUITE_P(RealFiles, JpegTestdataTest, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<RealFile>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST(JpegTestdataTableTest, CoversEveryFileInTheFolder) {
    VELMORA_REQUIRE_TESTDATA();
    std::set<std::string> listed;
    for (const auto& file : kFiles) listed.insert(file.name);
    for (const auto& entry : std::filesystem::directory_iterator(test::TestdataDir() / "jpeg")) {
        EXPECT_TRUE(listed.count(entry.path().filename().string()))
            << entry.path().filename() << " has no row";
    }
}

}  // namespace
}  // namespace velmora
