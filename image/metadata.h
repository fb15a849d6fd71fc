#pragma once

#include <cstdint>
#include <vector>

namespace velmora {

// Pixel density as the file states it.
struct Resolution {
    enum class Unit { None, PerInch, PerCentimetre };
    // Horizontal and vertical pixels per unit; 0 when the file states none. With Unit::None only
    // the aspect ratio is meaningful.
    double x = 0;
    double y = 0;
    Unit unit = Unit::None;
    bool Known() const { return x > 0 && y > 0; }
};

// What makes a picture look right beyond its pixels. A reader fills it from the header; a writer
// puts back what its format can hold.
struct ImageMetadata {
    // The ICC profile, only while the pixels are still in its colour space.
    std::vector<uint8_t> icc;
    // The EXIF payload in TIFF layout (starting "II*\0" or "MM\0*"), without JPEG's "Exif\0\0".
    std::vector<uint8_t> exif;
    // EXIF orientation 1..8 (1 = stored upright).
    int orientation = 1;
    Resolution resolution;

    bool Empty() const { return icc.empty() && exif.empty() && orientation == 1 && !resolution.Known(); }
};

// The most bytes of profile or EXIF a reader keeps; larger blocks are dropped with a warning, so
// hostile metadata never drives a large allocation.
constexpr uint64_t kMaxMetadataBytes = uint64_t{16} << 20;

}  // namespace velmora
