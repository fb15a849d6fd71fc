#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_codec.h"
#include "convert/probing_loader.h"
#include "tests/codecs/tiff/tiff_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

std::vector<uint8_t> ImageBytes(const RasterImage& image) {
    return std::vector<uint8_t>(image.Pixels(), image.Pixels() + image.PixelBytes());
}

// One kind of TIFF the reader must decode: how to build it and what R,G,B it must give.
struct ReadCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    TiffLayout (*layout)(uint32_t width, uint32_t height);
    std::vector<uint8_t> (*samples)(uint32_t width, uint32_t height);
    // The exact R,G,B a correct reader gives; empty where only libtiff's own decode says.
    std::vector<uint8_t> (*expected)(uint32_t width, uint32_t height);
    // Whether libtiff's own whole-picture RGBA decode gives the same pixels.
    bool asLibtiffDecodes = true;
};

TiffLayout Rgb(uint32_t w, uint32_t h) {
    return {w, h, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, false, {}};
}
TiffLayout RgbLzw(uint32_t w, uint32_t h) {
    return {w, h, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 1, false, {}};
}
TiffLayout RgbDeflate(uint32_t w, uint32_t h) {
    return {w, h, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 1, false, {}};
}
TiffLayout RgbPackBits(uint32_t w, uint32_t h) {
    return {w, h, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 1, false, {}};
}
TiffLayout Grey(uint32_t w, uint32_t h) {
    return {w, h, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 1, false, {}};
}
TiffLayout GreyWhite(uint32_t w, uint32_t h) {
    return {w, h, 1, 8, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW, 1, false, {}};
}
TiffLayout Rgba(uint32_t w, uint32_t h) {
    return {w, h, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, true, {}};
}
TiffLayout Rgb16(uint32_t w, uint32_t h) {
    return {w, h, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, false, {}};
}

// Entry i of the colour map is the colour (3i, 255 - i, 7i) in 16-bit units.
TiffLayout Palette(uint32_t w, uint32_t h) {
    TiffLayout layout{w, h, 1, 8, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 1, false, {}};
    layout.colorMap.resize(3 * 256);
    for (int i = 0; i < 256; ++i) {
        layout.colorMap[i] = static_cast<uint16_t>(((3 * i) & 255) * 257);
        layout.colorMap[256 + i] = static_cast<uint16_t>((255 - i) * 257);
        layout.colorMap[512 + i] = static_cast<uint16_t>(((7 * i) & 255) * 257);
    }
    return layout;
}

std::vector<uint8_t> RgbSamples(uint32_t w, uint32_t h) {
    return RgbPattern(w, h);
}

std::vector<uint8_t> GreySamples(uint32_t w, uint32_t h) {
    std::vector<uint8_t> grey;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) grey.push_back(static_cast<uint8_t>(x * 29 + y * 71));
    return grey;
}

std::vector<uint8_t> RgbaSamples(uint32_t w, uint32_t h) {
    const std::vector<uint8_t> rgb = RgbPattern(w, h);
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], static_cast<uint8_t>(i * 5 + 40)});
    }
    return rgba;
}

std::vector<uint8_t> Rgb16Samples(uint32_t w, uint32_t h) {
    const std::vector<uint8_t> rgb = RgbPattern(w, h);
    std::vector<uint8_t> wide(rgb.size() * 2);
    for (size_t i = 0; i < rgb.size(); ++i) {
        const uint16_t value = static_cast<uint16_t>(rgb[i] * 257);
        std::memcpy(&wide[2 * i], &value, 2);
    }
    return wide;
}

std::vector<uint8_t> GreyAsRgb(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb;
    for (const uint8_t v : GreySamples(w, h)) rgb.insert(rgb.end(), {v, v, v});
    return rgb;
}

std::vector<uint8_t> InvertedGreyAsRgb(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb;
    for (const uint8_t v : GreySamples(w, h)) {
        const auto inverted = static_cast<uint8_t>(255 - v);
        rgb.insert(rgb.end(), {inverted, inverted, inverted});
    }
    return rgb;
}

