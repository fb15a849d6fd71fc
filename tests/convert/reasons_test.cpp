// Every failure of a conversion says why: each source and target that cannot be converted gives
// its result code and a reason naming the variant, the damage or the system's refusal.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "convert/conversion_request.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

using test::PrintTo;

// Writes the low 16 bits of the value, low byte first, over bytes already in the buffer: 40
// becomes 28 00 in hex. The vector is not grown, so at + 1 must lie inside it.
void Le16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}
// The four-byte counterpart of Le16, under the same rule that the buffer already reaches past the
// field. A negative number cast to uint32_t keeps its two's complement form, so -4 is stored as FC
// FF FF FF.
void Le32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A bitmap with a 40-byte info header, `bitCount` bits a pixel and `rowsPresent` rows of data.
std::vector<uint8_t> Bitmap(int width, int height, int bitCount, int rowsPresent) {
    // A palette has four bytes for each of its 2^bitCount entries: 1024 bytes at 8 bits, none at
    // 24. The pixel offset below moves by the same amount.
    const uint32_t paletteBytes = bitCount <= 8 ? 4u << bitCount : 0;
    const uint32_t offset = 54 + paletteBytes;
    // Rows are rounded up to a multiple of four bytes. Six pixels of 24 bits take 18 bytes, and
    // (18 + 3) & ~3 gives 20.
    const uint32_t rowBytes = (static_cast<uint32_t>(width) * bitCount / 8 + 3) & ~3u;
    // The length follows rowsPresent while the header below states height, and this gap is what
    // makes a cut file. Bitmap(4, 5, 24, 2) has 54 + 2 * 12 = 78 bytes but claims five rows.
    std::vector<uint8_t> bytes(offset + rowBytes * static_cast<uint32_t>(rowsPresent), 0x55);
    bytes[0] = 'B';
    bytes[1] = 'M';
    Le32(bytes, 2, static_cast<uint32_t>(bytes.size()));
    Le32(bytes, 6, 0);
    Le32(bytes, 10, offset);
    Le32(bytes, 14, 40);
    Le32(bytes, 18, static_cast<uint32_t>(width));
    Le32(bytes, 22, static_cast<uint32_t>(height));
    Le16(bytes, 26, 1);
    Le16(bytes, 28, static_cast<uint32_t>(bitCount));
    // Compression 0 means plain rows. Cases that need another variant overwrite this field at
    // offset 30 after the call.
    Le32(bytes, 30, 0);
    return bytes;
}

// Builds a 128-byte PCX header followed by 64 zero bytes of data. Only the bits per pixel and the
// plane count vary, so a case can ask for a combination that the reader refuses.
std::vector<uint8_t> Pcx(int bitsPerPixel, int planes) {
    std::vector<uint8_t> bytes(128 + 64, 0);
    bytes[0] = 0x0A;
    bytes[1] = 5;
    bytes[2] = 1;
    bytes[3] = static_cast<uint8_t>(bitsPerPixel);
    // The corner fields are inclusive and the minimums stay 0, so a maximum of 7 in both
    // directions gives a picture of 8 x 8 pixels.
    Le16(bytes, 8, 7);
    Le16(bytes, 10, 7);
    bytes[65] = static_cast<uint8_t>(planes);
    Le16(bytes, 66, 8);
    return bytes;
}

// A 65535 x 65535 grey PNG whose only IDAT holds six bytes.
void WritePngClaimingMoreThanItsData(const std::string& path) {
    std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Appends one chunk in PNG's order: big-endian body length, four-letter type, body, CRC. The
    // checksums are real, so a reader has no bad CRC to refuse and must notice the size claim
    // itself.
    const auto chunk = [&bytes](const char* type, std::vector<uint8_t> body) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(body.size() >> shift));
        // Taken after the length has been written, because a PNG chunk's CRC covers the type and
        // the body but not the length.
        const size_t start = bytes.size();
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), body.begin(), body.end());
        const uLong crc = crc32(0L, bytes.data() + start, static_cast<uInt>(bytes.size() - start));
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(crc >> shift));
    };
    // Two big-endian dimensions of 65535 come first, then 8 bits a sample and colour type 0, grey.
    // That claims about 4.29 billion pixels.
    chunk("IHDR", {0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 8, 0, 0, 0, 0});
    chunk("IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00});
    chunk("IEND", {});
    WriteBytes(path, bytes);
}

