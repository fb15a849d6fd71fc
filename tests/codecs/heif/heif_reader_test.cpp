#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "codecs/heif/heif_reader.h"
#include "tests/codecs/heif/heif_fixture.h"
#include "tests/codecs/reader_test_support.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// Lossy coding and the YCbCr round trip move flat colours by a few levels.
constexpr int kLossyTolerance = 8;

// libheif's own decode of the file, R,G,B(,A), for comparing the reader with the library.
std::vector<uint8_t> LibheifDecode(const std::vector<uint8_t>& bytes, bool alpha) {
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code !=
        heif_error_Ok) {
        return {};
    }
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok) return {};
    heif_decoding_options* options = heif_decoding_options_alloc();
    options->convert_hdr_to_8bit = 1;
    heif_image* raw = nullptr;
    const heif_error error =
        heif_decode_image(handle, &raw, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options);
    heif_decoding_options_free(options);
    heif_image_handle_release(handle);
    if (error.code != heif_error_Ok) return {};
    std::unique_ptr<heif_image, ImageFree> image(raw);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(raw, heif_channel_interleaved);
    const int height = heif_image_get_height(raw, heif_channel_interleaved);
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y) {
        out.insert(out.end(), plane + y * stride, plane + y * stride + width * (alpha ? 4 : 3));
    }
    return out;
}

// Where stored pixel (x, y) of a width x height picture lands after the orientation, as EXIF
// numbers them.
std::pair<int, int> Oriented(int x, int y, int width, int height, heif_orientation orientation) {
    switch (orientation) {
        case heif_orientation_rotate_90_cw:
            return {height - 1 - y, x};
        case heif_orientation_rotate_180:
            return {width - 1 - x, height - 1 - y};
        case heif_orientation_flip_horizontally:
            return {width - 1 - x, y};
        default:
            return {x, y};
    }
}

struct PictureCase {
    const char* name;
    HeifSpec spec;
};

std::vector<PictureCase> PictureCases() {
    std::vector<PictureCase> cases;
    cases.push_back({"heic", HeifSpec{}});
    HeifSpec avif;
    avif.avif = true;
    cases.push_back({"avif", avif});
    HeifSpec alpha;
    alpha.alpha = true;
    cases.push_back({"heic_alpha", alpha});
    HeifSpec avifAlpha = avif;
    avifAlpha.alpha = true;
    cases.push_back({"avif_alpha", avifAlpha});
    HeifSpec deep;
    deep.bitDepth = 10;
    cases.push_back({"heic_10_bit", deep});
    HeifSpec padded;
    padded.width = 63;
    padded.height = 47;
    padded.padInGrid = true;
    cases.push_back({"heic_padded_in_a_grid", padded});
    for (const heif_orientation o :
         {heif_orientation_rotate_90_cw, heif_orientation_rotate_180, heif_orientation_flip_horizontally}) {
        HeifSpec turned;
        turned.orientation = o;
        cases.push_back({o == heif_orientation_rotate_90_cw ? "rotate_90"
                         : o == heif_orientation_rotate_180 ? "rotate_180"
                                                            : "mirror",
                         turned});
    }
    return cases;
}

class HeifPictureTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(HeifPictureTest, UprightPixelsMatchTheSourceAndLibheif) {
    const HeifSpec& spec = GetParam().spec;
    ScratchDir scratch;
    const std::vector<uint8_t> bytes = MakeHeif(spec);
    ASSERT_FALSE(bytes.empty());
    RasterImage image;
    HeifReader reader;
    const ReadOutcome outcome = ReadFromMemory(reader, bytes, image);
    ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
    const bool turned = spec.orientation == heif_orientation_rotate_90_cw;
    ASSERT_EQ(image.Width(), turned ? spec.height : spec.width);
    ASSERT_EQ(image.Height(), turned ? spec.width : spec.height);
    EXPECT_EQ(image.Depth(), spec.alpha ? 32 : 24);
    EXPECT_EQ(outcome.header.hasAlpha, spec.alpha);

