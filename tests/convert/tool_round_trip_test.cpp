// WebP, AVIF, HEIC and JPEG XL targets decoded by each format's own tool (dwebp, heif-convert,
// djxl) and compared with the source as this library reads it: within a stated PSNR at the default
// settings, exactly in the lossless modes.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "convert/conversion_request.h"
#include "convert/probing_loader.h"
#include "image/raster_image.h"
#include "tests/codecs/reader_test_support.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// One way of writing a target, with the tool that decodes it and what its result must reach.
struct TargetCase {
    const char* name;
    TargetKind kind;
    const char* extension;
    bool lossless;
    // The format's own decoder, writing PNG: {in} and {out} are replaced.
    const char* tool;
    const char* command;
    // The least PSNR (dB) at the default settings, measured over the sources below with a margin:
    // photos, and drawings (few colours, hard edges), where 4:2:0 chroma costs more.
    double photoFloor;
    double drawingFloor;
    // Whether the tool turns the pixels by the orientation the file carries (irot/imir, the
    // codestream's orientation), so the decoded picture is the upright one.
    bool toolTurns;
};

// Lossy defaults: WebP quality 75 (cwebp's), AVIF quality 70 at effort 3, HEIC quality 50, JPEG XL
// distance 1.0. Measured: photos of 480 x 360 and more at 37.7 (WebP), 41.4 (AVIF), 40.8 (HEIC)
// and 44.9 dB (JPEG XL, 51.7 from a JPEG, whose coefficients it keeps); the detailed 128 x 128
// hopper at 34.6, 37.3, 37.4 and 37.3 dB; drawings from 31.8, 33.4, 33.6 and 33.7 dB.
const TargetCase kTargets[] = {
    {"webp", TargetKind::Webp, "webp", false, "dwebp", "dwebp -quiet '{in}' -o '{out}'", 33.0, 30.0, false},
    {"webp_lossless", TargetKind::Webp, "webp", true, "dwebp", "dwebp -quiet '{in}' -o '{out}'", 0, 0, false},
    {"avif", TargetKind::Avif, "avif", false, "heif-convert", "heif-convert --quiet '{in}' '{out}'", 36.0,
     32.0, true},
    {"avif_lossless", TargetKind::Avif, "avif", true, "heif-convert", "heif-convert --quiet '{in}' '{out}'",
     0, 0, true},
    {"heic", TargetKind::Heic, "heic", false, "heif-convert", "heif-convert --quiet '{in}' '{out}'", 36.0,
     32.0, true},
    {"jxl", TargetKind::Jxl, "jxl", false, "djxl", "djxl '{in}' '{out}' --quiet", 36.0, 32.0, true},
    {"jxl_lossless", TargetKind::Jxl, "jxl", true, "djxl", "djxl '{in}' '{out}' --quiet", 0, 0, true},
};

bool HaveTool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// A picture as R,G,B,A rows.
struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> samples;
};

// The source as this library reads it, turned upright when the tool turns the target's pixels.
Rgba SourceAsRead(const std::string& path, bool upright) {
    RasterImage image;
    LoadOutcome outcome;
    EXPECT_EQ(LoadByProbing(path.c_str(), &image, ReadOptions{}, nullptr, &outcome), 1)
        << outcome.status.Message();
    Rgba out{image.Width(), image.Height(), ImageRgba(image)};
    const int orientation = outcome.header.metadata.orientation;
    if (upright && orientation > 1 && orientation <= 8) {
        out.samples = UprightFromStored(out.samples, out.width, out.height, 4, orientation);
        if (orientation >= 5) std::swap(out.width, out.height);
    }
    return out;
}

// The target decoded by the format's own tool, empty when it refused it.
Rgba DecodedByTool(const TargetCase& target, const std::string& file, const std::string& png) {
    const std::string command = Replaced(Replaced(target.command, "{in}", file), "{out}", png);
    Rgba out;
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return out;
    out.samples = PngRgba(png, &out.width, &out.height);
    return out;
}

