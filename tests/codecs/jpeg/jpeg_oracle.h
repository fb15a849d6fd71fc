#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace velmora::test {

// Pixels as libjpeg hands them over: rows top to bottom, `components` bytes per pixel.
struct OraclePicture {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<uint8_t> pixels;
};

// Decodes with libjpeg's own defaults (full size, grey or RGB out, CMYK as four components),
// as djpeg does. false when libjpeg fails.
bool OracleDecode(const std::string& path, OraclePicture* out);

enum class OracleColour { Grey, Rgb, Cmyk, Ycck };

struct OracleEncoding {
    OracleColour colour = OracleColour::Rgb;
    int quality = 90;
    bool optimize = false;
    int smoothing = 0;
    bool progressive = false;
};

// Settings beyond the common ones, kept apart so OracleEncoding stays a short aggregate.
struct OracleExtras {
    bool arithmetic = false;   // arithmetic coding instead of Huffman
    std::vector<uint8_t> icc;  // written in APP2 segments when not empty
};

// Encodes `picture` (components matching the colour: 1, 3 or 4) with libjpeg's defaults, then the
// given settings, quality with baseline tables forced. false when libjpeg fails.
bool OracleEncode(const std::string& path, const OraclePicture& picture, const OracleEncoding& encoding,
                  const OracleExtras& extras = {});

// Encodes a PatternPicture of the given size into `name` in the scratch folder; returns the path.
// Fails the running test when libjpeg refuses.
std::string EncodeFixture(const ScratchDir& dir, const std::string& name, int width, int height,
                          const OracleEncoding& encoding = {}, const OracleExtras& extras = {});

// A picture with gradients and edges, so chroma, smoothing and quality all leave their mark.
OraclePicture PatternPicture(int width, int height, int components);

// One marker segment of a JPEG file: `offset` is where its FF lies, `length` the big-endian
// length field (0 for markers without one).
struct JpegSegment {
    uint8_t marker = 0;
    size_t offset = 0;
    size_t length = 0;
};
// Every marker of the file in order, entropy-coded data skipped. Stops at the end of the bytes.
std::vector<JpegSegment> JpegSegments(const std::vector<uint8_t>& file);

// How many of this process's descriptors are open on the file at `path`.
int OpenDescriptorsTo(const std::string& path);

}  // namespace velmora::test
