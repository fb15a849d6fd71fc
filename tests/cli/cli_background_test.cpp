// --background COLOUR: pictures with alpha (PNG, including grey with alpha and tRNS keys, GIF,
// WebP, TIFF) are blended onto the colour; without it the alpha is dropped and the stored colour
// written, as before; a COLOUR outside the documented forms is a usage error.
#include <png.h>
#include <tiffio.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "tests/cli/cli_test_support.h"
#include "tests/codecs/gif/gif_fixture.h"
#include "tests/codecs/webp/webp_fixture.h"

namespace velmora::test {
namespace {

using Colour = std::array<uint8_t, 3>;

// Three pixels, R,G,B,A: opaque, half transparent, fully transparent (its colour still stored).
const std::vector<uint8_t> kTranslucent = {200, 40, 40, 255, 10, 200, 100, 128, 30, 60, 210, 0};

std::vector<uint8_t> PngWithAlpha() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 3;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, kTranslucent.data(), 0, nullptr), 0);
    std::vector<uint8_t> bytes(size);
    EXPECT_NE(png_image_write_to_memory(&image, bytes.data(), &size, 0, kTranslucent.data(), 0, nullptr), 0);
    bytes.resize(size);
    return bytes;
}

// GIF alpha is all or nothing: the first and last pixel of kTranslucent, index 1 transparent.
std::vector<uint8_t> GifWithTransparency() {
    GifSpec spec;
    spec.screenWidth = 2;
    spec.screenHeight = 1;
    spec.globalColours = {{200, 40, 40}, {30, 60, 210}};
    GifFrameSpec frame;
    frame.width = 2;
    frame.height = 1;
    frame.transparentIndex = 1;
    frame.indexes = {0, 1};
    spec.frames.push_back(frame);
    return MakeGif(spec);
}

std::vector<uint8_t> PngOf(png_uint_32 format, const std::vector<uint8_t>& pixels, int width,
                           const std::vector<uint8_t>& colourMap = {}) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = 1;
    image.format = format;
    image.colormap_entries = static_cast<png_uint_32>(colourMap.size() / 4);
    const void* map = colourMap.empty() ? nullptr : colourMap.data();
    png_alloc_size_t size = 0;
    EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, map), 0);
    std::vector<uint8_t> bytes(size);
    EXPECT_NE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, map), 0);
    bytes.resize(size);
    return bytes;
}

// Grey with alpha, which the reader otherwise reads without its alpha: grey 200 opaque, 100 half
// transparent, 60 fully transparent.
std::vector<uint8_t> GreyAlphaPng() {
    return PngOf(PNG_FORMAT_GA, {200, 255, 100, 128, 60, 0}, 3);
}

// A palette with a tRNS chunk: the colours of kTranslucent, each entry with its alpha.
std::vector<uint8_t> PalettePngWithTrns() {
    return PngOf(PNG_FORMAT_RGBA_COLORMAP, {0, 1, 2}, 3, kTranslucent);
}

// kTranslucent as a TIFF whose alpha is associated (colours stored multiplied by alpha: 10, 200,
// 100 at 128 become 5, 100, 50) or unassociated (stored as they are).
std::vector<uint8_t> TiffWithAlpha(bool associated) {
    std::vector<uint8_t> samples = kTranslucent;
    if (associated) {
        for (size_t i = 0; i < samples.size(); i += 4) {
            for (size_t c = 0; c < 3; ++c)
                samples[i + c] = static_cast<uint8_t>((samples[i + c] * samples[i + 3] + 127) / 255);
        }
    }
    ScratchDir scratch;
    const std::string path = scratch.File("alpha.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tiff, nullptr);
    if (tiff == nullptr) return {};
    const uint16_t extra[] = {
        static_cast<uint16_t>(associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA)};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 3u);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    EXPECT_EQ(TIFFWriteScanline(tiff, samples.data(), 0, 0), 1);
    TIFFClose(tiff);
    return ReadBytes(path);
}
std::vector<uint8_t> AssociatedAlphaTiff() {
    return TiffWithAlpha(true);
}
std::vector<uint8_t> UnassociatedAlphaTiff() {
    return TiffWithAlpha(false);
}

struct BackgroundCase {
    const char* name;
    std::vector<uint8_t> (*source)();
    const char* extension;
    std::vector<std::string> options;
    std::vector<uint8_t> rgb;
};

std::vector<uint8_t> LosslessWebp() {
    return EncodeWebp(kTranslucent, 3, 1, true, true);
}

