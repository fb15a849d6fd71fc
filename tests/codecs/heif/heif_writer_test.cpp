// The AVIF and HEIC writer, judged by libheif's own decoder (linked here; the library under test
// opens libheif at run time): quality at the defaults, exactness in lossless mode, alpha, and the
// metadata a phone picture carries.
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "codecs/heif/heif_writer.h"
#include "image/exif_orientation.h"
#include "tests/codecs/heif/heif_fixture.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

struct HandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};

// What libheif reads back from a written file.
struct ReadBack {
    bool ok = false;
    int width = 0;
    int height = 0;
    bool alpha = false;
    std::vector<uint8_t> pixels;  // R,G,B or R,G,B,A rows
    std::vector<uint8_t> icc;
    std::vector<uint8_t> exif;  // TIFF layout, the Exif item's offset field skipped
};

// `transformed`: the picture as viewers show it (irot and imir applied), else as stored.
ReadBack Decode(const std::string& path, bool transformed = false) {
    ReadBack out;
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok) return out;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok) return out;
    std::unique_ptr<heif_image_handle, HandleFree> handle(raw);
    out.alpha = heif_image_handle_has_alpha_channel(raw) != 0;
    if (const size_t size = heif_image_handle_get_raw_color_profile_size(raw); size > 0) {
        out.icc.resize(size);
        heif_image_handle_get_raw_color_profile(raw, out.icc.data());
    }
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(raw, "Exif", &id, 1) == 1) {
        std::vector<uint8_t> block(heif_image_handle_get_metadata_size(raw, id));
        heif_image_handle_get_metadata(raw, id, block.data());
        if (block.size() > 4) out.exif.assign(block.begin() + 4, block.end());
    }
    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(
        heif_decoding_options_alloc(), heif_decoding_options_free);
    options->ignore_transformations = transformed ? 0 : 1;
    heif_image* decoded = nullptr;
    const heif_chroma chroma = out.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    if (heif_decode_image(raw, &decoded, heif_colorspace_RGB, chroma, options.get()).code != heif_error_Ok)
        return out;
    std::unique_ptr<heif_image, ImageFree> image(decoded);
    out.width = heif_image_get_width(decoded, heif_channel_interleaved);
    out.height = heif_image_get_height(decoded, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const size_t rowBytes = static_cast<size_t>(out.width) * (out.alpha ? 4 : 3);
    for (int y = 0; y < out.height; ++y)
        out.pixels.insert(out.pixels.end(), plane + static_cast<size_t>(y) * stride,
                          plane + static_cast<size_t>(y) * stride + rowBytes);
    out.ok = true;
    return out;
}

bool Write(HeifWriter::Codec codec, const HeifSettings& settings, const RasterImage& pixels,
           const std::string& path, const ImageMetadata* metadata = nullptr) {
    HeifWriter writer(codec, settings);
    const bool begun = writer.Begin(path.c_str(), pixels, metadata, nullptr, nullptr);
    EXPECT_TRUE(begun) << writer.Failure().Message();
    const bool committed = begun && writer.Commit();
    EXPECT_TRUE(committed) << writer.Failure().Message();
    return committed;
}

struct CodecCase {
    const char* name;
    HeifWriter::Codec codec;
    HeifSettings defaults;
    const char* extension;
};

class HeifWriterCodecs : public testing::TestWithParam<CodecCase> {};

// The defaults keep a photo-like picture above 38 dB (measured: AVIF 40.3, HEIC 41.0).
TEST_P(HeifWriterCodecs, DefaultsDecodeCloseToTheSource) {
    const CodecCase& c = GetParam();
    ScratchDir scratch;
    RasterImage photo;
    FillPhotoLike(photo, 160, 120);
    const std::string path = scratch.File(std::string("photo.") + c.extension);
    ASSERT_TRUE(Write(c.codec, c.defaults, photo, path));
    const ReadBack back = Decode(path);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.width, 160);
    EXPECT_EQ(back.height, 120);
    EXPECT_FALSE(back.alpha);
    EXPECT_GE(Psnr(photo, back.pixels), 38.0);
}

