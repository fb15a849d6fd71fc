#include <array>
#include <string>
#include <tuple>

#include "preview/preview.h"
#include "tests/app/fixtures.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

Rgb At(const PreviewPicture& picture, int x, int y) {
    const size_t at =
        (static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)) * 3;
    return {picture.rgb[at], picture.rgb[at + 1], picture.rgb[at + 2]};
}

Rgb Pattern(int x, int y) {
    return {static_cast<uint8_t>(x * 20), static_cast<uint8_t>(y * 30),
            static_cast<uint8_t>(x == y ? 255 : 7)};
}

// Every pixel when the room is the picture's own size, and no temporary file left behind.
void ExpectPicture(const ScratchDir& scratch, const std::vector<uint8_t>& bytes, int width, int height,
                   const PixelFn& expected) {
    const auto picture = DecodePreview(bytes, width, height);
    EXPECT_TRUE(scratch.Entries().empty());
    ASSERT_TRUE(picture.has_value());
    ASSERT_EQ(picture->width, width);
    ASSERT_EQ(picture->height, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) ASSERT_EQ(At(*picture, x, y), expected(x, y)) << x << "," << y;
    }
}

// Through the readers of the reader table, from memory.
TEST(OwnPreviewTest, Pcx8ShowsItsPaletteColoursAndDropsTheLinePad) {
    ScratchDir scratch;
    ExpectPicture(scratch, Pcx8(7, 5, Pattern), 7, 5, Pattern);
}

TEST(OwnPreviewTest, Pcx24TakesRedGreenAndBlueFromTheThreePlanes) {
    ScratchDir scratch;
    ExpectPicture(scratch, Pcx24(9, 4, Pattern), 9, 4, Pattern);
}

// Two-colour PCX goes through the PCX reader too, whatever the version says.
TEST(OwnPreviewTest, MonoPcxSetBitsAreWhiteFromTheTopBitLeftwards) {
    ScratchDir scratch;
    const auto white = [](int x, int y) { return (x + y) % 3 == 0; };
    const auto expected = [&](int x, int y) { return white(x, y) ? Rgb{255, 255, 255} : Rgb{0, 0, 0}; };
    ExpectPicture(scratch, PcxMono(13, 3, white), 13, 3, expected);
    std::vector<uint8_t> version5 = PcxMono(13, 3, white);
    version5[1] = 5;
    ExpectPicture(scratch, version5, 13, 3, expected);
}

TEST(OwnPreviewTest, PhotoCdPackShowsItsSmallestPictureEvenWhenThePackIsShort) {
    ScratchDir scratch;
    // Upper half luma 100, lower half 180; neutral chroma gives grey, whatever the pack's length.
    const auto luma = [](int, int y) { return static_cast<uint8_t>(y < 64 ? 100 : 180); };
    ExpectPicture(scratch, PhotoCdPack(luma, 156, 137), 192, 128, [](int, int y) {
        return y < 64 ? Rgb{141, 141, 141} : Rgb{253, 253, 253};
    });
    ExpectPicture(scratch, PhotoCdPack([](int, int) { return uint8_t{100}; }, 200, 50, 800000), 192, 128,
                  [](int, int) {
                      return Rgb{26, 182, 230};
                  });
}

// A big picture comes out at the room's size, each pixel the mean of the block it stands for.
TEST(OwnPreviewTest, ABigPictureIsAveragedDownToTheRoom) {
    ScratchDir scratch;
    // 400 x 300 in 100-pixel stripes of black and white: halves of grey at 4 x 3.
    const auto stripes = [](int x, int) { return (x / 50) % 2 == 0 ? Rgb{0, 0, 0} : Rgb{255, 255, 255}; };
    const auto picture = DecodePreview(Bmp24(400, 300, stripes), 4, 4);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, 4);
    EXPECT_EQ(picture->height, 3);
    EXPECT_EQ(picture->fullWidth, 400);
    EXPECT_EQ(picture->fullHeight, 300);
    EXPECT_EQ(At(*picture, 0, 0), (Rgb{127, 127, 127}));
    EXPECT_EQ(At(*picture, 3, 2), (Rgb{127, 127, 127}));
    EXPECT_TRUE(scratch.Entries().empty());
}

