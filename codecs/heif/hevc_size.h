#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace velmora {

struct CodedSize {
    uint32_t widthPx = 0;
    uint32_t heightPx = 0;
};

// The size of the pictures an HEVC stream codes (pic_width/height_in_luma_samples, before its
// conformance window crops them), from the first sequence parameter set in an 'hvcC' box's
// payload. Empty when there is none or it cannot be read; never reads past `hvcc`.
std::optional<CodedSize> HevcCodedSize(std::span<const uint8_t> hvcc);

}  // namespace velmora
