#pragma once

namespace velmora {

// How a JPEG XL target is written.
struct JxlSettings {
    int quality = 90;  // 0..100 as cjxl's -q; 90 is its default distance, 1.0
    bool lossless = false;
    int effort = 7;  // libjxl's effort 1 (fastest) .. 9 (smallest)
    // A JPEG source is decoded and its pixels coded, instead of its coefficients kept.
    bool reencode = false;
};

}  // namespace velmora
