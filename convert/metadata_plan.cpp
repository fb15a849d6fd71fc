#include "convert/metadata_plan.h"

#include <utility>

#include "codecs/jpeg/jpeg_markers.h"
#include "image/exif_orientation.h"
#include "image/icc_profile.h"
#include "image/orientation.h"

namespace velmora {

namespace {

const char* TargetName(TargetKind kind) {
    switch (kind) {
        case TargetKind::Jpg:
            return "JPG";
        case TargetKind::Bmp:
            return "BMP";
        case TargetKind::Tif:
            return "TIF";
        case TargetKind::Png:
            return "PNG";
    }
    return "target";
}

// Our writers put colour into every PNG and TIFF (an 8-bit TIFF is a palette of greys), and grey or
// colour into a JPEG as asked.
IccColourSpace SamplesWritten(TargetKind kind, bool greyTarget) {
    return kind == TargetKind::Jpg && greyTarget ? IccColourSpace::Grey : IccColourSpace::Rgb;
}

void FitProfile(ImageMetadata& metadata, TargetKind kind, bool greyTarget,
                std::vector<std::string>& warnings) {
    if (metadata.icc.empty()) return;
    const char* target = TargetName(kind);
    if (kind == TargetKind::Bmp) {
        // A version-5 BMP header could embed one; the 40-byte header we write has no place.
        metadata.icc.clear();
        return;
    }
    if (!ProfileWellFormed(metadata.icc)) {
        warnings.push_back(std::string("ICC profile left out of the ") + target +
                           ": its header does not add up");
        metadata.icc.clear();
        return;
    }
    if (ProfileColourSpace(metadata.icc) != SamplesWritten(kind, greyTarget)) {
        warnings.push_back(std::string("ICC profile left out of the ") + target +
                           ": it describes another colour model than the samples written");
        metadata.icc.clear();
        return;
    }
    if (kind == TargetKind::Jpg && metadata.icc.size() > kJpegMaxIccBytes) {
        warnings.push_back("ICC profile left out of the JPG: larger than 255 APP2 segments hold");
        metadata.icc.clear();
    }
}

void FitExif(ImageMetadata& metadata, TargetKind kind, std::vector<std::string>& warnings) {
    if (metadata.exif.empty()) return;
    if (kind == TargetKind::Bmp) {
        // BMP has no place for it. A TIF gets it as EXIF and GPS directories of its own, which the
        // writer rebuilds from the block entry by entry.
        metadata.exif.clear();
        return;
    }
    if (kind == TargetKind::Jpg && metadata.exif.size() > kJpegMaxExifBytes) {
        warnings.push_back("EXIF left out of the JPG: larger than one APP1 segment holds");
        metadata.exif.clear();
    }
}

}  // namespace

MetadataPlan PlanTargetMetadata(const ImageMetadata& source, TargetKind kind, bool greyTarget,
                                bool stripMetadata, bool autoOrient, std::vector<std::string>& warnings) {
    MetadataPlan plan;
    const int orientation = ValidOrientation(source.orientation) ? source.orientation : kOrientationUpright;
    if (stripMetadata) {
        plan.turn = autoOrient ? orientation : kOrientationUpright;
        return plan;
    }
    plan.metadata = source;
    plan.metadata.orientation = orientation;
    FitProfile(plan.metadata, kind, greyTarget, warnings);
    FitExif(plan.metadata, kind, warnings);
    if (orientation == kOrientationUpright) return plan;

    const bool tagTravels = (kind == TargetKind::Jpg || kind == TargetKind::Png) &&
                            ReadExifOrientation(plan.metadata.exif) == orientation;
    if (tagTravels && !autoOrient) return plan;

    plan.turn = orientation;
    plan.metadata.orientation = kOrientationUpright;
    // Only the entry's value changes; a block without the entry goes as it is.
    WriteExifOrientation(plan.metadata.exif, kOrientationUpright);
    if (OrientationSwapsAxes(orientation)) std::swap(plan.metadata.resolution.x, plan.metadata.resolution.y);
    return plan;
}

}  // namespace velmora
