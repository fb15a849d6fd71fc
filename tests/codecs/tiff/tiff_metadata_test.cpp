// TiffCodec's writer with metadata: the ICC tag and the resolution tags, read back with libtiff; the
// scanlines are the ones written without them.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <memory>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_codec.h"
#include "convert/conversion_request.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::ScratchDir;

// What one libtiff pass over a file found. ok turns true only once every scanline has been read,
// so the other fields may be partly filled while it is false.
struct TiffRead {
    bool ok = false;
    std::vector<uint8_t> icc;
    bool hasResolution = false;
    float x = 0;
    float y = 0;
    uint16_t unit = 0;
    bool hasExif = false;
    uint16_t orientation = 0;
    std::vector<uint8_t> scanlines;
};

// Gathers the tags first and the rows last; an unopenable file gives the default result with ok
// false.
TiffRead ReadWithLibtiff(const std::string& path) {
    TiffRead out;
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
    if (!tiff) return out;
    uint32_t length = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &length, &profile) == 1) {
        // The profile memory belongs to libtiff and goes away with the handle, so the bytes are
        // copied out here.
        const auto* bytes = static_cast<const uint8_t*>(profile);
        out.icc.assign(bytes, bytes + length);
    }
    // Both tags must be present. With just the horizontal one, x is filled but the flag stays
    // false.
    out.hasResolution = TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &out.x) == 1 &&
                        TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &out.y) == 1;
    // An absent unit tag reads as inch here, so this value alone does not prove that the tag was
    // written. Orientation below likewise defaults to top-left.
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_RESOLUTIONUNIT, &out.unit);
    // libtiff stores this offset through a 64-bit pointer, so a narrower variable would be
    // overrun.
    uint64_t exifOffset = 0;
    out.hasExif = TIFFGetField(tiff.get(), TIFFTAG_EXIFIFD, &exifOffset) == 1;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &out.orientation);
    uint32_t height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    const tmsize_t lineBytes = TIFFScanlineSize(tiff.get());
    std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
    for (uint32_t row = 0; row < height; ++row) {
        // A failed row returns early with the rows gathered so far and ok still false.
        if (TIFFReadScanline(tiff.get(), line.data(), row, 0) != 1) return out;
        out.scanlines.insert(out.scanlines.end(), line.begin(), line.end());
    }
    out.ok = true;
    return out;
}

// One resolution to write at a given bit depth, and the libtiff unit constant that must come back
// for it.
struct TagCase {
    const char* name;
    int depth;
    Resolution resolution;
    uint16_t unit;
};

class TiffMetadataWrite : public testing::TestWithParam<TagCase> {};

// Writes the same picture twice with one codec, without and then with metadata, so that any
// difference in the rows can come only from the metadata.
TEST_P(TiffMetadataWrite, ProfileAndResolutionReadBackAndRowsStay) {
    ScratchDir dir;
    const TagCase& c = GetParam();
    RasterImage image;
    ASSERT_EQ(image.Create(33, 17, 24, 0), 1);
    // The i / 5 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
    // is 51.
    for (uint32_t i = 0; i < image.PixelBytes(); ++i)
        image.Pixels()[i] = static_cast<uint8_t>(i * 29 + i / 5);
    ImageMetadata metadata;
    metadata.icc = test::IccProfile(90001);
    // Exif is supplied on purpose although the TIFF must not carry it; the hasExif check below
    // depends on this block being present.
    metadata.exif = test::ExifBlock(1);
    metadata.resolution = c.resolution;
    const std::string plain = dir.File("plain.tif");
    const std::string tagged = dir.File("tagged.tif");
    TiffCodec codec;
    ASSERT_EQ(codec.BeginWrite(plain.c_str(), &image, c.depth, nullptr), 1);
    ASSERT_EQ(codec.Write(), 1);
    ASSERT_EQ(codec.BeginWrite(tagged.c_str(), &image, c.depth, nullptr, &metadata), 1);
    ASSERT_EQ(codec.Write(), 1);

    const TiffRead read = ReadWithLibtiff(tagged);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.icc, metadata.icc);
    ASSERT_TRUE(read.hasResolution);
    // libtiff hands the value back as a float, so the expected number is narrowed too; 118.11 has
    // no exact binary form and needs the tolerant comparison.
    EXPECT_FLOAT_EQ(read.x, static_cast<float>(c.resolution.x));
    EXPECT_FLOAT_EQ(read.y, static_cast<float>(c.resolution.y));
    EXPECT_EQ(read.unit, c.unit);
    EXPECT_EQ(read.orientation, ORIENTATION_TOPLEFT);
    EXPECT_FALSE(read.hasExif);
    // The plain file must have neither profile nor resolution, which shows that the tags above
    // came from the metadata and are not written by default.
    const TiffRead before = ReadWithLibtiff(plain);
    ASSERT_TRUE(before.ok);
    EXPECT_TRUE(before.icc.empty());
    EXPECT_FALSE(before.hasResolution);
    EXPECT_EQ(read.scanlines, before.scanlines);
}

