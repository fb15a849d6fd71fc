// PngCodec's writer with metadata: iCCP, eXIf and pHYs between IHDR and IDAT, read back with libpng;
// the rest of the file is what the writer makes without them.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codecs/png/png_codec.h"
#include "convert/conversion_request.h"
#include "tests/codecs/png/png_fixtures.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// The metadata libpng finds ahead of the image data. Defaults stand for absent chunks: empty
// vectors, hasPhys false, and unit -1, which differs from PNG_RESOLUTION_UNKNOWN (0), a value a
// file can really declare.
struct PngMetadataRead {
    bool ok = false;
    std::vector<uint8_t> icc;
    std::vector<uint8_t> exif;
    bool hasPhys = false;
    png_uint_32 xPerUnit = 0;
    png_uint_32 yPerUnit = 0;
    int unit = -1;
};

void Quiet(png_structp, png_const_charp) {}
// libpng does not allow its error handler to return. This one jumps straight to the latest setjmp
// on png, without the message the default handler would print first.
[[noreturn]] void Fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Trivially destructible locals only: libpng errors jump back into this frame.
bool ReadInfoGuarded(png_structp png, png_infop info, PngMetadataRead* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    // libpng hands out pointers into info's own storage, so the bytes are copied here, before
    // ReadWithLibpng destroys info.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0)
        out->icc.assign(profile, profile + length);
    png_bytep exif = nullptr;
    png_uint_32 exifLength = 0;
    if (png_get_eXIf_1(png, info, &exifLength, &exif) != 0) out->exif.assign(exif, exif + exifLength);
    out->hasPhys = png_get_pHYs(png, info, &out->xPerUnit, &out->yPerUnit, &out->unit) != 0;
    return true;
}

PngMetadataRead ReadWithLibpng(const std::string& path) {
    PngMetadataRead out;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file.get());
    out.ok = ReadInfoGuarded(png, info, &out);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

// The file without the chunks of these types.
std::vector<uint8_t> WithoutChunks(const std::vector<uint8_t>& file, const std::vector<std::string>& types) {
    // Copies the signature without a length check, so the file must have at least eight bytes.
    std::vector<uint8_t> out(file.begin(), file.begin() + 8);
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const size_t length = (size_t{file[at]} << 24) | (size_t{file[at + 1]} << 16) |
                              (size_t{file[at + 2]} << 8) | file[at + 3];
        const std::string type(file.begin() + static_cast<ptrdiff_t>(at + 4),
                               file.begin() + static_cast<ptrdiff_t>(at + 8));
        const size_t end = at + 12 + length;
        // A chunk that runs past the end stops the copy; it and the bytes after it are left out of
        // the result.
        if (end > file.size()) break;
        bool drop = false;
        for (const auto& t : types) drop = drop || t == type;
        if (!drop)
            out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(at),
                       file.begin() + static_cast<ptrdiff_t>(end));
        at = end;
    }
    return out;
}

void Fill(RasterImage& image, int depth, int paletteCount) {
    // ASSERT macros return from the enclosing function, which therefore has to be void. A failed
    // Create leaves Fill, but the calling test goes on.
    ASSERT_EQ(image.Create(30, 20, depth, paletteCount), 1);
    // Palette images get indices that cycle below paletteCount, so with 7 entries byte 8 holds 1.
    // The others get a pattern that wraps: byte 8 is 8 * 37 + 8 / 7 = 297, stored as 41.
    for (uint32_t i = 0; i < image.PixelBytes(); ++i)
        image.Pixels()[i] = static_cast<uint8_t>(paletteCount > 0 ? i % paletteCount : i * 37 + i / 7);
    // The seven first fields stay distinct even though the last one wraps: 6 * 50 = 300 becomes
    // 44.
    for (int i = 0; i < paletteCount; ++i)
        image.PaletteEntries()[i] = ColorEntry{static_cast<uint8_t>(i * 50), static_cast<uint8_t>(200 - i),
                                               static_cast<uint8_t>(i), 0, 0};
}

// A paletteCount of 0 means no palette. The name becomes the test's suffix, so it must be unique
// and made of letters, digits or underscores.
struct LayoutCase {
    const char* name;
    int depth;
    int paletteCount;
};

using velmora::test::PrintTo;

class PngMetadataWrite : public testing::TestWithParam<LayoutCase> {};