// Refusals.
TEST(OwnPreviewTest, RefusesWhatItCannotDecodeAndLeavesNoFile) {
    ScratchDir scratch;
    std::vector<uint8_t> hugeClaim = Pcx24(4, 4, Pattern);
    hugeClaim[8] = hugeClaim[9] = hugeClaim[10] = hugeClaim[11] = 0xFF;  // 65536 x 65536
    std::vector<uint8_t> manyLines = Pcx8(4, 4, Pattern);
    manyLines[10] = manyLines[11] = 0xFF;  // 65536 lines from a few bytes
    std::vector<uint8_t> truncatedMono = PcxMono(64, 64, [](int x, int) { return x % 2 == 0; });
    truncatedMono.resize(200);
    std::vector<uint8_t> twoPlaneMono = PcxMono(16, 4, [](int, int) { return true; });
    twoPlaneMono[65] = 2;
    std::vector<uint8_t> narrowLines = PcxMono(16, 4, [](int, int) { return true; });
    narrowLines[66] = 1;  // 8 pixels per line for a 16-pixel picture
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> rows = {
        {"huge claim", hugeClaim},
        {"lines the data cannot hold", manyLines},
        {"truncated mono", truncatedMono},
        {"mono in two planes", twoPlaneMono},
        {"mono lines narrower than the picture", narrowLines},
        {"photocd short of its picture", PhotoCdPack([](int, int) { return uint8_t{1}; }, 1, 1, 45055)},
        {"text, no picture",
         std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}},
        {"header only", Cut(Pcx8(4, 4, Pattern), 100)},
    };
    for (const auto& [label, bytes] : rows) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(DecodePreview(bytes, 96, 88).has_value());
        EXPECT_TRUE(scratch.Entries().empty());
    }
}

// The reader a conversion would read the bytes with, judged from the header with the conversion's
// own options: what the canvas may show.
TEST(ConvertingReaderTest, NamesTheReaderOnlyWhereAConversionWouldRead) {
    std::vector<uint8_t> wrappedJpeg = Bmp24(8, 8, Pattern);
    wrappedJpeg[30] = 4;  // a BMP wrapping a JPEG stream: claimed by the BMP probe, refused
    const std::vector<std::tuple<const char*, std::vector<uint8_t>, const char*>> rows = {
        {"bmp", Bmp24(8, 8, Pattern), "BMP"},
        {"gif", Gif1x1(), "GIF"},
        {"webp", WebpLossless(4, 4, Pattern), "WebP"},
        {"pcx", Pcx8(4, 4, Pattern), "PCX"},
        {"whole photocd pack", PhotoCdPack([](int, int) { return uint8_t{9}; }, 1, 1, size_t{1} << 20),
         "PhotoCD"},
        // The preview could show its smallest picture, but a conversion needs the whole pack.
        {"photocd pack short of a conversion", PhotoCdPack([](int, int) { return uint8_t{9}; }, 1, 1),
         nullptr},
        {"bmp of a refused variant", wrappedJpeg, nullptr},
        {"bmp header cut", Cut(Bmp24(8, 8, Pattern), 20), nullptr},
        {"icon, which no reader takes", Bytes({0, 0, 1, 0, 1, 0, 16, 16, 0, 0}), nullptr},
        {"nothing", {}, nullptr},
    };
    for (const auto& [label, bytes, name] : rows) {
        SCOPED_TRACE(label);
        const ReaderFormat* reader = ConvertingReader(bytes);
        if (name == nullptr) {
            EXPECT_EQ(reader, nullptr);
        } else {
            ASSERT_NE(reader, nullptr);
            EXPECT_EQ(reader->name, name);
        }
    }
}

// The library's readers give the preview upright by the header's orientation: each block of the
// upright picture (placed by the orientation's own wording) at its place, at full size and shrunk.
TEST(OwnPreviewTest, ShowsEveryOrientationUpright) {
    for (const bool jpeg : {true, false}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(jpeg ? "jpeg" : "png") + " orientation " + std::to_string(orientation));
            const std::vector<uint8_t> bytes = OrientedPicture(jpeg, orientation);
            const bool swaps = orientation >= 5;
            const int width = swaps ? kOrientedStoredHeight : kOrientedStoredWidth;
            const int height = swaps ? kOrientedStoredWidth : kOrientedStoredHeight;
            const auto picture = DecodePreview(bytes, 96, 88);
            ASSERT_TRUE(picture.has_value());
            ASSERT_EQ(picture->width, width);
            ASSERT_EQ(picture->height, height);
            EXPECT_EQ(picture->fullWidth, width);
            EXPECT_EQ(picture->fullHeight, height);
            for (int y = kOrientedBlock / 2; y < height; y += kOrientedBlock) {
                for (int x = kOrientedBlock / 2; x < width; x += kOrientedBlock) {
                    const auto [storedX, storedY] = StoredAt(orientation, x, y, width, height);
                    const Rgb expected = OrientedStoredPixel(storedX, storedY);
                    const Rgb shown = At(*picture, x, y);
                    for (size_t c = 0; c < 3; ++c)
                        EXPECT_NEAR(shown[c], expected[c], jpeg ? 10 : 0) << x << "," << y;
                }
            }
            // In a room of 16 x 16 the upright picture is halved once more on its longer side.
            const auto small = DecodePreview(bytes, 16, 16);
            ASSERT_TRUE(small.has_value());
            EXPECT_EQ(small->width, swaps ? 8 : 16);
            EXPECT_EQ(small->height, swaps ? 16 : 8);
        }
    }
}

}  // namespace
}  // namespace velmora::test