// A phone's picture: stored on its side (orientation 6), a large profile, a camera's EXIF block.
TEST_P(HeifWriterCodecs, PhoneMetadataTravelsAndTheOrientationIsAProperty) {
    const CodecCase& c = GetParam();
    ScratchDir scratch;
    RasterImage stored;
    FillPhotoLike(stored, 64, 40);
    ImageMetadata metadata;
    metadata.icc = IccProfile(200000);
    metadata.exif = CameraExifBlock(6);
    metadata.orientation = 6;
    const std::string path = scratch.File(std::string("phone.") + c.extension);
    ASSERT_TRUE(Write(c.codec, c.defaults, stored, path, &metadata));

    const ReadBack asStored = Decode(path);
    ASSERT_TRUE(asStored.ok);
    EXPECT_EQ(asStored.width, 64);
    EXPECT_EQ(asStored.icc, metadata.icc);
    ASSERT_EQ(asStored.exif.size(), metadata.exif.size());
    // Everything but the entry, which says upright so no viewer turns the picture twice.
    EXPECT_EQ(ReadExifOrientation(asStored.exif), 1);
    std::vector<uint8_t> expected = metadata.exif;
    ASSERT_TRUE(WriteExifOrientation(expected, 1));
    EXPECT_EQ(asStored.exif, expected);

    // Shown upright: a quarter turn clockwise, so stored pixel (x, y) lands at (39 - y, x).
    const ReadBack shown = Decode(path, true);
    ASSERT_TRUE(shown.ok);
    ASSERT_EQ(shown.width, 40);
    ASSERT_EQ(shown.height, 64);
    RasterImage upright;
    ASSERT_EQ(upright.Create(40, 64, 24, 0), 1);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 64; ++x) {
            for (int k = 0; k < 3; ++k) upright.Row(x)[3 * (39 - y) + k] = stored.Row(y)[3 * x + k];
        }
    }
    EXPECT_GE(Psnr(upright, shown.pixels), 35.0);
}

// The matrix the file names (absent: a decoder's default), read as libheif reads it.
int MatrixOf(const std::string& path, int* fullRange) {
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok) return -1;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok) return -1;
    std::unique_ptr<heif_image_handle, HandleFree> handle(raw);
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(raw, &nclx).code != heif_error_Ok) return -1;
    const int matrix = nclx->matrix_coefficients;
    *fullRange = nclx->full_range_flag;
    heif_nclx_color_profile_free(nclx);
    return matrix;
}

// Lossy pictures reach the encoder as 4:2:0 planes the writer makes: an AVIF names their matrix
// (BT.601, full range, as libheif itself would), greys come back grey, and an odd width and height
// keep their last column and row.
TEST_P(HeifWriterCodecs, PlanesNameTheirMatrixKeepGreysAndOddEdges) {
    const CodecCase& c = GetParam();
    ScratchDir scratch;
    RasterImage grey;
    ASSERT_EQ(grey.Create(33, 17, 24, 0), 1);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 33 * 3; ++x) grey.Row(y)[x] = static_cast<uint8_t>(40 + 5 * (x / 3) + 3 * y);
    RasterImage photo;
    FillPhotoLike(photo, 161, 121);
    for (const RasterImage* picture : {&grey, &photo}) {
        const std::string path = scratch.File(std::string("planes.") + c.extension);
        ASSERT_TRUE(Write(c.codec, c.defaults, *picture, path));
        if (c.codec == HeifWriter::Codec::Av1) {
            // libheif 1.15 writes no colr box for HEVC; x265's stream says it instead.
            int fullRange = 0;
            EXPECT_EQ(MatrixOf(path, &fullRange), 6);
            EXPECT_EQ(fullRange, 1);
        }
        const ReadBack back = Decode(path);
        ASSERT_TRUE(back.ok);
        const int width = picture->Width();
        const int height = picture->Height();
        ASSERT_EQ(back.width, width);
        ASSERT_EQ(back.height, height);
        EXPECT_GE(Psnr(*picture, back.pixels), 38.0) << width;
        int edgeError = 0;
        int worstTint = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint8_t* got = back.pixels.data() + 3 * (static_cast<size_t>(y) * width + x);
                const uint8_t* want = picture->Row(y) + 3 * x;
                if (x == width - 1 || y == height - 1)
                    for (int k = 0; k < 3; ++k) edgeError += std::abs(got[k] - want[k]);
                if (picture == &grey)
                    worstTint = std::max({worstTint, std::abs(got[0] - got[1]), std::abs(got[2] - got[1])});
            }
        }
        // Averaged over the last column and row's samples.
        EXPECT_LE(edgeError, 6 * 3 * (width + height - 1)) << width;
        EXPECT_LE(worstTint, 2);
    }
}

