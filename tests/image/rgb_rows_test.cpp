/*
 * Runs CopySwappingRedBlue over combinations of row length and shift, and compares each output
 * byte with the source or with a guard value. Every combination gets fresh buffers, so a failure
 * belongs to that round alone.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/rgb_rows.h"

namespace velmora {
namespace {

// Row lengths around the five-pixel steps and the plain tail, at every alignment of both rows:
// every pixel swapped, and not one byte written outside the destination row.
TEST(RgbRowsTest, SwapsEveryPixelAndWritesNothingBeyondTheRow) {
    constexpr uint8_t kGuard = 0xA5;
    for (const size_t pixels : {0, 1, 2, 5, 6, 7, 10, 11, 16, 33, 1633}) {
        for (const size_t inShift : {0, 1, 7}) {
            for (const size_t outShift : {0, 3, 13}) {
                std::vector<uint8_t> in(inShift + 3 * pixels);
                // 37 is odd, so any 256 bytes in a row are all different: a pixel copied unswapped
                // or taken from its neighbour shows up.
                for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 37 + 11);
                // Guard bytes lie before the row (outShift of them, none at shift 0) and 16 more
                // lie after it.
                std::vector<uint8_t> out(outShift + 3 * pixels + 16, kGuard);
                CopySwappingRedBlue(in.data() + inShift, out.data() + outShift, pixels);
                const uint8_t* source = in.data() + inShift;
                const uint8_t* written = out.data() + outShift;
                for (size_t p = 0; p < pixels; ++p) {
                    ASSERT_EQ(written[3 * p], source[3 * p + 2]) << pixels << " pixels, pixel " << p;
                    ASSERT_EQ(written[3 * p + 1], source[3 * p + 1]) << pixels << " pixels, pixel " << p;
                    ASSERT_EQ(written[3 * p + 2], source[3 * p]) << pixels << " pixels, pixel " << p;
                }
                for (size_t i = 0; i < outShift; ++i) ASSERT_EQ(out[i], kGuard);
                for (size_t i = outShift + 3 * pixels; i < out.size(); ++i)
                    ASSERT_EQ(out[i], kGuard) << pixels << " pixels: byte " << i - outShift << " written";
            }
        }
    }
}

}  // namespace
}  // namespace velmora
