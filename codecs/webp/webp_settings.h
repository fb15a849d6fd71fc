#pragma once

namespace velmora {

// How a WebP target is written; the defaults are cwebp's, except the method (see the writer row).
struct WebpSettings {
    int quality = 75;  // 0..100; in lossless mode how hard the encoder tries
    bool lossless = false;
    int effort = 4;  // libwebp's method 0 (fastest) .. 6 (smallest)
};

}  // namespace velmora
