#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "codecs/jpeg/jpeg_coefficient_memory.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// A picture with detail everywhere, sized so the last MCU row and column are partial.
std::vector<uint8_t> Picture(int width, int height) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    uint32_t state = 7;
    for (size_t i = 0; i < rgb.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        rgb[i] = static_cast<uint8_t>((i / 3 % static_cast<size_t>(width)) + (state >> 28));
    }
    return rgb;
}

// Encodes `rgb` with the compressor `compressor`, which the caller made, into memory.
std::vector<uint8_t> Encode(j_compress_ptr compressor, const std::vector<uint8_t>& rgb, int width, int height,
                            bool progressive) {
    unsigned char* out = nullptr;
    unsigned long outBytes = 0;
    jpeg_mem_dest(compressor, &out, &outBytes);
    compressor->image_width = static_cast<JDIMENSION>(width);
    compressor->image_height = static_cast<JDIMENSION>(height);
    compressor->input_components = 3;
    compressor->in_color_space = JCS_RGB;
    jpeg_set_defaults(compressor);
    compressor->optimize_coding = TRUE;
    jpeg_set_quality(compressor, 75, TRUE);
    if (progressive) jpeg_simple_progression(compressor);
    jpeg_start_compress(compressor, TRUE);
    while (compressor->next_scanline < compressor->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + size_t{compressor->next_scanline} * width * 3);
        jpeg_write_scanlines(compressor, &row, 1);
    }
    jpeg_finish_compress(compressor);
    std::vector<uint8_t> bytes(out, out + outBytes);
    std::free(out);
    return bytes;
}

// The same file as libjpeg's own arrays give, for optimised and progressive coding, and for a
// second picture through the same compressor (the first picture's arrays released with its pool).
// At 1031 x 1033 the luma array fills more than a huge page and every array is held here; at
// 601 x 603 the luma array is held and the chroma arrays, a quarter of it, stay libjpeg's beside it.
TEST(JpegCoefficientMemory, EncodesTheSameBytesAsLibjpegsOwnArrays) {
    for (const auto& [width, height] : {std::pair{1031, 1033}, std::pair{601, 603}}) {
        SCOPED_TRACE(width);
        const std::vector<uint8_t> rgb = Picture(width, height);
        for (const bool progressive : {false, true}) {
            jpeg_error_mgr errors{};
            jpeg_compress_struct plain{};
            plain.err = jpeg_std_error(&errors);
            jpeg_create_compress(&plain);
            const std::vector<uint8_t> expected = Encode(&plain, rgb, width, height, progressive);
            jpeg_destroy_compress(&plain);

            jpeg::CoefficientMemory memory;
            jpeg_compress_struct attached{};
            attached.err = jpeg_std_error(&errors);
            jpeg_create_compress(&attached);
            memory.Attach(&attached);
            EXPECT_EQ(Encode(&attached, rgb, width, height, progressive), expected) << progressive;
            EXPECT_EQ(Encode(&attached, rgb, width, height, progressive), expected) << progressive;
            jpeg_destroy_compress(&attached);
        }
    }
}

// A write abandoned half way drops its arrays with libjpeg's pools, and the next picture through
// the same compressor gets arrays of its own.
TEST(JpegCoefficientMemory, AnAbandonedWriteReleasesItsArrays) {
    const int width = 1031;
    const int height = 1033;
    const std::vector<uint8_t> rgb = Picture(width, height);
    jpeg::CoefficientMemory memory;
    jpeg_error_mgr errors{};
    jpeg_compress_struct compressor{};
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    memory.Attach(&compressor);
    unsigned char* out = nullptr;
    unsigned long outBytes = 0;
    jpeg_mem_dest(&compressor, &out, &outBytes);
    compressor.image_width = width;
    compressor.image_height = height;
    compressor.input_components = 3;
    compressor.in_color_space = JCS_RGB;
    jpeg_set_defaults(&compressor);
    compressor.optimize_coding = TRUE;
    jpeg_start_compress(&compressor, TRUE);
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data());
    EXPECT_EQ(jpeg_write_scanlines(&compressor, &row, 1), 1u);
    jpeg_abort_compress(&compressor);
    // Usable again after the abort.
    EXPECT_FALSE(Encode(&compressor, rgb, width, height, false).empty());
    jpeg_destroy_compress(&compressor);
    std::free(out);
}

}  // namespace
}  // namespace velmora::test
