#pragma once

namespace velmora {

// How an AVIF or HEIC target is written.
struct HeifSettings {
    int quality = 0;  // 0..100, libheif's scale
    // AVIF only: every pixel kept (4:4:4, colour coded as R,G,B); x265 in libheif 1.15 is not exact.
    bool lossless = false;
    // 0 (fastest) .. 9 (smallest): aom's speed 9 - effort, or x265's preset ultrafast .. placebo.
    int effort = 0;
};

// The defaults, chosen by measuring size, time and PSNR over photos (README): the fastest setting
// that gives no larger file at the same PSNR, and the quality that keeps photos above 38 dB.
// AVIF: aom's speed 6 codes as small as speed 5 in a fifth of the time.
inline constexpr HeifSettings kAvifDefaults{70, false, 3};
// HEIC: x265's ultrafast preset codes photos about as small as veryfast and slow, in a third of
// the time.
inline constexpr HeifSettings kHeicDefaults{50, false, 0};

}  // namespace velmora
