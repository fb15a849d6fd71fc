/*
 * Fills raster images with pictures computed from pixel position alone, so each run encodes the
 * same input, and compares decoder output with the image's stored bytes. A fill that cannot create
 * its image fails the test and returns from the fill alone; the caller goes on.
 */
#include "tests/support/picture_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace velmora::test {

// With a ripple of at most 20 either way, the three bytes stay within 10 to 250, 0 to 240 and 88
// to 168, so the clamps never flatten detail.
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

void FillArgbNoise(RasterImage& image, int width, int height) {
    ASSERT_EQ(image.Create(width, height, 32, 0), 1);
    // The i / 11 term shifts the pattern so it does not simply repeat every 256 bytes: byte 11 is
    // 583 + 1 = 584, stored as 72.
    for (uint32_t i = 0; i < image.PixelBytes(); ++i)
        image.Pixels()[i] = static_cast<uint8_t>((i * 53 + i / 11) & 0xFF);
}

double Psnr(const RasterImage& image, std::span<const uint8_t> decoded) {
    // A wrong size scores 0, so it fails a minimum-quality check instead of being read out of
    // bounds.
    if (decoded.size() != image.PixelBytes() || decoded.empty()) return 0;
    double squares = 0;
    for (uint32_t i = 0; i < image.PixelBytes(); ++i) {
        const double d = static_cast<double>(image.Pixels()[i]) - decoded[i];
        squares += d * d;
    }
    const double mse = squares / image.PixelBytes();
    // Equal data would divide by zero, hence the fixed 99; every byte off by one gives an mse of
    // 1, about 48.1 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

bool SameAsArgb(const RasterImage& image, std::span<const uint8_t> rgba) {
    if (image.Depth() != 32 || rgba.size() != image.PixelBytes()) return false;
    for (uint32_t i = 0; i + 3 < image.PixelBytes(); i += 4) {
        const uint8_t* argb = image.Pixels() + i;
        // Alpha is first in the image but last in `rgba`: stored 80 10 20 30 matches decoded 10 20
        // 30 80.
        if (rgba[i] != argb[1] || rgba[i + 1] != argb[2] || rgba[i + 2] != argb[3] || rgba[i + 3] != argb[0])
            return false;
    }
    return true;
}

}  // namespace velmora::test
