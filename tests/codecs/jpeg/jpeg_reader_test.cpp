// JpegCodec's reader: pixels equal libjpeg's own decode; refusals leave nothing behind.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "image/raster_image.h"
#include "tests/codecs/jpeg/jpeg_oracle.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::PrintTo;

using test::EncodeFixture;
using test::JpegSegments;
using test::OracleColour;
using test::OracleEncoding;
using test::ScratchDir;

size_t FirstSegment(const std::vector<uint8_t>& file, uint8_t marker, int skip = 0) {
    for (const auto& segment : JpegSegments(file)) {
        if (segment.marker == marker && skip-- == 0) return segment.offset;
    }
    ADD_FAILURE() << "no marker " << int{marker};
    return 0;
}

// Where the entropy-coded data of the first scan begins.
size_t FirstScanData(const std::vector<uint8_t>& file) {
    for (const auto& segment : JpegSegments(file)) {
        if (segment.marker == 0xDA) return segment.offset + 2 + segment.length;
    }
    ADD_FAILURE() << "no SOS";
    return file.size();
}

std::vector<uint8_t> ImageBytes(const RasterImage& image) {
    return std::vector<uint8_t>(image.Pixels(), image.Pixels() + image.PixelBytes());
}

// ---- Decoding agrees with libjpeg -------------------------------------------------------------

enum class Cut { None, MidData };

struct DecodeCase {
    const char* name;
    int width;
    int height;
    OracleEncoding encoding;
    Cut cut;
};

class JpegDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(JpegDecodeTest, RowsEqualLibjpegsOwnDecode) {
    const DecodeCase& c = GetParam();
    ScratchDir dir;
    std::string path = EncodeFixture(dir, "source.jpg", c.width, c.height, c.encoding);
    if (c.cut != Cut::None) {
        std::vector<uint8_t> bytes = test::ReadBytes(path);
        const size_t data = FirstScanData(bytes);
        bytes.resize(data + (bytes.size() - data) / 2);
        test::WriteBytes(path, bytes);
    }
    test::OraclePicture expected;
    ASSERT_TRUE(test::OracleDecode(path, &expected));
    const bool grey = c.encoding.colour == OracleColour::Grey;

    JpegCodec codec;
    // A cut file fails unless the caller salvages the rows; then they are libjpeg's own.
    ReadOptions options;
    options.salvage = c.cut != Cut::None;
    codec.SetOptions(options);
    RasterImage image;
    ASSERT_EQ(codec.BeginRead(path.c_str(), &image, nullptr), 1);
    EXPECT_EQ(codec.Kind(), grey ? kJpegKindGrey : kJpegKindColour);
    EXPECT_EQ(codec.Width(), static_cast<uint32_t>(c.width));
    EXPECT_EQ(codec.Height(), static_cast<uint32_t>(c.height));
    EXPECT_EQ(image.Width(), 0) << "BeginRead shapes nothing";
    ASSERT_EQ(codec.Read(), 1);

    EXPECT_EQ(image.Width(), c.width);
    EXPECT_EQ(image.Height(), c.height);
    EXPECT_EQ(image.Depth(), grey ? 8 : 24);
    EXPECT_EQ(image.PaletteCount(), 0);
    EXPECT_EQ(ImageBytes(image), expected.pixels);
    EXPECT_EQ(codec.Kind(), 0) << "Read ends empty";
    EXPECT_EQ(test::OpenDescriptorsTo(path), 0) << "the source stays open after Read";
    image.Reset();
    EXPECT_TRUE(dir.PixelStores().empty());
}

OracleEncoding Colour(int quality = 90) {
    return OracleEncoding{OracleColour::Rgb, quality, false, 0, false};
}
OracleEncoding Grey() {
    return OracleEncoding{OracleColour::Grey, 85, false, 0, false};
}
OracleEncoding Progressive(OracleColour colour) {
    return OracleEncoding{colour, 80, false, 0, true};
}

