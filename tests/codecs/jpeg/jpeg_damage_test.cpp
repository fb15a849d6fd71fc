// Damaged JPEG files: cut short or with corrupt coded data they fail with a reason that says how
// far the rows got (unless the caller asks to salvage), harmless oddities stay warnings, nothing is
// printed, and a header claiming more than the file's bytes can code is refused before anything
// large exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/libjpeg_warnings.h"
#include "convert/probing_loader.h"
#include "image/raster_image.h"
#include "tests/codecs/jpeg/jpeg_oracle.h"
#include "tests/faults/fault_support.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

using test::PrintTo;

constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kSof0 = 0xC0;
constexpr uint8_t kSof2 = 0xC2;
constexpr uint8_t kSof9 = 0xC9;

// Where the entropy-coded data after the `n`th SOS segment (0 = the first) begins.
size_t ScanDataStart(const std::vector<uint8_t>& file, int n = 0) {
    for (const JpegSegment& segment : JpegSegments(file)) {
        if (segment.marker == kSos && n-- == 0) return segment.offset + 2 + segment.length;
    }
    return 0;
}

// Where the `n`th SOS marker itself lies.
size_t ScanMarker(const std::vector<uint8_t>& file, int n) {
    for (const JpegSegment& segment : JpegSegments(file)) {
        if (segment.marker == kSos && n-- == 0) return segment.offset;
    }
    return 0;
}

struct Decoded {
    int begin = 0;
    int read = 0;
    Status failure;
    std::vector<std::string> warnings;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    std::string printed;  // what went to standard error meanwhile
};

std::vector<uint8_t> ImageBytes(const RasterImage& image) {
    return std::vector<uint8_t>(image.Pixels(), image.Pixels() + image.PixelBytes());
}

Decoded DecodeFile(const std::string& path, bool salvage) {
    Decoded decoded;
    RasterImage image;
    JpegCodec codec;
    ReadOptions options;
    options.salvage = salvage;
    codec.SetOptions(options);
    ::testing::internal::CaptureStderr();
    decoded.begin = codec.BeginRead(path.c_str(), &image, nullptr);
    if (decoded.begin == 1) decoded.read = codec.Read();
    decoded.printed = ::testing::internal::GetCapturedStderr();
    decoded.failure = codec.Failure();
    decoded.warnings = codec.Header().warnings;
    decoded.width = image.Width();
    decoded.height = image.Height();
    if (decoded.read == 1) decoded.pixels = ImageBytes(image);
    return decoded;
}

std::vector<uint8_t> Cut(const std::vector<uint8_t>& file, size_t length) {
    return std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
}

// Half of the first scan's coded data.
std::vector<uint8_t> CutInHalf(const std::vector<uint8_t>& file) {
    const size_t start = ScanDataStart(file);
    return Cut(file, start + (file.size() - start) / 2);
}

// Cut right before the third scan: a progressive file's coarse scans whole, its finer ones gone.
std::vector<uint8_t> CutBeforeThirdScan(const std::vector<uint8_t>& file) {
    return Cut(file, ScanMarker(file, 2));
}

// An end of image a third of the way through the coded data.
std::vector<uint8_t> EndMarkerInsideData(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> damaged = file;
    const size_t start = ScanDataStart(file);
    const size_t at = start + (file.size() - start) / 3;
    damaged[at] = 0xFF;
    damaged[at + 1] = 0xD9;
    return damaged;
}

// Every second byte of a stretch of the coded data made 0xFF 0x00 0xFF ...: stuffed ones are
// Huffman codes no table of a real picture has.
std::vector<uint8_t> OnesInsideData(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> damaged = file;
    const size_t start = ScanDataStart(file);
    for (size_t i = start + (file.size() - start) / 3; i + 1 < start + (file.size() - start) / 2; i += 2) {
        damaged[i] = 0xFF;
        damaged[i + 1] = 0x00;
    }
    return damaged;
}

// How a file is made and damaged, and what reading it must give.
struct DamageCase {
    const char* name;
    bool progressive;
    bool arithmetic;
    std::vector<uint8_t> (*damage)(const std::vector<uint8_t>& file);
    StatusCode code;         // without salvage
    const char* reasonPart;  // part of the reason
};

const DamageCase kDamageCases[] = {
    {"BaselineCutInHalf", false, false, CutInHalf, StatusCode::Truncated, "JPEG file ends after "},
    {"ProgressiveCutInHalf", true, false, CutInHalf, StatusCode::Truncated, "JPEG file ends after "},
    {"ProgressiveCutBetweenScans", true, false, CutBeforeThirdScan, StatusCode::Truncated,
     "ends after scan 2, before its finer scans"},
    {"ArithmeticCutInHalf", false, true, CutInHalf, StatusCode::Truncated, "JPEG file ends after "},
    {"BaselineEndMarkerInsideData", false, false, EndMarkerInsideData, StatusCode::Corrupt,
     "JPEG data corrupt after "},
    {"BaselineBadHuffmanCodes", false, false, OnesInsideData, StatusCode::Corrupt,
     "JPEG data corrupt after "},
};

class JpegDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(JpegDamage, FailsWithAReasonUnlessSalvaging) {
    const DamageCase& c = GetParam();
    ScratchDir dir;
    OracleEncoding encoding;
    encoding.progressive = c.progressive;
    OracleExtras extras;
    extras.arithmetic = c.arithmetic;
    const std::string whole = EncodeFixture(dir, "whole.jpg", 96, 64, encoding, extras);
    const std::string damaged = dir.File("damaged.jpg");
    WriteBytes(damaged, c.damage(ReadBytes(whole)));

    const Decoded strict = DecodeFile(damaged, false);
    EXPECT_EQ(strict.begin, 1) << strict.failure.Message();
    EXPECT_EQ(strict.read, 0);
    EXPECT_EQ(strict.failure.Code(), c.code) << strict.failure.Message();
    EXPECT_NE(strict.failure.Message().find(c.reasonPart), std::string::npos) << strict.failure.Message();
    EXPECT_EQ(strict.printed, "");
    RasterImage image;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(LoadByProbing(damaged.c_str(), &image), -3);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    image.Reset();

    const Decoded salvaged = DecodeFile(damaged, true);
    EXPECT_EQ(salvaged.read, 1) << salvaged.failure.Message();
    EXPECT_EQ(salvaged.width, 96);
    ASSERT_FALSE(salvaged.warnings.empty()) << "salvaging says what was lost";
    EXPECT_NE(salvaged.warnings.back().find(c.reasonPart), std::string::npos) << salvaged.warnings.back();
    EXPECT_EQ(salvaged.printed, "");
    EXPECT_TRUE(dir.PixelStores().empty());
}