const BackgroundCase kCases[] = {
    // Default: the stored colours, alpha dropped.
    {"png_default", PngWithAlpha, "png", {}, {200, 40, 40, 10, 200, 100, 30, 60, 210}},
    {"gif_default", GifWithTransparency, "gif", {}, {200, 40, 40, 30, 60, 210}},
    {"webp_default", LosslessWebp, "webp", {}, {200, 40, 40, 10, 200, 100, 30, 60, 210}},
    // Onto blue: 10 * 128 / 255 = 5.02, 200 * 128 / 255 = 100.4, (100 * 128 + 255 * 127) / 255 = 177.2.
    {"png_onto_blue", PngWithAlpha, "png", {"--background", "#00f"}, {200, 40, 40, 5, 100, 177, 0, 0, 255}},
    {"gif_onto_blue", GifWithTransparency, "gif", {"--background", "0000FF"}, {200, 40, 40, 0, 0, 255}},
    {"webp_onto_blue", LosslessWebp, "webp", {"--background=#0000ff"}, {200, 40, 40, 5, 100, 177, 0, 0, 255}},
    // Onto white: (10 * 128 + 255 * 127) / 255 = 132.0, (200 * 128 + 255 * 127) / 255 = 227.4.
    {"png_onto_white",
     PngWithAlpha,
     "png",
     {"--background", "White"},
     {200, 40, 40, 132, 227, 177, 255, 255, 255}},
    {"webp_onto_grey",
     LosslessWebp,
     "webp",
     {"--background", "gray"},
     {200, 40, 40, 69, 164, 114, 128, 128, 128}},
    // Kinds whose alpha the readers drop unless it is to be blended. Default: what was written
    // before; onto blue: 100 * 128 / 255 = 50.2, 255 * 127 / 255 = 127.
    {"grey_alpha_png_default", GreyAlphaPng, "png", {}, {200, 200, 200, 100, 100, 100, 60, 60, 60}},
    {"grey_alpha_png_onto_blue",
     GreyAlphaPng,
     "png",
     {"--background", "blue"},
     {200, 200, 200, 50, 50, 177, 0, 0, 255}},
    {"palette_trns_png_default", PalettePngWithTrns, "png", {}, {200, 40, 40, 10, 200, 100, 30, 60, 210}},
    {"palette_trns_png_onto_blue",
     PalettePngWithTrns,
     "png",
     {"--background", "blue"},
     {200, 40, 40, 5, 100, 177, 0, 0, 255}},
    // The stored colours by default: associated alpha's are multiplied by it.
    {"tiff_associated_default", AssociatedAlphaTiff, "tif", {}, {200, 40, 40, 5, 100, 50, 0, 0, 0}},
    {"tiff_unassociated_default", UnassociatedAlphaTiff, "tif", {}, {200, 40, 40, 10, 200, 100, 30, 60, 210}},
    // Blended, both kinds give the same picture: associated colours are divided by alpha first
    // (5 * 255 / 128 = 9.96, 100 * 255 / 128 = 199.2), so within a level of the unassociated one.
    {"tiff_associated_onto_blue",
     AssociatedAlphaTiff,
     "tif",
     {"--background", "blue"},
     {200, 40, 40, 5, 100, 177, 0, 0, 255}},
    {"tiff_unassociated_onto_blue",
     UnassociatedAlphaTiff,
     "tif",
     {"--background", "blue"},
     {200, 40, 40, 5, 100, 177, 0, 0, 255}},
};

void PrintTo(const BackgroundCase& c, std::ostream* out) {
    *out << c.name;
}

class CliBackgroundTest : public ::testing::TestWithParam<BackgroundCase> {};

TEST_P(CliBackgroundTest, TargetPixels) {
    const BackgroundCase& c = GetParam();
    ScratchDir scratch;
    const std::string source = scratch.File(std::string("in.") + c.extension);
    WriteBytes(source, c.source());
    const std::string target = scratch.File("out.png");
    std::vector<std::string> arguments = {source, "-o", target};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Outcome outcome = RunProgram(arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(PngPixels(target), c.rgb);
}

INSTANTIATE_TEST_SUITE_P(Sources, CliBackgroundTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A picture without alpha is written byte for byte as without the option.
TEST(CliBackground, OpaquePicturesAreUnchanged) {
    ScratchDir scratch;
    const std::string source = MakeTiff(scratch, "in.tif");
    ASSERT_EQ(RunProgram({source, "-o", scratch.File("plain.png")}).status, 0);
    ASSERT_EQ(RunProgram({source, "-o", scratch.File("flat.png"), "--background", "#123456"}).status, 0);
    EXPECT_EQ(ReadBytes(scratch.File("flat.png")), ReadBytes(scratch.File("plain.png")));
}

TEST(CliBackground, ColourForms) {
    const struct {
        const char* text;
        std::optional<Colour> colour;
    } cases[] = {
        {"#FF8000", Colour{255, 128, 0}},
        {"#f80", Colour{255, 136, 0}},
        {"ff8000", Colour{255, 128, 0}},
        {"white", Colour{255, 255, 255}},
        {"BLACK", Colour{0, 0, 0}},
        {"grey", Colour{128, 128, 128}},
        {"Gray", Colour{128, 128, 128}},
        {"red", Colour{255, 0, 0}},
        {"green", Colour{0, 128, 0}},
        {"blue", Colour{0, 0, 255}},
        {"yellow", Colour{255, 255, 0}},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"f80", std::nullopt},  // bare three digits read as a word
        {"#ff80", std::nullopt},
        {"ff800", std::nullopt},
        {"#ff80001", std::nullopt},
        {"#gg0000", std::nullopt},
        {"0xff8000", std::nullopt},
        {"rgb(255,128,0)", std::nullopt},
        {"purple", std::nullopt},
        {" white", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::ParseColour(c.text), c.colour) << "'" << c.text << "'";
    }
}

TEST(CliBackground, AnUnknownColourIsAUsageError) {
    ScratchDir scratch;
    const std::string source = scratch.File("in.png");
    WriteBytes(source, PngWithAlpha());
    for (const char* colour : {"purple", "#12345", "transparent"}) {
        const Outcome outcome = RunProgram({source, "--to", "png", "--background", colour});
        EXPECT_EQ(outcome.status, 2) << colour;
        EXPECT_NE(outcome.err.find("--background"), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find(colour), std::string::npos) << outcome.err;
    }
    const Outcome missing = RunProgram({source, "--to", "png", "--background"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"in.png"});
}

}  // namespace
}  // namespace velmora::test
