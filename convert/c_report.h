#pragma once

#include "convert/conversion_request.h"
#include "velmora/velmora_convert.h"

namespace velmora {

// The report VelmoraConvertFile hands out: the status, and the frame's texts copied out of its
// report. Null when it cannot be allocated (the caller still gets the status).
VelmoraConvertReport* MakeReport(VelmoraStatus status, const ConversionReport& outcome) noexcept;
// A report holding only a status, for when the texts themselves could not be made.
VelmoraConvertReport* MakeReport(VelmoraStatus status) noexcept;

}  // namespace velmora
