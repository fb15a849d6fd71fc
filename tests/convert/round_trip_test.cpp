// Every kind of source the loader reads, converted to every target through the four commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/probing_loader.h"
#include "tests/codecs/bmp/bmp_fixture.h"
#include "tests/codecs/pcx/pcx_fixture.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::ScratchDir;

constexpr int kWidth = 19;  // odd, so BMP rows are padded and chroma pairs are uneven
constexpr int kHeight = 12;

// The multipliers keep each channel within a byte at the far corner: 18 * 13 = 234, 11 * 21 = 231
// and (18 + 11) * 7 = 203. A larger picture would make the values wrap.
test::RgbPicture Gradient() {
    test::RgbPicture picture{kWidth, kHeight, {}};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            picture.rgb.push_back(static_cast<uint8_t>(x * 13));
            picture.rgb.push_back(static_cast<uint8_t>(y * 21));
            picture.rgb.push_back(static_cast<uint8_t>((x + y) * 7));
        }
    }
    return picture;
}

// An indexed PCX of the common size. The corner fields are inclusive, hence 18 and 11, and the
// largest index is 18 * 10 + 11 = 191, inside a 256-entry palette.
std::vector<uint8_t> Pcx8() {
    test::PcxHeaderFields fields;
    fields.xmax = kWidth - 1;
    fields.ymax = kHeight - 1;
    fields.bytesPerLine = kWidth + 1;  // even, as writers pad it
    std::vector<std::vector<uint8_t>> lines;
    for (int y = 0; y < kHeight; ++y) {
        std::vector<uint8_t> line(kWidth + 1, 0);
        for (int x = 0; x < kWidth; ++x) line[x] = static_cast<uint8_t>(x * 10 + y);
        lines.push_back(line);
    }
    return test::PcxIndexedFile(fields, lines, test::PcxTestPalette());
}

// A 24-bit PCX line holds its three planes one after the other, 20 bytes each: the pixel at x = 18
// has its samples at 18, 38 and 58, and bytes 19, 39 and 59 are padding.
std::vector<uint8_t> Pcx24() {
    test::PcxHeaderFields fields;
    fields.xmax = kWidth - 1;
    fields.ymax = kHeight - 1;
    fields.planes = 3;
    fields.bytesPerLine = kWidth + 1;
    std::vector<uint8_t> file = test::PcxHeader(fields);
    for (int y = 0; y < kHeight; ++y) {
        std::vector<uint8_t> line(3 * (kWidth + 1), 0);
        for (int x = 0; x < kWidth; ++x) {
            line[x] = static_cast<uint8_t>(x * 13);
            line[(kWidth + 1) + x] = static_cast<uint8_t>(y * 21);
            line[2 * (kWidth + 1) + x] = 0x90;
        }
        // Each line is encoded on its own, so no run continues from one scanline into the next.
        const auto encoded = test::EncodePcxLine(line);
        file.insert(file.end(), encoded.begin(), encoded.end());
    }
    return file;
}

// A pack holds its 768 x 512 picture at a fixed offset; the grey mid-level reads as some colour.
std::vector<uint8_t> PhotoCdPack() {
    // Exactly 1048576 bytes, the least that the reader accepts as a pack.
    std::vector<uint8_t> pack(1 << 20, 0x80);
    std::memcpy(pack.data() + 2048, "PCD_IPI", 7);
    return pack;
}

// A source file's name inside the scratch folder, and the size that each conversion of it must
// decode to.
struct Source {
    std::string name;
    int width, height;
};

struct Target {
    const char* name;
    const char* extension;
    const uint8_t* magic;
    // Needed beside the pointer because the signatures are raw bytes without a terminator, and the
    // TIFF one contains a zero.
    size_t magicLength;
    int decodedDepth;  // what the loader makes of the written file
};

