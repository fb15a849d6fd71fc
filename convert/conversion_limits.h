#pragma once

#include <chrono>
#include <cstdint>

#include "base/status.h"
#include "codecs/image_reader.h"

namespace velmora {

struct ConversionRequest;

// What one conversion may take; the defaults set no limit, so a request without them converts as
// it always did.
struct ConversionLimits {
    // Pixels (width times height) the source may have; 0: any.
    uint64_t maxPixels = 0;
    // Bytes the pixel stores of the conversion (the decoded picture and the copies its target
    // needs) may map or allocate; 0: any. The libraries' own working memory is not counted.
    uint64_t maxMemory = 0;
    // How long the conversion may run before it stops with TimedOut and leaves no target; 0: no
    // limit.
    std::chrono::milliseconds timeout{0};
    // Any warning (a repaired or dropped part, a salvaged picture) fails the conversion before its
    // target is written.
    bool failOnWarning = false;
};

// The bytes the pixel stores of converting a picture with `header` under `request` will take at
// their peak: the decoded picture and the largest copy made from it (turned, blended or brought
// to the writer's layout).
uint64_t PeakPixelBytes(const HeaderInfo& header, const ConversionRequest& request);

// OverLimit, saying which limit and by how much, when the picture of `header` is more than the
// request's limits allow; checked before any pixel store is made.
Status CheckLimits(const HeaderInfo& header, const ConversionRequest& request);

}  // namespace velmora