    const std::vector<uint8_t> rgba = ImageRgba(image);
    std::vector<uint8_t> samples;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        samples.insert(samples.end(), rgba.begin() + i, rgba.begin() + i + (spec.alpha ? 4 : 3));
    }
    EXPECT_EQ(samples, LibheifDecode(bytes, spec.alpha));

    // The middle of each stored quadrant, where it lands once upright.
    for (const auto& [sx, sy] :
         {std::pair{spec.width / 4, spec.height / 4}, std::pair{3 * spec.width / 4, spec.height / 4},
          std::pair{spec.width / 4, 3 * spec.height / 4},
          std::pair{3 * spec.width / 4, 3 * spec.height / 4}}) {
        const auto [ux, uy] = Oriented(sx, sy, spec.width, spec.height, spec.orientation);
        const auto& want = QuadrantAt(sx, sy, spec.width, spec.height);
        const size_t at =
            (static_cast<size_t>(uy) * static_cast<size_t>(image.Width()) + static_cast<size_t>(ux)) * 4;
        for (int c = 0; c < (spec.alpha ? 4 : 3); ++c) {
            EXPECT_NEAR(rgba[at + static_cast<size_t>(c)], want[static_cast<size_t>(c)], kLossyTolerance)
                << "quadrant at " << sx << "," << sy << " channel " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HeifPictureTest, ::testing::ValuesIn(PictureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// EXIF with orientation 6 (rotate 90), in either byte order.
std::vector<uint8_t> ExifWithOrientation(bool little, uint16_t orientation) {
    std::vector<uint8_t> exif = little ? std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0}
                                       : std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8};
    auto put16 = [&](uint16_t v) {
        exif.push_back(static_cast<uint8_t>(little ? v : v >> 8));
        exif.push_back(static_cast<uint8_t>(little ? v >> 8 : v));
    };
    auto put32 = [&](uint32_t v) {
        if (little) {
            put16(static_cast<uint16_t>(v));
            put16(static_cast<uint16_t>(v >> 16));
        } else {
            put16(static_cast<uint16_t>(v >> 16));
            put16(static_cast<uint16_t>(v));
        }
    };
    put16(2);       // entries
    put16(0x010F);  // Make, ASCII, 4 bytes inline
    put16(2);
    put32(4);
    for (const char ch : {'A', 'B', 'C', '\0'}) exif.push_back(static_cast<uint8_t>(ch));
    put16(0x0112);  // Orientation, SHORT, 1
    put16(3);
    put32(1);
    put16(orientation);
    put16(0);
    put32(0);  // no next IFD
    return exif;
}

TEST(HeifReader, ProfileAndUprightExifComeAlong) {
    ScratchDir scratch;
    HeifSpec spec;
    spec.orientation = heif_orientation_rotate_90_cw;
    spec.icc.assign(200, 0x33);
    spec.exif = ExifWithOrientation(false, 6);
    const std::vector<uint8_t> bytes = MakeHeif(spec);
    RasterImage image;
    HeifReader reader;
    const ReadOutcome outcome = ReadFromMemory(reader, bytes, image);
    ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
    EXPECT_EQ(outcome.header.metadata.icc, spec.icc);
    EXPECT_EQ(outcome.header.metadata.exif, ExifWithOrientation(false, 1));
    EXPECT_EQ(outcome.header.metadata.orientation, 1);
}

TEST(HeifReader, ProbeNamesImageBrandsOnly) {
    auto box = [](const char* major, std::vector<std::string> compatible) {
        std::string text = std::string("\0\0\0", 3) + static_cast<char>(16 + 4 * compatible.size()) + "ftyp" +
                           major + std::string(4, '\0');
        for (const std::string& brand : compatible) text += brand;
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    EXPECT_TRUE(ProbeHeif(box("heic", {})));
    EXPECT_TRUE(ProbeHeif(box("avif", {"mif1"})));
    EXPECT_TRUE(ProbeHeif(box("mif1", {"heic"})));
    EXPECT_TRUE(ProbeHeif(box("isom", {"mp41", "mif1"})));
    EXPECT_FALSE(ProbeHeif(box("isom", {"mp41", "avc1"})));
    EXPECT_FALSE(ProbeHeif(box("crx ", {})));
    std::vector<uint8_t> cut = box("heic", {});
    cut.resize(11);
    EXPECT_FALSE(ProbeHeif(cut));
}

TEST(HeifReader, EveryTruncationFailsWithAReason) {
    ScratchDir scratch;
    for (const bool avif : {false, true}) {
        SCOPED_TRACE(avif ? "avif" : "heic");
        HeifSpec spec;
        spec.avif = avif;
        const std::vector<uint8_t> whole = MakeHeif(spec);
        for (size_t length = 0; length + 1 < whole.size(); length += 1 + length / 32) {
            SCOPED_TRACE(length);
            const std::vector<uint8_t> cut(whole.begin(),
                                           whole.begin() + static_cast<std::ptrdiff_t>(length));
            RasterImage image;
            HeifReader reader;
            const ReadOutcome outcome = ReadFromMemory(reader, cut, image);
            EXPECT_TRUE(outcome.begin == 0 || outcome.read == 0);
            EXPECT_FALSE(outcome.failure.Message().empty());
        }
    }
}

// Each of the first bytes of an AVIF's coded data inverted in turn: the OBU headers and the
// sequence header broken in every way a byte can break them. Each read converts or fails with a
// reason, and the AV1 decoder prints nothing (dav1d would write "Unknown OBU type ..." there).
TEST(HeifReader, DamagedAv1DataPrintsNothing) {
    HeifSpec spec;
    spec.avif = true;
    const std::vector<uint8_t> whole = MakeHeif(spec);
    const std::string_view text(reinterpret_cast<const char*>(whole.data()), whole.size());
    const size_t mdat = text.find("mdat");
    ASSERT_NE(mdat, std::string_view::npos);
    int failed = 0;
    for (size_t at = mdat + 4; at < std::min(whole.size(), mdat + 4 + 48); ++at) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> damaged = whole;
        damaged[at] = static_cast<uint8_t>(~damaged[at]);
        RasterImage image;
        HeifReader reader;
        ::testing::internal::CaptureStderr();
        const ReadOutcome outcome = ReadFromMemory(reader, damaged, image);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        if (outcome.read != 1) {
            EXPECT_FALSE(outcome.failure.Message().empty());
            ++failed;
        }
    }
    EXPECT_GT(failed, 0);
}

// One coded tile of the quadrants, 64 or 256 pixels a side, serves every grid.
const CodedTile& QuadrantTile(int side) {
    static const CodedTile small = MakeCodedTile(64, 64);
    static const CodedTile large = MakeCodedTile(256, 256);
    return side == 64 ? small : large;
}

struct GridCase {
    const char* name;
    GridSpec spec;
    // The reader's own reason for refusing the grid before decoding it; nullptr when the grid
    // converts, or when the parse cannot follow the boxes and libheif's verdict stands.
    const char* refusal;
    int tileSide = 64;
};

GridSpec Grid(uint8_t rows, uint8_t columns, uint32_t width, uint32_t height) {
    GridSpec spec;
    spec.rows = rows;
    spec.columns = columns;
    spec.outputWidth = width;
    spec.outputHeight = height;
    return spec;
}

std::vector<GridCase> GridCases() {
    std::vector<GridCase> cases;
    cases.push_back({"partial_last_column", Grid(2, 2, 100, 128), nullptr});
    GridSpec wide = Grid(2, 2, 100, 97);
    wide.longFields = true;
    wide.descriptionInMdat = true;
    cases.push_back({"partial_last_row_and_column_described_in_the_file", wide, nullptr});
    cases.push_back(
        {"column_wholly_outside", Grid(1, 3, 100, 64), "3 columns of 64-pixel tiles for an output 100 wide"});
    cases.push_back(
        {"row_wholly_outside", Grid(3, 1, 64, 100), "3 rows of 64-pixel tiles for an output 100 high"});
    cases.push_back({"columns_short_of_the_output", Grid(2, 2, 140, 128),
                     "2 columns of 64-pixel tiles cover 128 of an output 140 wide"});
    cases.push_back({"rows_short_of_the_output", Grid(2, 2, 128, 129),
                     "2 rows of 64-pixel tiles cover 128 of an output 129 high"});
    GridSpec missing = Grid(2, 2, 100, 128);
    missing.listedTiles = 3;
    cases.push_back({"three_tiles_for_two_by_two", missing, "2 x 2 tiles, but 3 listed"});
    GridSpec uneven = Grid(2, 2, 100, 128);
    uneven.tileSizes = {{64, 64}, {48, 64}, {64, 64}, {64, 64}};
    cases.push_back({"tiles_of_two_sizes", uneven, "tiles of 64x64 and 48x64 pixels"});
    // The shape a fuzzer found: 25 tiles claiming 3000 pixels a side for a picture 102 wide.
    GridSpec strip = Grid(5, 5, 102, 1536);
    strip.tileSizes.assign(25, {3000, 3000});
    cases.push_back({"twenty_five_tiles_for_a_narrow_strip", strip,
                     "5 columns of 3000-pixel tiles for an output 102 wide"});
    // libheif decodes a tile at its coded size, whatever its ispe says.
    GridSpec coded = Grid(2, 2, 24, 24);
    coded.tileSizes.assign(4, {16, 16});
    cases.push_back(
        {"tiles_coded_far_larger_than_stated", coded, "a tile coded 256x256 for its 16x16 pixels", 256});
    // A description in two extents is past what the parse follows: libheif decides. It reads
    // both, the second with its column outside too (the same grid in one extent is refused).
    GridSpec split = Grid(2, 2, 100, 128);
    split.descriptionSplit = true;
    cases.push_back({"description_in_two_extents", split, nullptr});
    GridSpec splitOutside = Grid(1, 3, 100, 64);
    splitOutside.descriptionSplit = true;
    cases.push_back({"description_in_two_extents_column_outside", splitOutside, nullptr});
    return cases;
}

class HeifGridTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(HeifGridTest, InvalidGridsAreRefusedBeforeDecoding) {
    const GridCase& c = GetParam();
    ScratchDir scratch;
    const std::vector<uint8_t> bytes = MakeGridHeif(QuadrantTile(c.tileSide), c.spec);
    RasterImage image;
    HeifReader reader;
    const ReadOutcome outcome = ReadFromMemory(reader, bytes, image);
    const std::vector<uint8_t> libheif = LibheifDecode(bytes, false);
    if (c.refusal != nullptr) {
        EXPECT_EQ(outcome.begin, 0);
        EXPECT_EQ(outcome.failure.Code(), StatusCode::Corrupt);
        EXPECT_NE(outcome.failure.Message().find(c.refusal), std::string::npos) << outcome.failure.Message();
        return;
    }
    // libheif's verdict: the reader converts what libheif decodes and fails where it fails.
    if (libheif.empty()) {
        EXPECT_TRUE(outcome.begin == 0 || outcome.read == 0);
        EXPECT_EQ(outcome.failure.Message().find("HEIF grid:"), std::string::npos)
            << outcome.failure.Message();
        return;
    }
    ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
    ASSERT_EQ(image.Width(), static_cast<int>(c.spec.outputWidth));
    ASSERT_EQ(image.Height(), static_cast<int>(c.spec.outputHeight));
    const std::vector<uint8_t> rgba = ImageRgba(image);
    std::vector<uint8_t> samples;
    for (size_t i = 0; i < rgba.size(); i += 4)
        samples.insert(samples.end(), rgba.begin() + i, rgba.begin() + i + 3);
    EXPECT_EQ(samples, libheif);
    // Each tile repeats the quadrants; the partial ones keep their left and top parts.
    for (const auto& [x, y] : {std::pair{16, 16}, std::pair{64 + 16, 16}, std::pair{64 + 16, 64 + 20},
                               std::pair{16, 64 + 20}, std::pair{48, 64 + 16}}) {
        if (x >= image.Width() || y >= image.Height()) continue;
        const auto& want = QuadrantAt(x % 64, y % 64, 64, 64);
        const size_t at =
            (static_cast<size_t>(y) * static_cast<size_t>(image.Width()) + static_cast<size_t>(x)) * 4;
        for (size_t channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(rgba[at + channel], want[channel], kLossyTolerance)
                << x << "," << y << " channel " << channel;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HeifGridTest, ::testing::ValuesIn(GridCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Files that once cost seconds and hundreds of megabytes fail before a tile is decoded.
TEST(HeifReader, RegressGridsFailWithTheirReason) {
    const std::pair<const char*, const char*> files[] = {
        {"grid_claims_160_megapixels.heic",
         "HEIF grid: 1 column of 64-pixel tiles covers 64 of an output 6144 wide"},
        {"grid_tiles_coded_2048_square_for_21x308.heic",
         "HEIF grid: a tile coded 2048x2048 for its 21x308 pixels"},
    };
    for (const auto& [name, reason] : files) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes =
            ReadBytes(std::string(VELMORA_SOURCE_DIR) + "/tests/codecs/heif/regress/" + name);
        ASSERT_FALSE(bytes.empty());
        RasterImage image;
        HeifReader reader;
        const ReadOutcome outcome = ReadFromMemory(reader, bytes, image);
        EXPECT_EQ(outcome.begin, 0);
        EXPECT_EQ(outcome.failure.Code(), StatusCode::Corrupt);
        EXPECT_EQ(outcome.failure.Message(), reason);
    }
}

// Tile `damaged` of a 2 x 2 grid of 64-pixel tiles, each with its own data, zeroed: an AV1 tile's
// second half (no valid stream ends that way, and libaom says so where dav1d decodes on), an
// HEVC tile whole (libde265 conceals damage inside a stream; no data at all gives no picture).
std::vector<uint8_t> GridWithDamagedTile(bool av1, size_t damaged) {
    static const CodedTile hevc = MakeCodedTile(64, 64);
    static const CodedTile aom = MakeCodedTile(64, 64, true);
    const CodedTile& tile = av1 ? aom : hevc;
    GridSpec spec = Grid(2, 2, 128, 128);
    spec.dataPerTile = true;
    std::vector<uint8_t> bytes = MakeGridHeif(tile, spec);
    const size_t at = TileDataOffset(bytes, tile, damaged);
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + (av1 ? tile.data.size() / 2 : 0)),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + tile.data.size()), 0);
    return bytes;
}

// An AVIF whose alpha plane's data, the last in mdat, has its second half zeroed.
std::vector<uint8_t> AvifWithDamagedAlpha() {
    HeifSpec spec;
    spec.avif = true;
    spec.alpha = true;
    std::vector<uint8_t> bytes = MakeHeif(spec);
    // The alpha plane codes far less than the colour: its data is the mdat's last few dozen bytes.
    std::fill(bytes.end() - 12, bytes.end(), 0);
    return bytes;
}

// Every item of a file decodes through the decoder the reader chose, the grid's tiles and the
// alpha plane included: damage libaom finds fails the picture, and no decoder prints a word.
TEST(HeifReader, DamagedTilesAndAlphaPlanesFailThePicture) {
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"avif_grid_tile", GridWithDamagedTile(true, 1)},
        {"avif_alpha_plane", AvifWithDamagedAlpha()},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        RasterImage image;
        HeifReader reader;
        ::testing::internal::CaptureStderr();
        const ReadOutcome outcome = ReadFromMemory(reader, bytes, image);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(outcome.begin, 1) << outcome.failure.Message();
        EXPECT_EQ(outcome.read, 0);
        EXPECT_NE(outcome.failure.Message().find("HEIF image data: "), std::string::npos)
            << outcome.failure.Message();
        // libheif's texts come without the line break some of them end in.
        EXPECT_EQ(outcome.failure.Message().find('\n'), std::string::npos);
    }
}

