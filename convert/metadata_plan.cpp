/*
 * Decides which ICC, EXIF and orientation data accompany a picture into a target format, and how
 * the pixels must be turned first. PlanTargetMetadata relies on PlanUpright, which copies the
 * source's metadata, lets FitProfile and FitExif empty the blocks the target cannot take, then
 * either leaves the orientation to the metadata or turns the pixels. The orientation is settled
 * after the fitting because that choice depends on the EXIF block that survived. A further turn is
 * composed onto a plan that is already upright.
 */
#include "convert/metadata_plan.h"

#include <utility>

#include "image/exif_orientation.h"
#include "image/icc_profile.h"
#include "image/orientation.h"

namespace velmora {

namespace {

// Empties the profile at the first check it fails. A format without room for profiles drops it
// silently; the other refusals each add a warning. The form is checked before the profile is asked
// for its colour space.
void FitProfile(ImageMetadata& metadata, const WriterFormat& format, SamplesWritten samples,
                std::vector<std::string>& warnings) {
    if (metadata.icc.empty()) return;
    const MetadataRoom& room = format.metadata;
    if (!room.icc) {
        metadata.icc.clear();
        return;
    }
    const std::string target(format.name);
    if (!ProfileWellFormed(metadata.icc)) {
        warnings.push_back("ICC profile left out of the " + target + ": its header does not add up");
        metadata.icc.clear();
        return;
    }
    const IccColourSpace written =
        samples == SamplesWritten::Grey ? IccColourSpace::Grey : IccColourSpace::Rgb;
    if (ProfileColourSpace(metadata.icc) != written) {
        warnings.push_back("ICC profile left out of the " + target +
                           ": it describes another colour model than the samples written");
        metadata.icc.clear();
        return;
    }
    // A limit of 0 means no limit, and a profile of exactly iccMaxBytes still goes in.
    if (room.iccMaxBytes != 0 && metadata.icc.size() > room.iccMaxBytes) {
        warnings.push_back("ICC profile left out of the " + target + ": " + std::string(room.iccTooLarge));
        metadata.icc.clear();
    }
}

void FitExif(ImageMetadata& metadata, const WriterFormat& format, std::vector<std::string>& warnings) {
    if (metadata.exif.empty()) return;
    const MetadataRoom& room = format.metadata;
    if (!room.exif) {
        metadata.exif.clear();
        return;
    }
    if (room.exifMaxBytes != 0 && metadata.exif.size() > room.exifMaxBytes) {
        warnings.push_back("EXIF left out of the " + std::string(format.name) + ": " +
                           std::string(room.exifTooLarge));
        metadata.exif.clear();
    }
}

MetadataPlan PlanUpright(const ImageMetadata& source, const WriterFormat& format, SamplesWritten samples,
                         bool stripMetadata, bool autoOrient, std::vector<std::string>& warnings) {
    MetadataPlan plan;
    // A value outside 1..8 counts as upright, so the steps below meet valid orientations only.
    const int orientation = ValidOrientation(source.orientation) ? source.orientation : kOrientationUpright;
    // The metadata stays at its defaults here, so with autoOrient off a source orientation of 6
    // gives turn 1 and is not passed on.
    if (stripMetadata) {
        plan.turn = autoOrient ? orientation : kOrientationUpright;
        return plan;
    }
    plan.metadata = source;
    plan.metadata.orientation = orientation;
    FitProfile(plan.metadata, format, samples, warnings);
    FitExif(plan.metadata, format, warnings);
    if (orientation == kOrientationUpright) return plan;
    if (format.metadata.orientationProperty && !autoOrient) {
        // Viewers that follow both the property and the tag would otherwise turn it twice.
        WriteExifOrientation(plan.metadata.exif, kOrientationUpright);
        return plan;
    }

    // Read from the fitted block: if FitExif emptied it, or its entry differs from the
    // orientation, the tag cannot carry the turn and the pixels are turned even without
    // autoOrient.
    const bool tagTravels =
        format.metadata.orientationTag && ReadExifOrientation(plan.metadata.exif) == orientation;
    if (tagTravels && !autoOrient) return plan;

    plan.turn = orientation;
    plan.metadata.orientation = kOrientationUpright;
    // Only the entry's value changes; a block without the entry goes as it is.
    WriteExifOrientation(plan.metadata.exif, kOrientationUpright);
    // Resolution follows the axes as written: 300 by 150 with orientation 6 becomes 150 by 300.
    if (OrientationSwapsAxes(orientation)) std::swap(plan.metadata.resolution.x, plan.metadata.resolution.y);
    return plan;
}

}  // namespace

MetadataPlan PlanTargetMetadata(const ImageMetadata& source, const WriterFormat& format,
                                SamplesWritten samples, bool stripMetadata, bool autoOrient,
                                std::vector<std::string>& warnings, int turnAfter) {
    if (!ValidOrientation(turnAfter) || turnAfter == kOrientationUpright)
        return PlanUpright(source, format, samples, stripMetadata, autoOrient, warnings);
    // autoOrient is forced so that no tag or property keeps a turn that viewers would apply after
    // turnAfter.
    MetadataPlan plan = PlanUpright(source, format, samples, stripMetadata, true, warnings);
    plan.turn = ComposeOrientations(plan.turn, turnAfter);
    // This comes on top of any swap in PlanUpright: orientation 6 followed by turnAfter 6 is a
    // half turn, and two swaps restore the source's order.
    if (OrientationSwapsAxes(turnAfter)) std::swap(plan.metadata.resolution.x, plan.metadata.resolution.y);
    return plan;
}

}  // namespace velmora