using test::PrintTo;
// The cases cover each of the three units, with 3 by 2 as a bare aspect ratio, and both grey and
// colour output. The names become test name suffixes, so they must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tags, TiffMetadataWrite,
    testing::Values(
        TagCase{"rgb_inch", 24, {300, 300, Resolution::Unit::PerInch}, RESUNIT_INCH},
        TagCase{"grey_centimetre", 8, {118.11, 59.5, Resolution::Unit::PerCentimetre}, RESUNIT_CENTIMETER},
        TagCase{"rgb_aspect", 24, {3, 2, Resolution::Unit::None}, RESUNIT_NONE}),
    [](const testing::TestParamInfo<TagCase>& info) { return info.param.name; });

// Compares whole files, not just tags and rows, so an empty metadata object may not even shift an
// offset. Both writes use the same image, so its pixel values do not matter.
TEST(TiffMetadataWriteEmpty, EmptyMetadataWritesTheSameBytesAsNone) {
    ScratchDir dir;
    RasterImage image;
    ASSERT_EQ(image.Create(9, 4, 24, 0), 1);
    const ImageMetadata empty;
    const std::string plain = dir.File("plain.tif");
    const std::string withEmpty = dir.File("empty.tif");
    TiffCodec codec;
    ASSERT_EQ(codec.BeginWrite(plain.c_str(), &image, 24, nullptr), 1);
    ASSERT_EQ(codec.Write(), 1);
    ASSERT_EQ(codec.BeginWrite(withEmpty.c_str(), &image, 24, nullptr, &empty), 1);
    ASSERT_EQ(codec.Write(), 1);
    EXPECT_EQ(test::ReadBytes(withEmpty), test::ReadBytes(plain));
}

// ---- A TIFF source through the conversion ----

constexpr int kStoredWidth = 7;
// Width and height differ so that a missing or needless transpose shows up in the row length.
constexpr int kStoredHeight = 5;

// A picture written by libtiff itself: RGB rows as stored, the Orientation tag, a profile and
// 300 x 150 dots per inch.
std::vector<uint8_t> WriteSourceTiff(const std::string& path, int orientation,
                                     const std::vector<uint8_t>& icc) {
    std::vector<uint8_t> stored(size_t{kStoredWidth} * kStoredHeight * 3);
    // Wraps at 256: byte 30 is 330 + 10 = 340, stored as 84.
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(i * 11 + i / 3);
    // No explicit directory write follows; TIFFClose writes it when this handle leaves scope, so
    // the file is complete once the function has returned.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "w"), TIFFClose);
    EXPECT_TRUE(tiff);
    // TIFFSetField is variadic and cannot convert its arguments, so the type passed must match
    // what libtiff reads for the tag.
    TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(kStoredWidth));
    TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(kStoredHeight));
    TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff.get(), TIFFTAG_ORIENTATION, static_cast<uint16_t>(orientation));
    TIFFSetField(tiff.get(), TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tiff.get(), TIFFTAG_YRESOLUTION, 150.0);
    TIFFSetField(tiff.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // An empty vector leaves the tag out entirely, giving a source without a profile.
    if (!icc.empty())
        TIFFSetField(tiff.get(), TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()), icc.data());
    // Rows are 21 bytes long, so row 2 starts at byte 42.
    for (int row = 0; row < kStoredHeight; ++row)
        EXPECT_EQ(TIFFWriteScanline(tiff.get(), stored.data() + size_t{kStoredWidth} * 3 * row, row, 0), 1);
    return stored;
}

