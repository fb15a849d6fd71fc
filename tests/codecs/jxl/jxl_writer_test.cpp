/*
 * Writes pictures with JxlWriter into a scratch folder and decodes them with libjxl's own decoder,
 * so the result does not depend on the project's reader. Written runs Begin and then Commit and
 * returns the file's bytes; Decode turns those into samples, basic info and the Exif box for
 * comparison with the source. Lossless files must match exactly, lossy ones only closely. The last
 * test also covers an unusable profile and a target folder that does not exist.
 */
#include <gtest/gtest.h>
#include <jxl/decode.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/jxl/jxl_writer.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// Uses EXPECT because a function that returns a value cannot use ASSERT. After a failure it still
// returns what it reads from the path.
std::vector<uint8_t> Written(const RasterImage& image, const std::string& path, const JxlSettings& settings,
                             const ImageMetadata* metadata = nullptr) {
    JxlWriter writer(settings);
    EXPECT_TRUE(writer.Begin(path.c_str(), image, metadata, nullptr, nullptr)) << writer.Failure().Message();
    EXPECT_TRUE(writer.Commit()) << writer.Failure().Message();
    return ReadBytes(path);
}

struct Decoded {
    // Left empty when decoding fails, so the callers' size checks catch it.
    std::vector<uint8_t> rgb;
    JxlBasicInfo info{};
    // The box as stored, with its four-byte offset in front of the TIFF data.
    std::vector<uint8_t> exifBox;
};

// libjxl's own decoder, as stored R,G,B (or with `channels` 4, R,G,B,A) rows, not turned by the
// orientation.
Decoded Decode(const std::vector<uint8_t>& file, uint32_t channels = 3) {
    Decoded out;
    JxlDecoder* decoder = JxlDecoderCreate(nullptr);
    JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE | JXL_DEC_BOX);
    JxlDecoderSetKeepOrientation(decoder, JXL_TRUE);
    JxlDecoderSetDecompressBoxes(decoder, JXL_TRUE);
    // The decoder reads from this memory without copying it, so `file` must stay alive and
    // unchanged until the decoder is destroyed.
    JxlDecoderSetInput(decoder, file.data(), file.size());
    // Says that no more bytes will come, so a file that stops early ends the loop.
    JxlDecoderCloseInput(decoder);
    const JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::vector<uint8_t> box(1 << 16);
    bool inExif = false;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
        if (status == JXL_DEC_BASIC_INFO) {
            JxlDecoderGetBasicInfo(decoder, &out.info);
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            out.rgb.resize(size_t{channels} * out.info.xsize * out.info.ysize);
            JxlDecoderSetImageOutBuffer(decoder, &format, out.rgb.data(), out.rgb.size());
        } else if (status == JXL_DEC_BOX) {
            // A box's end is known only when the next one starts or decoding stops, hence the same
            // step in both places. The release returns the unused bytes: 65536 - 65506 leaves a
            // box of 30.
            if (inExif)
                out.exifBox.assign(box.begin(),
                                   box.end() - static_cast<ptrdiff_t>(JxlDecoderReleaseBoxBuffer(decoder)));
            JxlBoxType type;
            // JXL_TRUE asks for the type inside a compressed box, so such an Exif box is not
            // reported as "brob".
            JxlDecoderGetBoxType(decoder, type, JXL_TRUE);
            // The type is four characters without a terminator, so the length is given.
            inExif = std::string(type, 4) == "Exif";
            if (inExif) JxlDecoderSetBoxBuffer(decoder, box.data(), box.size());
        } else if (status == JXL_DEC_SUCCESS || status == JXL_DEC_ERROR ||
                   status == JXL_DEC_NEED_MORE_INPUT) {
            if (inExif)
                out.exifBox.assign(box.begin(),
                                   box.end() - static_cast<ptrdiff_t>(JxlDecoderReleaseBoxBuffer(decoder)));
            if (status != JXL_DEC_SUCCESS) out.rgb.clear();
            break;
        }
    }
    JxlDecoderDestroy(decoder);
    return out;
}

