// Damaged JPEG files: cut short or with corrupt coded data they fail with a reason (unless the
// caller asks to salvage), harmless oddities stay warnings, and a header claiming more than the
// file's bytes can code is refused before anything large exists.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "convert/probing_loader.h"
#include "image/raster_image.h"
#include "tests/codecs/jpeg/jpeg_oracle.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

using test::PrintTo;

constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kSof0 = 0xC0;
constexpr uint8_t kSof2 = 0xC2;

// The first byte of entropy-coded data after the (first) SOS segment.
size_t ScanDataStart(const std::vector<uint8_t>& file) {
    for (const JpegSegment& segment : JpegSegments(file)) {
        if (segment.marker == kSos) return segment.offset + 2 + segment.length;
    }
    return 0;
}

struct Decoded {
    int begin = 0;
    int read = 0;
    Status failure;
    std::vector<std::string> warnings;
    int width = 0;
};

Decoded DecodeFile(const std::string& path, bool salvage) {
    Decoded decoded;
    RasterImage image;
    JpegCodec codec;
    ReadOptions options;
    options.salvage = salvage;
    codec.SetOptions(options);
    decoded.begin = codec.BeginRead(path.c_str(), &image, nullptr);
    if (decoded.begin == 1) decoded.read = codec.Read();
    decoded.failure = codec.Failure();
    decoded.warnings = codec.Header().warnings;
    decoded.width = image.Width();
    return decoded;
}

// How a file is damaged, and what reading it must give.
struct DamageCase {
    const char* name;
    bool progressive;
    // Returns the damaged bytes of a complete file.
    std::vector<uint8_t> (*damage)(const std::vector<uint8_t>& file);
    StatusCode code;           // without salvage
    const char* reasonPart;    // part of the reason
};

std::vector<uint8_t> CutInHalf(const std::vector<uint8_t>& file) {
    const size_t start = ScanDataStart(file);
    return std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(start + (file.size() - start) / 2));
}

// Bytes in the middle of the coded data overwritten with a marker that does not belong there.
std::vector<uint8_t> MarkerInsideData(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> damaged = file;
    const size_t start = ScanDataStart(file);
    const size_t middle = start + (file.size() - start) / 3;
    damaged[middle] = 0xFF;
    damaged[middle + 1] = 0xD9;  // an end of image halfway through the rows
    return damaged;
}

// Noise over a stretch of the coded data: bad Huffman codes.
std::vector<uint8_t> NoiseInsideData(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> damaged = file;
    const size_t start = ScanDataStart(file);
    uint32_t state = 12345;
    for (size_t i = start + (file.size() - start) / 4; i < start + (file.size() - start) / 2; ++i) {
        state = state * 1103515245u + 12345u;
        uint8_t byte = static_cast<uint8_t>(state >> 24);
        if (byte == 0xFF) byte = 0xFE;
        damaged[i] = byte;
    }
    return damaged;
}

const DamageCase kDamageCases[] = {
    {"BaselineCutInHalf", false, CutInHalf, StatusCode::Truncated, "rows"},
    {"ProgressiveCutInHalf", true, CutInHalf, StatusCode::Truncated, "rows"},
    {"BaselineEndMarkerInsideData", false, MarkerInsideData, StatusCode::Corrupt, "rows"},
    {"BaselineNoiseInsideData", false, NoiseInsideData, StatusCode::Corrupt, "rows"},
};

class JpegDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(JpegDamage, FailsWithAReasonUnlessSalvaging) {
    const DamageCase& c = GetParam();
    ScratchDir dir;
    OracleEncoding encoding;
    encoding.progressive = c.progressive;
    const std::string whole = EncodeFixture(dir, "whole.jpg", 96, 64, encoding);
    const std::string damaged = dir.File("damaged.jpg");
    WriteBytes(damaged, c.damage(ReadBytes(whole)));

    const Decoded strict = DecodeFile(damaged, false);
    EXPECT_EQ(strict.begin, 1);
    EXPECT_EQ(strict.read, 0);
    EXPECT_EQ(strict.failure.Code(), c.code) << strict.failure.Message();
    EXPECT_NE(strict.failure.Message().find(c.reasonPart), std::string::npos) << strict.failure.Message();
    RasterImage image;
    EXPECT_EQ(LoadByProbing(damaged.c_str(), &image), -3);
    image.Reset();

