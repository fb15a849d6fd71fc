#pragma once

#include <cstdint>

namespace velmora {

struct Rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// The 16-bit pixel word: red bits 15-11, green 10-6, blue 5-1, bit 0 zero.
constexpr uint16_t PackRgb555(uint8_t red, uint8_t green, uint8_t blue) {
    return static_cast<uint16_t>((red >> 3) << 11 | (green >> 3) << 6 | (blue >> 3) << 1);
}

// The low 3 bits of each component come back as 0 (no bit replication); bit 0 is ignored.
constexpr Rgb UnpackRgb555(uint16_t word) {
    return Rgb{static_cast<uint8_t>((word >> 8) & 0xF8), static_cast<uint8_t>((word >> 3) & 0xF8),
               static_cast<uint8_t>((word << 2) & 0xF8)};
}

}  // namespace velmora
