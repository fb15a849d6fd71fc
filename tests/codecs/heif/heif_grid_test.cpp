/*
 * Checks how a HEIF's bytes are classed as a grid, as not a grid, or as unreadable with a reason.
 * The tests build files in memory with the fixtures and pass them through one helper. A grid's
 * parsed sizes are then checked, and CheckHeifGrid judges it as a separate step.
 */
#include "codecs/heif/heif_grid.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/codecs/heif/heif_fixture.h"

namespace velmora::test {
namespace {

// Callers pass temporaries and use the result after these are gone, so a reading must not point
// into the bytes.
HeifGridReading Read(const std::vector<uint8_t>& bytes) {
    ByteSource source;
    source.Borrow(bytes);
    return ReadHeifGrid(source);
}

// libheif's own grid: a 1 x 1 grid around a picture x265 padded to whole blocks.
TEST(HeifGrid, ReadsTheGridLibheifWrites) {
    HeifSpec spec;
    spec.width = 63;
    spec.height = 47;
    spec.padInGrid = true;
    const HeifGridReading reading = Read(MakeHeif(spec));
    ASSERT_EQ(reading.kind, HeifGridReading::Kind::Grid) << reading.reason;
    EXPECT_EQ(reading.grid.rows, 1u);
    EXPECT_EQ(reading.grid.columns, 1u);
    EXPECT_EQ(reading.grid.outputWidthPx, 63u);
    EXPECT_EQ(reading.grid.outputHeightPx, 47u);
    ASSERT_EQ(reading.grid.tiles.size(), 1u);
    const HeifGrid::Tile& tile = reading.grid.tiles.front();
    // x265's padding: whole blocks of 8 at least, as its stream codes them.
    ASSERT_TRUE(tile.widthPx && tile.heightPx);
    // Width 63 rounds up to 64 for blocks of 8 to 64 alike, but height 47 gives 48 or 64 depending
    // on the block size, hence the looser check below.
    EXPECT_EQ(*tile.widthPx, 64u);
    EXPECT_GE(*tile.heightPx, 48u);
    EXPECT_EQ(tile.codedWidthPx, tile.widthPx);
    EXPECT_EQ(tile.codedHeightPx, tile.heightPx);
    EXPECT_EQ(CheckHeifGrid(reading.grid), "");
}

TEST(HeifGrid, TellsOtherPicturesAndBoxesItDoesNotFollow) {
    EXPECT_EQ(Read(MakeHeif(HeifSpec{})).kind, HeifGridReading::Kind::NotGrid);
    HeifSpec avif;
    avif.avif = true;
    EXPECT_EQ(Read(MakeHeif(avif)).kind, HeifGridReading::Kind::NotGrid);

    const CodedTile tile = MakeCodedTile(64, 64);
    GridSpec spec;
    spec.outputWidth = 100;
    spec.outputHeight = 128;
    std::vector<uint8_t> bytes = MakeGridHeif(tile, spec);
    ASSERT_EQ(Read(bytes).kind, HeifGridReading::Kind::Grid);
    // Every cut of the file reads as something, never past the bytes present.
    for (size_t length = 0; length < bytes.size(); length += 7) {
        // The copy ends at the cut, so an overrun leaves the vector instead of finding the file's
        // remaining bytes.
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        const HeifGridReading reading = Read(cut);
        if (reading.kind == HeifGridReading::Kind::Unreadable) {
            EXPECT_FALSE(reading.reason.empty());
        }
    }
    // Only this flag differs from the spec that read as Grid above, so the split alone causes the
    // refusal.
    spec.descriptionSplit = true;
    const HeifGridReading split = Read(MakeGridHeif(tile, spec));
    EXPECT_EQ(split.kind, HeifGridReading::Kind::Unreadable);
    EXPECT_NE(split.reason.find("2 extents"), std::string::npos) << split.reason;
}

}  // namespace
}  // namespace velmora::test
