#include <cstdint>
#include <vector>

#include "codecs/pcx/pcx_planes.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// Widths around the sixteen-pixel steps: every pixel from its own plane bytes, and nothing
// written past the row.
TEST(PcxPlanes, EveryPixelTakesItsRedGreenAndBlueWhateverTheWidth) {
    for (const size_t width : {1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 49, 100}) {
        std::vector<uint8_t> planes(3 * width);
        for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint8_t>(i * 29 + 7);
        std::vector<uint8_t> row(3 * width + 1, 0xEE);
        InterleavePlanes(planes.data(), planes.data() + width, planes.data() + 2 * width, row.data(), width);
        for (size_t x = 0; x < width; ++x) {
            ASSERT_EQ(row[3 * x], planes[x]) << width << " " << x;
            ASSERT_EQ(row[3 * x + 1], planes[width + x]) << width << " " << x;
            ASSERT_EQ(row[3 * x + 2], planes[2 * width + x]) << width << " " << x;
        }
        EXPECT_EQ(row.back(), 0xEE) << width;
    }
}

}  // namespace
}  // namespace velmora::test
