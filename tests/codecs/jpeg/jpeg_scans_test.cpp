// How many scans a JPEG may have, what happens at the first damaged one, and what libjpeg says
// after the last row: files made here with libjpeg, with scan scripts of hundreds of scans,
// scans repeated, and Huffman tables with a bit flipped.
#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "codecs/jpeg/jpeg_codec.h"
#include "tests/codecs/jpeg/jpeg_oracle.h"
#include "tests/codecs/reader_test_support.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kDht = 0xC4;
constexpr uint8_t kEoi = 0xD9;

struct EncodeFailure {
    jpeg_error_mgr manager;
    std::jmp_buf recovery;
};

[[noreturn]] void JumpOut(j_common_ptr object) {
    std::longjmp(reinterpret_cast<EncodeFailure*>(object->err)->recovery, 1);
}

// Encodes a grey square with this scan script into libjpeg's memory buffer. Only trivially
// destructible locals: a libjpeg error jumps back here.
bool EncodeGuarded(jpeg_compress_struct* compressor, EncodeFailure* failure, const uint8_t* pixels, int side,
                   jpeg_scan_info* script, int scans, unsigned char** buffer, unsigned long* size) {
    compressor->err = jpeg_std_error(&failure->manager);
    failure->manager.error_exit = JumpOut;
    if (setjmp(failure->recovery)) return false;
    jpeg_create_compress(compressor);
    jpeg_mem_dest(compressor, buffer, size);
    compressor->image_width = static_cast<JDIMENSION>(side);
    compressor->image_height = static_cast<JDIMENSION>(side);
    compressor->input_components = 1;
    compressor->in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(compressor);
    compressor->scan_info = script;
    compressor->num_scans = scans;
    jpeg_start_compress(compressor, TRUE);
    while (compressor->next_scanline < compressor->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(compressor->next_scanline) * side);
        jpeg_write_scanlines(compressor, &row, 1);
    }
    jpeg_finish_compress(compressor);
    return true;
}

// A progressive grey JPEG whose every coefficient (DC and each AC one) has its own scans: a first
// one at point transform `bits`, then a refinement for each bit: 64 x (bits + 1) scans.
std::vector<uint8_t> ScanByScan(int side, int bits) {
    std::vector<jpeg_scan_info> script;
    for (int al = bits; al >= 0; --al) {
        const int ah = al == bits ? 0 : al + 1;
        for (int k = 0; k < 64; ++k) {
            jpeg_scan_info scan{};
            scan.comps_in_scan = 1;
            scan.component_index[0] = 0;
            scan.Ss = k;
            scan.Se = k;
            scan.Ah = ah;
            scan.Al = al;
            script.push_back(scan);
        }
    }
    const OraclePicture picture = PatternPicture(side, side, 1);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct compressor{};
    EncodeFailure failure{};
    const bool encoded = EncodeGuarded(&compressor, &failure, picture.pixels.data(), side, script.data(),
                                       static_cast<int>(script.size()), &buffer, &size);
    jpeg_destroy_compress(&compressor);
    std::vector<uint8_t> bytes;
    if (encoded) bytes.assign(buffer, buffer + size);
    std::free(buffer);
    EXPECT_TRUE(encoded) << "libjpeg refused the scan script";
    return bytes;
}

int CountMarkers(const std::vector<uint8_t>& file, uint8_t marker) {
    int count = 0;
    for (const JpegSegment& segment : JpegSegments(file)) count += segment.marker == marker;
    return count;
}

ReadOutcome Read(const std::vector<uint8_t>& bytes, ReadOptions options, RasterImage& image) {
    JpegCodec codec;
    return ReadFromMemory(codec, bytes, image, options);
}

struct ScanLimitCase {
    const char* name;
    int bits;           // the file has 64 x (bits + 1) scans
    uint32_t maxScans;  // ReadOptions::maxScans
    bool refused;
};

void PrintTo(const ScanLimitCase& c, std::ostream* out) {
    *out << c.name;
}

class JpegScanLimit : public ::testing::TestWithParam<ScanLimitCase> {};