// Two components of unknown meaning: libjpeg writes them, nothing reads them as a picture.
void WriteTwoComponentJpeg(const std::string& path) {
    jpeg_compress_struct compressor{};
    jpeg_error_mgr errors{};
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_stdio_dest(&compressor, file);
    compressor.image_width = 8;
    compressor.image_height = 8;
    compressor.input_components = 2;
    // Must be set before jpeg_set_defaults, which chooses the file's colour space from it. With
    // JCS_UNKNOWN the two components are stored as they are, without conversion.
    compressor.in_color_space = JCS_UNKNOWN;
    jpeg_set_defaults(&compressor);
    jpeg_start_compress(&compressor, TRUE);
    std::vector<JSAMPLE> row(8 * 2, 100);
    // The same row is passed for each of the eight scanlines; jpeg_write_scanlines advances
    // next_scanline, which ends the loop.
    JSAMPROW rows[1] = {row.data()};
    while (compressor.next_scanline < compressor.image_height) jpeg_write_scanlines(&compressor, rows, 1);
    // Finishing flushes the remaining output into the FILE, so it has to come before fclose.
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    std::fclose(file);
}

// One source that cannot be converted, with the outcome expected for it whatever the target kind.
struct SourceCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits only.
    const char* name;
    // Makes the source at the path it is given.
    std::function<void(const std::string&)> make;
    // Expected both as the return value of Convert and in the report: -3 for a source that is
    // there but refused, -1 for a missing one.
    int code;
    // Looked for as a part of the message, so the message may hold more text around it.
    const char* reason;
};

// Built once, on the first call, and handed out by reference. The Fifo case also guards against a
// hang: a plain blocking open of a FIFO for reading waits until somebody opens it for writing.
const std::vector<SourceCase>& SourceCases() {
    static const std::vector<SourceCase> cases = {
        // Palette and 16-bit bitmaps are read now; these variants are not.
        {"BmpWrappingJpeg",
         [](const std::string& p) {
             std::vector<uint8_t> bytes = Bitmap(4, 4, 24, 4);
             // Only the compression field changes, to 4 for an embedded JPEG stream; the rest
             // stays a complete 24-bit bitmap, so no other damage can explain the refusal.
             Le32(bytes, 30, 4);
             WriteBytes(p, bytes);
         },
         -3, "BMP wrapping a JPEG stream: not supported"},
        {"TopDownRle8Bmp",
         [](const std::string& p) {
             std::vector<uint8_t> bytes = Bitmap(4, 4, 8, 4);
             // A negative height marks rows stored from the top down, and compression 1 marks
             // 8-bit run-length data. Each is valid alone; the refusal is about the pair.
             Le32(bytes, 22, static_cast<uint32_t>(-4));
             Le32(bytes, 30, 1);
             WriteBytes(p, bytes);
         },
         -3, "run-length data cannot be stored top-down"},
        {"BmpCutInItsRows", [](const std::string& p) { WriteBytes(p, Bitmap(4, 5, 24, 2)); }, -3,
         "BMP file ends after 2 of 5 rows"},
        {"BmpCutInItsHeader",
         [](const std::string& p) {
             std::vector<uint8_t> bytes = Bitmap(4, 4, 24, 4);
             // Thirty bytes keep the signature and the header's size field but stop just before
             // the compression field at offset 30.
             bytes.resize(30);
             WriteBytes(p, bytes);
         },
         -3, "BMP file ends inside its header"},
        {"PngClaimingMoreThanItsData", WritePngClaimingMoreThanItsData, -3,
         "8-bit grey PNG claims 65535 x 65535 pixels, more than its 6 bytes of compressed data can hold"},
        {"TwoComponentJpeg", WriteTwoComponentJpeg, -3, "2-component JPEG: not supported"},
        {"FourBitPcxInTwoPlanes", [](const std::string& p) { WriteBytes(p, Pcx(2, 2)); }, -3,
         "4-bit PCX (2 bits in 2 planes): not supported"},
        {"PcxBytesPerLineZero",
         [](const std::string& p) {
             std::vector<uint8_t> bytes = Pcx(1, 1);
             // Replaces the 8 that Pcx wrote, leaving a header that still describes 8 pixels
             // across but gives them no bytes.
             Le16(bytes, 66, 0);
             WriteBytes(p, bytes);
         },
         -3, "PCX lines of 0 bytes per plane are narrower than the picture's 8 pixels"},
        {"PcxCutInItsHeader",
         [](const std::string& p) {
             WriteBytes(p, {0x0A, 5, 1, 8});
         },
         -3, "PCX file ends inside its 128-byte header"},
        {"ShortPhotoCdPack",
         [](const std::string& p) {
             std::vector<uint8_t> bytes(4096, 0);
             // The signature is in place at offset 2048, so the file is recognised as PhotoCD and
             // the refusal concerns its length. Seven bytes are copied, without the terminating
             // zero.
             std::memcpy(bytes.data() + 2048, "PCD_IPI", 7);
             WriteBytes(p, bytes);
         },
         -3, "PhotoCD pack of 4096 bytes is shorter than 1048576"},
        {"TextFile",
         [](const std::string& p) {
             WriteBytes(p, {'h', 'e', 'l', 'l', 'o', '\n'});
         },
         -3, "not a picture format read here"},
        {"EmptyFile", [](const std::string& p) { WriteBytes(p, {}); }, -3, "the file is empty"},
        {"Folder", [](const std::string& p) { std::filesystem::create_directory(p); }, -3, "is a folder"},
        {"Fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, -3,
         "not a regular file"},
        {"Missing", [](const std::string&) {}, -1, "source file not found: No such file or directory"},
    };
    return cases;
}

