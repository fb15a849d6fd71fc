#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace velmora::test {

// A CMYK output profile made with Little CMS whose colours are the naive inverse with blue at half
// strength, so a conversion through it is told apart from the naive one.
std::vector<uint8_t> MakeBlueHalvingCmykProfile();
// What that profile means for one pixel of ink amounts (0 = none, 255 = full), in sRGB.
std::array<uint8_t, 3> BlueHalvingRgb(uint8_t c, uint8_t m, uint8_t y, uint8_t k);
// The sRGB profile Little CMS builds, for a profile that is not CMYK.
std::vector<uint8_t> MakeSrgbProfile();

}  // namespace velmora::test
