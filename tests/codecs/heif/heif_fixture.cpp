#include "tests/codecs/heif/heif_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace velmora::test {

namespace {

heif_error Append(heif_context*, const void* data, size_t size, void* user) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

const std::array<uint8_t, 4>& QuadrantAt(int x, int y, int width, int height) {
    return kQuadrants[static_cast<size_t>((y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0))];
}

std::vector<uint8_t> MakeHeif(const HeifSpec& spec) {
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    heif_encoder* encoder = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(
                  context.get(), spec.avif ? heif_compression_AV1 : heif_compression_HEVC, &encoder)
                  .code,
              heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image* raw = nullptr;
    const bool deep = spec.bitDepth > 8;
    const heif_chroma chroma =
        deep ? (spec.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (spec.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    EXPECT_EQ(heif_image_create(spec.width, spec.height, heif_colorspace_RGB, chroma, &raw).code,
              heif_error_Ok);
    std::unique_ptr<heif_image, ImageFree> image(raw);
    EXPECT_EQ(
        heif_image_add_plane(raw, heif_channel_interleaved, spec.width, spec.height, spec.bitDepth).code,
        heif_error_Ok);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
    const int channels = spec.alpha ? 4 : 3;
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            const auto& colour = QuadrantAt(x, y, spec.width, spec.height);
            for (int c = 0; c < channels; ++c) {
                if (deep) {
                    // 10-bit samples, little-endian, the 8-bit level scaled up.
                    const int level = colour[static_cast<size_t>(c)] * 1023 / 255;
                    uint8_t* at = plane + y * stride + (x * channels + c) * 2;
                    at[0] = static_cast<uint8_t>(level);
                    at[1] = static_cast<uint8_t>(level >> 8);
                } else {
                    plane[y * stride + x * channels + c] = colour[static_cast<size_t>(c)];
                }
            }
        }
    }
    if (!spec.icc.empty()) {
        EXPECT_EQ(heif_image_set_raw_color_profile(raw, "prof", spec.icc.data(), spec.icc.size()).code,
                  heif_error_Ok);
    }
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = spec.orientation;
    heif_image_handle* handle = nullptr;
    EXPECT_EQ(heif_context_encode_image(context.get(), raw, encoder, options, &handle).code, heif_error_Ok);
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    if (!spec.exif.empty()) {
        EXPECT_EQ(heif_context_add_exif_metadata(context.get(), handle, spec.exif.data(),
                                                 static_cast<int>(spec.exif.size()))
                      .code,
                  heif_error_Ok);
    }
    heif_image_handle_release(handle);
    std::vector<uint8_t> bytes;
    heif_writer writer{1, Append};
    EXPECT_EQ(heif_context_write(context.get(), &writer, &bytes).code, heif_error_Ok);
    return bytes;
}

}  // namespace velmora::test
