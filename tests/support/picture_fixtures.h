#pragma once

#include <cstdint>
#include <span>

#include "image/raster_image.h"

namespace velmora::test {

// Pictures the lossy and lossless encoder tests feed their writers, and the measures they judge
// the decoded result by.

// A smooth 24-bit picture with some detail, as a photo has: gradients under a soft ripple.
void FillPhotoLike(RasterImage& image, int width, int height);

// A 32-bit (A,R,G,B) picture whose bytes differ everywhere: every alpha from clear to opaque, with
// colour under the clear pixels too, so a swapped channel, a misplaced row or a lost colour shows.
void FillArgbNoise(RasterImage& image, int width, int height);

// The PSNR in dB between the picture's stored bytes and `decoded` (the same layout); 99 when equal.
double Psnr(const RasterImage& image, std::span<const uint8_t> decoded);

// Whether `rgba` (R,G,B,A per pixel, as decoders give it) holds exactly the 32-bit picture's pixels.
bool SameAsArgb(const RasterImage& image, std::span<const uint8_t> rgba);

}  // namespace velmora::test
