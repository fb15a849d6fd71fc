/*
 * Checks fixed-width integer loads and stores in both byte orders. The loads named for one order
 * are compared with constants written out by hand, and the loads that take a flag are then
 * compared with those, true meaning big-endian. The stores are checked by writing back a loaded
 * value and expecting the source bytes, and once against a known four-byte signature.
 */
#include <gtest/gtest.h>

#include <array>

#include "base/byte_order.h"

namespace velmora {
namespace {

// High bits set in every byte, so a sign extension or a lost carry would show.
constexpr std::array<uint8_t, 4> kBytes{0xF1, 0x82, 0xC3, 0x94};

TEST(ByteOrder, LoadsEachOrderAndTheOrderAFileNames) {
    EXPECT_EQ(LoadLe16(kBytes.data()), 0x82F1);
    EXPECT_EQ(LoadBe16(kBytes.data()), 0xF182);
    EXPECT_EQ(LoadLe32(kBytes.data()), 0x94C382F1u);
    EXPECT_EQ(LoadBe32(kBytes.data()), 0xF182C394u);
    EXPECT_EQ(Load16(kBytes.data(), true), LoadBe16(kBytes.data()));
    EXPECT_EQ(Load16(kBytes.data(), false), LoadLe16(kBytes.data()));
    EXPECT_EQ(Load32(kBytes.data(), true), LoadBe32(kBytes.data()));
    EXPECT_EQ(Load32(kBytes.data(), false), LoadLe32(kBytes.data()));
    // The first character lands in the highest byte and the trailing space, 0x20, in the lowest,
    // as a big-endian load of the text would give.
    EXPECT_EQ(FourCc("RGB "), 0x52474220u);
    static_assert(LoadBe32(kBytes.data()) == 0xF182C394u, "usable in constant expressions");
}

TEST(ByteOrder, LoadsOddAndWideFields) {
    constexpr std::array<uint8_t, 8> kWide{0xF1, 0x82, 0xC3, 0x94, 0xA5, 0xB6, 0xE7, 0x88};
    // Only three bytes count, so 0x94 at index 3 must not show in either 24-bit result.
    EXPECT_EQ(LoadLe24(kWide.data()), 0xC382F1u);
    EXPECT_EQ(LoadBe24(kWide.data()), 0xF182C3u);
    EXPECT_EQ(LoadLe64(kWide.data()), 0x88E7B6A594C382F1u);
    EXPECT_EQ(LoadBe64(kWide.data()), 0xF182C394A5B6E788u);
    EXPECT_EQ(Load64(kWide.data(), true), LoadBe64(kWide.data()));
    EXPECT_EQ(Load64(kWide.data(), false), LoadLe64(kWide.data()));
}

TEST(ByteOrder, StoresGiveBackTheBytesTheLoadsRead) {
    for (const bool bigEndian : {false, true}) {
        std::array<uint8_t, 4> out{};
        Put32(out.data(), Load32(kBytes.data(), bigEndian), bigEndian);
        EXPECT_EQ(out, kBytes) << "big-endian " << bigEndian;
        // The 32-bit store left all of kBytes here; without clearing, out[2] would still hold
        // 0xC3.
        out.fill(0);
        Put16(out.data(), Load16(kBytes.data(), bigEndian), bigEndian);
        EXPECT_EQ(out[0], kBytes[0]);
        EXPECT_EQ(out[1], kBytes[1]);
        EXPECT_EQ(out[2], 0) << "a 16-bit store writes two bytes";
    }
    std::array<uint8_t, 4> out{};
    PutBe32(out.data(), 0x89504E47u);
    EXPECT_EQ(out, (std::array<uint8_t, 4>{0x89, 'P', 'N', 'G'}));
    PutLe32(out.data(), 0x89504E47u);
    EXPECT_EQ(out, (std::array<uint8_t, 4>{'G', 'N', 'P', 0x89}));
}

}  // namespace
}  // namespace velmora
