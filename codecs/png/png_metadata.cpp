#include "codecs/png/png_metadata.h"

#include <png.h>

#include <cmath>
#include <cstdint>
#include <span>

#include "image/exif_orientation.h"

namespace velmora {

namespace {

constexpr double kCentimetresPerMetre = 100.0;
constexpr double kInchesPerMetre = 1.0 / 0.0254;
// pHYs values are 31-bit: PNG's own limit for its four-byte numbers.
constexpr double kMaxPhysValue = 2147483647.0;

bool FitsPhys(double value) {
    return value >= 0.5 && value < kMaxPhysValue;
}

}  // namespace

void SetPngMetadata(png_struct_def* png, png_info_def* info, const ImageMetadata& metadata) {
    if (!metadata.icc.empty() && metadata.icc.size() <= PNG_UINT_31_MAX) {
        // The profile goes in as it came: no sRGB look-up turning it into gAMA and cHRM guesses.
        png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
        // libpng checks the profile against the picture; with benign errors a profile it refuses
        // is dropped with a warning (which we ignore) instead of failing the whole write.
        png_set_benign_errors(png, 1);
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, metadata.icc.data(),
                     static_cast<png_uint_32>(metadata.icc.size()));
    }
    if (!metadata.exif.empty() && metadata.exif.size() <= PNG_UINT_31_MAX)
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(metadata.exif.size()),
                       const_cast<png_bytep>(metadata.exif.data()));

    const Resolution& resolution = metadata.resolution;
    if (!resolution.Known()) return;
    double scale = 1.0;
    int unit = PNG_RESOLUTION_METER;
    switch (resolution.unit) {
        case Resolution::Unit::PerInch:
            scale = kInchesPerMetre;
            break;
        case Resolution::Unit::PerCentimetre:
            scale = kCentimetresPerMetre;
            break;
        case Resolution::Unit::None:
            unit = PNG_RESOLUTION_UNKNOWN;
            break;
    }
    const double x = resolution.x * scale;
    const double y = resolution.y * scale;
    if (!FitsPhys(x) || !FitsPhys(y)) return;
    png_set_pHYs(png, info, static_cast<png_uint_32>(std::lround(x)),
                 static_cast<png_uint_32>(std::lround(y)), unit);
}

}  // namespace velmora

namespace velmora {

bool PngSamplesKeepTheirGamma(png_struct_def* png, png_info_def* info) {
    // The reader corrects for a 2.2 screen; libpng leaves samples alone while file gamma times
    // screen gamma is within its 0.05 threshold of 1.
    constexpr double kScreenGamma = 2.2;
    constexpr double kThreshold = 0.05;
    int intent = 0;
    double declared = 0.0;
    if (png_get_sRGB(png, info, &intent) != 0 || png_get_gAMA(png, info, &declared) == 0) return true;
    return std::fabs(declared * kScreenGamma - 1.0) < kThreshold;
}

void CollectPngMetadata(png_struct_def* png, png_info_def* info, bool profileDescribesPixels,
                        ImageMetadata& metadata, std::vector<std::string>& warnings) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileBytes = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileBytes) != 0 && profile != nullptr) {
        if (!profileDescribesPixels) {
            warnings.emplace_back("ICC profile not carried: the samples were gamma-corrected away from it");
        } else if (profileBytes > kMaxMetadataBytes) {
            warnings.emplace_back("ICC profile ignored: larger than 16 MiB");
        } else {
            metadata.icc.assign(profile, profile + profileBytes);
        }
    }
    png_bytep exif = nullptr;
    png_uint_32 exifBytes = 0;
    if (png_get_eXIf_1(png, info, &exifBytes, &exif) != 0 && exif != nullptr) {
        if (exifBytes > kMaxMetadataBytes) {
            warnings.emplace_back("EXIF block ignored: larger than 16 MiB");
        } else if (!ExifLayoutValid(std::span<const uint8_t>(exif, exifBytes))) {
            warnings.emplace_back("EXIF block ignored: its TIFF header or first directory does not add up");
        } else {
            metadata.exif.assign(exif, exif + exifBytes);
            const int orientation = ReadExifOrientation(metadata.exif);
            if (orientation != 0) metadata.orientation = orientation;
        }
    }
    png_uint_32 x = 0;
    png_uint_32 y = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (png_get_pHYs(png, info, &x, &y, &unit) != 0 && x > 0 && y > 0) {
        if (unit == PNG_RESOLUTION_METER) {
            metadata.resolution = {x / kCentimetresPerMetre, y / kCentimetresPerMetre,
                                   Resolution::Unit::PerCentimetre};
        } else if (x != y) {
            // Without a unit only the aspect ratio means anything; 1:1 says nothing.
            metadata.resolution = {static_cast<double>(x), static_cast<double>(y), Resolution::Unit::None};
        }
    }
}

}  // namespace velmora
