/*
 * Checks that a reader advances through a span in either byte order, and that one read or skip
 * past the end fails it for good, with later reads returning zero.
 */
#include <gtest/gtest.h>

#include <array>

#include "base/byte_reader.h"

namespace velmora {
namespace {

TEST(ByteReader, ReadsBothByteOrdersAndFailsForGoodPastTheEnd) {
    const std::array<uint8_t, 6> bytes{0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB};
    ByteReader in(bytes);
    EXPECT_EQ(in.le16(), 0x0201);
    EXPECT_EQ(in.be16(), 0x0304);
    EXPECT_EQ(in.le32(), 0u);  // only two bytes remain
    EXPECT_FALSE(in.ok());
    EXPECT_EQ(in.u8(), 0);  // stays failed
    ByteReader again(bytes);
    EXPECT_EQ(again.le32s(), 0x04030201);
    // The four-byte read leaves two of six bytes, so skipping three overruns.
    again.skip(3);
    EXPECT_FALSE(again.ok());
    ByteReader flags(bytes);
    flags.skip(3);
    EXPECT_EQ(flags.be24(), 0x04AABBu);
    EXPECT_EQ(flags.be24(), 0u);  // nothing left
    EXPECT_FALSE(flags.ok());
}

}  // namespace
}  // namespace velmora