// Sizes off the 8 and 16 pixel block grid, so partial blocks and chroma edges are covered; more
// rows than one scanline call takes, so batches meet.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, JpegDecodeTest,
    testing::Values(DecodeCase{"colour_420", 37, 71, Colour(), Cut::None},
                    DecodeCase{"grey", 45, 19, Grey(), Cut::None},
                    DecodeCase{"progressive_colour", 33, 50, Progressive(OracleColour::Rgb), Cut::None},
                    DecodeCase{"progressive_grey", 20, 9, Progressive(OracleColour::Grey), Cut::None},
                    DecodeCase{"one_pixel", 1, 1, Colour(100), Cut::None},
                    // libjpeg's source ends a short file with a warning and
                    // fills the missing rows; salvaged, the picture reads so.
                    DecodeCase{"cut_mid_data", 64, 64, Colour(), Cut::MidData},
                    DecodeCase{"progressive_cut_mid_data", 48, 48, Progressive(OracleColour::Rgb),
                               Cut::MidData}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// Arithmetic coding, which Debian's libjpeg-turbo decodes: rows as libjpeg's own.
TEST(JpegReaderTest, ArithmeticCodedFileReadsAsLibjpegDecodesIt) {
    ScratchDir dir;
    test::OracleExtras arithmetic;
    arithmetic.arithmetic = true;
    const std::string path = EncodeFixture(dir, "arithmetic.jpg", 37, 71, Colour(), arithmetic);
    test::OraclePicture expected;
    ASSERT_TRUE(test::OracleDecode(path, &expected));
    JpegCodec codec;
    RasterImage image;
    ASSERT_EQ(codec.BeginRead(path.c_str(), &image, nullptr), 1) << codec.Failure().Message();
    ASSERT_EQ(codec.Read(), 1) << codec.Failure().Message();
    EXPECT_EQ(ImageBytes(image), expected.pixels);
    EXPECT_TRUE(codec.Header().warnings.empty());
}

// ---- Files BeginRead refuses ------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    // Writes the file to refuse at the path, or nothing for a missing file.
    void (*make)(const ScratchDir& dir, const std::string& path);
};

std::vector<uint8_t> ColourFixtureBytes(const ScratchDir& dir, int width = 16, int height = 16) {
    return test::ReadBytes(EncodeFixture(dir, "fixture.jpg", width, height, Colour()));
}

const RefusalCase kRefusals[] = {
    {"missing", [](const ScratchDir&, const std::string&) {}},
    {"empty", [](const ScratchDir&, const std::string& path) { test::WriteBytes(path, {}); }},
    {"one_byte", [](const ScratchDir&, const std::string& path) { test::WriteBytes(path, {0xFF}); }},
    {"soi_only",
     [](const ScratchDir&, const std::string& path) {
         test::WriteBytes(path, {0xFF, 0xD8});
     }},
    {"bmp_signature",
     [](const ScratchDir&, const std::string& path) {
         test::WriteBytes(path, {'B', 'M', 0, 0, 0, 0});
     }},
    {"soi_then_garbage",
     [](const ScratchDir&, const std::string& path) {
         test::WriteBytes(path, {0xFF, 0xD8, 0x12, 0x34, 0x56, 0x78, 0x9A});
     }},
    {"jpeg_after_one_byte",
     [](const ScratchDir& dir, const std::string& path) {
         std::vector<uint8_t> bytes = ColourFixtureBytes(dir);
         bytes.insert(bytes.begin(), 0x00);
         test::WriteBytes(path, bytes);
     }},
    {"cut_before_scan",
     [](const ScratchDir& dir, const std::string& path) {
         std::vector<uint8_t> bytes = ColourFixtureBytes(dir);
         bytes.resize(FirstSegment(bytes, 0xDA));
         test::WriteBytes(path, bytes);
     }},
    {"cut_after_scan_header",
     [](const ScratchDir& dir, const std::string& path) {
         // No coded data at all: no row could be there, so it is refused at the header.
         std::vector<uint8_t> bytes = ColourFixtureBytes(dir);
         bytes.resize(FirstScanData(bytes));
         test::WriteBytes(path, bytes);
     }},
    {"huffman_table_overfull",
     [](const ScratchDir& dir, const std::string& path) {
         // Sixteen code counts of 255 promise more codes than any table holds.
         std::vector<uint8_t> bytes = ColourFixtureBytes(dir);
         const size_t dht = FirstSegment(bytes, 0xC4);
         std::fill(bytes.begin() + static_cast<long>(dht) + 5, bytes.begin() + static_cast<long>(dht) + 21,
                   0xFF);
         test::WriteBytes(path, bytes);
     }},
    {"progressive_later_scan_damaged",
     [](const ScratchDir& dir, const std::string& path) {
         // The first scan is sound; the second names a component the frame lacks. libjpeg reads
         // every scan of a progressive file while starting, so the start fails.
         std::vector<uint8_t> bytes =
             test::ReadBytes(EncodeFixture(dir, "fixture.jpg", 24, 24, Progressive(OracleColour::Rgb)));
         bytes[FirstSegment(bytes, 0xDA, 1) + 5] = 99;
         test::WriteBytes(path, bytes);
     }},
};

class JpegRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(JpegRefusalTest, BeginReadRefusesAndKeepsNothing) {
    ScratchDir dir;
    const std::string path = dir.File("refused.jpg");
    GetParam().make(dir, path);
    JpegCodec codec;
    RasterImage image;
    EXPECT_EQ(codec.BeginRead(path.c_str(), &image, nullptr), 0);
    EXPECT_EQ(codec.Kind(), 0);
    EXPECT_EQ(codec.Width(), 0u);
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(test::OpenDescriptorsTo(path), 0);
    EXPECT_EQ(codec.Read(), 0) << "nothing to read after a refusal";
    EXPECT_TRUE(dir.PixelStores().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, JpegRefusalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// ---- Life cycle -------------------------------------------------------------------------------

TEST(JpegReaderTest, ResetAfterBeginReadClosesTheSourceAndTheCodecReadsAgain) {
    ScratchDir dir;
    const std::string first = EncodeFixture(dir, "first.jpg", 30, 20, Colour());
    const std::string second = EncodeFixture(dir, "second.jpg", 11, 7, Grey());
    JpegCodec codec;
    RasterImage image;
    ASSERT_EQ(codec.BeginRead(first.c_str(), &image, nullptr), 1);
    EXPECT_EQ(test::OpenDescriptorsTo(first), 1);
    EXPECT_EQ(codec.Reset(), 1);
    EXPECT_EQ(test::OpenDescriptorsTo(first), 0);
    EXPECT_EQ(codec.Kind(), 0);
    EXPECT_EQ(codec.Read(), 0) << "Reset forgets the started read";
    EXPECT_EQ(image.Width(), 0);

    // A BeginRead over a started one replaces it.
    ASSERT_EQ(codec.BeginRead(first.c_str(), &image, nullptr), 1);
    ASSERT_EQ(codec.BeginRead(second.c_str(), &image, nullptr), 1);
    EXPECT_EQ(test::OpenDescriptorsTo(first), 0);
    ASSERT_EQ(codec.Read(), 1);
    EXPECT_EQ(image.Width(), 11);
    EXPECT_EQ(image.Depth(), 8);
}

TEST(JpegReaderTest, PictureTooLargeForAPixelStoreFailsReadWithoutAllocating) {
    ScratchDir dir;
    // 65000 x 65000 x 3 bytes is far over the 32-bit store limit; the header alone says so. An
    // arithmetic-coded file, for which no least size of the coded data holds, so the header is
    // taken and the store limit is what refuses it.
    test::OracleExtras arithmetic;
    arithmetic.arithmetic = true;
    std::vector<uint8_t> bytes =
        test::ReadBytes(EncodeFixture(dir, "arithmetic.jpg", 24, 16, Colour(), arithmetic));
    const size_t sof = FirstSegment(bytes, 0xC9);
    for (size_t field : {sof + 5, sof + 7}) {
        bytes[field] = 65000 >> 8;
        bytes[field + 1] = 65000 & 0xFF;
    }
    const std::string path = dir.File("huge.jpg");
    test::WriteBytes(path, bytes);

    JpegCodec codec;
    RasterImage image;
    ASSERT_EQ(codec.BeginRead(path.c_str(), &image, nullptr), 1);
    EXPECT_EQ(codec.Width(), 65000u);
    EXPECT_EQ(codec.Read(), 0);
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(test::OpenDescriptorsTo(path), 0);
    EXPECT_TRUE(dir.PixelStores().empty());
}

struct ProgressLog {
    static std::vector<std::vector<int>>& Calls() {
        static std::vector<std::vector<int>> calls;
        return calls;
    }
    static void Record(int direction, int percent, int row, int reserved) {
        Calls().push_back({direction, percent, row, reserved});
    }
};

TEST(JpegReaderTest, ReportsEveryRowInOrderThenTheLastAgain) {
    ScratchDir dir;
    const int height = 45;  // more than one batch of rows
    const std::string path = EncodeFixture(dir, "rows.jpg", 9, height, Colour());
    ProgressLog::Calls().clear();
    JpegCodec codec;
    RasterImage image;
    ASSERT_EQ(codec.BeginRead(path.c_str(), &image, &ProgressLog::Record), 1);
    EXPECT_TRUE(ProgressLog::Calls().empty());
    ASSERT_EQ(codec.Read(), 1);
    const auto& calls = ProgressLog::Calls();
    ASSERT_EQ(calls.size(), static_cast<size_t>(height + 1));
    for (int row = 0; row < height; ++row) {
        EXPECT_EQ(calls[row][0], kProgressReading);
        EXPECT_EQ(calls[row][2], row);
        EXPECT_EQ(calls[row][3], 0);
    }
    EXPECT_EQ(calls.back(), (std::vector<int>{kProgressReading, 100, height - 1, 0}));
}

}  // namespace
}  // namespace velmora
