/*
 * Checks the WebP writer against libwebp itself: pictures are written to a scratch folder, read
 * back as bytes, and then decoded, taken apart into chunks or compared with a file libwebp encoded
 * directly. A write takes two steps, Begin with the picture and then Commit, and the bytes are
 * read only after both; Abandon ends a begun write instead. Lossy output is held to a noise bound
 * or to an identical file, lossless output to equal pixels.
 */
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/webp/webp_writer.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// Bytes that differ everywhere, so a swapped channel or a misplaced row shows.
void FillNoise(RasterImage& image, int width, int height) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(image.Create(width, height, 24, 0), 1);
    // Neighbouring bytes differ by 37 or 38 modulo 256, and the red and blue of one pixel by 74 or
    // 75. The i / 7 term keeps the pattern from repeating every 256 bytes.
    for (uint32_t i = 0; i < image.PixelBytes(); ++i)
        image.Pixels()[i] = static_cast<uint8_t>((i * 37 + i / 7) & 0xFF);
}

// EXPECT is used because ASSERT cannot return from a function with a result. After a failure the
// caller still gets whatever ReadBytes returns, so callers check the content themselves.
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
    // An undecodable file gives an empty vector, which the callers' size checks then report.
    if (rgb == nullptr) return {};
    std::vector<uint8_t> pixels(rgb, rgb + static_cast<size_t>(width) * height * 3);
    WebPFree(rgb);
    return pixels;
}

TEST(WebpWriter, DefaultQualityDecodesCloseAndLosslessExactly) {
    ScratchDir scratch;
    RasterImage photo;
    FillPhotoLike(photo, 320, 240);
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> lossy =
        Decoded(Written(photo, scratch.File("a.webp"), WebpSettings{}), width, height);
    // The sizes must agree before Psnr compares the two pixel buffers.
    ASSERT_EQ(lossy.size(), photo.PixelBytes());
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    // Quality 75 keeps a photo-like picture above 38 dB, as cwebp's default does.
    EXPECT_GE(Psnr(photo, lossy), 38.0);

    RasterImage noise;
    FillNoise(noise, 101, 67);
    // 0 and 6 are the ends of libwebp's method range. Both passes use the same path, so the second
    // also has to replace an existing file.
    for (const int effort : {0, 6}) {
        WebpSettings lossless;
        lossless.lossless = true;
        lossless.effort = effort;
        const std::vector<uint8_t> exact =
            Decoded(Written(noise, scratch.File("b.webp"), lossless), width, height);
        // std::equal below takes its length from the decoded side alone, so a longer result would
        // read past the end of the noise picture.
        ASSERT_EQ(exact.size(), noise.PixelBytes()) << effort;
        EXPECT_TRUE(std::equal(exact.begin(), exact.end(), noise.Pixels())) << effort;
    }
}

// libwebp's encoder given the picture as A,R,G,B words, the form it converts to Y,U,V itself.
std::vector<uint8_t> EncodedFromArgb(const RasterImage& image, const WebpSettings& settings) {
    WebPConfig config;
    WebPPicture picture;
    // The init calls fill in libwebp's defaults, so they come before any field is set. Only
    // quality and effort are carried over; a lossless setting would be ignored here.
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return {};
    config.quality = static_cast<float>(settings.quality);
    config.method = settings.effort;
    // WebPPictureAlloc chooses the buffer from use_argb and the size, so all three are set before
    // it.
    picture.use_argb = 1;
    picture.width = image.Width();
    picture.height = image.Height();
    if (!WebPPictureAlloc(&picture)) return {};
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* in = image.Row(y);
        // The source advances 3 bytes a pixel while argb_stride counts whole words. R,G,B of 1, 2,
        // 3 become 0xff010203, fully opaque.
        for (int x = 0; x < image.Width(); ++x, in += 3)
            picture.argb[y * picture.argb_stride + x] =
                0xff000000u | (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    }
    WebPMemoryWriter memory;
    WebPMemoryWriterInit(&memory);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &memory;
    // The result is kept rather than returned at once, so that the memory writer and the picture
    // are released on failure too.
    const bool coded = WebPEncode(&config, &picture) != 0;
    std::vector<uint8_t> file;
    if (coded) file.assign(memory.mem, memory.mem + memory.size);
    WebPMemoryWriterClear(&memory);
    WebPPictureFree(&picture);
    return file;
}

