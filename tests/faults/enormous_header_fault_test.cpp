// Headers that claim enormous pictures over a few bytes of data: refused or failed at once, with
// no giant allocation and no giant file.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/statfs.h>

#include <array>
#include <string>

#include "tests/faults/fault_support.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

void Le16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Le32(std::vector<uint8_t>& out, uint32_t v) {
    Le16(out, v & 0xFFFF);
    Le16(out, v >> 16);
}
void Be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t Crc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
    Be32(out, static_cast<uint32_t>(body.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    Be32(out, Crc32(out.data() + start, out.size() - start));
}

// A valid signature and IHDR, then a short IDAT of a real zlib stream start and IEND.
std::vector<uint8_t> PngClaiming(uint32_t width, uint32_t height, uint8_t colourType) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    Be32(header, width);
    Be32(header, height);
    header.insert(header.end(), {8, colourType, 0, 0, 0});
    PngChunk(file, "IHDR", header);
    if (colourType == 3) PngChunk(file, "PLTE", {0, 0, 0, 255, 255, 255});
    PngChunk(file, "IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00});
    PngChunk(file, "IEND", {});
    return file;
}

std::vector<uint8_t> BmpClaiming(uint32_t width, uint32_t height) {
    std::vector<uint8_t> file = {'B', 'M'};
    Le32(file, 54 + 16);
    Le32(file, 0);
    Le32(file, 54);
    Le32(file, 40);
    Le32(file, width);
    Le32(file, height);
    Le16(file, 1);
    Le16(file, 24);
    for (int i = 0; i < 6; ++i) Le32(file, 0);
    file.resize(file.size() + 16, 0x7F);
    return file;
}

// Uncompressed grey strips whose single strip claims the whole raster.
std::vector<uint8_t> TiffClaiming(uint32_t width, uint32_t height) {
    std::vector<uint8_t> file = {'I', 'I', 42, 0};
    Le32(file, 8);
    const std::array<std::array<uint32_t, 3>, 9> entries = {{
        {256, 4, width},
        {257, 4, height},
        {258, 3, 8},
        {259, 3, 1},
        {262, 3, 1},
        {273, 4, 8 + 2 + 9 * 12 + 4},
        {277, 3, 1},
        {278, 4, height},
        {279, 4, 0xFFFFFFFFu},
    }};
    Le16(file, entries.size());
    for (const auto& [tag, type, value] : entries) {
        Le16(file, tag);
        Le16(file, type);
        Le32(file, 1);
        if (type == 3) {
            Le16(file, value);
            Le16(file, 0);
        } else {
            Le32(file, value);
        }
    }
    Le32(file, 0);
    file.resize(file.size() + 64, 0x80);
    return file;
}

// One strip of `dataBytes` bytes, present in full, claiming width x height grey (1-bit for the fax
// codings): a few kilobytes that no compression can expand into the picture.
std::vector<uint8_t> TiffOver(uint32_t width, uint32_t height, uint16_t compression, uint32_t dataBytes) {
    const bool fax = compression == 3 || compression == 4;
    std::vector<uint8_t> file = {'I', 'I', 42, 0};
    Le32(file, 8);
    const std::array<std::array<uint32_t, 3>, 9> entries = {{
        {256, 4, width},
        {257, 4, height},
        {258, 3, fax ? 1u : 8u},
        {259, 3, compression},
        {262, 3, fax ? 0u : 1u},
        {273, 4, 8 + 2 + 9 * 12 + 4},
        {277, 3, 1},
        {278, 4, height},
        {279, 4, dataBytes},
    }};
    Le16(file, entries.size());
    for (const auto& [tag, type, value] : entries) {
        Le16(file, tag);
        Le16(file, type);
        Le32(file, 1);
        if (type == 3) {
            Le16(file, value);
            Le16(file, 0);
        } else {
            Le32(file, value);
        }
    }
    Le32(file, 0);
    file.resize(file.size() + dataBytes, 0x80);
    return file;
}

// Small JPEG files (cjpeg's) whose frame header was rewritten to claim 30000 x 30000: a few
// kilobytes cannot code that many blocks, so the reader refuses the header.
std::vector<uint8_t> JpegRegressFile(const char* name) {
    return ReadBytes(std::string(VELMORA_SOURCE_DIR) + "/tests/codecs/jpeg/regress/" + name);
}

struct EnormousCase {
    const char* name;
    std::vector<uint8_t> (*make)();
};

using test::PrintTo;

const EnormousCase kCases[] = {
    {"Png65535SquareRgb", [] { return PngClaiming(65535, 65535, 2); }},
    {"Png65535SquareRgba", [] { return PngClaiming(65535, 65535, 6); }},
    {"Png65535SquareGrey", [] { return PngClaiming(65535, 65535, 0); }},
    {"Png65535SquarePalette", [] { return PngClaiming(65535, 65535, 3); }},
    {"PngWidthTwoToThe31", [] { return PngClaiming(0x80000000u, 1, 2); }},
    {"PngLongestLegalSide", [] { return PngClaiming(0x7FFFFFFFu, 0x7FFFFFFFu, 0); }},
    {"BmpWidthTwoToThe31", [] { return BmpClaiming(0x80000000u, 1); }},
    {"BmpHeightMinusTwoToThe31", [] { return BmpClaiming(16, 0x80000000u); }},
    {"BmpBothMaximal", [] { return BmpClaiming(0x7FFFFFFFu, 0x7FFFFFFFu); }},
    {"Bmp65535Square", [] { return BmpClaiming(65535, 65535); }},
    {"TiffFourGiBRaster", [] { return TiffClaiming(32768, 32768); }},
    {"Tiff65535Square", [] { return TiffClaiming(65535, 65535); }},
    {"Jpeg30000Square", [] { return JpegRegressFile("claims_30000_square.jpg"); }},
    {"ProgressiveJpeg30000Square", [] { return JpegRegressFile("progressive_claims_30000_square.jpg"); }},
    {"ProgressiveJpegAcScanFirst30000Square",
     [] { return JpegRegressFile("progressive_ac_scan_first_claims_30000_square.jpg"); }},
    {"TiffMaximalSides", [] { return TiffClaiming(0xFFFFFFFFu, 0xFFFFFFFFu); }},
    // Pictures whose store would fit 32 bits, over 9 KB that cannot hold them.
    {"Tiff30000SquareUncompressed9K", [] { return TiffOver(30000, 30000, 1, 9000); }},
    {"Tiff30000SquareLzw9K", [] { return TiffOver(30000, 30000, 5, 9000); }},
    {"Tiff30000SquareDeflate9K", [] { return TiffOver(30000, 30000, 8, 9000); }},
    {"Tiff30000SquarePackBits9K", [] { return TiffOver(30000, 30000, 32773, 9000); }},
    {"Tiff30000SquareJpeg9K", [] { return TiffOver(30000, 30000, 7, 9000); }},
    {"Tiff30000SquareGroup4Under1BitARow", [] { return TiffOver(30000, 30000, 4, 1000); }},
};

// Far below any claimed picture, far above what a refusal needs.
constexpr long kPeakRssLimitKb = 256 * 1024;
constexpr uint64_t kAddressSpaceLimit = uint64_t{1} << 30;

class FaultEnormousHeader : public ::testing::TestWithParam<EnormousCase> {};

TEST_P(FaultEnormousHeader, RefusedQuicklyWithNothingLarge) {
    ScratchDir dir;
    const std::string source = dir.File("source");
    WriteBytes(source, GetParam().make());
    for (const NamedCommand& command : AllCommands()) {
        SCOPED_TRACE(command.name);
        const std::string target = dir.File("target");
        ChildLimits limits;
        // A giant heap block or mapping fails under the limit instead of succeeding silently;
        // a giant pixel file is stopped by the file-size limit. Either shows as a failed read.
        limits.addressSpaceBytes = kUnderSanitizer ? 0 : kAddressSpaceLimit;
        limits.fileSizeBytes = 64 << 20;
        limits.watchdogSeconds = 30;
        const ChildOutcome outcome = RunInChild(
            [&] { return RunCommand(command.command, command.cells(source.c_str(), target.c_str())); },
            limits);
        ASSERT_TRUE(outcome.exited) << outcome.Describe();
        EXPECT_EQ(outcome.code, -3);
        EXPECT_LT(outcome.GrowthKb(), kPeakRssLimitKb) << outcome.Describe();
        EXPECT_EQ(EntriesExcept(dir.Path(), {"source"}), std::vector<std::string>{});
    }
}

// Grey and palette pictures of 65535 x 65535 fit the 32-bit pixel store, so their reader accepts
// the header and the store is made before the first row turns out missing. With no limits at all,
// that must still cost a reservation on disk, not gigabytes of memory.
TEST(FaultEnormousAcceptedHeader, CostsNoMemoryBeforeTheFirstRow) {
    ScratchDir dir;
    struct statfs info {};
    ASSERT_EQ(::statfs(dir.Path().c_str(), &info), 0);
    const uint64_t freeBytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_bsize);
    if (info.f_type == TMPFS_MAGIC || freeBytes < (uint64_t{8} << 30)) {
        GTEST_SKIP() << "the temporary folder " << dir.Path()
                     << " is a tmpfs or has under 8 GiB free; reserving a 4 GiB store there would cost "
                        "memory or fail for want of space, which the limited cases above cover";
    }
    const std::string source = dir.File("source");
    for (const uint8_t colourType : {uint8_t{0}, uint8_t{3}}) {
        WriteBytes(source, PngClaiming(65535, 65535, colourType));
        const std::string target = dir.File("target");
        const ChildOutcome outcome =
            RunInChild([&] { return RunCommand(ConvertToBmp, BmpArgs(source.c_str(), target.c_str())); },
                       ChildLimits{0, 0, 60});
        ASSERT_TRUE(outcome.exited) << outcome.Describe();
        EXPECT_EQ(outcome.code, -3);
        EXPECT_LT(outcome.GrowthKb(), kPeakRssLimitKb)
            << "colour type " << int{colourType} << ": " << outcome.Describe();
        EXPECT_EQ(EntriesExcept(dir.Path(), {"source"}), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, FaultEnormousHeader, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test
