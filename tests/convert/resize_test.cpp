// --resize through the whole conversion: the sizes a user gets (upright, cropped), the quality
// against ImageMagick's Lanczos, and a JPEG decoded reduced giving what the full decode gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/conversion_request.h"
#include "convert/probing_loader.h"
#include "convert/target_names.h"
#include "convert/writer_table.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::ScratchDir;

// Smooth shading, hard edges and a little grain, as in a photo.
void PhotoLike(RasterImage& image, int width, int height) {
    ASSERT_EQ(image.Create(width, height, 24, 0), 1);
    uint32_t state = 7;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image.Row(y);
        for (int x = 0; x < width; ++x) {
            const bool block = ((x / 40) + (y / 40)) % 2 == 0;
            for (int c = 0; c < 3; ++c) {
                state = state * 1103515245u + 12345u;
                const double grain = static_cast<double>((state >> 16) % 17) - 8;
                const double v = 128 + 70 * std::sin(x * 0.031 + c) * std::cos(y * 0.023 + c * 0.5) +
                                 (block ? 30 : -30) + grain;
                row[3 * x + c] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
}

void Write(const RasterImage& image, const std::string& path, TargetKind kind,
           const ImageMetadata* metadata = nullptr) {
    ConversionRequest request;
    request.kind = kind;
    const std::unique_ptr<ImageWriter> writer = WriterFormatOf(kind).make(request);
    ASSERT_TRUE(writer->Begin(path.c_str(), image, metadata, nullptr, nullptr));
    ASSERT_TRUE(writer->Commit());
}

ConversionReport Resize(const std::string& source, const std::string& target, const char* geometry,
                        bool crop = false, bool autoOrient = false) {
    ConversionRequest request;
    request.source = source.c_str();
    request.target = target.c_str();
    request.kind = *TargetOfPath(target);
    request.resize.crop = crop;
    request.autoOrient = autoOrient;
    EXPECT_EQ(ParseResizeGeometry(geometry, request.resize), "") << geometry;
    ConversionReport report;
    EXPECT_EQ(Convert(request, &report), 1) << source << ": " << report.status.Message();
    return report;
}

// A picture read back at 24 bits, for comparing.
bool Load(const std::string& path, RasterImage& pixels) {
    RasterImage decoded;
    if (LoadByProbing(path.c_str(), &decoded) != 1) return false;
    if (decoded.Depth() == 24) return pixels.CopyFrom(decoded) == 1;
    return decoded.ConvertTo(pixels, 24, 0) == 1;
}

double Psnr(const RasterImage& a, const RasterImage& b) {
    EXPECT_EQ(a.Width(), b.Width());
    EXPECT_EQ(a.Height(), b.Height());
    if (a.Width() != b.Width() || a.Height() != b.Height()) return 0;
    double squares = 0;
    for (int y = 0; y < a.Height(); ++y) {
        for (int x = 0; x < a.RowBytes(); ++x) {
            const double d = static_cast<double>(a.Row(y)[x]) - b.Row(y)[x];
            squares += d * d;
        }
    }
    const double mean = squares / (static_cast<double>(a.RowBytes()) * a.Height());
    return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

bool HaveImageMagick() {
    return std::system("command -v convert > /dev/null 2>&1") == 0;
}

// Our --resize 50% against `convert -filter Lanczos -resize 50%`, both read back as PNG.
void ExpectCloseToImageMagick(const ScratchDir& dir, const std::string& source, double least) {
    const std::string ours = dir.File("ours.png");
    const std::string theirs = dir.File("theirs.png");
    Resize(source, ours, "50%");
    const std::string command =
        "convert '" + source + "' -filter Lanczos -resize 50% 'PNG24:" + theirs + "' 2> /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    RasterImage a;
    RasterImage b;
    ASSERT_TRUE(Load(ours, a));
    ASSERT_TRUE(Load(theirs, b));
    EXPECT_GE(Psnr(a, b), least) << source;
}

// Within this of ImageMagick: both filter gamma-encoded samples with Lanczos3, and differ in
// the edge handling and in rounding (measured 50-55 dB on the test photos).
constexpr double kLeastPsnrAgainstImageMagick = 45;

TEST(Resize, HalfSizeIsCloseToImageMagickOnAPhotoLikePicture) {
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const ScratchDir dir;
    RasterImage photo;
    PhotoLike(photo, 301, 203);
    Write(photo, dir.File("photo.bmp"), TargetKind::Bmp);
    ExpectCloseToImageMagick(dir, dir.File("photo.bmp"), kLeastPsnrAgainstImageMagick);
}

TEST(Resize, HalfSizeIsCloseToImageMagickOnTheTestPhotos) {
    VELMORA_REQUIRE_TESTDATA();
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const ScratchDir dir;
    int found = 0;
    for (const char* name : {"jpeg/flower.jpg", "jpeg/progressive_cat.jpg", "jpeg/junk_jpeg_header.jpg",
                             "jpeg/pil_sample_rgb.jpg", "jpeg/hopper.jpg", "jpeg/jpeg_ff00_header.jpg"}) {
        const std::filesystem::path path = test::TestdataDir() / name;
        if (!std::filesystem::exists(path)) continue;
        ++found;
        ExpectCloseToImageMagick(dir, path.string(), kLeastPsnrAgainstImageMagick);
    }
    if (found == 0) GTEST_SKIP() << "none of the test photos is in the testdata";
}

// The frame asks a JPEG for the largest DCT reduction, and a WebP for the largest halving of
// libwebp's scaler, still covering half again the target; what that gives must be what the full
// decode filtered down gives.
TEST(Resize, ReducedDecodeMatchesTheFullDecode) {
    const ScratchDir dir;
    RasterImage photo;
    PhotoLike(photo, 1600, 1200);
    for (const char* name : {"photo.jpg", "photo.webp"}) {
        const std::string source = dir.File(name);
        Write(photo, source, *TargetOfPath(source));
        // The full decode, kept losslessly: resized from there nothing can be decoded reduced.
        const std::string full = dir.File("full.bmp");
        ConversionRequest plain;
        plain.source = source.c_str();
        plain.target = full.c_str();
        plain.kind = TargetKind::Bmp;
        ASSERT_EQ(Convert(plain), 1);
        struct Case {
            const char* geometry;
            uint32_t decodedWidth;  // 1/8, 1/4, 1/2 or the whole
        };
        for (const Case c : {Case{"100", 200}, Case{"200x150", 400}, Case{"300x300", 800},
                             Case{"256x256^", 800}, Case{"x500", 1600}}) {
            const ConversionReport reduced = Resize(source, dir.File("reduced.png"), c.geometry);
            EXPECT_EQ(reduced.header.width, c.decodedWidth) << name << " " << c.geometry;
            if (c.decodedWidth != 1600) {
                EXPECT_EQ(reduced.header.fullWidth, 1600u) << name << " " << c.geometry;
            }
            Resize(full, dir.File("filtered.png"), c.geometry);
            RasterImage a;
            RasterImage b;
            ASSERT_TRUE(Load(dir.File("reduced.png"), a));
            ASSERT_TRUE(Load(dir.File("filtered.png"), b));
            EXPECT_GE(Psnr(a, b), 35) << name << " " << c.geometry;
        }
    }
}

struct SizeCase {
    const char* name;
    const char* geometry;
    bool crop;
    const char* target;
    bool autoOrient;
    int width, height;  // as stored in the target
};

// A phone photo stored on its side (orientation 6: upright 48 x 64) fits its upright shape, turned
// or with the tag carried; a crop gives exactly the size asked.
TEST(Resize, SizesFollowTheUprightPictureAndTheCrop) {
    const ScratchDir dir;
    RasterImage stored;
    PhotoLike(stored, 64, 48);
    ImageMetadata metadata;
    metadata.exif = test::ExifBlock(6);
    metadata.orientation = 6;
    const std::string phone = dir.File("phone.jpg");
    Write(stored, phone, TargetKind::Jpg, &metadata);
    const SizeCase cases[] = {
        {"turned upright", "30x30", false, "a.png", true, 23, 30},
        {"tag carried", "30x30", false, "b.jpg", false, 30, 23},
        {"turned for BMP", "1920x1080", false, "c.bmp", false, 810, 1080},
        {"crop upright", "20x10^", true, "d.png", true, 20, 10},
        {"crop with the tag", "20x10^", true, "e.jpg", false, 10, 20},
        {"shrink only", "100x100>", false, "f.png", true, 48, 64},
        {"own size", "48x64", false, "g.png", true, 48, 64},
    };
    for (const SizeCase& c : cases) {
        const std::string target = dir.File(c.target);
        Resize(phone, target, c.geometry, c.crop, c.autoOrient);
        RasterImage written;
        ASSERT_EQ(LoadByProbing(target.c_str(), &written), 1) << c.name;
        EXPECT_EQ(written.Width(), c.width) << c.name;
        EXPECT_EQ(written.Height(), c.height) << c.name;
    }
}

TEST(Resize, OwnSizeWritesTheSameBytesAsNoResize) {
    const ScratchDir dir;
    RasterImage photo;
    PhotoLike(photo, 90, 60);
    Write(photo, dir.File("photo.bmp"), TargetKind::Bmp);
    for (const char* target : {"a.jpg", "a.png"}) {
        const std::string plainTarget = dir.File(std::string("plain_") + target);
        ConversionRequest plain;
        plain.source = dir.File("photo.bmp").c_str();
        const std::string source = dir.File("photo.bmp");
        plain.source = source.c_str();
        plain.target = plainTarget.c_str();
        plain.kind = *TargetOfPath(plainTarget);
        ASSERT_EQ(Convert(plain), 1);
        Resize(source, dir.File(target), "90x60");
        EXPECT_EQ(test::ReadBytes(dir.File(target)), test::ReadBytes(plainTarget)) << target;
    }
}

// A grey target's picture is filtered as one channel, and stays grey.
TEST(Resize, GreyStaysGrey) {
    const ScratchDir dir;
    RasterImage grey;
    ASSERT_EQ(grey.Create(80, 40, 8, 0), 1);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 80; ++x) grey.Row(y)[x] = static_cast<uint8_t>(x * 3);
    }
    Write(grey, dir.File("grey.bmp"), TargetKind::Bmp);
    const std::string source = dir.File("grey.bmp");
    const std::string target = dir.File("grey_small.jpg");
    ConversionRequest request;
    request.source = source.c_str();
    request.target = target.c_str();
    request.kind = TargetKind::Jpg;
    request.jpg.grey = true;
    ASSERT_EQ(ParseResizeGeometry("40", request.resize), "");
    ASSERT_EQ(Convert(request), 1);
    RasterImage small;
    ASSERT_EQ(LoadByProbing(dir.File("grey_small.jpg").c_str(), &small), 1);
    EXPECT_EQ(small.Width(), 40);
    EXPECT_EQ(small.Height(), 20);
    EXPECT_EQ(small.Depth(), 8);
    EXPECT_EQ(small.PaletteCount(), 0);
    // Output pixel 20 covers source pixels 40 and 41.
    EXPECT_NEAR(small.Row(10)[20], 40 * 3 + 1.5, 3) << "a ramp stays a ramp";
}

}  // namespace
}  // namespace velmora