    const Decoded salvaged = DecodeFile(damaged, true);
    EXPECT_EQ(salvaged.read, 1) << salvaged.failure.Message();
    EXPECT_EQ(salvaged.width, 96);
    EXPECT_FALSE(salvaged.warnings.empty()) << "salvaging says what was lost";
    EXPECT_TRUE(dir.PixelStores().empty());
}

INSTANTIATE_TEST_SUITE_P(Damage, JpegDamage, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Stray bytes between two markers, as many cameras write: the picture is whole, so it decodes,
// and the oddity is a warning the caller can read.
TEST(JpegDamage, ExtraneousBytesBetweenMarkersStayAWarning) {
    ScratchDir dir;
    const std::string whole = EncodeFixture(dir, "whole.jpg", 32, 24);
    std::vector<uint8_t> bytes = ReadBytes(whole);
    size_t sos = 0;
    for (const JpegSegment& segment : JpegSegments(bytes)) {
        if (segment.marker == kSos) sos = segment.offset;
    }
    ASSERT_GT(sos, 0u);
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(sos), {0x00, 0x11, 0x22});
    const std::string odd = dir.File("odd.jpg");
    WriteBytes(odd, bytes);
    const Decoded decoded = DecodeFile(odd, false);
    EXPECT_EQ(decoded.read, 1) << decoded.failure.Message();
    ASSERT_EQ(decoded.warnings.size(), 1u);
    EXPECT_NE(decoded.warnings[0].find("extraneous"), std::string::npos) << decoded.warnings[0];
    OraclePicture expected;
    ASSERT_TRUE(OracleDecode(whole, &expected));
    RasterImage image;
    ASSERT_EQ(LoadByProbing(odd.c_str(), &image), 1);
    EXPECT_EQ(ImageBytes(image), expected.pixels);
}

// A small complete file with its frame header rewritten to claim a far larger picture.
std::vector<uint8_t> ClaimSize(const std::vector<uint8_t>& file, uint16_t width, uint16_t height) {
    std::vector<uint8_t> patched = file;
    for (const JpegSegment& segment : JpegSegments(file)) {
        if (segment.marker != kSof0 && segment.marker != kSof2) continue;
        // FF Cn, length (2), precision (1), height (2), width (2).
        patched[segment.offset + 5] = static_cast<uint8_t>(height >> 8);
        patched[segment.offset + 6] = static_cast<uint8_t>(height);
        patched[segment.offset + 7] = static_cast<uint8_t>(width >> 8);
        patched[segment.offset + 8] = static_cast<uint8_t>(width);
    }
    return patched;
}

struct ClaimCase {
    const char* name;
    bool progressive;
    OracleColour colour;
};

class JpegImpossibleClaim : public ::testing::TestWithParam<ClaimCase> {};

// 30000 x 30000 over a couple of kilobytes: refused in BeginRead, before libjpeg's coefficient
// buffers or the pixel store exist, salvage or not.
TEST_P(JpegImpossibleClaim, RefusedBeforeAnythingLarge) {
    const ClaimCase& c = GetParam();
    ScratchDir dir;
    OracleEncoding encoding;
    encoding.progressive = c.progressive;
    encoding.colour = c.colour;
    const std::string small = EncodeFixture(dir, "small.jpg", 48, 32, encoding);
    const std::string huge = dir.File("huge.jpg");
    WriteBytes(huge, ClaimSize(ReadBytes(small), 30000, 30000));
    for (const bool salvage : {false, true}) {
        const Decoded decoded = DecodeFile(huge, salvage);
        EXPECT_EQ(decoded.begin, 0) << "salvage " << salvage;
        EXPECT_EQ(decoded.failure.Code(), StatusCode::TooLarge) << decoded.failure.Message();
    }
    RasterImage image;
    EXPECT_EQ(LoadByProbing(huge.c_str(), &image), -3);
    EXPECT_TRUE(dir.PixelStores().empty());
}

INSTANTIATE_TEST_SUITE_P(Claims, JpegImpossibleClaim,
                         ::testing::Values(ClaimCase{"Baseline", false, OracleColour::Rgb},
                                           ClaimCase{"Progressive", true, OracleColour::Rgb},
                                           ClaimCase{"GreyBaseline", false, OracleColour::Grey}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test