class SourceReasonTest : public ::testing::TestWithParam<SourceCase> {};

// Makes the source once and converts it to each of the four target kinds, since a source's code
// and reason must not depend on the writer chosen.
TEST_P(SourceReasonTest, ConvertGivesTheCodeAndNamesTheReason) {
    ScratchDir scratch;
    // The name has no extension, so it gives no hint of the format.
    const std::string source = scratch.File("source");
    GetParam().make(source);
    for (const TargetKind kind : {TargetKind::Jpg, TargetKind::Bmp, TargetKind::Tif, TargetKind::Png}) {
        SCOPED_TRACE(static_cast<int>(kind));
        ConversionRequest request;
        request.source = source.c_str();
        const std::string target = scratch.File("target");
        request.target = target.c_str();
        request.kind = kind;
        ConversionReport report;
        EXPECT_EQ(Convert(request, &report), GetParam().code);
        EXPECT_EQ(report.code, GetParam().code);
        EXPECT_NE(report.status.Message().find(GetParam().reason), std::string::npos)
            << report.status.Message();
        // All four kinds share this target path, so a file left by one would also show up in the
        // checks of the next.
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    EXPECT_TRUE(scratch.PixelStores().empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceReasonTest, ::testing::ValuesIn(SourceCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Root reads a file whatever its mode, so this case needs an ordinary user.
TEST(SourceReason, UnreadableFileSaysPermissionDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root, which may read a file of mode 000";
    ScratchDir scratch;
    const std::string source = scratch.File("locked.bmp");
    // A complete bitmap with both of its rows, so the mode set next is the only obstacle to
    // reading it.
    WriteBytes(source, Bitmap(2, 2, 24, 2));
    ASSERT_EQ(::chmod(source.c_str(), 0), 0);
    ConversionRequest request;
    request.source = source.c_str();
    const std::string target = scratch.File("out.png");
    request.target = target.c_str();
    request.kind = TargetKind::Png;
    ConversionReport report;
    EXPECT_EQ(Convert(request, &report), -3);
    EXPECT_NE(report.status.Message().find("Permission denied"), std::string::npos)
        << report.status.Message();
}

// One target path that cannot be written, and the part of the message that must explain it.
struct TargetCase {
    const char* name;
    // Makes what the target path runs into, under the scratch folder; returns the target path.
    std::function<std::string(const ScratchDir&)> make;
    const char* reason;
};

// The first two reasons are the system's own error texts, for a folder that does not exist and for
// a path that runs through a regular file.
const std::vector<TargetCase>& TargetCases() {
    static const std::vector<TargetCase> cases = {
        {"MissingFolder", [](const ScratchDir& s) { return s.File("gone/out"); },
         "No such file or directory"},
        {"UnderARegularFile",
         [](const ScratchDir& s) {
             WriteBytes(s.File("plain"), {1});
             return s.File("plain/out");
         },
         "Not a directory"},
        {"AFolder",
         [](const ScratchDir& s) {
             std::filesystem::create_directory(s.File("folder"));
             return s.File("folder");
         },
         "the target is a folder"},
    };
    return cases;
}

class TargetReasonTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetReasonTest, EveryWriterGivesMinusFourAndNamesTheReason) {
    ScratchDir scratch;
    const std::string source = scratch.File("source.bmp");
    // The source is sound, so reading succeeds and the failure must come from the target side,
    // hence -4 and a report that still names the BMP reader.
    WriteBytes(source, Bitmap(6, 4, 24, 4));
    const std::string target = GetParam().make(scratch);
    // Taken after make, so that what the case itself put there counts as already present and only
    // leftovers of a conversion make a difference.
    const std::vector<std::string> before = scratch.Entries();
    for (const TargetKind kind : {TargetKind::Jpg, TargetKind::Bmp, TargetKind::Tif, TargetKind::Png}) {
        SCOPED_TRACE(static_cast<int>(kind));
        ConversionRequest request;
        request.source = source.c_str();
        request.target = target.c_str();
        request.kind = kind;
        ConversionReport report;
        EXPECT_EQ(Convert(request, &report), -4);
        EXPECT_EQ(report.reader, "BMP");
        EXPECT_NE(report.status.Message().find(GetParam().reason), std::string::npos)
            << report.status.Message();
        EXPECT_EQ(scratch.Entries(), before) << "nothing left beside the target";
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetReasonTest, ::testing::ValuesIn(TargetCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Borrowed bytes take the same path as a file, without any file for the source.
TEST(ConvertSource, BorrowedBytesConvertAndRefuseLikeAFile) {
    ScratchDir scratch;
    const std::vector<uint8_t> good = Bitmap(6, 4, 24, 4);
    std::vector<uint8_t> wrapsJpeg = Bitmap(6, 4, 24, 4);
    // The other three bytes of this little-endian field are already zero, so setting the low one
    // makes the value 4.
    wrapsJpeg[30] = 4;  // compression: a JPEG stream inside the BMP
    // The request's source path stays unset, because ConvertSource gets its bytes from the
    // ByteSource.
    ConversionRequest request;
    const std::string target = scratch.File("out.png");
    request.target = target.c_str();
    request.kind = TargetKind::Png;

    ByteSource source;
    // Both vectors are declared before the ByteSource and so outlive it, which keeps the borrowed
    // bytes valid throughout.
    source.Borrow(good, "memory");
    ConversionReport report;
    EXPECT_EQ(ConvertSource(source, request, &report), 1);
    EXPECT_EQ(report.reader, "BMP");
    EXPECT_EQ(report.header.width, 6u);
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"out.png"});

    // Reuses the same ByteSource and report, so the refusal must replace the earlier success. The
    // target from the first conversion still exists, so its absence cannot be checked here.
    source.Borrow(wrapsJpeg, "memory");
    EXPECT_EQ(ConvertSource(source, request, &report), -3);
    EXPECT_NE(report.status.Message().find("BMP wrapping a JPEG stream"), std::string::npos);
}

}  // namespace
}  // namespace velmora::test
