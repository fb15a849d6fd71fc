// A JPEG into a JPEG XL target keeps its coefficients by default, and that JPEG XL gives the
// JPEG back byte for byte: through libjxl's own reconstruction, through djxl, and through a
// conversion back to jpg. Whatever changes the picture or its file (--reencode, --strip, a turn,
// jpg settings) codes the pixels instead.
#include <gtest/gtest.h>
#include <jxl/decode.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "convert/conversion_request.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

// The JPEG a JPEG XL file's reconstruction data rebuilds, by libjxl's decoder; empty when the
// file has none.
std::vector<uint8_t> RebuiltJpeg(const std::vector<uint8_t>& jxl) {
    JxlDecoder* decoder = JxlDecoderCreate(nullptr);
    // Reconstruction has to be subscribed to before any input is processed, or the decoder would
    // only offer pixels.
    JxlDecoderSubscribeEvents(decoder, JXL_DEC_JPEG_RECONSTRUCTION | JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(decoder, jxl.data(), jxl.size());
    // The whole file is already set, so closing the input tells the decoder that no more will
    // follow; a cut-off file then ends the loop below.
    JxlDecoderCloseInput(decoder);
    std::vector<uint8_t> jpeg;
    std::vector<uint8_t> pixels;
    bool reconstructing = false;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
        if (status == JXL_DEC_JPEG_RECONSTRUCTION) {
            reconstructing = true;
            // The rebuilt size is not known in advance, so this is a generous guess: a 10,000-byte
            // file gets 105,536 bytes. A buffer that is too small makes the decoder ask for more
            // output, which lands in the last branch and reads as no JPEG at all.
            jpeg.resize(jxl.size() * 4 + 65536);
            JxlDecoderSetJPEGBuffer(decoder, jpeg.data(), jpeg.size());
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            // Reached when the file has no reconstruction data. The pixels are never looked at,
            // but the decoder needs somewhere to put them before it can run on to its end.
            const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
            size_t bytes = 0;
            JxlDecoderImageOutBufferSize(decoder, &format, &bytes);
            pixels.resize(bytes);
            JxlDecoderSetImageOutBuffer(decoder, &format, pixels.data(), pixels.size());
        } else if (status == JXL_DEC_FULL_IMAGE) {
            continue;
        } else {
            // Success alone is not enough: a file coded from pixels also ends in success, and only
            // the earlier reconstruction event tells the two apart.
            if (status != JXL_DEC_SUCCESS || !reconstructing) jpeg.clear();
            break;
        }
    }
    // Releasing the buffer returns how many bytes at its end were left unused, so 105,536 less
    // 60,000 unused leaves a JPEG of 45,536. A cleared vector must skip this, as its size of 0
    // minus any remainder would wrap around. It also has to come before the decoder is destroyed.
    if (reconstructing && !jpeg.empty()) jpeg.resize(jpeg.size() - JxlDecoderReleaseJPEGBuffer(decoder));
    JxlDecoderDestroy(decoder);
    return jpeg;
}

// A photo-like JPEG written with libjpeg, with a camera's EXIF (orientation `orientation`) and,
// when given, a profile.
std::vector<uint8_t> MakeJpeg(const std::string& path, int orientation, std::vector<uint8_t> icc = {}) {
    RasterImage image;
    // A fatal ASSERT needs a function returning void, so failures in this helper are only recorded
    // and it carries on.
    EXPECT_EQ(image.Create(96, 64, 24, 0), 1);
    for (int y = 0; y < image.Height(); ++y) {
        uint8_t* row = image.Row(y);
        for (int x = 0; x < image.Width(); ++x) {
            // The ripple stays within 30 either way, which keeps all samples inside a byte without
            // clamping: the first runs from about 70 to 225, the second from 30 to 216, the third
            // from 98 to 158. A larger picture or ripple could pass 255 and wrap to a hard edge.
            const double ripple = 30.0 * std::sin(x * 0.3) * std::cos(y * 0.2);
            row[3 * x] = static_cast<uint8_t>(std::lround(100 + x + ripple));
            row[3 * x + 1] = static_cast<uint8_t>(std::lround(60 + y * 2 - ripple));
            row[3 * x + 2] = static_cast<uint8_t>(std::lround(128 + ripple));
        }
    }
    ImageMetadata metadata;
    metadata.exif = test::CameraExifBlock(orientation);
    metadata.orientation = orientation;
    metadata.icc = std::move(icc);
    JpegCodec codec;
    EXPECT_EQ(codec.Write(path.c_str(), &image, 85, 1, 1, 0, nullptr, &metadata), 1);
    return test::ReadBytes(path);
}