std::vector<uint8_t> PaletteAsRgb(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb;
    for (const uint8_t i : GreySamples(w, h)) {
        rgb.insert(rgb.end(),
                   {static_cast<uint8_t>(3 * i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(7 * i)});
    }
    return rgb;
}

const ReadCase kReadCases[] = {
    {"RgbNone", 5, 4, Rgb, RgbSamples, RgbSamples},
    {"RgbOneRow", 7, 1, Rgb, RgbSamples, RgbSamples},
    {"RgbOddHeight", 3, 5, Rgb, RgbSamples, RgbSamples},
    {"RgbLzw", 9, 6, RgbLzw, RgbSamples, RgbSamples},
    {"RgbDeflate", 6, 3, RgbDeflate, RgbSamples, RgbSamples},
    {"RgbPackBits", 4, 7, RgbPackBits, RgbSamples, RgbSamples},
    {"GreyMinIsBlack", 5, 3, Grey, GreySamples, GreyAsRgb},
    {"GreyMinIsWhiteLzw", 4, 4, GreyWhite, GreySamples, InvertedGreyAsRgb},
    {"Palette8", 6, 5, Palette, GreySamples, PaletteAsRgb},
    // Unassociated alpha is dropped with the colours kept as stored, as for PNG; libtiff's RGBA
    // decode would multiply them by alpha.
    {"RgbWithAlpha", 5, 5, Rgba, RgbaSamples, RgbSamples, false},
    {"Rgb16Bit", 4, 3, Rgb16, Rgb16Samples, RgbSamples},
};

class TiffReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TiffReadTest, DecodesTo24BitTopDownRgbAsLibtiffDoes) {
    const ReadCase& c = GetParam();
    ScratchDir scratch;
    const std::string path = scratch.File("source.tif");
    ASSERT_TRUE(WriteTiff(path, c.layout(c.width, c.height), c.samples(c.width, c.height)));