// Writes one image twice, first without metadata and then with it, so that the plain file is the
// baseline for the comparison at the end.
TEST_P(PngMetadataWrite, ChunksReadBackBeforeTheDataAndNothingElseChanges) {
    ScratchDir dir;
    const LayoutCase& c = GetParam();
    RasterImage image;
    Fill(image, c.depth, c.paletteCount);
    ImageMetadata metadata;
    metadata.icc = IccProfile(70000);
    metadata.exif = ExifBlock(6, true);
    metadata.orientation = 6;
    metadata.resolution = {300, 300, Resolution::Unit::PerInch};
    const std::string plain = dir.File("plain.png");
    const std::string tagged = dir.File("tagged.png");
    PngCodec codec;
    ASSERT_EQ(codec.BeginWrite(plain.c_str(), &image, c.depth, c.paletteCount, nullptr), 1);
    ASSERT_EQ(codec.Write(), 1);
    // The same codec writes the second file, so a finished Write has to leave it ready for another
    // BeginWrite.
    ASSERT_EQ(codec.BeginWrite(tagged.c_str(), &image, c.depth, c.paletteCount, nullptr, &metadata), 1);
    ASSERT_EQ(codec.Write(), 1);

    const PngMetadataRead read = ReadWithLibpng(tagged);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.icc, metadata.icc);
    // The block must come back byte for byte, although the orientation is also set as a field of
    // its own.
    EXPECT_EQ(read.exif, metadata.exif);
    ASSERT_TRUE(read.hasPhys);
    EXPECT_EQ(read.unit, PNG_RESOLUTION_METER);
    // 300 per inch is 11811.02 per metre.
    EXPECT_EQ(read.xPerUnit, 11811u);
    EXPECT_EQ(read.yPerUnit, 11811u);

    const std::vector<std::string> types = ChunkTypes(ReadBytes(tagged));
    std::vector<std::string> beforeData;
    for (const auto& type : types) {
        if (type == "IDAT") break;
        beforeData.push_back(type);
    }
    // front() on an empty vector is undefined, so an empty list has to stop the test here.
    ASSERT_FALSE(beforeData.empty());
    EXPECT_EQ(beforeData.front(), "IHDR");
    // Counting catches a chunk written twice as well as a missing one. A chunk placed after the
    // first IDAT counts as 0, because the list ends there.
    for (const char* type : {"iCCP", "eXIf", "pHYs"})
        EXPECT_EQ(std::count(beforeData.begin(), beforeData.end(), type), 1) << type;
    // No gAMA, cHRM or sRGB guessed from the profile: the three chunks are all that was added.
    EXPECT_EQ(WithoutChunks(ReadBytes(tagged), {"iCCP", "eXIf", "pHYs"}), ReadBytes(plain));
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngMetadataWrite,
                         testing::Values(LayoutCase{"rgb", 24, 0}, LayoutCase{"rgba", 32, 0},
                                         LayoutCase{"palette", 8, 7}),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// One refused chunk must cost no more than itself: the write still returns 1, and the Exif block,
// the density and the pixels arrive.
TEST(PngMetadataWriteOdd, ProfileLibpngRefusesIsLeftOutAndTheFileStillWritten) {
    ScratchDir dir;
    RasterImage image;
    Fill(image, 24, 0);
    ImageMetadata metadata;
    // A grey profile does not describe RGB samples; libpng will not write it into an RGB file.
    metadata.icc = IccProfile(500, "GRAY");
    metadata.exif = ExifBlock(1);
    // Without a unit the two numbers are just a pixel aspect ratio, which pHYs stores with the
    // unknown unit.
    metadata.resolution = {2, 1, Resolution::Unit::None};
    const std::string target = dir.File("out.png");
    PngCodec codec;
    ASSERT_EQ(codec.BeginWrite(target.c_str(), &image, 24, 0, nullptr, &metadata), 1);
    ASSERT_EQ(codec.Write(), 1);
    const PngMetadataRead read = ReadWithLibpng(target);
    ASSERT_TRUE(read.ok);
    EXPECT_TRUE(read.icc.empty());
    EXPECT_EQ(read.exif, metadata.exif);
    EXPECT_EQ(read.unit, PNG_RESOLUTION_UNKNOWN);
    EXPECT_EQ(read.xPerUnit, 2u);
    EXPECT_EQ(read.yPerUnit, 1u);
    const OracleImage decoded = DecodeWithLibpng(target);
    ASSERT_TRUE(decoded.ok);
    // No gamma is declared, so libpng's decode leaves the samples unchanged and can be compared
    // directly with the image's R,G,B bytes.
    EXPECT_EQ(decoded.pixels, std::vector<uint8_t>(image.Pixels(), image.Pixels() + image.PixelBytes()));
}

// ---- A PNG source through the conversion ----

struct SourceChunks {
    std::vector<uint8_t> icc;
    std::vector<uint8_t> exif;
    png_uint_32 perMetre = 0;
    double gamma = 0;  // gAMA, 0 for none
};