// A temporary passed as a path lives until the end of the full expression, so calling this inside
// the Convert call, as the corpus test does, keeps its text alive for the conversion.
ConversionRequest To(const std::string& source, const std::string& target, TargetKind kind) {
    ConversionRequest request;
    request.source = source.c_str();
    request.target = target.c_str();
    request.kind = kind;
    return request;
}

// A row is one request variation. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores and must be unique. The adjust member is a plain function
// pointer, so its lambda can capture nothing.
struct JxlCase {
    const char* name;
    int orientation;
    void (*adjust)(ConversionRequest&);
    bool reconstructible;
};
using test::PrintTo;

class JpegToJxl : public ::testing::TestWithParam<JxlCase> {};

TEST_P(JpegToJxl, KeepsTheJpegUnlessThePictureChanges) {
    test::ScratchDir dir;
    const std::string source = dir.File("photo.jpg");
    const std::string target = dir.File("photo.jxl");
    const std::vector<uint8_t> jpeg = MakeJpeg(source, GetParam().orientation);
    ConversionRequest request = To(source, target, TargetKind::Jxl);
    // Runs after the paths and kind are set, so a case changes only what it is about.
    GetParam().adjust(request);
    ConversionReport report;
    ASSERT_EQ(Convert(request, &report), 1) << report.status.Message();
    const std::vector<uint8_t> jxl = test::ReadBytes(target);
    const std::vector<uint8_t> rebuilt = RebuiltJpeg(jxl);
    if (GetParam().reconstructible) {
        EXPECT_EQ(rebuilt, jpeg);
        // Keeping the coefficients has to pay off as well: the result must be smaller than the
        // JPEG it can rebuild.
        EXPECT_LT(jxl.size(), jpeg.size());
        // The message is evaluated only when the check fails, and then the list has a first
        // element to print.
        EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
    } else {
        EXPECT_TRUE(rebuilt.empty()) << "the pixels were to be coded again";
    }
}

