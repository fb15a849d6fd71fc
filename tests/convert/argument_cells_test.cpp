/*
 * Pins the packed 12-byte cell layout and the reader that works on an array of such cells. The
 * tests build cells with the maker functions, pass them with their count to ArgumentCells, and ask
 * for values by position, counted from 1. A value comes back only when the position exists and the
 * mark fits the type asked for.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "convert/argument_cells.h"

namespace velmora {
namespace {

TEST(ArgumentCells, CellLayoutIsTwelveBytesWithPointerFirstAndMarkLast) {
    static_assert(sizeof(ArgumentCell) == 12);
    const char* text = "a.bmp";
    const ArgumentCell cell = VelmoraTextCell(text);
    const char* stored;
    std::memcpy(&stored, cell.bytes, sizeof stored);
    EXPECT_EQ(stored, text);
    uint32_t mark;
    std::memcpy(&mark, cell.bytes + 8, 4);
    EXPECT_EQ(mark, 0x80000004u);
}

// Cells in an array come unaligned from a host; nothing may assume alignment.
TEST(ArgumentCells, ReadsUnalignedCellsByPosition) {
    // The spare byte in front puts the cells at offsets 1, 13 and 25, so all three start at odd
    // addresses.
    std::vector<unsigned char> raw(1 + 3 * sizeof(ArgumentCell));
    const ArgumentCell cells[3] = {VelmoraTextCell("s"), VelmoraIntegerCell(-5), VelmoraLogicalCell(1)};
    std::memcpy(raw.data() + 1, cells, sizeof cells);
    const ArgumentCells reader(3, reinterpret_cast<const ArgumentCell*>(raw.data() + 1));
    ASSERT_TRUE(reader.Text(1).has_value());
    EXPECT_STREQ(*reader.Text(1), "s");
    EXPECT_EQ(reader.Integer(2), -5);
    EXPECT_EQ(reader.Logical(3), 1);
}

TEST(ArgumentCells, WrongMarksMissingCellsAndNullTextsReadAsAbsent) {
    const ArgumentCell cells[2] = {VelmoraTextCell(nullptr), VelmoraIntegerCell(3)};
    const ArgumentCells reader(2, cells);
    EXPECT_FALSE(reader.Text(1).has_value());
    EXPECT_FALSE(reader.Logical(2).has_value());
    EXPECT_FALSE(reader.Text(2).has_value());
    EXPECT_FALSE(reader.Integer(3).has_value());
    EXPECT_FALSE(reader.Integer(0).has_value());
    // The count promises five cells, but the null array must still win and read as absent.
    const ArgumentCells none(5, nullptr);
    EXPECT_FALSE(none.Text(1).has_value());
}

}  // namespace
}  // namespace velmora