// Over the limit, the file is refused before any scan is decoded, the reason naming the limit;
// at or under it (or with no limit), it reads as libjpeg decodes it.
TEST_P(JpegScanLimit, FileWithMoreScansThanTheLimitIsRefused) {
    const ScanLimitCase& c = GetParam();
    const std::vector<uint8_t> file = ScanByScan(32, c.bits);
    ASSERT_EQ(CountMarkers(file, kSos), 64 * (c.bits + 1));
    RasterImage image;
    ReadOptions options;
    options.maxScans = c.maxScans;
    const ReadOutcome outcome = Read(file, options, image);
    if (c.refused) {
        EXPECT_EQ(outcome.begin, 0);
        EXPECT_EQ(image.Width(), 0) << "nothing made";
        EXPECT_NE(outcome.failure.Message().find("more than " + std::to_string(c.maxScans) + " scans"),
                  std::string::npos)
            << outcome.failure.Message();
        EXPECT_NE(outcome.failure.Message().find("scan limit"), std::string::npos)
            << outcome.failure.Message();
        return;
    }
    ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
    ScratchDir scratch;
    WriteBytes(scratch.File("scans.jpg"), file);
    OraclePicture oracle;
    ASSERT_TRUE(OracleDecode(scratch.File("scans.jpg"), &oracle));
    EXPECT_EQ(std::vector<uint8_t>(image.Pixels(), image.Pixels() + image.PixelBytes()), oracle.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, JpegScanLimit,
    ::testing::Values(ScanLimitCase{"AtTheLimit", 0, 64, false}, ScanLimitCase{"OneOver", 0, 63, true},
                      ScanLimitCase{"FiveHundredTwelveByDefault", 7, kDefaultMaxScans, true},
                      ScanLimitCase{"FiveHundredTwelveUnderARaisedLimit", 7, 600, false},
                      ScanLimitCase{"FiveHundredTwelveWithoutALimit", 7, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A progressive file whose last scan comes again `repeats` times before the end marker.
std::vector<uint8_t> LastScanRepeated(const std::vector<uint8_t>& file, int repeats) {
    const std::vector<JpegSegment> segments = JpegSegments(file);
    size_t lastScan = 0;
    size_t end = 0;
    for (const JpegSegment& segment : segments) {
        if (segment.marker == kSos) lastScan = segment.offset;
        if (segment.marker == kEoi) end = segment.offset;
    }
    std::vector<uint8_t> out(file.begin(), file.begin() + static_cast<long>(end));
    for (int i = 0; i < repeats; ++i)
        out.insert(out.end(), file.begin() + static_cast<long>(lastScan),
                   file.begin() + static_cast<long>(end));
    out.insert(out.end(), file.begin() + static_cast<long>(end), file.end());
    return out;
}

// A scan repeated after the progression is complete refines what was never left to refine: the
// read stops at the first repeat and fails naming it (salvaging keeps the picture); repeated a
// thousand times, the file is refused by its scan count before any decoding.
TEST(JpegScanFlood, RepeatedLastScanFailsAtTheFirstRepeatOrAtTheLimit) {
    ScratchDir scratch;
    OracleEncoding encoding;
    encoding.progressive = true;
    const std::vector<uint8_t> file = ReadBytes(EncodeFixture(scratch, "p.jpg", 64, 48, encoding));
    const int scans = CountMarkers(file, kSos);
    ASSERT_GT(scans, 2);

    RasterImage image;
    const ReadOutcome damaged = Read(LastScanRepeated(file, 100), ReadOptions{}, image);
    EXPECT_EQ(damaged.read, 0);
    EXPECT_EQ(damaged.failure.Code(), StatusCode::Corrupt);
    EXPECT_NE(damaged.failure.Message().find("scan " + std::to_string(scans + 1)), std::string::npos)
        << damaged.failure.Message();
    image.Reset();

    const ReadOutcome salvaged = Read(LastScanRepeated(file, 100), ReadOptions{.salvage = true}, image);
    EXPECT_EQ(salvaged.read, 1) << salvaged.failure.Message();
    EXPECT_FALSE(salvaged.header.warnings.empty());
    image.Reset();

    const ReadOutcome flood = Read(LastScanRepeated(file, 1000), ReadOptions{.salvage = true}, image);
    EXPECT_EQ(flood.begin, 0);
    EXPECT_NE(flood.failure.Message().find("scan limit"), std::string::npos) << flood.failure.Message();
}

// libjpeg's own full decode, to the end marker, as djpeg makes it: the pixels and whether it
// warned of anything.
struct Reference {
    bool decoded = false;
    long warnings = 0;
    std::vector<uint8_t> pixels;
};

void Silent(j_common_ptr /*object*/) {}

// Only trivially destructible locals: a libjpeg error jumps back here.
bool DecodeGuarded(jpeg_decompress_struct* decompressor, EncodeFailure* failure,
                   const std::vector<uint8_t>& file, std::vector<uint8_t>* pixels) {
    decompressor->err = jpeg_std_error(&failure->manager);
    failure->manager.error_exit = JumpOut;
    failure->manager.output_message = Silent;
    if (setjmp(failure->recovery)) return false;
    jpeg_create_decompress(decompressor);
    jpeg_mem_src(decompressor, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(decompressor, TRUE);
    jpeg_start_decompress(decompressor);
    const size_t rowBytes = static_cast<size_t>(decompressor->output_width) * decompressor->output_components;
    pixels->resize(rowBytes * decompressor->output_height);
    while (decompressor->output_scanline < decompressor->output_height) {
        JSAMPROW row = pixels->data() + rowBytes * decompressor->output_scanline;
        jpeg_read_scanlines(decompressor, &row, 1);
    }
    jpeg_finish_decompress(decompressor);
    return true;
}

Reference DecodeToTheEnd(const std::vector<uint8_t>& file) {
    Reference reference;
    jpeg_decompress_struct decompressor{};
    EncodeFailure failure{};
    reference.decoded = DecodeGuarded(&decompressor, &failure, file, &reference.pixels);
    reference.warnings = failure.manager.num_warnings;
    jpeg_destroy_decompress(&decompressor);
    return reference;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    if (sum == 0.0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

// One bit flipped in each byte of the Huffman tables in turn. A mutant libjpeg decodes to garbage
// and warns of (typically coded data left over before the end marker, which only reading on to it
// shows) is refused, and salvaging keeps it with a warning; one libjpeg decodes without a word
// reads, pixel for pixel as libjpeg's.
TEST(JpegEndOfData, HuffmanTableDamageThatDecodesToGarbageIsRefused) {
    ScratchDir scratch;
    const std::vector<uint8_t> file = ReadBytes(EncodeFixture(scratch, "b.jpg", 96, 64));
    const Reference original = DecodeToTheEnd(file);
    ASSERT_TRUE(original.decoded);
    ASSERT_EQ(original.warnings, 0);
    int garbage = 0;
    int clean = 0;
    for (const JpegSegment& segment : JpegSegments(file)) {
        if (segment.marker != kDht) continue;
        // The table's class and id byte, its 16 counts, its values.
        for (size_t at = segment.offset + 4; at < segment.offset + 2 + segment.length; ++at) {
            std::vector<uint8_t> mutant = file;
            mutant[at] ^= static_cast<uint8_t>(1u << (at % 8));
            const Reference reference = DecodeToTheEnd(mutant);
            if (!reference.decoded) continue;
            RasterImage image;
            const ReadOutcome strict = Read(mutant, ReadOptions{}, image);
            std::string said = strict.failure.Message();
            for (const std::string& warning : strict.header.warnings) said += " | " + warning;
            SCOPED_TRACE(std::to_string(at) + ": " + said);
            if (reference.warnings == 0) {
                ++clean;
                ASSERT_EQ(strict.read, 1);
                EXPECT_EQ(std::vector<uint8_t>(image.Pixels(), image.Pixels() + image.PixelBytes()),
                          reference.pixels);
                continue;
            }
            if (Psnr(reference.pixels, original.pixels) >= 20.0) continue;
            ++garbage;
            EXPECT_EQ(strict.read, 0);
            image.Reset();
            const ReadOutcome salvaged = Read(mutant, ReadOptions{.salvage = true}, image);
            EXPECT_EQ(salvaged.read, 1);
            EXPECT_FALSE(salvaged.header.warnings.empty());
        }
    }
    EXPECT_GT(garbage, 0) << "no mutant decoded to garbage: the test shows nothing";
    EXPECT_GT(clean, 0);
}

// Bytes after the end marker are never read, and a file that merely lacks its end marker keeps
// every row with a warning.
TEST(JpegEndOfData, TrailingBytesAndAMissingEndMarkerStillRead) {
    ScratchDir scratch;
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive);
        OracleEncoding encoding;
        encoding.progressive = progressive;
        const std::vector<uint8_t> file = ReadBytes(EncodeFixture(scratch, "t.jpg", 80, 40, encoding));
        std::vector<uint8_t> trailing = file;
        for (int i = 0; i < 3000; ++i) trailing.push_back(static_cast<uint8_t>(i * 37));
        RasterImage image;
        const ReadOutcome withTrailing = Read(trailing, ReadOptions{}, image);
        EXPECT_EQ(withTrailing.read, 1) << withTrailing.failure.Message();
        image.Reset();

        const std::vector<uint8_t> noEnd(file.begin(), file.end() - 2);
        const ReadOutcome withoutEnd = Read(noEnd, ReadOptions{}, image);
        EXPECT_EQ(withoutEnd.read, 1) << withoutEnd.failure.Message();
        bool said = false;
        for (const std::string& warning : withoutEnd.header.warnings)
            said = said || warning.find("without its end marker") != std::string::npos;
        EXPECT_TRUE(said);
    }
}

}  // namespace
}  // namespace velmora::test