// The rows pair up around what counts as a change. With autoOrient, orientation 1 leaves nothing
// to turn and the JPEG is kept, while orientation 6 needs a turn and the pixels are coded.
// Orientation 6 without autoOrient just travels along as a tag.
INSTANTIATE_TEST_SUITE_P(
    Options, JpegToJxl,
    ::testing::Values(
        JxlCase{"defaults", 1, [](ConversionRequest&) {}, true},
        JxlCase{"orientation_tag_kept", 6, [](ConversionRequest&) {}, true},
        JxlCase{"auto_orient_upright", 1, [](ConversionRequest& r) { r.autoOrient = true; }, true},
        JxlCase{"quality_and_effort", 1,
                [](ConversionRequest& r) {
                    // Neither setting asks for the pixels to be coded, so the JPEG is still
                    // expected back byte for byte.
                    r.jxl.quality = 50;
                    r.jxl.effort = 3;
                },
                true},
        JxlCase{"reencode", 1, [](ConversionRequest& r) { r.jxl.reencode = true; }, false},
        JxlCase{"strip", 1, [](ConversionRequest& r) { r.stripMetadata = true; }, false},
        JxlCase{"auto_orient_turns", 6, [](ConversionRequest& r) { r.autoOrient = true; }, false},
        JxlCase{"background", 1, [](ConversionRequest& r) { r.flatten = true; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// libjxl keeps no JPEG whose profile it cannot parse; the pixels are coded and the user told.
TEST(JpegToJxl, CodesThePixelsWhereLibjxlRefusesTheJpeg) {
    test::ScratchDir dir;
    const std::string source = dir.File("photo.jpg");
    const std::string target = dir.File("photo.jxl");
    MakeJpeg(source, 1, test::IccProfile(3000));
    ConversionReport report;
    // The refusal is a fallback and not a failure: the code is still 1, and only the warnings tell
    // the user.
    ASSERT_EQ(Convert(To(source, target, TargetKind::Jxl), &report), 1) << report.status.Message();
    EXPECT_TRUE(RebuiltJpeg(test::ReadBytes(target)).empty());
    // The same profile, which libjxl cannot parse, is left out of the picture coded instead.
    ASSERT_EQ(report.warnings.size(), 2u);
    EXPECT_NE(report.warnings[0].find("pixels were coded instead"), std::string::npos) << report.warnings[0];
    EXPECT_NE(report.warnings[1].find("ICC profile"), std::string::npos) << report.warnings[1];
}

// Here original says whether the second conversion must return the very bytes of the first JPEG.
struct JpgCase {
    const char* name;
    void (*adjust)(ConversionRequest&);
    bool original;
};

class JxlBackToJpg : public ::testing::TestWithParam<JpgCase> {};

TEST_P(JxlBackToJpg, GivesTheOriginalJpegBackWithDefaultSettings) {
    test::ScratchDir dir;
    const std::string source = dir.File("photo.jpg");
    const std::string middle = dir.File("photo.jxl");
    const std::string back = dir.File("back.jpg");
    // Orientation 6 gives the auto_orient case a real turn to make; an upright picture would leave
    // it with no change to test.
    const std::vector<uint8_t> jpeg = MakeJpeg(source, 6);
    ConversionReport report;
    ASSERT_EQ(Convert(To(source, middle, TargetKind::Jxl), &report), 1) << report.status.Message();
    ConversionRequest request = To(middle, back, TargetKind::Jpg);
    GetParam().adjust(request);
    ASSERT_EQ(Convert(request, &report), 1) << report.status.Message();
    // One report serves both conversions, so this looks at the second, whose source is the JPEG XL
    // file.
    EXPECT_EQ(report.reader, "JXL");
    if (GetParam().original) {
        EXPECT_EQ(test::ReadBytes(back), jpeg);
    } else {
        EXPECT_NE(test::ReadBytes(back), jpeg);
    }
}

// The changed rows alter one setting each, so a failing name points straight at the setting that
// was ignored.
INSTANTIATE_TEST_SUITE_P(
    Options, JxlBackToJpg,
    ::testing::Values(JpgCase{"defaults", [](ConversionRequest&) {}, true},
                      JpgCase{"quality", [](ConversionRequest& r) { r.jpg.quality = 90; }, false},
                      JpgCase{"progressive", [](ConversionRequest& r) { r.jpg.progressive = true; }, false},
                      JpgCase{"strip", [](ConversionRequest& r) { r.stripMetadata = true; }, false},
                      JpgCase{"auto_orient", [](ConversionRequest& r) { r.autoOrient = true; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A JPEG source into a jpg target is coded again as always, never copied.
TEST(JpegToJpg, StillCodesThePixels) {
    test::ScratchDir dir;
    const std::string source = dir.File("photo.jpg");
    const std::string target = dir.File("again.jpg");
    const std::vector<uint8_t> jpeg = MakeJpeg(source, 1);
    ConversionReport report;
    ASSERT_EQ(Convert(To(source, target, TargetKind::Jpg), &report), 1) << report.status.Message();
    // A copy would match byte for byte, so any difference is enough to show that the picture was
    // coded again.
    EXPECT_NE(test::ReadBytes(target), jpeg);
}

// The shell's own lookup exits with 0 when it finds the tool. The name is put into the command
// unquoted, so it has to be a plain word.
bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// djxl, the reference decoder's own tool, gives back each corpus JPEG that libjxl takes for
// reconstruction, and together they shrink by at least 15%.
TEST(JpegToJxl, CorpusJpegsComeBackExactlyAndSmaller) {
    VELMORA_REQUIRE_TESTDATA();
    if (!HaveTool("djxl")) GTEST_SKIP() << "djxl (libjxl-tools) is absent";
    test::ScratchDir dir;
    uint64_t jpegBytes = 0;
    uint64_t jxlBytes = 0;
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(test::TestdataDir() / "jpeg")) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".jpg" && extension != ".jpeg") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string target = dir.File("out.jxl");
        const std::string back = dir.File("back.jpg");
        // All rounds share the same output names, so the previous round's file goes first and
        // cannot be mistaken for this one's.
        std::filesystem::remove(target);
        ConversionReport report;
        if (Convert(To(entry.path().string(), target, TargetKind::Jxl), &report) != 1) continue;
        // Files that fail to convert or whose pixels were coded are passed over; the totals below
        // count only JPEGs that can be rebuilt.
        if (RebuiltJpeg(test::ReadBytes(target)).empty()) continue;
        // Single quotes carry spaces in the paths through the shell, but a path must not contain a
        // single quote itself.
        const std::string command = "djxl '" + target + "' '" + back + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(test::ReadBytes(back), test::ReadBytes(entry.path().string()));
        jpegBytes += std::filesystem::file_size(entry.path());
        jxlBytes += std::filesystem::file_size(target);
        ++kept;
    }
    // Without a kept file both totals are 0 and the size check below would pass on nothing.
    ASSERT_GT(kept, 0);
    // Whole-number form of the 85% limit: 1,000,000 JPEG bytes allow up to 850,000 of JPEG XL. It
    // applies to the sum, so a single file may shrink by less.
    EXPECT_LE(jxlBytes * 100, jpegBytes * 85) << kept << " files: " << jpegBytes << " -> " << jxlBytes;
    std::cout << kept << " JPEGs kept without loss: " << jpegBytes << " -> " << jxlBytes << " bytes\n";
}

}  // namespace
}  // namespace velmora