// Hands back Convert's own result, which the callers expect to be 1. Both strings outlive the
// call, so the pointers stay valid throughout.
int ConvertTo(const std::string& source, const std::string& target, TargetKind kind) {
    ConversionRequest request;
    request.source = source.c_str();
    request.target = target.c_str();
    request.kind = kind;
    return Convert(request, nullptr);
}

// libtiff's RGBA reader mirrors by the tag but never transposes; what it leaves is turned by the
// conversion, so every orientation ends upright.
TEST(TiffSource, EveryOrientationIsWrittenUpright) {
    ScratchDir dir;
    // Runs through all eight values of the tag, overwriting the same two files each time.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const std::string source = dir.File("source.tif");
        const std::vector<uint8_t> stored = WriteSourceTiff(source, orientation, {});
        const std::string target = dir.File("out.tif");
        ASSERT_EQ(ConvertTo(source, target, TargetKind::Tif), 1);
        const TiffRead read = ReadWithLibtiff(target);
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.orientation, ORIENTATION_TOPLEFT);
        EXPECT_EQ(read.scanlines,
                  test::UprightFromStored(stored, kStoredWidth, kStoredHeight, 3, orientation));
        // Orientations 5 to 8 exchange rows and columns, so the densities must change places too:
        // a stored 300 x 150 becomes 150 x 300 once upright.
        const bool swap = orientation >= 5;
        EXPECT_FLOAT_EQ(read.x, swap ? 150 : 300);
        EXPECT_FLOAT_EQ(read.y, swap ? 300 : 150);
    }
}

// Orientation 1 needs no turning, so the densities must arrive in their stored order.
TEST(TiffSource, ProfileAndResolutionReachTifAndBmp) {
    ScratchDir dir;
    const std::vector<uint8_t> icc = test::IccProfile(5000);
    const std::string source = dir.File("scan.tif");
    WriteSourceTiff(source, 1, icc);
    const std::string tif = dir.File("out.tif");
    ASSERT_EQ(ConvertTo(source, tif, TargetKind::Tif), 1);
    const TiffRead read = ReadWithLibtiff(tif);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.icc, icc);
    EXPECT_FLOAT_EQ(read.x, 300);
    EXPECT_FLOAT_EQ(read.y, 150);
    EXPECT_EQ(read.unit, RESUNIT_INCH);

    const std::string bmp = dir.File("out.bmp");
    ASSERT_EQ(ConvertTo(source, bmp, TargetKind::Bmp), 1);
    const std::vector<uint8_t> file = test::ReadBytes(bmp);
    // Covers both four-byte density fields of the BMP header, at offsets 38 and 42.
    ASSERT_GE(file.size(), 46u);
    // BMP counts pixels per metre, low byte first; both expected values fit in the two bytes read.
    // 300 / 0.0254 is 11811.02, giving 11811, and 150 / 0.0254 is 5905.51, giving 5906, so the
    // second check fails if the conversion truncates instead of rounding.
    EXPECT_EQ(file[38] | file[39] << 8, 11811);
    EXPECT_EQ(file[42] | file[43] << 8, 5906);
}

}  // namespace
}  // namespace velmora
