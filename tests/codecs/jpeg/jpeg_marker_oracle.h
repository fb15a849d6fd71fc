#pragma once

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace velmora::test {

// What libjpeg's own marker saving finds in a file.
struct SavedMarkers {
    bool ok = false;
    std::vector<uint8_t> icc;   // jpeg_read_icc_profile's result
    std::vector<uint8_t> exif;  // the APP1 payload after "Exif\0\0"
    int app1Count = 0;
    int app2Count = 0;
    int densityUnit = -1;
    int xDensity = 0;
    int yDensity = 0;
};
SavedMarkers ReadMarkers(const std::string& path);

// libjpeg's error manager with a jump back into the test's guarded frame.
struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};
[[noreturn]] void JumpOnError(j_common_ptr object);

}  // namespace velmora::test
