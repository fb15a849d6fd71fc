#pragma once

#include "codecs/image_reader.h"
#include "codecs/image_writer.h"
#include "convert/conversion_request.h"
#include "convert/metadata_plan.h"

namespace velmora {

// A JPEG source into a JPEG XL target keeps its coefficients, and a JPEG XL file holding a JPEG's
// reconstruction data gives that JPEG back into a jpg target, when nothing asked changes the
// picture: no --strip, --background, --to-srgb, --rotate or --flip, no turn, default settings of a
// jpg target, no --reencode of a jxl one.

// Whether the reader should keep the source's coded JPEG: the request changes nothing that would
// make it stale and its target's writer, with its settings, would take one.
bool WantsCodedJpeg(const ConversionRequest& request);

// Hands the coded JPEG the read kept (if any) to `writer` when the plan still leaves the picture as
// read: not turned, and a salvaging read that repaired nothing.
void OfferCodedJpeg(const ConversionRequest& request, const HeaderInfo& header, const MetadataPlan& plan,
                    ImageWriter& writer);

}  // namespace velmora
