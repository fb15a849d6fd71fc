#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// What a lossless turn came to.
enum class JpegTurnOutcome {
    Turned,
    // The picture's width or height is not a whole number of coded blocks (MCUs) on an edge the
    // turn moves: turning the coefficients would need the partial blocks cut off (jpegtran -trim)
    // or refused (-perfect).
    NotWholeBlocks,
    // libjpeg-turbo refused the file or warned about its data; decoding it tells why.
    Refused,
};

struct JpegTurnSettings {
    // The EXIF orientation (2..8) whose turn makes the stored picture upright.
    int orientation = 1;
    // Every marker (APPn, COM) copied; false: none.
    bool copyMarkers = true;
    bool progressive = false;
};

// Turns a JPEG's DCT coefficients as jpegtran does (libjpeg-turbo's TurboJPEG transform), without
// decoding: the picture keeps its quality to the bit. Copied EXIF blocks get orientation 1, since
// the turn has been made. On Turned, `turned` holds the new file; otherwise `why` says why not.
JpegTurnOutcome TurnJpegLosslessly(std::span<const uint8_t> jpeg, const JpegTurnSettings& settings,
                                   std::vector<uint8_t>& turned, std::string& why);

}  // namespace velmora
