#pragma once

#include <string>
#include <vector>

#include "base/byte_source.h"
#include "convert/conversion_request.h"

namespace velmora {

// Whether `request` could turn a JPEG's blocks without decoding: a JPG target with the colours
// kept (not grey, no smoothing), not salvaging, and a turn asked (autoOrient, rotate or flip).
bool LosslessTurnWanted(const ConversionRequest& request);

// A JPEG source written as a JPG whose only change is its orientation: the coefficients turned
// as jpegtran does, every marker kept (EXIF's orientation set to 1), or none with stripMetadata.
// true when the conversion ended here (`report` filled: written, or the target's failure); false
// when the ordinary path must convert it, `notes` then holding what it should warn of (a picture
// not of whole blocks, re-encoded so that nothing is cut).
bool TryLosslessTurn(const ByteSource& source, const ConversionRequest& request, ConversionReport& report,
                     std::vector<std::string>& notes);

}  // namespace velmora