TEST(JxlWriter, QualityMapsToCjxlsDistance) {
    // These points lie on 0.1 + 0.09 * (100 - quality): 90 gives 1.0 and 30 gives 6.4.
    EXPECT_FLOAT_EQ(JxlDistanceForQuality(90), 1.0f);
    EXPECT_FLOAT_EQ(JxlDistanceForQuality(100), 0.1f);
    EXPECT_FLOAT_EQ(JxlDistanceForQuality(30), 6.4f);
    EXPECT_GT(JxlDistanceForQuality(0), JxlDistanceForQuality(29));
}

TEST(JxlWriter, DefaultQualityDecodesCloseAndLosslessExactly) {
    ScratchDir scratch;
    RasterImage photo;
    FillPhotoLike(photo, 160, 120);
    const Decoded lossy = Decode(Written(photo, scratch.File("a.jxl"), JxlSettings{}));
    // Checked first, since the comparison below needs a sample for each byte of the photo.
    ASSERT_EQ(lossy.rgb.size(), photo.PixelBytes());
    // Distance 1.0 keeps a photo-like picture above 38 dB.
    EXPECT_GE(Psnr(photo, lossy.rgb), 38.0);

    JxlSettings lossless;
    lossless.lossless = true;
    lossless.effort = 1;
    const Decoded exact = Decode(Written(photo, scratch.File("b.jxl"), lossless));
    ASSERT_EQ(exact.rgb.size(), photo.PixelBytes());
    EXPECT_TRUE(std::equal(exact.rgb.begin(), exact.rgb.end(), photo.Pixels()));
}

TEST(JxlWriter, AlphaIsKeptExactlyWhenLossless) {
    ScratchDir scratch;
    RasterImage picture;
    // An odd size with noise in every channel, so rows or channels out of place cannot match by
    // chance.
    FillArgbNoise(picture, 33, 17);
    JxlSettings lossless;
    lossless.lossless = true;
    lossless.effort = 1;
    const Decoded decoded = Decode(Written(picture, scratch.File("a.jxl"), lossless), 4);
    EXPECT_EQ(decoded.info.alpha_bits, 8u);
    EXPECT_TRUE(SameAsArgb(picture, decoded.rgb));
}

TEST(JxlWriter, OrientationAndExifTravel) {
    ScratchDir scratch;
    RasterImage photo;
    FillPhotoLike(photo, 40, 30);
    ImageMetadata metadata;
    metadata.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    metadata.orientation = 6;
    const Decoded decoded = Decode(Written(photo, scratch.File("m.jxl"), JxlSettings{}, &metadata));
    // Orientation 6 in Exif numbering is a quarter turn clockwise.
    EXPECT_EQ(decoded.info.orientation, JXL_ORIENT_ROTATE_90_CW);
    // 4 offset bytes and the 26 bytes given make 30; the comparison below skips those 4.
    ASSERT_EQ(decoded.exifBox.size(), 4 + metadata.exif.size());
    EXPECT_TRUE(std::equal(metadata.exif.begin(), metadata.exif.end(), decoded.exifBox.begin() + 4));

    // A profile libjxl cannot parse is left out, and the writer says so.
    ImageMetadata unusable;
    unusable.icc = IccProfile(400);
    JxlWriter warned(JxlSettings{});
    ASSERT_TRUE(warned.Begin(scratch.File("p.jxl").c_str(), photo, &unusable, nullptr, nullptr));
    ASSERT_TRUE(warned.Commit()) << warned.Failure().Message();
    ASSERT_EQ(warned.Warnings().size(), 1u);
    EXPECT_NE(warned.Warnings()[0].find("ICC profile"), std::string::npos);

    JxlWriter writer(JxlSettings{});
    // The missing folder must be reported by Begin, before there is anything to commit.
    EXPECT_FALSE(writer.Begin(scratch.File("missing/x.jxl").c_str(), photo, nullptr, nullptr, nullptr));
    EXPECT_EQ(writer.Failure().Code(), StatusCode::Io);
}

}  // namespace
}  // namespace velmora::test