// A 2 x 2 grid whose data ends where tile `lost`'s begins, as a download cut short leaves it.
std::vector<uint8_t> GridCutBeforeTile(size_t lost) {
    static const CodedTile hevc = MakeCodedTile(64, 64);
    GridSpec spec = Grid(2, 2, 128, 128);
    spec.dataPerTile = true;
    std::vector<uint8_t> bytes = MakeGridHeif(hevc, spec);
    bytes.resize(TileDataOffset(bytes, hevc, lost));
    return bytes;
}

// Salvaging a grid keeps the tiles that decode and puts black where one does not, with a warning
// naming why; reading strictly fails.
TEST(HeifReader, SalvageKeepsTheGridTilesThatDecode) {
    struct SalvageCase {
        const char* name;
        std::vector<uint8_t> bytes;
        int lostTile;  // 0-based, row by row
        std::string warningStart;
    };
    const SalvageCase cases[] = {
        {"heic_damaged_tile", GridWithDamagedTile(false, 2), 2, "HEIF grid tile 3 of 4 does not decode: "},
        {"avif_damaged_tile", GridWithDamagedTile(true, 2), 2, "HEIF grid tile 3 of 4 does not decode: "},
        {"heic_cut_before_the_last_tile", GridCutBeforeTile(3), 3, "HEIF file ends after "},
    };
    for (const SalvageCase& c : cases) {
        SCOPED_TRACE(c.name);
        RasterImage strictImage;
        HeifReader reader;
        const ReadOutcome strict = ReadFromMemory(reader, c.bytes, strictImage);
        EXPECT_EQ(strict.read, 0);
        EXPECT_FALSE(strict.failure.Message().empty());

        ReadOptions options;
        options.salvage = true;
        RasterImage image;
        ::testing::internal::CaptureStderr();
        const ReadOutcome outcome = ReadFromMemory(reader, c.bytes, image, options);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
        ASSERT_EQ(outcome.header.warnings.size(), 1u);
        const std::string& warning = outcome.header.warnings[0];
        EXPECT_EQ(warning.rfind(c.warningStart, 0), 0u) << warning;
        EXPECT_NE(warning.find("; kept the 3 tiles that decoded, black where the other 1 was"),
                  std::string::npos)
            << warning;
        const std::vector<uint8_t> rgba = ImageRgba(image);
        // The quadrant centres of every tile: black in the lost tile, the colours elsewhere.
        for (int y = 16; y < 128; y += 32) {
            for (int x = 16; x < 128; x += 32) {
                const bool lost = (y / 64) * 2 + x / 64 == c.lostTile;
                const auto& want = QuadrantAt(x % 64, y % 64, 64, 64);
                const size_t at = (static_cast<size_t>(y) * 128 + static_cast<size_t>(x)) * 4;
                for (size_t channel = 0; channel < 3; ++channel) {
                    EXPECT_NEAR(rgba[at + channel], lost ? 0 : want[channel], kLossyTolerance)
                        << x << "," << y;
                }
            }
        }
    }
}

