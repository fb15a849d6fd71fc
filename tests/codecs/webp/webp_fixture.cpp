/*
 * Encodes packed RGB or RGBA pixels to WebP bytes in memory with libwebp, giving tests an input
 * built from known pixels.
 */
#include "tests/codecs/webp/webp_fixture.h"

#include <gtest/gtest.h>
#include <webp/encode.h>

namespace velmora::test {

std::vector<uint8_t> EncodeWebp(const std::vector<uint8_t>& pixels, int width, int height, bool alpha,
                                bool lossless) {
    WebPConfig config;
    EXPECT_TRUE(WebPConfigInit(&config));
    config.lossless = lossless ? 1 : 0;
    // Without exact, the encoder may alter the colours under fully transparent pixels.
    config.exact = 1;
    config.quality = 80;
    WebPPicture picture;
    EXPECT_TRUE(WebPPictureInit(&picture));
    // Makes the import keep ARGB; converting to YUV would lose colour even before a lossless
    // encode.
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    const int stride = width * (alpha ? 4 : 3);
    EXPECT_TRUE(alpha ? WebPPictureImportRGBA(&picture, pixels.data(), stride)
                      : WebPPictureImportRGB(&picture, pixels.data(), stride));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    EXPECT_TRUE(WebPEncode(&config, &picture));
    // Copied before WebPMemoryWriterClear frees the writer's memory.
    std::vector<uint8_t> bytes(writer.mem, writer.mem + writer.size);
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    return bytes;
}

}  // namespace velmora::test
