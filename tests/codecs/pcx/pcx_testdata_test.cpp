#include <cctype>
#include <filesystem>
#include <set>
#include <string>

#include "codecs/pcx/pcx_reader.h"
#include "convert/probing_loader.h"
#include "tests/codecs/bmp/bmp_fixture.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// What each file of ../shared/testdata/pcx gives. The JPEG, BMP, TIFF and PNG readers before ours
// refuse every PCX file (its first byte 0x0A matches none of their signatures), and the PhotoCD
// reader after it refuses them all (far below its size, no pack signature), so the loader's code
// is this reader's outcome. `rgbHash`: FNV-1a of the (R, G, B) rows as ImageMagick 6.9.11 decodes
// the file (palette indexes looked up).
struct PcxFileCase {
    const char* file;
    int accepted;  // PcxReader::BeginRead
    int loaded;    // LoadByProbing
    int width;
    int height;
    int depth;
    uint64_t rgbHash;
    int colours = 256;  // palette entries of an 8-bit picture
};
void PrintTo(const PcxFileCase& c, std::ostream* out) {
    *out << c.file;
}

const PcxFileCase kCases[] = {
    // 8 bits in one plane, but only 836 bytes: nothing is left for data once the 768-byte palette
    // is taken from the end.
    {"01r_00.pcx", 1, -3, 0, 0, 0, 0},
    {"24bit.pcx", 1, 1, 435, 353, 24, 0xcd8c0550d90f6ac3ull},
    {"256-palette.pcx", 1, 1, 435, 353, 8, 0xb18ec222d05cf24eull},
    {"hopper_dcx_page1_rgb24.pcx", 1, 1, 128, 128, 24, 0x80d825311911586dull},
    // 4, 2, 2 and 4 bits in all planes together, colours from the header's palette: the packed
    // and the planar form of each picture give the same pixels.
    {"netpbm_16col_4bpp_packed.pcx", 1, 1, 227, 149, 8, 0x51b0a96e3f3425cfull, 16},
    {"netpbm_4col_1bpp_2planes.pcx", 1, 1, 227, 149, 8, 0x64574b4e8d6adfe8ull, 4},
    {"netpbm_4col_2bpp_packed.pcx", 1, 1, 227, 149, 8, 0x64574b4e8d6adfe8ull, 4},
    {"netpbm_ega16_1bpp_4planes.pcx", 1, 1, 227, 149, 8, 0x51b0a96e3f3425cfull, 16},
    {"netpbm_pal256.pcx", 1, 1, 227, 149, 8, 0x168a788b48d1e2f1ull},
    // The same picture as netpbm_os2core_rgb24.bmp, from another encoder.
    {"netpbm_rgb24.pcx", 1, 1, 227, 149, 24, 0x10c7541420f0160cull},
    {"odd_stride.pcx", 1, 1, 371, 150, 8, 0x63b17ce546e8786dull},
    // Fuzzed header: xmax equals xmin.
    {"ossfuzz-4836216264589312.pcx", 0, -3, 0, 0, 0, 0},
    // 1 x 1: xmax equals xmin.
    {"p_4_planes.pcx", 0, -3, 0, 0, 0, 0},
    // 1 bit in 1 plane: 0 black, 1 white. The hash is GraphicsMagick's decode: ImageMagick 6.9.11
    // swaps the two here and shows the file's black signature on white paper white on black.
    {"pil184.pcx", 1, 1, 447, 144, 8, 0xc179cbeac538cdc6ull, 2},
};

class PcxTestdataTest : public ::testing::TestWithParam<PcxFileCase> {};

TEST_P(PcxTestdataTest, ReaderAndLoaderGiveTheExpectedResult) {
    VELMORA_REQUIRE_TESTDATA();
    const PcxFileCase& c = GetParam();
    const std::string path = (TestdataDir() / "pcx" / c.file).string();
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    ScratchDir scratch;
    {
        RasterImage image;
        PcxReader reader;
        EXPECT_EQ(reader.BeginRead(path.c_str(), &image, nullptr), c.accepted);
    }
    RasterImage image;
    EXPECT_EQ(LoadByProbing(path.c_str(), &image), c.loaded);
    if (c.loaded == 1) {
        EXPECT_EQ(image.Width(), c.width);
        EXPECT_EQ(image.Height(), c.height);
        EXPECT_EQ(image.Depth(), c.depth);
        EXPECT_EQ(image.PaletteCount(), c.depth == 8 ? c.colours : 0);
        EXPECT_EQ(Fnv1a(ImageRgb(image)), c.rgbHash);
    }
    image.Reset();
    EXPECT_TRUE(scratch.PixelStores().empty());
}

INSTANTIATE_TEST_SUITE_P(Testdata, PcxTestdataTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.file;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
});

TEST(PcxTestdata, TableCoversEveryFileOfTheFolder) {
    VELMORA_REQUIRE_TESTDATA();
    std::set<std::string> listed;
    for (const PcxFileCase& c : kCases) listed.insert(c.file);
    std::set<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(TestdataDir() / "pcx")) {
        present.insert(entry.path().filename().string());
    }
    EXPECT_EQ(listed, present);
}

// Every cut of a real file gives an answer, never a crash or a read outside the data.
TEST(PcxTestdata, TruncatedCopiesFailCleanly) {
    VELMORA_REQUIRE_TESTDATA();
    ScratchDir scratch;
    for (const char* file : {"netpbm_pal256.pcx", "netpbm_rgb24.pcx"}) {
        const std::vector<uint8_t> whole = ReadBytes((TestdataDir() / "pcx" / file).string());
        ASSERT_FALSE(whole.empty());
        for (size_t size = 0; size < whole.size(); size += 1 + size / 4) {
            const std::string path = scratch.File("cut.pcx");
            WriteBytes(
                path, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
            RasterImage image;
            PcxReader reader;
            if (reader.BeginRead(path.c_str(), &image, nullptr) == 1) reader.Read();
            image.Reset();
            EXPECT_TRUE(scratch.PixelStores().empty()) << file << " cut at " << size;
        }
    }
}

}  // namespace
}  // namespace velmora::test