// libheif's work grows with the square of a grid's tile count: a grid of many tiles for few pixels
// is refused before libheif parses it, in a moment; real shapes are kept.
TEST(HeifReader, GridsOfManySmallTilesAreRefused) {
    struct CostCase {
        const char* name;
        uint8_t tilesASide;
        bool accepted;
    };
    // 64-pixel tiles: 16 x 16 is under the count always decoded; 32 x 32 (1024 tiles) gives a
    // picture of 4 megapixels, a quarter of which is 1024 squared; 33 x 33 is past it.
    const CostCase cases[] = {
        {"sixteen_a_side", 16, true}, {"thirty_two_a_side", 32, true}, {"thirty_three_a_side", 33, false}};
    for (const CostCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t side = 64u * c.tilesASide;
        const std::vector<uint8_t> bytes =
            MakeGridHeif(QuadrantTile(64), Grid(c.tilesASide, c.tilesASide, side, side));
        ByteSource source;
        source.Borrow(bytes, "fixture");
        RasterImage image;
        HeifReader reader;
        EXPECT_EQ(reader.BeginRead(source, &image, nullptr), c.accepted ? 1 : 0)
            << reader.Failure().Message();
        if (!c.accepted) {
            EXPECT_EQ(reader.Failure().Code(), StatusCode::TooLarge);
            EXPECT_EQ(
                reader.Failure().Message().rfind("HEIF grid of 33 x 33 tiles for a 2112 x 2112 picture", 0),
                0u)
                << reader.Failure().Message();
        }
        reader.Reset();
    }
}

