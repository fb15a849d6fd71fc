/*
 * Checks PcdReader, and the probing loader above it, with image packs built in memory and written
 * to a scratch directory. The usual path is to build a black pack, overwrite luma or chroma bytes
 * through pointers into its layout, write the file, and let a helper call BeginRead and, if that
 * accepts, Read. The image outlives the reader, so the tests then compare its pixels, the return
 * codes and the pixel-store files that remain. The final test repeats this with a real pack, first
 * unchanged and then padded.
 */
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/pcd/pcd_reader.h"
#include "convert/probing_loader.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

constexpr size_t kPackBytes = 1u << 20;
// With these two chroma bytes a pixel comes out grey: luma 100 decodes to (141, 141, 141).
constexpr uint8_t kNeutralC1 = 156;
constexpr uint8_t kNeutralC2 = 137;

// The offset is where the first row pair starts. A pair takes 3 * width bytes: two luma rows, then
// half a row each of C1 and C2. A whole picture therefore takes width * height * 3 / 2 bytes.
struct Picture {
    size_t width;
    size_t height;
    size_t offset;
};
// The pictures must not overlap, since tests write to all three. The first takes 0x9000 bytes and
// ends at 0xB000, below 0xB800; the second ends at 0x2F800 and the third at 0xC0000, inside a 1
// MiB pack.
constexpr std::array<Picture, 3> kPictures = {{{192, 128, 0x2000}, {384, 256, 0xB800}, {768, 512, 0x30000}}};

// A synthetic pack: zeros, the signature at 2048, and in each of the three pictures luma 0 with
// neutral chroma (black) unless a test says otherwise.
std::vector<uint8_t> MakePack(size_t size = kPackBytes, bool signature = true) {
    std::vector<uint8_t> pack(size, 0);
    if (signature && size >= 2048 + 7) std::memcpy(pack.data() + 2048, "PCD_IPI", 7);
    for (const Picture& picture : kPictures) {
        for (size_t pair = 0; pair < picture.height / 2; ++pair) {
            const size_t chroma = picture.offset + pair * 3 * picture.width + 2 * picture.width;
            // Short packs end before the picture data: at 4096 bytes even the first picture, which
            // starts at 8192, is outside, so no chroma is written.
            if (chroma + picture.width > size) continue;
            std::memset(pack.data() + chroma, kNeutralC1, picture.width / 2);
            std::memset(pack.data() + chroma + picture.width / 2, kNeutralC2, picture.width / 2);
        }
    }
    return pack;
}

// This and the three helpers below do no bounds check, and their pointers die if the vector is
// resized. Pair p holds image rows 2p and 2p + 1, so pair 63 of the first picture is rows 126 and
// 127.
uint8_t* Upper(std::vector<uint8_t>& pack, const Picture& picture, size_t pair) {
    return pack.data() + picture.offset + pair * 3 * picture.width;
}
uint8_t* Lower(std::vector<uint8_t>& pack, const Picture& picture, size_t pair) {
    return Upper(pack, picture, pair) + picture.width;
}
uint8_t* C1(std::vector<uint8_t>& pack, const Picture& picture, size_t pair) {
    return Upper(pack, picture, pair) + 2 * picture.width;
}
uint8_t* C2(std::vector<uint8_t>& pack, const Picture& picture, size_t pair) {
    return C1(pack, picture, pair) + picture.width / 2;
}

