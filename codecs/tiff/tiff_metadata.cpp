/*
 * Moves the ICC profile and resolution between ImageMetadata and an open libtiff directory and, on
 * reading, the orientation too. Writing stops at the first tag libtiff refuses, so tags set before
 * it stay set when false comes back. On reading, a profile or resolution that is absent or
 * unusable leaves that field as the caller passed it in.
 */
#include "codecs/tiff/tiff_metadata.h"

#include <tiffio.h>

#include <cstdint>

namespace velmora {

bool SetTiffMetadata(void* tiff, const ImageMetadata& metadata) {
    TIFF* handle = static_cast<TIFF*>(tiff);
    // The tag's count is 32-bit; profiles reach us bounded far below that.
    if (!metadata.icc.empty() && metadata.icc.size() <= UINT32_MAX &&
        TIFFSetField(handle, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(metadata.icc.size()),
                     metadata.icc.data()) != 1)
        return false;
    const Resolution& resolution = metadata.resolution;
    if (!resolution.Known()) return true;
    // A unit other than inch or centimetre is written as none, so x and y then give only a ratio.
    uint16_t unit = RESUNIT_NONE;
    if (resolution.unit == Resolution::Unit::PerInch) unit = RESUNIT_INCH;
    if (resolution.unit == Resolution::Unit::PerCentimetre) unit = RESUNIT_CENTIMETER;
    // libtiff takes the rationals as floating point and finds the fraction itself.
    const bool tagged = TIFFSetField(handle, TIFFTAG_XRESOLUTION, resolution.x) == 1 &&
                        TIFFSetField(handle, TIFFTAG_YRESOLUTION, resolution.y) == 1 &&
                        TIFFSetField(handle, TIFFTAG_RESOLUTIONUNIT, unit) == 1;
    return tagged;
}

}  // namespace velmora

namespace velmora {

int RgbaReadOrientation(int fileOrientation) {
    switch (fileOrientation) {
        case ORIENTATION_LEFTTOP:
        case ORIENTATION_RIGHTBOT:
            // For example, a file's 6 (RightTop) arrives mirrored left to right as if it were 2;
            // the flip across the other diagonal (7) then completes the clockwise quarter turn.
            return ORIENTATION_LEFTTOP;
        case ORIENTATION_RIGHTTOP:
        case ORIENTATION_LEFTBOT:
            return ORIENTATION_RIGHTBOT;
        default:
            return ORIENTATION_TOPLEFT;
    }
}

void CollectTiffMetadata(void* tiff, ImageMetadata& metadata, std::vector<std::string>& warnings) {
    TIFF* handle = static_cast<TIFF*>(tiff);
    uint32_t profileBytes = 0;
    void* profile = nullptr;
    if (TIFFGetField(handle, TIFFTAG_ICCPROFILE, &profileBytes, &profile) == 1 && profile != nullptr) {
        if (profileBytes > kMaxMetadataBytes) {
            warnings.emplace_back("ICC profile ignored: larger than 16 MiB");
        } else {
            const auto* bytes = static_cast<const uint8_t*>(profile);
            // The profile's memory belongs to libtiff, so the bytes are copied out.
            metadata.icc.assign(bytes, bytes + profileBytes);
        }
    }
    uint16_t orientation = ORIENTATION_TOPLEFT;
    if (TIFFGetField(handle, TIFFTAG_ORIENTATION, &orientation) == 1)
        metadata.orientation = RgbaReadOrientation(orientation);

    float x = 0;
    float y = 0;
    uint16_t unit = RESUNIT_INCH;
    // Both values must be present and positive; a NaN fails the comparison too.
    if (TIFFGetField(handle, TIFFTAG_XRESOLUTION, &x) == 1 &&
        TIFFGetField(handle, TIFFTAG_YRESOLUTION, &y) == 1 && x > 0 && y > 0) {
        // ResolutionUnit defaults to inches when absent.
        TIFFGetFieldDefaulted(handle, TIFFTAG_RESOLUTIONUNIT, &unit);
        Resolution::Unit kind = Resolution::Unit::None;
        if (unit == RESUNIT_INCH) kind = Resolution::Unit::PerInch;
        if (unit == RESUNIT_CENTIMETER) kind = Resolution::Unit::PerCentimetre;
        metadata.resolution = {x, y, kind};
    }
}

}  // namespace velmora