// Overwrites the stack below the caller, where a callee's locals lived.
[[gnu::noinline]] void ScribbleStack() {
    volatile uint8_t junk[16384];
    for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xA5;
}

[[gnu::noinline]] int BeginOnly(HeifReader& reader, const ByteSource& source, RasterImage& image) {
    return reader.BeginRead(source, &image, nullptr);
}

// libheif reads the coded data through the callbacks it was given when parsing: they must
// outlive BeginRead's frame (they once sat on its stack and Read jumped through garbage).
TEST(HeifReader, DecodingReadsThroughCallbacksThatOutliveBeginRead) {
    ScratchDir scratch;
    const std::vector<uint8_t> bytes = MakeHeif(HeifSpec{});
    ByteSource source;
    source.Borrow(bytes);
    RasterImage image;
    HeifReader reader;
    ASSERT_EQ(BeginOnly(reader, source, image), 1);
    ScribbleStack();
    ASSERT_EQ(reader.Read(), 1) << reader.Failure().Message();
    EXPECT_EQ(ImageRgba(image).size(), 64u * 48u * 4u);
}

TEST(HeifReader, FileAndMemorySourcesAgree) {
    ScratchDir scratch;
    const std::vector<uint8_t> bytes = MakeHeif(HeifSpec{});
    const std::string path = scratch.File("in.heic");
    WriteBytes(path, bytes);
    RasterImage fromMemory;
    RasterImage fromFile;
    HeifReader reader;
    ASSERT_EQ(ReadFromMemory(reader, bytes, fromMemory).read, 1);
    ASSERT_EQ(ReadFromFile(reader, path, fromFile).read, 1) << reader.Failure().Message();
    EXPECT_EQ(ImageRgba(fromFile), ImageRgba(fromMemory));
}

}  // namespace
}  // namespace velmora::test
