/*
 * Converts between the resolution in image metadata and the whole pixels per metre of a BMP
 * header, in both directions, keeping no state.
 */
#include "codecs/bmp/bmp_metadata.h"

#include <cmath>

namespace velmora {

namespace {

constexpr double kInchesPerMetre = 1.0 / 0.0254;
constexpr double kCentimetresPerMetre = 100.0;

// Below 0.5 std::lround would give 0, which ResolutionFromBmp reads as unknown; NaN fails the
// comparison too.
bool FitsField(double value) {
    return value >= 0.5 && value < 2147483647.0;
}

}  // namespace

std::optional<BmpPixelsPerMetre> BmpResolution(const ImageMetadata& metadata) {
    const Resolution& resolution = metadata.resolution;
    if (!resolution.Known()) return std::nullopt;
    // With neither unit the scale stays 0 and FitsField refuses both values. 72 per inch becomes
    // 2834.65, stored as 2835.
    double scale = 0;
    if (resolution.unit == Resolution::Unit::PerInch) scale = kInchesPerMetre;
    if (resolution.unit == Resolution::Unit::PerCentimetre) scale = kCentimetresPerMetre;
    const double x = resolution.x * scale;
    const double y = resolution.y * scale;
    if (!FitsField(x) || !FitsField(y)) return std::nullopt;
    return BmpPixelsPerMetre{static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y))};
}

Resolution ResolutionFromBmp(int32_t xPelsPerMeter, int32_t yPelsPerMeter) {
    if (xPelsPerMeter <= 0 || yPelsPerMeter <= 0) return {};
    return {xPelsPerMeter / kCentimetresPerMetre, yPelsPerMeter / kCentimetresPerMetre,
            Resolution::Unit::PerCentimetre};
}

}  // namespace velmora
