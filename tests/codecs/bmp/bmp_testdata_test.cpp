/*
 * Runs real bitmap files through the reader alone and through the probing loader, and compares
 * both answers with a table. A parameterized test takes one row at a time: the header check first,
 * then a full load whose size, depth and, where the row has one, pixel hash must match. A second
 * test keeps the table and the folder in step, so a file can't be added or dropped unnoticed. The
 * last test cuts two 24-bit files at growing lengths and expects no cut to read as whole. The
 * tests that load images also require that no pixel store is left once an image is reset.
 */
#include <filesystem>
#include <set>
#include <string>

#include "codecs/bmp/bmp_codec.h"
#include "convert/probing_loader.h"
#include "tests/codecs/bmp/bmp_fixture.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// What each bitmap of ../shared/testdata/bmp gives. `accepted`: the BMP reader's header check
// takes it. `loaded`: LoadByProbing's code. Every variant is read: palettes (8-bit indexed),
// run-length, 16/24/32-bit (24-bit, or 32 with alpha). Refused: bit counts, plane counts, widths
// and header sizes no bitmap has, run-length data stored top-down, JPEG or PNG inside, OS/2 RLE24;
// failing in Read: rows cut short, and 3,000,000 x 2,000,000 claimed (the store refuses the size).
// A refusal here is final for the loader too (no later reader claims a "BM" file). `rgbHash`:
// FNV-1a of the (R, G, B) rows as ImageMagick 6.9.11 decodes the file.
struct BmpFileCase {
    const char* file;
    int accepted;
    int loaded;
    // Width, height and depth are compared only when `loaded` is 1; the rows of refused files hold
    // 0 here.
    int width;
    int height;
    int depth;
    // 0 for the variants read since palettes, run-length and bit fields came in: their pixels are
    // compared with ImageMagick's decode in bmp_oracle_test.cpp.
    uint64_t rgbHash;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BmpFileCase. Without it a failing case would be printed as the raw bytes of the struct instead
// of the file name.
void PrintTo(const BmpFileCase& c, std::ostream* out) {
    *out << c.file;
}

// Shared by five rows whose files hold the same picture and differ around it, in palette or
// profile data. If one of them misses this hash while g_rgb24.bmp still matches, look at how the
// pixel offset is found before looking at the row decoding.
constexpr uint64_t kBmpsuiteRgb24 = 0x7cd8f819ae69b2afull;

// Each row becomes a test of its own, named after its file, so a file may be listed only once. A
// refused file needs a row too, or TableCoversEveryFileOfTheFolder fails.
const BmpFileCase kCases[] = {
    {"Core_1_Bit.bmp", 1, 1, 435, 353, 8, 0},
    {"Core_4_Bit.bmp", 1, 1, 435, 353, 8, 0},
    {"Core_8_Bit.bmp", 1, 1, 435, 353, 8, 0},
    {"Info_8_Bit_Top_Down.bmp", 1, 1, 6, 6, 8, 0},
    {"Info_A8_R8_G8_B8_Top_Down.bmp", 1, 1, 6, 6, 24, 0},
    {"Info_R8_G8_B8.bmp", 1, 1, 6, 6, 24, 0xc6e52ba550e565e9ull},
    {"Info_R8_G8_B8_Top_Down.bmp", 1, 1, 6, 6, 24, 0xc6e52ba550e565e9ull},
    {"Info_X1_R5_G5_B5_Top_Down.bmp", 1, 1, 6, 6, 24, 0},
    {"V3_R5_G6_B5.bmp", 1, 1, 6, 6, 24, 0},
    {"b_badbitcount.bmp", 0, -3, 0, 0, 0, 0},
    {"b_badbitssize.bmp", 1, 1, 127, 64, 8, 0},
    {"b_baddens1.bmp", 1, 1, 127, 64, 8, 0},
    {"b_baddens2.bmp", 1, 1, 127, 64, 8, 0},
    {"b_badfilesize.bmp", 1, 1, 127, 64, 8, 0},
    {"b_badheadersize.bmp", 1, 1, 127, 64, 8, 0},
    {"b_badpalettesize.bmp", 1, 1, 127, 64, 8, 0},
    {"b_badplanes.bmp", 0, -3, 0, 0, 0, 0},
    {"b_badrle.bmp", 1, 1, 127, 64, 8, 0},
    {"b_badwidth.bmp", 0, -3, 0, 0, 0, 0},
    {"b_pal8badindex.bmp", 1, 1, 127, 64, 8, 0},
    {"b_reallybig.bmp", 1, -3, 0, 0, 0, 0},
    {"b_rletopdown.bmp", 0, -3, 0, 0, 0, 0},
    {"b_shortfile.bmp", 1, -3, 0, 0, 0, 0},
    {"g_pal1.bmp", 1, 1, 127, 64, 8, 0},
    {"g_pal1bg.bmp", 1, 1, 127, 64, 8, 0},
    {"g_pal1wb.bmp", 1, 1, 127, 64, 8, 0},
    {"g_pal4.bmp", 1, 1, 127, 64, 8, 0},
    {"g_pal4rle.bmp", 1, 1, 127, 64, 8, 0},
    {"g_pal8-0.bmp", 1, 1, 127, 64, 8, 0},
    {"g_pal8.bmp", 1, 1, 127, 64, 8, 0},
    {"g_pal8nonsquare.bmp", 1, 1, 127, 32, 8, 0},
    {"g_pal8os2.bmp", 1, 1, 127, 64, 8, 0},
    {"g_pal8rle.bmp", 1, 1, 127, 64, 8, 0},
    {"g_pal8topdown.bmp", 1, 1, 127, 64, 8, 0},
    {"g_pal8v4.bmp", 1, 1, 127, 64, 8, 0},
    {"g_pal8v5.bmp", 1, 1, 127, 64, 8, 0},
    {"g_pal8w124.bmp", 1, 1, 124, 61, 8, 0},
    {"g_pal8w125.bmp", 1, 1, 125, 62, 8, 0},
    {"g_pal8w126.bmp", 1, 1, 126, 63, 8, 0},
    {"g_rgb16-565.bmp", 1, 1, 127, 64, 24, 0},
    {"g_rgb16-565pal.bmp", 1, 1, 127, 64, 24, 0},
    {"g_rgb16.bmp", 1, 1, 127, 64, 24, 0},
    {"g_rgb24.bmp", 1, 1, 127, 64, 24, kBmpsuiteRgb24},
    {"g_rgb24pal.bmp", 1, 1, 127, 64, 24, kBmpsuiteRgb24},
    {"g_rgb32.bmp", 1, 1, 127, 64, 24, 0},
    {"g_rgb32bf.bmp", 1, 1, 127, 64, 24, 0},
    {"hopper.bmp", 1, 1, 128, 128, 24, 0x9fd5849cfd0b4536ull},
    {"hopper_rle8.bmp", 1, 1, 128, 128, 8, 0},
    {"hopper_rle8_row_overflow.bmp", 1, 1, 128, 128, 8, 0},
    {"imagemagick_invalid_run_length_issue_2321.bmp", 1, 1, 25, 22, 8, 0},
    {"netpbm_os2core_rgb24.bmp", 1, 1, 227, 149, 24, 0x10c7541420f0160cull},
    {"q_pal1p1.bmp", 1, 1, 127, 64, 8, 0},
    {"q_pal2.bmp", 1, 1, 127, 64, 8, 0},
    {"q_pal2color.bmp", 1, 1, 127, 64, 8, 0},
    {"q_pal4rlecut.bmp", 1, 1, 127, 64, 8, 0},
    {"q_pal4rletrns.bmp", 1, 1, 127, 64, 8, 0},
    {"q_pal8offs.bmp", 1, 1, 127, 64, 8, 0},
    {"q_pal8os2-hs.bmp", 1, 1, 127, 64, 8, 0},
    {"q_pal8os2-sz.bmp", 1, 1, 127, 64, 8, 0},
    {"q_pal8os2sp.bmp", 1, 1, 127, 64, 8, 0},
    {"q_pal8os2v2-16.bmp", 1, 1, 127, 64, 8, 0},
    {"q_pal8os2v2.bmp", 1, 1, 127, 64, 8, 0},
    {"q_pal8oversizepal.bmp", 1, 1, 127, 64, 8, 0},
    {"q_pal8rletrns.bmp", 1, 1, 127, 64, 8, 0},
    {"q_rgb16-231.bmp", 1, 1, 127, 64, 24, 0},
    {"q_rgb24jpeg.bmp", 0, -3, 0, 0, 0, 0},
    {"q_rgb24largepal.bmp", 1, 1, 127, 64, 24, kBmpsuiteRgb24},
    {"q_rgb24lprof.bmp", 1, 1, 127, 64, 24, kBmpsuiteRgb24},
    {"q_rgb24png.bmp", 0, -3, 0, 0, 0, 0},
    {"q_rgb24prof.bmp", 1, 1, 127, 64, 24, kBmpsuiteRgb24},
    {"q_rgb24prof2.bmp", 1, 1, 127, 64, 24, 0xfef51341aff66f91ull},
    {"q_rgb24rle24.bmp", 0, -3, 0, 0, 0, 0},
    {"q_rgb32-111110.bmp", 1, 1, 127, 64, 24, 0},
    {"q_rgb32bf-xbgr.bmp", 1, 1, 127, 64, 24, 0},
    {"q_rgb32fakealpha.bmp", 1, 1, 127, 64, 24, 0},
    {"q_rgb32h52.bmp", 1, 1, 127, 64, 24, 0},
    {"q_rgba16-1924.bmp", 1, 1, 127, 64, 32, 0},
    {"q_rgba16-4444.bmp", 1, 1, 127, 64, 32, 0},
    {"q_rgba32-61754.bmp", 1, 1, 127, 64, 32, 0},
    {"q_rgba32.bmp", 1, 1, 127, 64, 32, 0},
    {"q_rgba32abf.bmp", 1, 1, 127, 64, 32, 0},
    {"q_rgba32h56.bmp", 1, 1, 127, 64, 32, 0},
    {"rgb32bf-rgba.bmp", 1, 1, 127, 64, 32, 0},
    {"rle_overflow.bmp", 1, 1, 2, 2, 8, 0},
    {"shira_bird8.bmp", 1, 1, 192, 144, 24, 0x39aef1adf5b3cd96ull},
    {"vgl_6434_0018a.bmp", 1, 1, 119, 96, 24, 0x058781e9cdf8ea3dull},
    {"vgl_6548_0026a.bmp", 1, 1, 128, 95, 24, 0x02b1ccd33e096cfdull},
};

class BmpTestdataTest : public ::testing::TestWithParam<BmpFileCase> {};

// Asks the two entry points separately, because they can differ: b_shortfile.bmp passes BeginRead
// with 1, yet LoadByProbing gives -3 once the rows are needed.
TEST_P(BmpTestdataTest, ReaderAndLoaderGiveTheExpectedResult) {
    VELMORA_REQUIRE_TESTDATA();
    const BmpFileCase& c = GetParam();
    const std::string path = (TestdataDir() / "bmp" / c.file).string();
    // Stops here with the path, so that a missing file isn't mistaken for a refusal by the reader.
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    // Declared before the images, so it is destroyed after them.
    ScratchDir scratch;
    {
        // The inner scope ends this image and codec before the loader runs. Read is never called
        // on them: this half tests the header check alone.
        RasterImage image;
        BmpCodec codec;
        EXPECT_EQ(codec.BeginRead(path.c_str(), &image, nullptr), c.accepted);
    }
    RasterImage image;
    EXPECT_EQ(LoadByProbing(path.c_str(), &image), c.loaded);
    if (c.loaded == 1) {
        EXPECT_EQ(image.Width(), c.width);
        EXPECT_EQ(image.Height(), c.height);
        EXPECT_EQ(image.Depth(), c.depth);
        // A hash of 0 means "not compared here", so such a row checks only size and depth.
        if (c.rgbHash != 0) {
            EXPECT_EQ(Fnv1a(ImageRgb(image)), c.rgbHash);
        }
    }
    // The image is still in scope, so it must let go of its pixels before the stores are counted.
    // This runs for refused files as well, where a load that failed halfway must leave nothing
    // behind either.
    image.Reset();
    EXPECT_TRUE(scratch.PixelStores().empty());
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, and each name
// once. "g_pal8-0.bmp" becomes "g_pal8_0_bmp"; two files differing only in punctuation would
// collide.
INSTANTIATE_TEST_SUITE_P(Testdata, BmpTestdataTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.file;
    for (char& ch : name) {
        // The cast matters where char is signed: std::isalnum is undefined for negative values
        // other than EOF.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
});

TEST(BmpTestdata, TableCoversEveryFileOfTheFolder) {
    VELMORA_REQUIRE_TESTDATA();
    std::set<std::string> listed;
    for (const BmpFileCase& c : kCases) listed.insert(c.file);
    std::set<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(TestdataDir() / "bmp")) {
        present.insert(entry.path().filename().string());
    }
    // Comparing whole sets catches both directions, a file without a row and a row without a file,
    // and the failure prints both sets.
    EXPECT_EQ(listed, present);
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// Every cut of a real file gives an answer, never a crash or a read outside the data; a cut inside
// the rows fails in Read.
TEST(BmpTestdata, TruncatedCopiesFailCleanly) {
    VELMORA_REQUIRE_TESTDATA();
    ScratchDir scratch;
    for (const char* file : {"hopper.bmp", "netpbm_os2core_rgb24.bmp"}) {
        const std::vector<uint8_t> whole = ReadBytes((TestdataDir() / "bmp" / file).string());
        // An empty read would skip the loop below and let the test pass without trying a cut.
        ASSERT_FALSE(whole.empty());
        // The step grows with the length: 0, 1, 2, 3, 4, 6, 8, 11, 14, 18 and so on. Cuts are
        // dense in the headers, where each field counts, and sparse in the rows, which keeps the
        // number of files written small. The full length is never tried, since it would read
        // successfully.
        for (size_t size = 0; size < whole.size(); size += 1 + size / 4) {
            const std::string path = scratch.File("cut.bmp");
            WriteBytes(
                path, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
            RasterImage image;
            BmpCodec codec;
            // A cut that BeginRead refuses is a good answer too, whatever the code. Once the
            // header is accepted, Read has to notice the lost rows and return 0.
            if (codec.BeginRead(path.c_str(), &image, nullptr) == 1) {
                EXPECT_EQ(codec.Read(), 0) << file << " cut at " << size;
            }
            image.Reset();
            // Checked after each cut rather than once at the end, so a leftover store is reported
            // with the length that caused it.
            EXPECT_TRUE(scratch.PixelStores().empty()) << file << " cut at " << size;
        }
    }
}

}  // namespace
}  // namespace velmora::test
