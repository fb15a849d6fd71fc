#pragma once

#include <cstdint>
#include <vector>

namespace velmora {

// A JPEG file that decodes to exactly the picture read and holds its metadata: the source JPEG's
// own bytes, or the JPEG a JPEG XL file rebuilds from its reconstruction data. A writer may put it
// in place of coding the pixels (JPEG to JPEG XL without loss, and back).
struct CodedJpeg {
    std::vector<uint8_t> bytes;
    // Rebuilt from another format's file, not the source's own bytes.
    bool rebuilt = false;
};

}  // namespace velmora