bool WriteSourceGuarded(png_structp png, png_infop info, const SourceChunks* chunks, const uint8_t* rgb) {
    // The vectors belong to the callers' frames, so a libpng error that jumps back here skips no
    // destructor.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, 5, 3, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    if (!chunks->icc.empty())
        png_set_iCCP(png, info, "camera", PNG_COMPRESSION_TYPE_BASE, chunks->icc.data(),
                     static_cast<png_uint_32>(chunks->icc.size()));
    if (!chunks->exif.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(chunks->exif.size()),
                       const_cast<png_bytep>(chunks->exif.data()));
    if (chunks->perMetre != 0)
        png_set_pHYs(png, info, chunks->perMetre, chunks->perMetre, PNG_RESOLUTION_METER);
    if (chunks->gamma != 0) png_set_gAMA(png, info, chunks->gamma);
    // Writes the header and the chunks set above; a chunk set on info later would miss its place
    // before the image data.
    png_write_info(png, info);
    // A row is 5 pixels of 3 bytes, so the three rows start at 0, 15 and 30 and use up the 45
    // bytes of WriteSourcePng's buffer.
    for (int y = 0; y < 3; ++y) png_write_row(png, rgb + 15 * y);
    png_write_end(png, info);
    return true;
}

// A 5 x 3 RGB PNG written by libpng itself with the given chunks; returns its rows.
std::vector<uint8_t> WriteSourcePng(const std::string& path, const SourceChunks& chunks) {
    std::vector<uint8_t> rgb(45);
    // The pattern wraps within the picture: byte 19 is 254, and byte 20 would be 267, stored as
    // 11.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 13 + 7);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file.get());
    // EXPECT rather than ASSERT: this function returns a value, and the libpng structs still have
    // to be destroyed after a failure.
    EXPECT_TRUE(WriteSourceGuarded(png, info, &chunks, rgb.data()));
    png_destroy_write_struct(&png, &info);
    // The file closes as this returns, so its buffered bytes are flushed before a test opens it
    // for conversion.
    return rgb;
}

int ConvertToPng(const std::string& source, const std::string& target, ConversionReport* report = nullptr) {
    ConversionRequest request;
    // The request is given bare pointers into the two strings; both belong to the caller and
    // outlive the Convert call.
    request.source = source.c_str();
    request.target = target.c_str();
    request.kind = TargetKind::Png;
    return Convert(request, report);
}

// The source comes from libpng rather than from PngCodec's writer, so a mistake shared by the
// project's reader and writer cannot hide itself in the source file.
TEST(PngSource, ProfileExifAndDensityTravelAndPixelsStay) {
    ScratchDir dir;
    SourceChunks chunks;
    chunks.icc = IccProfile(3000);
    chunks.exif = ExifBlock(1, true);
    chunks.perMetre = 11811;
    const std::string source = dir.File("source.png");
    const std::vector<uint8_t> rgb = WriteSourcePng(source, chunks);
    const std::string target = dir.File("out.png");
    ASSERT_EQ(ConvertToPng(source, target), 1);
    const PngMetadataRead read = ReadWithLibpng(target);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.icc, chunks.icc);
    EXPECT_EQ(read.exif, chunks.exif);
    // The source density is already a whole number per metre, so it must return exactly, with no
    // rounding on the way through.
    EXPECT_EQ(read.xPerUnit, 11811u);
    EXPECT_EQ(read.yPerUnit, 11811u);
    const OracleImage decoded = DecodeWithLibpng(target);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.pixels, rgb);
}

// The reader corrects a gamma of 1.0 for a 2.2 screen: the samples leave the profile's colour space,
// so the profile stays behind and the report says why.
TEST(PngSource, ProfileOfGammaCorrectedSamplesIsNotCarried) {
    ScratchDir dir;
    SourceChunks chunks;
    chunks.icc = IccProfile(3000);
    chunks.gamma = 1.0;
    const std::string source = dir.File("linear.png");
    WriteSourcePng(source, chunks);
    const std::string target = dir.File("out.png");
    ConversionReport report;
    // Leaving the profile behind is not a failure: the conversion still returns 1, and the loss
    // shows up as a warning.
    ASSERT_EQ(ConvertToPng(source, target, &report), 1);
    EXPECT_TRUE(ReadWithLibpng(target).icc.empty());
    bool told = false;
    // Searches for the one word ICC in the warnings, so the rest of the wording may change without
    // breaking the test.
    for (const auto& warning : report.warnings) told = told || warning.find("ICC") != std::string::npos;
    EXPECT_TRUE(told);
}

}  // namespace
}  // namespace velmora::test
