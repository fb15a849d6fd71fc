#pragma once

#include <string>
#include <vector>

#include "codecs/image_writer.h"
#include "convert/conversion_request.h"
#include "convert/writer_table.h"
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

// The plan for writing a picture read with `source` into a target of `format` whose samples are
// `samples`, by what the target can hold (`format.metadata`).
//
// The EXIF block goes where the target holds one (TIF's writer rebuilds its directories from it).
// The orientation travels inside it where viewers turn the picture by the tag (JPG, PNG), or as
// the format's own transform (AVIF, HEIC: the block's entry then says upright).
// The pixels are turned instead, and the block's Orientation entry set to 1 (width and height
// resolution swapped with the axes), when asked (`autoOrient`), when the target cannot hold or
// widely ignores the tag (BMP, TIFF), or when no EXIF block going into the target carries it.
// A profile goes only where its colour space matches the samples written and the target can hold
// it. `stripMetadata` writes pixels alone (they are still turned when `autoOrient` asks). What is
// left out for a reason worth telling is added to `warnings`.
// `turnAfter` (an orientation 1..8, see TurnOrientation) turns the picture further once it is
// upright as `autoOrient` makes it; any turn but 1 implies `autoOrient`.
MetadataPlan PlanTargetMetadata(const ImageMetadata& source, const WriterFormat& format,
                                SamplesWritten samples, bool stripMetadata, bool autoOrient,
                                std::vector<std::string>& warnings, int turnAfter = 1);

}  // namespace velmora