INSTANTIATE_TEST_SUITE_P(Damage, JpegDamage, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The rows before the cut are counted in whole bands: a 4:2:0 picture of 128 rows cut after its
// first 3 of 8 bands of 16 rows says 48.
TEST(JpegDamage, ReasonCountsTheRowsThatArrived) {
    ScratchDir dir;
    // Noise codes at about the same cost everywhere, so the bytes follow the rows.
    OraclePicture noise{64, 128, 3, {}};
    uint32_t state = 7;
    for (int i = 0; i < 64 * 128 * 3; ++i) {
        state = state * 1103515245u + 12345u;
        noise.pixels.push_back(static_cast<uint8_t>(state >> 24));
    }
    const std::string whole = dir.File("whole.jpg");
    ASSERT_TRUE(OracleEncode(whole, noise, OracleEncoding{}));
    const std::vector<uint8_t> bytes = ReadBytes(whole);
    const size_t start = ScanDataStart(bytes);
    // Three and a half bands' worth of the coded data.
    const std::string cut = dir.File("cut.jpg");
    WriteBytes(cut, Cut(bytes, start + (bytes.size() - start) * 7 / 16));
    const Decoded decoded = DecodeFile(cut, false);
    EXPECT_EQ(decoded.failure.Message(), "JPEG file ends after 48 of 128 rows");
}

// What is whole decodes as it did, whatever oddity libjpeg mentions on the way; the oddity is a
// warning the caller can read, and nothing is printed.
struct WholeCase {
    const char* name;
    bool progressive;
    std::vector<uint8_t> (*oddity)(const std::vector<uint8_t>& file);
    const char* warningPart;
};

// Stray bytes before the first scan, as many cameras write.
std::vector<uint8_t> ExtraneousBytes(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> odd = file;
    const size_t sos = ScanMarker(file, 0);
    odd.insert(odd.begin() + static_cast<std::ptrdiff_t>(sos), {0x00, 0x11, 0x22});
    return odd;
}

// The end-of-image marker missing, all the coded data present.
std::vector<uint8_t> NoEndMarker(const std::vector<uint8_t>& file) {
    return Cut(file, file.size() - 2);
}

const WholeCase kWholeCases[] = {
    {"ExtraneousBytesBeforeAMarker", false, ExtraneousBytes, "extraneous bytes"},
    {"BaselineWithoutEndMarker", false, NoEndMarker, "without its end marker"},
    {"ProgressiveWithoutEndMarker", true, NoEndMarker, "without its end marker"},
};

class JpegWholeWithOddity : public ::testing::TestWithParam<WholeCase> {};

TEST_P(JpegWholeWithOddity, DecodesWithAWarning) {
    const WholeCase& c = GetParam();
    ScratchDir dir;
    OracleEncoding encoding;
    encoding.progressive = c.progressive;
    const std::string whole = EncodeFixture(dir, "whole.jpg", 40, 24, encoding);
    const std::string odd = dir.File("odd.jpg");
    WriteBytes(odd, c.oddity(ReadBytes(whole)));
    const Decoded decoded = DecodeFile(odd, false);
    ASSERT_EQ(decoded.read, 1) << decoded.failure.Message();
    ASSERT_EQ(decoded.warnings.size(), 1u);
    EXPECT_NE(decoded.warnings[0].find(c.warningPart), std::string::npos) << decoded.warnings[0];
    EXPECT_EQ(decoded.printed, "");
    OraclePicture expected;
    ASSERT_TRUE(OracleDecode(whole, &expected));
    EXPECT_EQ(decoded.pixels, expected.pixels);
}

INSTANTIATE_TEST_SUITE_P(Oddities, JpegWholeWithOddity, ::testing::ValuesIn(kWholeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A small complete file with its frame header rewritten to claim a far larger picture.
std::vector<uint8_t> ClaimSize(const std::vector<uint8_t>& file, uint16_t width, uint16_t height) {
    std::vector<uint8_t> patched = file;
    for (const JpegSegment& segment : JpegSegments(file)) {
        if (segment.marker != kSof0 && segment.marker != kSof2 && segment.marker != kSof9) continue;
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
        EXPECT_NE(decoded.failure.Message().find("claims 30000 x 30000 pixels"), std::string::npos)
            << decoded.failure.Message();
    }
    RasterImage image;
    EXPECT_EQ(LoadByProbing(huge.c_str(), &image), -3);
    EXPECT_TRUE(dir.PixelStores().empty());
}

INSTANTIATE_TEST_SUITE_P(Claims, JpegImpossibleClaim,
                         ::testing::Values(ClaimCase{"Baseline", false, OracleColour::Rgb},
                                           ClaimCase{"Progressive", true, OracleColour::Rgb},
                                           ClaimCase{"GreyBaseline", false, OracleColour::Grey},
                                           ClaimCase{"Cmyk", false, OracleColour::Cmyk}),
                         [](const auto& info) { return std::string(info.param.name); });

// A progressive file whose first scan is an AC scan (coefficients 1 to 63 of the first of three
// components) before any DC scan, made by hand: one quantization table, the frame, one AC table
// whose only code, a single 0 bit, is an end of band, the scan, and 300 bytes of such codes.
std::vector<uint8_t> AcScanFirst(uint16_t width, uint16_t height) {
    std::vector<uint8_t> file = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 67, 0x00};
    file.insert(file.end(), 64, 1);
    const std::vector<uint8_t> frame = {0xFF,
                                        kSof2,
                                        0x00,
                                        17,
                                        8,
                                        static_cast<uint8_t>(height >> 8),
                                        static_cast<uint8_t>(height),
                                        static_cast<uint8_t>(width >> 8),
                                        static_cast<uint8_t>(width),
                                        3,
                                        1,
                                        0x11,
                                        0,
                                        2,
                                        0x11,
                                        0,
                                        3,
                                        0x11,
                                        0};
    file.insert(file.end(), frame.begin(), frame.end());
    // Class 1 (AC) table 0: how many codes of each length 1..16, then the symbols.
    file.insert(file.end(), {0xFF, 0xC4, 0x00, 20, 0x10, 1});
    file.insert(file.end(), 15, 0);
    file.push_back(0x00);
    const std::vector<uint8_t> scan = {0xFF, kSos, 0x00, 8, 1, 1, 0x00, 1, 63, 0x00};
    file.insert(file.end(), scan.begin(), scan.end());
    file.insert(file.end(), 300, 0x00);
    file.insert(file.end(), {0xFF, 0xD9});
    return file;
}

// Its run codes could end the bands of 32767 blocks each, so the AC scan bounds nothing itself;
// but the DC scan that must follow it needs a bit per block, which 300 bytes do not hold for
// 30000 x 30000. Refused in BeginRead, salvage or not, before libjpeg's coefficient buffers (over
// 5 GB for this claim) exist: the child's address space is far smaller.
TEST(JpegImpossibleClaim, ProgressiveFileWithAnAcScanFirstIsRefusedToo) {
    ScratchDir dir;
    const std::string path = dir.File("ac_scan_first.jpg");
    WriteBytes(path, AcScanFirst(30000, 30000));
    for (const bool salvage : {false, true}) {
        SCOPED_TRACE(salvage ? "salvage" : "strict");
        ChildLimits limits;
        limits.addressSpaceBytes = kUnderSanitizer ? 0 : uint64_t{512} << 20;
        limits.watchdogSeconds = 30;
        const ChildOutcome outcome = RunInChild(
            [&] {
                const Decoded decoded = DecodeFile(path, salvage);
                if (decoded.begin != 0) return 1;
                if (decoded.failure.Code() != StatusCode::TooLarge) return 2;
                if (decoded.failure.Message().find("claims 30000 x 30000 pixels") == std::string::npos)
                    return 3;
                if (!decoded.printed.empty()) return 4;
                RasterImage image;
                return LoadByProbing(path.c_str(), &image) == -3 ? 0 : 5;
            },
            limits);
        ASSERT_TRUE(outcome.exited) << outcome.Describe();
        EXPECT_EQ(outcome.code, 0) << "1: accepted, 2/3: another failure, 4: printed, 5: loader's code";
        EXPECT_LT(outcome.GrowthKb(), 64 * 1024) << outcome.Describe();
    }
    EXPECT_TRUE(dir.PixelStores().empty());
    // The regression file of the same name holds these bytes, for the table of regression files
    // and the fuzzer's starting files.
    EXPECT_EQ(ReadBytes(std::string(VELMORA_SOURCE_DIR) +
                        "/tests/codecs/jpeg/regress/progressive_ac_scan_first_claims_30000_square.jpg"),
              AcScanFirst(30000, 30000));
}

// The bound is no refusal of the broken order itself: the same file at a size its bytes can hold
// is read, and fails on the broken progression unless salvaged.
TEST(JpegImpossibleClaim, ProgressiveFileWithAnAcScanFirstOfAPlausibleSizeIsDamaged) {
    ScratchDir dir;
    const std::string path = dir.File("ac_scan_first.jpg");
    WriteBytes(path, AcScanFirst(64, 64));
    const Decoded strict = DecodeFile(path, false);
    EXPECT_EQ(strict.begin, 1) << strict.failure.Message();
    EXPECT_EQ(strict.read, 0);
    EXPECT_EQ(strict.failure.Code(), StatusCode::Corrupt) << strict.failure.Message();
    EXPECT_NE(strict.failure.Message().find("JPEG data corrupt after "), std::string::npos)
        << strict.failure.Message();
    const Decoded salvaged = DecodeFile(path, true);
    EXPECT_EQ(salvaged.read, 1) << salvaged.failure.Message();
    // Beside the bytes the 64 blocks leave over, which are harmless.
    EXPECT_TRUE(std::any_of(salvaged.warnings.begin(), salvaged.warnings.end(), [](const std::string& text) {
        return text.find("JPEG data corrupt after ") != std::string::npos;
    })) << ::testing::PrintToString(salvaged.warnings);
    EXPECT_EQ(strict.printed + salvaged.printed, "");
}

// The bound is the least a complete picture can cost, so a real picture at the edge of it, a flat
// one whose every block costs two bits, still decodes.
TEST(JpegImpossibleClaim, FlatPictureNearTheBoundStillDecodes) {
    ScratchDir dir;
    OraclePicture flat{2048, 2048, 1, std::vector<uint8_t>(size_t{2048} * 2048, 128)};
    const std::string path = dir.File("flat.jpg");
    OracleEncoding encoding;
    encoding.colour = OracleColour::Grey;
    encoding.optimize = true;  // one-bit codes where a single symbol is all there is
    ASSERT_TRUE(OracleEncode(path, flat, encoding));
    const Decoded decoded = DecodeFile(path, false);
    EXPECT_EQ(decoded.read, 1) << decoded.failure.Message();
    EXPECT_EQ(decoded.height, 2048);
}

// libtiff passes libjpeg's warnings on as words only; they are judged as the JPEG reader judges
// the codes. The extraneous bytes begin like the corrupt data and are no damage.
TEST(LibjpegWarningText, DamageIsToldFromHarmlessWords) {
    const std::pair<const char*, LibjpegWarning> cases[] = {
        {"Corrupt JPEG data: bad Huffman code", LibjpegWarning::Corrupt},
        {"Corrupt JPEG data: premature end of data segment", LibjpegWarning::Corrupt},
        {"Corrupt JPEG data: found marker 0xd9 instead of RST3", LibjpegWarning::Corrupt},
        {"Inconsistent progression sequence for component 0 coefficient 0", LibjpegWarning::Corrupt},
        {"Premature end of JPEG file", LibjpegWarning::EndOfFile},
        {"Corrupt JPEG data: 285 extraneous bytes before marker 0xd9", LibjpegWarning::Harmless},
        {"Warning: unknown JFIF revision number 2.01", LibjpegWarning::Harmless},
        {"Premature end of JPEG file, really", LibjpegWarning::Harmless},
        {"", LibjpegWarning::Harmless},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(ClassifyLibjpegWarningText(text), kind) << text;
}

}  // namespace
}  // namespace velmora::test
