#pragma once

#include <string>
#include <vector>

#include "convert/conversion_request.h"
#include "image/metadata.h"

namespace velmora {

// What a target gets beside the pixels, and how the pixels are turned before they are written.
struct MetadataPlan {
    // Handed to the writer: only what the target's format holds and what still describes the
    // pixels as written.
    ImageMetadata metadata;
    // The EXIF orientation (1..8) to turn the pixels upright by before writing; 1 writes them as
    // stored.
    int turn = 1;
};

// The plan for writing a picture read with `source` into a target of `kind` (`greyTarget`: a
// one-channel JPEG or the 8-bit grey TIFF).
//
// The EXIF block goes into JPG, PNG and TIF (whose writer rebuilds its directories from it), never
// BMP. The orientation travels inside it into JPG and PNG, whose viewers turn the picture.
// The pixels are turned instead, and the block's Orientation entry set to 1 (width and height
// resolution swapped with the axes), when asked (`autoOrient`), when the target cannot hold or
// widely ignores the tag (BMP, TIFF), or when no EXIF block going into the target carries it.
// A profile goes only where its colour space matches the samples written and the target can hold
// it. `stripMetadata` writes pixels alone (they are still turned when `autoOrient` asks). What is
// left out for a reason worth telling is added to `warnings`.
MetadataPlan PlanTargetMetadata(const ImageMetadata& source, TargetKind kind, bool greyTarget,
                                bool stripMetadata, bool autoOrient, std::vector<std::string>& warnings);

}  // namespace velmora
