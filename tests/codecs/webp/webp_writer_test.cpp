#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/webp/webp_writer.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// A smooth picture with some detail, as a photo has: gradients under a soft ripple.
void FillPhotoLike(RasterImage& image, int width, int height) {
    ASSERT_EQ(image.Create(width, height, 24, 0), 1);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image.Row(y);
        for (int x = 0; x < width; ++x) {
            const double ripple = 20.0 * std::sin(x * 0.2) * std::cos(y * 0.15);
            row[3 * x] = static_cast<uint8_t>(std::clamp(x * 200.0 / width + 30 + ripple, 0.0, 255.0));
            row[3 * x + 1] = static_cast<uint8_t>(std::clamp(y * 200.0 / height + 20 - ripple, 0.0, 255.0));
            row[3 * x + 2] = static_cast<uint8_t>(std::clamp(128 + ripple * 2, 0.0, 255.0));
        }
    }
}

// Bytes that differ everywhere, so a swapped channel or a misplaced row shows.
void FillNoise(RasterImage& image, int width, int height) {
    ASSERT_EQ(image.Create(width, height, 24, 0), 1);
    for (uint32_t i = 0; i < image.PixelBytes(); ++i)
        image.Pixels()[i] = static_cast<uint8_t>((i * 37 + i / 7) & 0xFF);
}

std::vector<uint8_t> Written(const RasterImage& image, const std::string& path, const WebpSettings& settings,
                             const ImageMetadata* metadata = nullptr) {
    WebpWriter writer(settings);
    EXPECT_TRUE(writer.Begin(path.c_str(), image, metadata, nullptr, nullptr)) << writer.Failure().Message();
    EXPECT_TRUE(writer.Commit()) << writer.Failure().Message();
    return ReadBytes(path);
}

// libwebp's own decoder, as R,G,B rows.
std::vector<uint8_t> Decoded(const std::vector<uint8_t>& file, int& width, int& height) {
    uint8_t* rgb = WebPDecodeRGB(file.data(), file.size(), &width, &height);
    if (rgb == nullptr) return {};
    std::vector<uint8_t> pixels(rgb, rgb + static_cast<size_t>(width) * height * 3);
    WebPFree(rgb);
    return pixels;
}

double Psnr(const RasterImage& image, const std::vector<uint8_t>& decoded) {
    double squares = 0;
    for (uint32_t i = 0; i < image.PixelBytes(); ++i) {
        const double d = static_cast<double>(image.Pixels()[i]) - decoded[i];
        squares += d * d;
    }
    const double mse = squares / image.PixelBytes();
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(WebpWriter, DefaultQualityDecodesCloseAndLosslessExactly) {
    ScratchDir scratch;
    RasterImage photo;
    FillPhotoLike(photo, 320, 240);
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> lossy =
        Decoded(Written(photo, scratch.File("a.webp"), WebpSettings{}), width, height);
    ASSERT_EQ(lossy.size(), photo.PixelBytes());
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    // Quality 75 keeps a photo-like picture above 38 dB, as cwebp's default does.
    EXPECT_GE(Psnr(photo, lossy), 38.0);

    RasterImage noise;
    FillNoise(noise, 101, 67);
    for (const int effort : {0, 6}) {
        WebpSettings lossless;
        lossless.lossless = true;
        lossless.effort = effort;
        const std::vector<uint8_t> exact =
            Decoded(Written(noise, scratch.File("b.webp"), lossless), width, height);
        ASSERT_EQ(exact.size(), noise.PixelBytes()) << effort;
        EXPECT_TRUE(std::equal(exact.begin(), exact.end(), noise.Pixels())) << effort;
    }
}

TEST(WebpWriter, ProfileAndExifTravelAsChunks) {
    ScratchDir scratch;
    RasterImage photo;
    FillPhotoLike(photo, 40, 30);
    ImageMetadata metadata;
    metadata.icc.assign(3000, 0);
    for (size_t i = 0; i < metadata.icc.size(); ++i) metadata.icc[i] = static_cast<uint8_t>(i * 7);
    // A little-endian TIFF block whose one entry is orientation 6.
    metadata.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    metadata.orientation = 6;
    const std::vector<uint8_t> file = Written(photo, scratch.File("m.webp"), WebpSettings{}, &metadata);

    const WebPData data{file.data(), file.size()};
    WebPMux* mux = WebPMuxCreate(&data, 0);
    ASSERT_NE(mux, nullptr);
    WebPData icc;
    WebPData exif;
    ASSERT_EQ(WebPMuxGetChunk(mux, "ICCP", &icc), WEBP_MUX_OK);
    ASSERT_EQ(WebPMuxGetChunk(mux, "EXIF", &exif), WEBP_MUX_OK);
    EXPECT_EQ(std::vector<uint8_t>(icc.bytes, icc.bytes + icc.size), metadata.icc);
    EXPECT_EQ(std::vector<uint8_t>(exif.bytes, exif.bytes + exif.size), metadata.exif);
    WebPMuxDelete(mux);
    int width = 0;
    int height = 0;
    EXPECT_EQ(Decoded(file, width, height).size(), photo.PixelBytes());
}

TEST(WebpWriter, RefusalsSayWhyAndLeaveNoFile) {
    ScratchDir scratch;
    RasterImage wide;
    FillPhotoLike(wide, 16384, 1);
    WebpWriter writer(WebpSettings{});
    EXPECT_FALSE(writer.Begin(scratch.File("wide.webp").c_str(), wide, nullptr, nullptr, nullptr));
    EXPECT_NE(writer.Failure().Message().find("16383"), std::string::npos) << writer.Failure().Message();

    RasterImage photo;
    FillPhotoLike(photo, 8, 8);
    EXPECT_FALSE(writer.Begin(scratch.File("missing/x.webp").c_str(), photo, nullptr, nullptr, nullptr));
    EXPECT_EQ(writer.Failure().Code(), StatusCode::Io);

    // Abandoned after Begin: nothing stays behind.
    ASSERT_TRUE(writer.Begin(scratch.File("dropped.webp").c_str(), photo, nullptr, nullptr, nullptr));
    writer.Abandon();
    EXPECT_TRUE(scratch.Entries().empty());
}

}  // namespace
}  // namespace velmora::test