std::array<uint8_t, 3> PixelAt(const RasterImage& image, int x, int y) {
    const uint8_t* p = image.Row(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

// A step that is not reached leaves its field at 0, so a refused BeginRead also shows as read ==
// 0.
struct ReadOutcome {
    int begin = 0;
    int read = 0;
    int kind = 0;
};

// The reader is destroyed on return, before a caller counts pixel stores. Kind is taken even after
// a refusal, where the resolution cases expect 0.
ReadOutcome ReadPack(const std::string& path, RasterImage& image, int resolution,
                     ProgressFn progress = nullptr) {
    PcdReader reader;
    ReadOutcome outcome;
    outcome.begin = reader.BeginRead(path.c_str(), &image, resolution, progress);
    outcome.kind = reader.Kind();
    if (outcome.begin == 1) outcome.read = reader.Read();
    return outcome;
}

using Rgb = std::array<uint8_t, 3>;

TEST(PcdRead, ConvertsLumaAndChromaByTheColourFormulas) {
    ScratchDir scratch;
    std::vector<uint8_t> pack = MakePack();
    const Picture& picture = kPictures[0];
    // (luma, C1 byte, C2 byte) and the colour each gives.
    struct Worked {
        uint8_t y, c1, c2;
        Rgb rgb;
    };
    // The first three have neutral chroma and come out grey; 100 becomes 141, so luma is scaled
    // and not copied. The other three move chroma off neutral and include channels at 0 and 255,
    // the ends of the byte range.
    const Worked worked[] = {{0, 156, 137, {0, 0, 0}},         {100, 156, 137, {141, 141, 141}},
                             {255, 156, 137, {255, 255, 255}}, {100, 200, 50, {26, 182, 230}},
                             {180, 120, 200, {255, 225, 180}}, {50, 0, 0, {0, 224, 0}}};
    // Lower row: the neutral blocks take other lumas, so a mix-up of the two rows shows.
    const uint8_t lowerLuma[] = {255, 0, 100, 100, 180, 50};
    const Rgb lowerRgb[] = {{255, 255, 255}, {0, 0, 0},       {141, 141, 141},
                            {26, 182, 230},  {255, 225, 180}, {0, 224, 0}};
    // One chroma sample colours a block of two columns by two rows, so an entry sets four luma
    // bytes but one byte each of C1 and C2. Entry 3, for example, covers columns 6 and 7.
    for (size_t j = 0; j < 6; ++j) {
        Upper(pack, picture, 0)[2 * j] = Upper(pack, picture, 0)[2 * j + 1] = worked[j].y;
        Lower(pack, picture, 0)[2 * j] = Lower(pack, picture, 0)[2 * j + 1] = lowerLuma[j];
        C1(pack, picture, 0)[j] = worked[j].c1;
        C2(pack, picture, 0)[j] = worked[j].c2;
    }
    // The last pair: white above grey.
    std::memset(Upper(pack, picture, 63), 255, picture.width);
    std::memset(Lower(pack, picture, 63), 100, picture.width);
    const std::string path = scratch.File("pack.pcd");
    WriteBytes(path, pack);

    RasterImage image;
    const ReadOutcome outcome = ReadPack(path, image, 0);
    ASSERT_EQ(outcome.begin, 1);
    ASSERT_EQ(outcome.read, 1);
    ASSERT_EQ(image.Width(), 192);
    ASSERT_EQ(image.Height(), 128);
    EXPECT_EQ(image.Depth(), 24);
    EXPECT_EQ(image.PaletteCount(), 0);
    for (int j = 0; j < 6; ++j) {
        for (int x = 2 * j; x <= 2 * j + 1; ++x) {
            EXPECT_EQ(PixelAt(image, x, 0), worked[j].rgb) << "column " << x;
            EXPECT_EQ(PixelAt(image, x, 1), lowerRgb[j]) << "column " << x;
        }
    }
    // Column 12 is the first one past the six blocks, so chroma carried over from column 11 would
    // show here.
    EXPECT_EQ(PixelAt(image, 12, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(PixelAt(image, 100, 64), (Rgb{0, 0, 0}));
    EXPECT_EQ(PixelAt(image, 191, 126), (Rgb{255, 255, 255}));
    EXPECT_EQ(PixelAt(image, 0, 127), (Rgb{141, 141, 141}));
    // Only the image's own store is left: the row buffers' files are gone.
    EXPECT_EQ(scratch.PixelStores().size(), 1u);
    image.Reset();
    EXPECT_TRUE(scratch.PixelStores().empty());
}

struct ResolutionCase {
    int resolution;
    int accepted;
    int width;
    int height;
    int kind;
};
void PrintTo(const ResolutionCase& c, std::ostream* out) {
    *out << "resolution " << c.resolution;
}

class PcdResolutionTest : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(PcdResolutionTest, ChoosesThePictureByTheLowEightBits) {
    ScratchDir scratch;
    std::vector<uint8_t> pack = MakePack();
    // Each picture's first row is white, so reading from the wrong offset shows.
    for (const Picture& picture : kPictures) std::memset(Upper(pack, picture, 0), 255, picture.width);
    const std::string path = scratch.File("pack.pcd");
    WriteBytes(path, pack);
    RasterImage image;
    const ReadOutcome outcome = ReadPack(path, image, GetParam().resolution);
    EXPECT_EQ(outcome.begin, GetParam().accepted);
    EXPECT_EQ(outcome.kind, GetParam().kind);
    if (GetParam().accepted == 0) {
        EXPECT_EQ(image.Width(), 0);
        return;
    }
    ASSERT_EQ(outcome.read, 1);
    EXPECT_EQ(image.Width(), GetParam().width);
    EXPECT_EQ(image.Height(), GetParam().height);
    EXPECT_EQ(PixelAt(image, 0, 0), (Rgb{255, 255, 255}));
    EXPECT_EQ(PixelAt(image, GetParam().width - 1, 0), (Rgb{255, 255, 255}));
    // Row 1 is the lower row of the white pair and keeps luma 0; white here would mean the upper
    // row was used twice.
    EXPECT_EQ(PixelAt(image, 0, 1), (Rgb{0, 0, 0}));
    EXPECT_EQ(PixelAt(image, GetParam().width - 1, GetParam().height - 1), (Rgb{0, 0, 0}));
}

// 256 is 0x100, whose low eight bits are 0, so it picks the first picture; 258 is 0x102 and picks
// the third. The low bits of -1 are 255, which is refused just as 3 is.
INSTANTIATE_TEST_SUITE_P(
    Resolutions, PcdResolutionTest,
    ::testing::Values(ResolutionCase{0, 1, 192, 128, 11}, ResolutionCase{1, 1, 384, 256, 12},
                      ResolutionCase{2, 1, 768, 512, 13}, ResolutionCase{256, 1, 192, 128, 11},
                      ResolutionCase{258, 1, 768, 512, 13}, ResolutionCase{3, 0, 0, 0, 0},
                      ResolutionCase{-1, 0, 0, 0, 0}),
    [](const auto& info) {
        // Test names cannot contain a minus sign, so it is spelled out: -1 becomes
        // ResolutionMinus1.
        const int r = info.param.resolution;
        return r < 0 ? "ResolutionMinus" + std::to_string(-r) : "Resolution" + std::to_string(r);
    });

struct PackCase {
    const char* name;
    size_t size;
    bool signature;
    int accepted;
};
void PrintTo(const PackCase& c, std::ostream* out) {
    *out << c.name;
}

class PcdPackTest : public ::testing::TestWithParam<PackCase> {};

// Only files of at least 1 MiB that carry the pack signature are taken.
TEST_P(PcdPackTest, BeginReadChecksSizeAndSignature) {
    ScratchDir scratch;
    const std::string path = scratch.File("pack.pcd");
    WriteBytes(path, MakePack(GetParam().size, GetParam().signature));
    RasterImage image;
    const ReadOutcome outcome = ReadPack(path, image, 2);
    EXPECT_EQ(outcome.begin, GetParam().accepted);
    EXPECT_EQ(outcome.read, GetParam().accepted);
    image.Reset();
    EXPECT_TRUE(scratch.PixelStores().empty());
}

// OneByteShort and Small carry the signature and fail on size alone; OneMiBWithoutSignature has
// the size and fails on the signature alone.
INSTANTIATE_TEST_SUITE_P(Packs, PcdPackTest,
                         ::testing::Values(PackCase{"OneMiB", kPackBytes, true, 1},
                                           PackCase{"OneByteShort", kPackBytes - 1, true, 0},
                                           PackCase{"Larger", kPackBytes + 4096, true, 1},
                                           PackCase{"OneMiBWithoutSignature", kPackBytes, false, 0},
                                           PackCase{"Small", 4096, true, 0}, PackCase{"Empty", 0, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PcdRead, SignatureMustBeExact) {
    ScratchDir scratch;
    std::vector<uint8_t> pack = MakePack();
    // Changes the last of the seven bytes, so a comparison that stopped early would still accept
    // the file.
    pack[2048 + 6] = 'X';  // "PCD_IPX"
    const std::string path = scratch.File("pack.pcd");
    WriteBytes(path, pack);
    RasterImage image;
    EXPECT_EQ(ReadPack(path, image, 2).begin, 0);
}

TEST(PcdRead, ReadWithoutBeginReadFails) {
    PcdReader reader;
    EXPECT_EQ(reader.Read(), 0);
    RasterImage image;
    // A null path is refused, and the refusal must leave Read failing as before.
    EXPECT_EQ(reader.BeginRead(nullptr, &image, 2, nullptr), 0);
    EXPECT_EQ(reader.Read(), 0);
}

// A global because the callback has no parameter for caller data; it must be cleared before the
// read being recorded.
std::vector<int> g_rows;
void RecordRow(int direction, int /*percent*/, int row, int /*reserved*/) {
    if (direction == 1) g_rows.push_back(row);
}

TEST(PcdProgress, ReportsTheUpperRowOfEachPairAndTheLastRow) {
    ScratchDir scratch;
    const std::string path = scratch.File("pack.pcd");
    WriteBytes(path, MakePack());
    RasterImage image;
    g_rows.clear();
    ASSERT_EQ(ReadPack(path, image, 0, RecordRow).read, 1);
    std::vector<int> expected;
    // The 64 pairs give rows 0, 2, up to 126, and the closing report adds 127: 65 entries.
    for (int row = 0; row < 128; row += 2) expected.push_back(row);
    expected.push_back(127);
    EXPECT_EQ(g_rows, expected);
}

// Through the loader: a large file of another kind is no longer taken as a pack.
TEST(PcdLoader, LargeFileWithoutSignatureIsRefusedAndAPackIsRead) {
    ScratchDir scratch;
    // Exactly the accepted size, so size cannot be the cause of the refusal.
    std::vector<uint8_t> text(kPackBytes, 'x');
    const std::string textPath = scratch.File("big.txt");
    WriteBytes(textPath, text);
    RasterImage image;
    EXPECT_EQ(LoadByProbing(textPath.c_str(), &image), -3);
    EXPECT_EQ(image.Width(), 0);

    const std::string packPath = scratch.File("pack.pcd");
    WriteBytes(packPath, MakePack());
    ASSERT_EQ(LoadByProbing(packPath.c_str(), &image), 1);
    EXPECT_EQ(image.Width(), 768);
    EXPECT_EQ(image.Height(), 512);
    EXPECT_EQ(image.Depth(), 24);
    image.Reset();
    EXPECT_TRUE(scratch.PixelStores().empty());
}

TEST(PcdTestdata, HopperPackIsBelowTheSizeTheReaderNeeds) {
    VELMORA_REQUIRE_TESTDATA();
    const std::string path = (TestdataDir() / "pcd" / "hopper.pcd").string();
    ASSERT_TRUE(std::filesystem::exists(path));
    ScratchDir scratch;
    // 788,480 bytes: it ends after the 768 x 512 picture, short of 1 MiB, so every reader refuses
    // it (the earlier ones find no signature of theirs in its 0xFF-filled first sector).
    RasterImage image;
    EXPECT_EQ(ReadPack(path, image, 2).begin, 0);
    EXPECT_EQ(LoadByProbing(path.c_str(), &image), -3);

    // Padded to 1 MiB, the same pack is read: its signature is where the reader looks.
    std::vector<uint8_t> padded = ReadBytes(path);
    // The padding relies on this size: the third picture ends at byte 786,432, so the zeros added
    // from 788,480 on lie behind it.
    ASSERT_EQ(padded.size(), 788480u);
    padded.resize(kPackBytes, 0);
    const std::string paddedPath = scratch.File("hopper-padded.pcd");
    WriteBytes(paddedPath, padded);
    ASSERT_EQ(LoadByProbing(paddedPath.c_str(), &image), 1);
    EXPECT_EQ(image.Width(), 768);
    EXPECT_EQ(image.Height(), 512);
    // A real picture, not one flat colour.
    const Rgb first = PixelAt(image, 0, 0);
    bool varies = false;
    // A sparse grid is enough to find a second colour, and both loops stop at the first one found.
    for (int y = 0; y < 512 && !varies; y += 7) {
        for (int x = 0; x < 768 && !varies; x += 5) varies = PixelAt(image, x, y) != first;
    }
    EXPECT_TRUE(varies);
    image.Reset();
    EXPECT_TRUE(scratch.PixelStores().empty());
}

}  // namespace
}  // namespace velmora::test