// PSNR over R,G,B,A with each colour weighted by its alpha, as the picture shows over black: the
// colour under a clear pixel is not part of what a lossy coder keeps. 99 when equal.
double ShownPsnr(const Rgba& a, const Rgba& b) {
    if (a.samples.size() != b.samples.size() || a.samples.empty()) return 0;
    double squares = 0;
    for (size_t i = 0; i < a.samples.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            const double d =
                a.samples[i + c] * (a.samples[i + 3] / 255.0) - b.samples[i + c] * (b.samples[i + 3] / 255.0);
            squares += d * d;
        }
        const double d = static_cast<double>(a.samples[i + 3]) - b.samples[i + 3];
        squares += d * d;
    }
    const double mse = squares / static_cast<double>(a.samples.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Converts `source` through the frame at the target's defaults (with --lossless where it says)
// and checks what the tool decodes; `drawing` picks the drawing floor.
void CheckRoundTrip(const TargetCase& target, const std::string& source, bool drawing,
                    const ScratchDir& scratch) {
    SCOPED_TRACE(std::string(target.name) + " from " + source);
    const std::string file = scratch.File(std::string("out.") + target.extension);
    ConversionRequest request;
    request.source = source.c_str();
    request.target = file.c_str();
    request.kind = target.kind;
    request.webp.lossless = target.lossless;
    request.avif.lossless = target.lossless;
    request.jxl.lossless = target.lossless;
    ConversionReport report;
    ASSERT_EQ(Convert(request, &report), 1) << report.status.Message();

    // A JPEG source keeps its coefficients in a JPEG XL target, lossless or not, unless libjxl
    // cannot rebuild that JPEG: then what djxl rebuilds is the source file itself.
    const std::vector<uint8_t> written = ReadBytes(file);
    const std::string_view bytes(reinterpret_cast<const char*>(written.data()), written.size());
    if (target.kind == TargetKind::Jxl && bytes.find("jbrd") != std::string_view::npos) {
        const std::string rebuilt = scratch.File("rebuilt.jpg");
        ASSERT_EQ(std::system(("djxl '" + file + "' '" + rebuilt + "' --quiet >/dev/null 2>&1").c_str()), 0);
        EXPECT_TRUE(ReadBytes(rebuilt) == ReadBytes(source)) << "djxl does not rebuild the source JPEG";
        if (target.lossless) return;
    }

    const Rgba expected = SourceAsRead(source, target.toolTurns);
    const Rgba decoded = DecodedByTool(target, file, scratch.File("decoded.png"));
    ASSERT_FALSE(decoded.samples.empty()) << target.tool << " refused the target";
    ASSERT_EQ(decoded.width, expected.width);
    ASSERT_EQ(decoded.height, expected.height);
    if (target.lossless) {
        EXPECT_EQ(MaxDifference(decoded.samples, expected.samples), 0);
    } else {
        EXPECT_GE(ShownPsnr(expected, decoded), drawing ? target.drawingFloor : target.photoFloor);
    }
}

class ToolRoundTrip : public ::testing::TestWithParam<TargetCase> {
  protected:
    void SetUp() override {
        if (!HaveTool(GetParam().tool))
            GTEST_SKIP() << GetParam().tool
                         << " is not installed (Debian: webp, libheif-examples, libjxl-tools)";
    }
    ScratchDir scratch_;
};

// A picture the test made, as a PNG another program would write: R,G,B for a 24-bit picture,
// R,G,B,A for a 32-bit one.
std::string SavedAsPng(const RasterImage& image, const std::string& path) {
    const bool alpha = image.Depth() == 32;
    std::vector<uint8_t> samples = ImageRgba(image);
    if (!alpha) {
        size_t kept = 0;
        for (size_t i = 0; i < samples.size(); i += 4)
            for (size_t c = 0; c < 3; ++c) samples[kept++] = samples[i + c];
        samples.resize(kept);
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.Width());
    png.height = static_cast<png_uint_32>(image.Height());
    png.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    EXPECT_NE(png_image_write_to_file(&png, path.c_str(), 0, samples.data(), 0, nullptr), 0);
    return path;
}

// The suite's own pictures: a photo-like one at every setting, also as heif-enc and cjxl write it,
// and one with every alpha and colour under clear pixels in the lossless modes, which must keep
// even that colour.
TEST_P(ToolRoundTrip, MadePictures) {
    RasterImage photo;
    FillPhotoLike(photo, 96, 64);
    const std::string png = SavedAsPng(photo, scratch_.File("photo.png"));
    CheckRoundTrip(GetParam(), png, false, scratch_);
    // The same as the HEIC and JPEG XL files other programs write, which testdata lacks.
    const struct {
        const char* tool;
        const char* command;
        const char* file;
    } makers[] = {{"heif-enc", "heif-enc -q 90 '{in}' -o '{out}'", "photo.heic"},
                  {"cjxl", "cjxl '{in}' '{out}' -d 1 --quiet", "photo.jxl"}};
    for (const auto& maker : makers) {
        if (!HaveTool(maker.tool)) continue;
        const std::string made = scratch_.File(maker.file);
        const std::string command = Replaced(Replaced(maker.command, "{in}", png), "{out}", made);
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
        CheckRoundTrip(GetParam(), made, false, scratch_);
    }
    if (GetParam().lossless) {
        RasterImage noise;
        FillArgbNoise(noise, 33, 17);
        CheckRoundTrip(GetParam(), SavedAsPng(noise, scratch_.File("alpha.png")), true, scratch_);
    }
}

// Files of other programs, one or a few per format read: photos, and drawings (palette pictures,
// few colours, hard edges). Testdata has no HEIC or JPEG XL file, and its PhotoCD pack is cut short.
struct SourceFile {
    const char* path;
    bool drawing;
};
const SourceFile kSources[] = {
    {"jpeg/flower.jpg", false},
    {"jpeg/hopper_gray.jpg", false},
    {"jpeg/hopper_orientation_6.jpg", false},
    {"png/hopper.png", false},
    {"png/basn6a08.png", true},
    {"tiff/hopper.tif", false},
    {"bmp/g_rgb24.bmp", true},
    {"other/hopper.gif", true},
    {"pcx/24bit.pcx", false},
    {"pcx/netpbm_pal256.pcx", true},
    {"webp/test.webp", false},
    {"webp/lossy_alpha4.webp", false},
};

TEST_P(ToolRoundTrip, FilesOfOtherPrograms) {
    VELMORA_REQUIRE_TESTDATA();
    for (const SourceFile& source : kSources) {
        const std::filesystem::path path = TestdataDir() / source.path;
        if (!std::filesystem::exists(path)) continue;
        CheckRoundTrip(GetParam(), path.string(), source.drawing, scratch_);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, ToolRoundTrip, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test