// Lossy colour goes to libwebp as R,G,B rows; the file is the one the A,R,G,B words give, so the
// colour conversion is libwebp's usual one. Odd sizes leave half a chroma block at the edges.
TEST(WebpWriter, LossyColourCodesAsFromArgbWords) {
    ScratchDir scratch;
    struct Case {
        int width, height, quality, effort;
    };
    for (const Case& c :
         {Case{320, 240, 75, 4}, Case{101, 67, 90, 0}, Case{33, 1, 10, 6}, Case{1, 45, 75, 2}}) {
        RasterImage photo;
        FillPhotoLike(photo, c.width, c.height);
        WebpSettings settings;
        settings.quality = c.quality;
        settings.effort = c.effort;
        const std::vector<uint8_t> expected = EncodedFromArgb(photo, settings);
        ASSERT_FALSE(expected.empty()) << c.width << "x" << c.height;
        EXPECT_EQ(Written(photo, scratch.File("c.webp"), settings), expected) << c.width << "x" << c.height;
    }
}

TEST(WebpWriter, AlphaIsKeptExactlyWhenLossless) {
    ScratchDir scratch;
    RasterImage picture;
    FillArgbNoise(picture, 33, 17);
    WebpWriter writer(WebpSettings{});
    // Asked of a writer with default settings, so a 32-bit layout is kept even when lossless is
    // off, while {8, 2} is to be converted to 24 bits.
    EXPECT_EQ(writer.LayoutFor({32, 0}), (PixelLayout{32, 0}));
    EXPECT_EQ(writer.LayoutFor({8, 2}), (PixelLayout{24, 0}));
    WebpSettings lossless;
    lossless.lossless = true;
    const std::vector<uint8_t> file = Written(picture, scratch.File("a.webp"), lossless);
    int width = 0;
    int height = 0;
    uint8_t* rgba = WebPDecodeRGBA(file.data(), file.size(), &width, &height);
    ASSERT_NE(rgba, nullptr);
    // The view borrows libwebp's buffer, so the comparison comes before WebPFree; EXPECT lets the
    // release run even on a mismatch.
    EXPECT_TRUE(SameAsArgb(picture, {rgba, static_cast<size_t>(width) * height * 4}));
    WebPFree(rgba);
}

TEST(WebpWriter, ProfileAndExifTravelAsChunks) {
    ScratchDir scratch;
    RasterImage photo;
    FillPhotoLike(photo, 40, 30);
    ImageMetadata metadata;
    metadata.icc.assign(3000, 0);
    // 7 is odd, so 256 bytes in a row all differ, and a cut or shifted profile shows.
    for (size_t i = 0; i < metadata.icc.size(); ++i) metadata.icc[i] = static_cast<uint8_t>(i * 7);
    // A little-endian TIFF block whose one entry is orientation 6.
    metadata.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    // Agrees with the entry in the block above, tag 0x0112 with value 6.
    metadata.orientation = 6;
    const std::vector<uint8_t> file = Written(photo, scratch.File("m.webp"), WebpSettings{}, &metadata);

    const WebPData data{file.data(), file.size()};
    // With a copy flag of 0 the mux refers to the bytes in `file`, which must outlive it.
    WebPMux* mux = WebPMuxCreate(&data, 0);
    ASSERT_NE(mux, nullptr);
    WebPData icc;
    WebPData exif;
    ASSERT_EQ(WebPMuxGetChunk(mux, "ICCP", &icc), WEBP_MUX_OK);
    ASSERT_EQ(WebPMuxGetChunk(mux, "EXIF", &exif), WEBP_MUX_OK);
    // The chunk data belongs to the mux, so it is copied out before WebPMuxDelete.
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
    // One pixel over WebP's limit of 16383 a side; a height of 1 keeps the picture small.
    FillPhotoLike(wide, 16384, 1);
    WebpWriter writer(WebpSettings{});
    EXPECT_FALSE(writer.Begin(scratch.File("wide.webp").c_str(), wide, nullptr, nullptr, nullptr));
    EXPECT_NE(writer.Failure().Message().find("16383"), std::string::npos) << writer.Failure().Message();

    RasterImage photo;
    FillPhotoLike(photo, 8, 8);
    // The same writer is used again after its refusal, now with a folder that does not exist.
    EXPECT_FALSE(writer.Begin(scratch.File("missing/x.webp").c_str(), photo, nullptr, nullptr, nullptr));
    EXPECT_EQ(writer.Failure().Code(), StatusCode::Io);

    // Abandoned after Begin: nothing stays behind.
    ASSERT_TRUE(writer.Begin(scratch.File("dropped.webp").c_str(), photo, nullptr, nullptr, nullptr));
    writer.Abandon();
    // Covers all three attempts at once: the refused size, the missing folder and the abandoned
    // write.
    EXPECT_TRUE(scratch.Entries().empty());
}

}  // namespace
}  // namespace velmora::test