const uint8_t kJpegMagic[] = {0xFF, 0xD8, 0xFF};
const uint8_t kBmpMagic[] = {'B', 'M'};
const uint8_t kTiffMagic[] = {'I', 'I', 42, 0};
const uint8_t kPngMagic[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Chooses the command by the target's name, compared as a std::string because == on two char
// pointers would compare addresses. A name without a branch falls through to PNG, so a new entry
// in kTargets needs a branch here too.
int Convert(const Target& target, const std::string& source, const std::string& out) {
    const std::string kind = target.name;
    if (kind == "jpg") return test::RunCommand(ConvertToJpg, test::JpgArgs(source.c_str(), out.c_str()));
    if (kind == "jpg-grey")
        return test::RunCommand(ConvertToJpg, test::JpgArgs(source.c_str(), out.c_str(), 1));
    if (kind == "bmp") return test::RunCommand(ConvertToBmp, test::BmpArgs(source.c_str(), out.c_str()));
    if (kind == "tif") return test::RunCommand(ConvertToTif, test::TifArgs(source.c_str(), out.c_str()));
    if (kind == "tif-grey")
        return test::RunCommand(ConvertToTif, test::TifArgs(source.c_str(), out.c_str(), 1));
    return test::RunCommand(ConvertToPng, test::PngArgs(source.c_str(), out.c_str()));
}

// Grey JPEG decodes to 8 bits while grey TIFF comes back at 24, so the depth cannot be derived
// from the name. The lossless test looks up "png", "tif" and "bmp" here.
const Target kTargets[] = {
    {"jpg", ".jpg", kJpegMagic, sizeof kJpegMagic, 24},
    {"jpg-grey", ".jpg", kJpegMagic, sizeof kJpegMagic, 8},
    {"bmp", ".bmp", kBmpMagic, sizeof kBmpMagic, 24},
    {"tif", ".tif", kTiffMagic, sizeof kTiffMagic, 24},
    {"tif-grey", ".tif", kTiffMagic, sizeof kTiffMagic, 24},
    {"png", ".png", kPngMagic, sizeof kPngMagic, 24},
};

// Four handmade sources and five made by the library, each taken to six targets, give 54
// conversions. Only signature, size and depth are checked, since JPEG and grey targets change
// pixel values.
TEST(RoundTrip, EverySourceKindToEveryTarget) {
    ScratchDir dir;
    std::vector<Source> sources;
    test::WriteBytes(dir.File("src.bmp"), test::MakeBmp(Gradient()));
    test::WriteBytes(dir.File("src8.pcx"), Pcx8());
    test::WriteBytes(dir.File("src24.pcx"), Pcx24());
    test::WriteBytes(dir.File("src.pcd"), PhotoCdPack());
    sources = {{"src.bmp", kWidth, kHeight},
               {"src8.pcx", kWidth, kHeight},
               {"src24.pcx", kWidth, kHeight},
               {"src.pcd", 768, 512}};
    // The library's own writers make the JPEG, PNG and TIFF sources, grey and colour.
    for (const Target& made : kTargets) {
        if (std::string(made.name) == "bmp") continue;
        // Uses the target's name as well as its extension, because the colour and grey variants
        // share one: made-jpg.jpg and made-jpg-grey.jpg.
        const std::string name = std::string("made-") + made.name + made.extension;
        ASSERT_EQ(Convert(made, dir.File("src.bmp"), dir.File(name)), 1) << name;
        sources.push_back({name, kWidth, kHeight});
    }

    for (const Source& source : sources) {
        for (const Target& target : kTargets) {
            SCOPED_TRACE(source.name + " -> " + target.name);
            const std::string out = dir.File("out-" + source.name + "-" + target.name + target.extension);
            ASSERT_EQ(Convert(target, dir.File(source.name), out), 1);
            const auto bytes = test::ReadBytes(out);
            // Stops the test on a file that is too short, so that memcmp below cannot read past
            // its end.
            ASSERT_GE(bytes.size(), target.magicLength);
            EXPECT_EQ(std::memcmp(bytes.data(), target.magic, target.magicLength), 0);
            RasterImage decoded;
            ASSERT_EQ(LoadByProbing(out.c_str(), &decoded), 1);
            EXPECT_EQ(decoded.Width(), source.width);
            EXPECT_EQ(decoded.Height(), source.height);
            EXPECT_EQ(decoded.Depth(), target.decodedDepth);
            decoded.Reset();
            std::remove(out.c_str());
        }
    }
    EXPECT_TRUE(dir.PixelStores().empty());
}

// Lossless paths keep every pixel: BMP through PNG and TIFF comes back byte for byte.
TEST(RoundTrip, LosslessTargetsKeepThePixels) {
    ScratchDir dir;
    const test::RgbPicture picture = Gradient();
    test::WriteBytes(dir.File("src.bmp"), test::MakeBmp(picture));
    for (const char* via : {"png", "tif", "bmp"}) {
        SCOPED_TRACE(via);
        // The result is dereferenced without a check for the end, so each name in the loop must
        // exist in kTargets.
        const Target& there = *std::find_if(std::begin(kTargets), std::end(kTargets),
                                            [&](const Target& t) { return std::string(t.name) == via; });
        const std::string middle = dir.File(std::string("middle.") + via);
        ASSERT_EQ(Convert(there, dir.File("src.bmp"), middle), 1);
        // Going back to BMP puts the same last step behind all three formats. back.bmp is
        // overwritten on each pass.
        ASSERT_EQ(test::RunCommand(ConvertToBmp, test::BmpArgs(middle.c_str(), dir.File("back.bmp").c_str())),
                  1);
        RasterImage back;
        ASSERT_EQ(LoadByProbing(dir.File("back.bmp").c_str(), &back), 1);
        // Compared with the samples in memory rather than with src.bmp, so differences in the
        // bitmap's header do not matter.
        EXPECT_EQ(test::ImageRgb(back), picture.rgb);
    }
}

}  // namespace
}  // namespace velmora