TEST_P(HeifWriterCodecs, AlphaIsKept) {
    const CodecCase& c = GetParam();
    ScratchDir scratch;
    RasterImage picture;
    ASSERT_EQ(picture.Create(64, 48, 32, 0), 1);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const auto& rgba = QuadrantAt(x, y, 64, 48);
            uint8_t* argb = picture.Row(y) + 4 * x;
            argb[0] = rgba[3];
            argb[1] = rgba[0];
            argb[2] = rgba[1];
            argb[3] = rgba[2];
        }
    }
    const std::string path = scratch.File(std::string("alpha.") + c.extension);
    ASSERT_TRUE(Write(c.codec, c.defaults, picture, path));
    const ReadBack back = Decode(path);
    ASSERT_TRUE(back.ok);
    ASSERT_TRUE(back.alpha);
    // Away from the quadrants' edges the alpha comes back within a few levels.
    for (const auto& [x, y] : {std::pair{8, 8}, {56, 8}, {8, 40}, {56, 40}}) {
        const int got = back.pixels[4 * (static_cast<size_t>(y) * 64 + x) + 3];
        EXPECT_NEAR(got, QuadrantAt(x, y, 64, 48)[3], 4) << x << "," << y;
    }
}

TEST_P(HeifWriterCodecs, RefusalsSayWhyAndLeaveNoFile) {
    const CodecCase& c = GetParam();
    ScratchDir scratch;
    RasterImage photo;
    FillPhotoLike(photo, 8, 8);
    struct Refusal {
        HeifSettings settings;
        const char* reason;
    };
    HeifSettings quality = c.defaults;
    quality.quality = 101;
    HeifSettings effort = c.defaults;
    effort.effort = 10;
    for (const Refusal& r : {Refusal{quality, "quality must be 0..100, effort 0..9"},
                             Refusal{effort, "quality must be 0..100, effort 0..9"}}) {
        HeifWriter writer(c.codec, r.settings);
        const std::string path = scratch.File(std::string("refused.") + c.extension);
        EXPECT_FALSE(writer.Begin(path.c_str(), photo, nullptr, nullptr, nullptr));
        EXPECT_NE(writer.Failure().Message().find(r.reason), std::string::npos) << writer.Failure().Message();
        EXPECT_TRUE(scratch.Entries().empty());
    }
    HeifWriter writer(c.codec, c.defaults);
    EXPECT_FALSE(writer.Begin(scratch.File("missing/x.heic").c_str(), photo, nullptr, nullptr, nullptr));
    EXPECT_EQ(writer.Failure().Code(), StatusCode::Io);
}

using test::PrintTo;
INSTANTIATE_TEST_SUITE_P(Codecs, HeifWriterCodecs,
                         testing::Values(CodecCase{"avif", HeifWriter::Codec::Av1, kAvifDefaults, "avif"},
                                         CodecCase{"heic", HeifWriter::Codec::Hevc, kHeicDefaults, "heic"}),
                         [](const testing::TestParamInfo<CodecCase>& info) { return info.param.name; });

TEST(HeifWriter, LosslessAvifIsExactWithAndWithoutAlpha) {
    ScratchDir scratch;
    HeifSettings lossless = kAvifDefaults;
    lossless.lossless = true;
    RasterImage noise;
    FillArgbNoise(noise, 33, 17);
    ASSERT_TRUE(Write(HeifWriter::Codec::Av1, lossless, noise, scratch.File("a.avif")));
    const ReadBack alpha = Decode(scratch.File("a.avif"));
    ASSERT_TRUE(alpha.ok);
    EXPECT_TRUE(SameAsArgb(noise, alpha.pixels));

    // With a profile beside the identity matrix, decoders still take the samples as R,G,B.
    RasterImage photo;
    FillPhotoLike(photo, 31, 19);
    ImageMetadata metadata;
    metadata.icc = IccProfile(1000);
    ASSERT_TRUE(Write(HeifWriter::Codec::Av1, lossless, photo, scratch.File("b.avif"), &metadata));
    const ReadBack colour = Decode(scratch.File("b.avif"));
    ASSERT_TRUE(colour.ok);
    EXPECT_EQ(colour.icc, metadata.icc);
    EXPECT_EQ(Psnr(photo, colour.pixels), 99.0);
}

TEST(HeifWriter, LosslessHeicIsRefused) {
    // x265 in libheif 1.15 changes some pixels even in its lossless mode.
    ScratchDir scratch;
    RasterImage photo;
    FillPhotoLike(photo, 8, 8);
    HeifSettings lossless = kHeicDefaults;
    lossless.lossless = true;
    HeifWriter writer(HeifWriter::Codec::Hevc, lossless);
    EXPECT_FALSE(writer.Begin(scratch.File("x.heic").c_str(), photo, nullptr, nullptr, nullptr));
    EXPECT_NE(writer.Failure().Message().find("does not keep every pixel exactly"), std::string::npos);
    EXPECT_TRUE(scratch.Entries().empty());
}

}  // namespace
}  // namespace velmora::test