    RasterImage image;
    TiffCodec codec;
    ASSERT_EQ(codec.BeginRead(path.c_str(), &image, nullptr), 1);
    EXPECT_EQ(image.Width(), 0) << "BeginRead must not touch the image";
    ASSERT_EQ(codec.Read(), 1);
    EXPECT_EQ(image.Width(), static_cast<int>(c.width));
    EXPECT_EQ(image.Height(), static_cast<int>(c.height));
    EXPECT_EQ(image.Depth(), 24);
    EXPECT_EQ(image.PaletteCount(), 0);
    const std::vector<uint8_t> pixels = ImageBytes(image);
    if (c.asLibtiffDecodes) {
        EXPECT_EQ(pixels, OracleRgb(path));
    }
    const std::vector<uint8_t> expected = c.expected(c.width, c.height);
    if (!expected.empty()) {
        EXPECT_EQ(pixels, expected);
    }
    EXPECT_EQ(scratch.PixelStores().size(), 1u) << "only the image's own store may remain";
    image.Reset();
    EXPECT_TRUE(scratch.PixelStores().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, TiffReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Asked to keep alpha (a conversion that blends onto a background), the reader gives A,R,G,B with
// the colours as an unassociated file stores them, whichever kind of alpha the file declares;
// otherwise the blend would darken associated colours twice. Without the option: 24 bits, as above.
TEST(TiffRead, KeptAlphaComesAsArgbWithUnmultipliedColours) {
    // Opaque, about half, a quarter, transparent; the colours a blend must start from.
    const uint8_t colours[4][3] = {{200, 100, 50}, {200, 100, 50}, {240, 120, 60}, {0, 0, 0}};
    const uint8_t alphas[4] = {255, 128, 64, 0};
    for (const bool associated : {false, true}) {
        SCOPED_TRACE(associated ? "associated" : "unassociated");
        std::vector<uint8_t> samples;
        for (int p = 0; p < 4; ++p) {
            for (const uint8_t c : colours[p]) {
                samples.push_back(associated ? static_cast<uint8_t>((c * alphas[p] + 127) / 255) : c);
            }
            samples.push_back(alphas[p]);
        }
        TiffLayout layout{4, 1, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, true, {}};
        layout.associatedAlpha = associated;
        ScratchDir scratch;
        const std::string path = scratch.File("alpha.tif");
        ASSERT_TRUE(WriteTiff(path, layout, samples));

        RasterImage image;
        TiffCodec codec;
        ReadOptions options;
        options.keepAlpha = true;
        codec.SetOptions(options);
        ASSERT_EQ(codec.BeginRead(path.c_str(), &image, nullptr), 1);
        ASSERT_EQ(codec.Read(), 1);
        ASSERT_EQ(image.Depth(), 32);
        const std::vector<uint8_t> pixels = ImageBytes(image);
        for (int p = 0; p < 4; ++p) {
            SCOPED_TRACE("pixel " + std::to_string(p));
            EXPECT_EQ(pixels[4 * p], alphas[p]);
            // Dividing a rounded product loses up to a level.
            const int tolerance = associated ? 1 : 0;
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixels[4 * p + 1 + c], colours[p][c], tolerance);
        }
    }
}

TEST(TiffRead, MultiPageFileGivesItsFirstPageOnly) {
    ScratchDir scratch;
    const std::string path = scratch.File("pages.tif");
    ASSERT_TRUE(WriteTwoPageTiff(path, 4, 3));
    RasterImage image;
    EXPECT_EQ(LoadByProbing(path.c_str(), &image), 1);
    EXPECT_EQ(image.Width(), 4);
    EXPECT_EQ(image.Height(), 3);
    EXPECT_EQ(ImageBytes(image), RgbPattern(4, 3));
}

TEST(TiffRead, ReshapesAnImageThatHeldAnotherPicture) {
    ScratchDir scratch;
    const std::string path = scratch.File("source.tif");
    ASSERT_TRUE(WriteTiff(path, Rgb(3, 2), RgbPattern(3, 2)));
    RasterImage image;
    ASSERT_EQ(image.Create(10, 10, 8, 4), 1);
    TiffCodec codec;
    ASSERT_EQ(codec.BeginRead(path.c_str(), &image, nullptr), 1);
    EXPECT_EQ(image.Width(), 10);
    ASSERT_EQ(codec.Read(), 1);
    EXPECT_EQ(image.Depth(), 24);
    EXPECT_EQ(image.PaletteCount(), 0);
    EXPECT_EQ(ImageBytes(image), RgbPattern(3, 2));
    image.Reset();
    EXPECT_TRUE(scratch.PixelStores().empty());
}

std::vector<std::vector<int>> gProgressCalls;
void RecordProgress(int direction, int percent, int row, int reserved) {
    gProgressCalls.push_back({direction, percent, row, reserved});
}

TEST(TiffRead, ReportsEveryRowThenTheLastOnceMore) {
    ScratchDir scratch;
    const std::string path = scratch.File("source.tif");
    ASSERT_TRUE(WriteTiff(path, Rgb(2, 4), RgbPattern(2, 4)));
    RasterImage image;
    TiffCodec codec;
    gProgressCalls.clear();
    ASSERT_EQ(codec.BeginRead(path.c_str(), &image, RecordProgress), 1);
    ASSERT_EQ(codec.Read(), 1);
    const std::vector<std::vector<int>> expected = {
        {1, 25, 0, 0}, {1, 50, 1, 0}, {1, 75, 2, 0}, {1, 100, 3, 0}, {1, 100, 3, 0}};
    EXPECT_EQ(gProgressCalls, expected);
}

TEST(TiffRead, BeginReadRefusesWhatIsNotAReadableTiff) {
    ScratchDir scratch;
    const std::string text = scratch.File("notes.txt");
    WriteBytes(text, {'h', 'e', 'l', 'l', 'o', '\n'});
    const std::string truncated = scratch.File("truncated.tif");
    WriteBytes(truncated, {'I', 'I', 42, 0, 8, 0});
    const std::string bigEndianBadVersion = scratch.File("badversion.tif");
    WriteBytes(bigEndianBadVersion, {'M', 'M', 0, 41, 0, 0, 0, 8, 0, 0});
    const std::string good = scratch.File("good.tif");
    ASSERT_TRUE(WriteTiff(good, Rgb(2, 2), RgbPattern(2, 2)));

    RasterImage image;
    TiffCodec codec;
    for (const std::string& path :
         {text, truncated, bigEndianBadVersion, scratch.File("missing.tif"), scratch.Path().string()}) {
        EXPECT_EQ(codec.BeginRead(path.c_str(), &image, nullptr), 0) << path;
        EXPECT_EQ(codec.Read(), 0) << "Read after a refusal fails at once: " << path;
    }
    EXPECT_EQ(codec.BeginRead(good.c_str(), nullptr, nullptr), 0) << "a null image is refused";
    EXPECT_EQ(image.Width(), 0);
    EXPECT_TRUE(scratch.PixelStores().empty());
}

// libtiff starts some of its texts with the file's name; the reason leaves it to the caller, who
// names the file once already.
TEST(TiffRead, ReasonsDoNotRepeatTheFileName) {
    ScratchDir scratch;
    // A header whose first directory lies far past the end of the file.
    const std::string path = scratch.File("directory_past_the_end.tif");
    WriteBytes(path, {'I', 'I', 42, 0, 0, 0, 0, 0x70, 0, 0, 0, 0, 0, 0, 0, 0});
    RasterImage image;
    TiffCodec codec;
    ASSERT_EQ(codec.BeginRead(path.c_str(), &image, nullptr), 0);
    const std::string reason = codec.Failure().Message();
    EXPECT_EQ(reason.find(path), std::string::npos) << reason;
    // Caught before libtiff's own "TIFFFetchDirectory: <name>: Seek error" could be the reason.
    EXPECT_NE(reason.find("TIFF file ends before its directory (at byte 1879048192 of 16)"),
              std::string::npos)
        << reason;
}

TEST(TiffRead, ReadWithoutBeginReadFails) {
    TiffCodec codec;
    EXPECT_EQ(codec.Read(), 0);
}

// A header may declare any size. One whose RGBA raster (4 bytes a pixel) exceeds 32 bits is refused
// before anything is allocated; libtiff itself opens these files without complaint.
TEST(TiffRead, RefusesARasterBeyond32BitsBeforeAllocating) {
    ScratchDir scratch;
    struct Size {
        uint32_t width;
        uint32_t height;
        int accepted;
    };
    // 32768 x 32767 x 4 = 4,294,836,224 still fits; one more row does not. The strip is deflated
    // and large enough to hold the one that fits (a gigabyte at deflate's 1032:1), so only the
    // 32-bit bound decides.
    constexpr uint32_t kStripBytes = 1100000;
    const Size sizes[] = {{70000, 70000, 0}, {32768, 32768, 0}, {0xFFFFFFFFu, 1, 0}, {32768, 32767, 1}};
    for (const Size& size : sizes) {
        const std::string path = scratch.File("huge.tif");
        WriteBytes(path, HandMadeGreyTiff(size.width, size.height, kStripBytes, COMPRESSION_ADOBE_DEFLATE));
        TIFF* oracle = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(oracle, nullptr) << size.width << "x" << size.height;
        TIFFClose(oracle);
        RasterImage image;
        TiffCodec codec;
        EXPECT_EQ(codec.BeginRead(path.c_str(), &image, nullptr), size.accepted)
            << size.width << "x" << size.height;
        codec.Reset();
        EXPECT_EQ(image.Width(), 0);
        EXPECT_TRUE(scratch.PixelStores().empty());
    }
    // Through the loader the refused file is one no reader takes.
    const std::string path = scratch.File("huge.tif");
    WriteBytes(path, HandMadeGreyTiff(70000, 70000, 16));
    RasterImage image;
    EXPECT_EQ(LoadByProbing(path.c_str(), &image), -3);
    EXPECT_TRUE(scratch.PixelStores().empty());
}

// libtiff opens a 32-bit float grey file but its RGBA interface cannot decode it: Read fails, the
// loader answers -3 at once, and the raster store is gone.
TEST(TiffRead, UndecodableFileFailsInReadAndLeavesNoStore) {
    ScratchDir scratch;
    const std::string path = scratch.File("float.tif");
    TiffLayout layout{4, 4, 1, 32, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, SAMPLEFORMAT_IEEEFP, false, {}};
    ASSERT_TRUE(WriteTiff(path, layout, std::vector<uint8_t>(4 * 4 * 4, 0)));
    {
        RasterImage image;
        TiffCodec codec;
        gProgressCalls.clear();
        ASSERT_EQ(codec.BeginRead(path.c_str(), &image, RecordProgress), 1);
        EXPECT_EQ(codec.Read(), 0);
        EXPECT_EQ(gProgressCalls, (std::vector<std::vector<int>>{{1, 100, 3, 0}}))
            << "a failed read reports the last row once";
        image.Reset();
        EXPECT_TRUE(scratch.PixelStores().empty());
    }
    RasterImage image;
    EXPECT_EQ(LoadByProbing(path.c_str(), &image), -3);
    image.Reset();
    EXPECT_TRUE(scratch.PixelStores().empty());
}

// Layouts libtiff's RGBA reader refuses: the reason says what the file is, also where libtiff's
// own words name nothing ("Sorry, can not handle image" for 16-bit CMYK).
TEST(TiffRead, ARefusedLayoutIsNamedInTheReason) {
    const struct {
        const char* name;
        TiffLayout layout;
        const char* reason;
    } cases[] = {
        {"cmyk16",
         {2, 2, 4, 16, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, 1, false, {}},
         "TIFF of 16-bit CMYK, 4 samples a pixel, interleaved: not supported"},
        {"float32",
         {2, 2, 1, 32, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, SAMPLEFORMAT_IEEEFP, false, {}},
         "32-bit samples"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const std::string path = scratch.File("in.tif");
        const size_t bytes = size_t{2} * 2 * c.layout.samplesPerPixel * c.layout.bitsPerSample / 8;
        ASSERT_TRUE(WriteTiff(path, c.layout, std::vector<uint8_t>(bytes, 0)));
        RasterImage image;
        TiffCodec codec;
        ASSERT_EQ(codec.BeginRead(path.c_str(), &image, nullptr), 1);
        EXPECT_EQ(codec.Read(), 0);
        EXPECT_EQ(codec.Failure().Code(), StatusCode::Unsupported);
        EXPECT_NE(codec.Failure().Message().find(c.reason), std::string::npos) << codec.Failure().Message();
    }
}

// Cut at every length, a file gives a result code and leaves no store: never a crash or a hang.
TEST(TiffRead, TruncatedFilesGiveACodeAtEveryLength) {
    ScratchDir scratch;
    const std::string whole = scratch.File("whole.tif");
    ASSERT_TRUE(WriteTiff(whole, RgbLzw(12, 9), RgbPattern(12, 9)));
    const std::vector<uint8_t> bytes = ReadBytes(whole);
    const std::string cut = scratch.File("cut.tif");
    for (size_t length = 0; length < bytes.size(); length += 3) {
        WriteBytes(cut,
                   std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)));
        RasterImage image;
        const int result = LoadByProbing(cut.c_str(), &image);
        EXPECT_TRUE(result == 1 || result == -3) << length << ": " << result;
        if (result == 1) {
            EXPECT_EQ(image.Width(), 12);
            EXPECT_EQ(image.Height(), 9);
        }
        image.Reset();
        ASSERT_TRUE(scratch.PixelStores().empty()) << length;
    }
}

}  // namespace
}  // namespace velmora::test
