// The TIFF writer's EXIF: a camera's block becomes the file's own EXIF and GPS directories and
// IFD0's descriptive tags, read back with libtiff's directory readers (and ImageMagick where it is
// installed); damaged blocks leave out what does not add up, with a warning, and the picture is
// still written.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_codec.h"
#include "tests/codecs/image_magick_oracle.h"
#include "tests/codecs/tiff/tiff_fixtures.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::ExifMaker;
using test::ScratchDir;

// Writes small pictures through TiffCodec with an EXIF block in the metadata, then opens the files
// with libtiff to see which entries arrived. WriteWithExif does the writing and collects the
// warnings, and ExpectSamePixels shows that the metadata left the picture alone. One set of cases
// uses a full camera block, the other uses blocks damaged in one specific way each. A libtiff
// handle answers for one directory at a time, so the tests take what they need from the main
// directory, including the pointers, before they move to EXIF and GPS.
constexpr uint32_t kWidth = 13;
constexpr uint32_t kHeight = 6;

using TiffHandle = std::unique_ptr<TIFF, void (*)(TIFF*)>;

// The handle is empty when the file cannot be opened, so callers assert on it before use.
TiffHandle OpenTiff(const std::string& path) {
    return TiffHandle(TIFFOpen(path.c_str(), "r"), TIFFClose);
}

// Looks in the directory the handle currently has loaded, so EXIF tags are found only after
// TIFFReadEXIFDirectory. The text belongs to libtiff; returning a std::string keeps a copy that
// survives the next directory change.
std::string Ascii(TIFF* tiff, uint32_t tag) {
    char* text = nullptr;
    if (TIFFGetField(tiff, tag, &text) != 1 || text == nullptr) return "(absent)";
    return text;
}

// Returns void because GoogleTest's fatal checks need that; a failed Create leaves this helper but
// not the calling test.
void Pattern(int depth, RasterImage& image) {
    ASSERT_EQ(image.Create(kWidth, kHeight, depth, 0), 1);
    // The i / 7 term keeps the pattern from repeating every 256 bytes. Byte 20 is 740 + 2 = 742,
    // stored as 230.
    for (uint32_t i = 0; i < image.PixelBytes(); ++i)
        image.Pixels()[i] = static_cast<uint8_t>(i * 37 + i / 7);
}

// `image` written with `exif`, a profile and 300 dpi; the writer's warnings in `warnings`.
bool WriteWithExif(const std::string& path, const RasterImage& image, const std::vector<uint8_t>& exif,
                   std::vector<std::string>* warnings, TiffCompression compression = TiffCompression::None) {
    ImageMetadata metadata;
    metadata.exif = exif;
    // The 3000-byte profile and the 300 dpi let a test see that the EXIF block displaces neither
    // of them.
    metadata.icc = test::IccProfile(3000);
    metadata.resolution = {300, 300, Resolution::Unit::PerInch};
    TiffCodec codec;
    // Write runs only after BeginWrite has returned 1. On failure the codec's message is reported
    // and `warnings` stays as it was.
    if (codec.BeginWrite(path.c_str(), &image, image.Depth(), nullptr, &metadata, compression) != 1 ||
        codec.Write() != 1) {
        ADD_FAILURE() << codec.Failure().Message();
        return false;
    }
    *warnings = codec.WriteWarnings();
    return true;
}

// The same picture written without metadata decodes (libtiff's RGBA reader) to what this file does.
void ExpectSamePixels(const ScratchDir& dir, const std::string& path, const RasterImage& image) {
    // Writes the reference with the default compression and no metadata, so a difference in the
    // decoded pixels points at the EXIF, the profile or the chosen compression.
    const std::string plain = dir.File("plain.tif");
    TiffCodec codec;
    ASSERT_EQ(codec.BeginWrite(plain.c_str(), &image, image.Depth(), nullptr), 1);
    ASSERT_EQ(codec.Write(), 1);
    const std::vector<uint8_t> expected = test::OracleRgb(plain);
    // Two empty results would compare equal, so the reference must hold something.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(test::OracleRgb(path), expected);
}

struct WriteCase {
    const char* name;
    bool bigEndian;
    int depth;
    TiffCompression compression;
};

class TiffExifWrite : public testing::TestWithParam<WriteCase> {};

// Reads the main directory first, then EXIF, then GPS, each from the offset stored in the file.
// Rationals are compared within a tolerance because they pass through floating point.
TEST_P(TiffExifWrite, CameraEntriesReadBackFromTheFilesOwnDirectories) {
    const WriteCase& c = GetParam();
    ScratchDir dir;
    RasterImage image;
    Pattern(c.depth, image);
    const std::string path = dir.File("camera.tif");
    std::vector<std::string> warnings;
    ASSERT_TRUE(WriteWithExif(path, image, test::CameraExifBlock(6, c.bigEndian), &warnings, c.compression));
    // Rating, GainControl as a SHORT and the undefined tag 0x9999.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("3 entries left out of the TIF"), std::string::npos) << warnings[0];
    ExpectSamePixels(dir, path, image);

    TiffHandle tiff = OpenTiff(path);
    ASSERT_TRUE(tiff);
    TIFF* t = tiff.get();
    EXPECT_EQ(Ascii(t, TIFFTAG_MAKE), "VelmoraCam");
    EXPECT_EQ(Ascii(t, TIFFTAG_MODEL), "Phone 6");
    EXPECT_EQ(Ascii(t, TIFFTAG_DATETIME), "2024:05:06 07:08:09");
    EXPECT_EQ(Ascii(t, TIFFTAG_SOFTWARE), "Camera 1.0");
    uint16_t orientation = 0;
    // The defaulted getter answers 1 when the tag is absent too, so a file with no Orientation
    // also passes; any other stored value fails.
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    EXPECT_EQ(orientation, ORIENTATION_TOPLEFT);
    // The resolution is the metadata's, not the block's 72 dpi.
    float x = 0;
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_XRESOLUTION, &x), 1);
    EXPECT_FLOAT_EQ(x, 300);
    uint32_t profileBytes = 0;
    void* profile = nullptr;
    // libtiff hands out a length and a pointer to its own memory, which must not be freed here.
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_ICCPROFILE, &profileBytes, &profile), 1);
    EXPECT_EQ(profileBytes, 3000u);

    uint64_t exifOffset = 0;
    uint64_t gpsOffset = 0;
    // Both pointers are fetched now, because once the EXIF directory is loaded the handle no
    // longer answers for the main directory's tags.
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_EXIFIFD, &exifOffset), 1);
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_GPSIFD, &gpsOffset), 1);
    ASSERT_EQ(TIFFReadEXIFDirectory(t, exifOffset), 1);
    // TIFFGetField is variadic and cannot check its arguments, so each variable must have the type
    // libtiff stores for the tag: float for these EXIF rationals, double for the GPS ones below.
    float number = 0;
    ASSERT_EQ(TIFFGetField(t, EXIFTAG_EXPOSURETIME, &number), 1);
    EXPECT_NEAR(number, 1.0 / 60, 1e-6);
    ASSERT_EQ(TIFFGetField(t, EXIFTAG_FNUMBER, &number), 1);
    EXPECT_NEAR(number, 2.8, 1e-6);
    // A negative value shows that the signed rational keeps its sign.
    ASSERT_EQ(TIFFGetField(t, EXIFTAG_EXPOSUREBIASVALUE, &number), 1);
    EXPECT_NEAR(number, -1.0 / 3, 1e-6);
    ASSERT_EQ(TIFFGetField(t, EXIFTAG_FOCALLENGTH, &number), 1);
    EXPECT_NEAR(number, 4.3, 1e-6);
    uint16_t count = 0;
    uint16_t* speeds = nullptr;
    ASSERT_EQ(TIFFGetField(t, EXIFTAG_ISOSPEEDRATINGS, &count, &speeds), 1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(speeds[0], 200);
    EXPECT_EQ(Ascii(t, EXIFTAG_DATETIMEORIGINAL), "2024:05:06 07:08:09");
    uint8_t* version = nullptr;
    // ExifVersion is four bytes with no terminator, so the string is built from a range instead of
    // from the pointer alone.
    ASSERT_EQ(TIFFGetField(t, EXIFTAG_EXIFVERSION, &version), 1);
    EXPECT_EQ(std::string(version, version + 4), "0231");
    uint8_t* comment = nullptr;
    ASSERT_EQ(TIFFGetField(t, EXIFTAG_USERCOMMENT, &count, &comment), 1);
    // The length 13 is spelled out, eight bytes of character code and five of text, because the
    // literal would otherwise end at its first zero byte.
    EXPECT_EQ(std::string(comment, comment + count), std::string("ASCII\0\0\0hello", 13));
    uint32_t pixels = 0;
    ASSERT_EQ(TIFFGetField(t, EXIFTAG_PIXELXDIMENSION, &pixels), 1);
    EXPECT_EQ(pixels, 4032u);
    // Stored as a SHORT, widened into libtiff's LONG.
    ASSERT_EQ(TIFFGetField(t, EXIFTAG_PIXELYDIMENSION, &pixels), 1);
    EXPECT_EQ(pixels, 3024u);
    uint16_t colourSpace = 0;
    ASSERT_EQ(TIFFGetField(t, EXIFTAG_COLORSPACE, &colourSpace), 1);
    EXPECT_EQ(colourSpace, 1);
    // GainControl is among the entries the warning counts, so the getter must find nothing.
    EXPECT_EQ(TIFFGetField(t, EXIFTAG_GAINCONTROL, &number), 0);

    // Replaces the EXIF directory in the handle; the offset was saved earlier for this.
    ASSERT_EQ(TIFFReadGPSDirectory(t, gpsOffset), 1);
    uint8_t* gpsVersion = nullptr;
    ASSERT_EQ(TIFFGetField(t, GPSTAG_VERSIONID, &gpsVersion), 1);
    EXPECT_EQ(std::vector<uint8_t>(gpsVersion, gpsVersion + 4), (std::vector<uint8_t>{2, 3, 0, 0}));
    EXPECT_EQ(Ascii(t, GPSTAG_LATITUDEREF), "N");
    double* latitude = nullptr;
    // The latitude comes back as a pointer to three doubles owned by libtiff: degrees, minutes and
    // seconds.
    ASSERT_EQ(TIFFGetField(t, GPSTAG_LATITUDE, &latitude), 1);
    EXPECT_DOUBLE_EQ(latitude[0], 48);
    EXPECT_DOUBLE_EQ(latitude[1], 51);
    // The narrow tolerance needs double precision, since a float would miss 29.8 by about 8e-7.
    EXPECT_NEAR(latitude[2], 29.8, 1e-9);
    double altitude = 0;
    ASSERT_EQ(TIFFGetField(t, GPSTAG_ALTITUDE, &altitude), 1);
    EXPECT_DOUBLE_EQ(altitude, 35);
}

using test::PrintTo;
// The three cases vary byte order, depth and compression together rather than in every
// combination.
INSTANTIATE_TEST_SUITE_P(Blocks, TiffExifWrite,
                         testing::Values(WriteCase{"little_endian_rgb", false, 24, TiffCompression::None},
                                         WriteCase{"big_endian_rgb_lzw", true, 24, TiffCompression::Lzw},
                                         WriteCase{"little_endian_grey_deflate", false, 8,
                                                   TiffCompression::Deflate}),
                         [](const testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// An independent reader of EXIF finds the entries too.
TEST(TiffExifOracle, ImageMagickReadsTheEntries) {
    const std::string program = test::ImageMagickProgram();
    if (program.empty()) GTEST_SKIP() << "ImageMagick is not installed";
    ScratchDir dir;
    const std::string path = dir.File("camera.tif");
    std::vector<std::string> warnings;
    RasterImage image;
    Pattern(24, image);
    ASSERT_TRUE(WriteWithExif(path, image, test::CameraExifBlock(1), &warnings));
    // A stream from popen has to be closed with pclose, which also waits for the child process.
    struct PipeClose {
        void operator()(FILE* pipe) const { pclose(pipe); }
    };
    // ImageMagick names IFD0's tags "tiff:" and the EXIF directory's "exif:", rationals as decimals;
    // it shows only the entries it knows, so the arrays (ExifVersion, UserComment) and GPS are
    // checked with libtiff above.
    const std::string command = program + " '" + path + "' -format '%[EXIF:*]%[tiff:*]' info: 2>/dev/null";
    // The path is quoted for the shell, and error output is discarded so that only the listed
    // properties reach `shown`.
    std::unique_ptr<FILE, PipeClose> pipe(popen(command.c_str(), "r"));
    ASSERT_TRUE(pipe);
    std::string shown;
    char buffer[4096];
    // Reads until fread returns 0. Appending by length works for partly filled buffers, which have
    // no terminator.
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) shown.append(buffer, got);
    for (const char* line :
         {"tiff:make=VelmoraCam", "tiff:model=Phone 6", "tiff:timestamp=2024:05:06 07:08:09",
          "exif:DateTimeOriginal=2024:05:06 07:08:09", "exif:ExposureTime=0.0166667", "exif:FNumber=2.8",
          "exif:ISOSpeedRatings=200", "exif:PixelXDimension=4032"}) {
        // Each line is searched for on its own, so the order of the output does not matter.
        // 0.0166667 is 1/60 to six significant digits.
        EXPECT_NE(shown.find(line), std::string::npos) << line << " not in:\n" << shown;
    }
}

// ---- Blocks that do not add up ----

struct HostileCase {
    const char* name;
    // A captureless lambda that builds the block when the test runs, not when the table is
    // initialized.
    std::vector<uint8_t> (*block)();
    // Expected in the file:
    bool make;
    bool exposureTime;
    bool dateTimeOriginal;
    // False in each case of the table: none of the damaged blocks may produce a GPS directory.
    bool gps;
    const char* warning;
};

// The intact entries that several cases start from; their survival shows that damage elsewhere
// does not spread.
ExifMaker WithMakeAndExposure() {
    ExifMaker maker;
    maker.Ascii(ExifMaker::kPrimary, TIFFTAG_MAKE, "VelmoraCam");
    maker.Rationals(ExifMaker::kExif, EXIFTAG_EXPOSURETIME, {{1, 60}});
    return maker;
}

const HostileCase kHostile[] = {
    {"exif_pointer_past_the_end",
     [] {
         ExifMaker maker;
         maker.Ascii(ExifMaker::kPrimary, TIFFTAG_MAKE, "VelmoraCam");
         // Raw stores the given count and value as they are, which allows a pointer to a directory
         // that does not exist.
         maker.Raw(ExifMaker::kPrimary, TIFFTAG_EXIFIFD, TIFF_LONG, 1, 0xFFFFFF00);
         return maker.Build();
     },
     true, false, false, false, "1 damaged sub-directory"},
    {"exif_pointer_back_to_ifd0",
     [] {
         ExifMaker maker;
         maker.Ascii(ExifMaker::kPrimary, TIFFTAG_MAKE, "VelmoraCam");
         // Offset 8 follows directly after the eight-byte TIFF header, where the main directory
         // starts, so the EXIF pointer leads back to its own parent.
         maker.Raw(ExifMaker::kPrimary, TIFFTAG_EXIFIFD, TIFF_LONG, 1, 8);
         return maker.Build();
     },
     true, false, false, false, "1 damaged sub-directory"},
    {"gps_pointer_at_the_exif_directory",
     [] {
         // The first maker exists only to learn where the EXIF directory lands. Its placeholder
         // GPS pointer gives it the same entries as the second maker, so the offset holds for
         // both.
         ExifMaker maker = WithMakeAndExposure();
         maker.Raw(ExifMaker::kPrimary, TIFFTAG_GPSIFD, TIFF_LONG, 1, 0);
         ExifMaker pointed = WithMakeAndExposure();
         pointed.Raw(ExifMaker::kPrimary, TIFFTAG_GPSIFD, TIFF_LONG, 1,
                     maker.DirectoryOffset(ExifMaker::kExif));
         return pointed.Build();
     },
     true, true, false, false, "1 damaged sub-directory"},
    {"exif_entry_count_past_the_end",
     [] {
         ExifMaker maker = WithMakeAndExposure();
         std::vector<uint8_t> block = maker.Build();
         // The directory starts with its two-byte entry count. Both bytes become 0xFF, giving
         // 65535 in either byte order.
         const size_t at = maker.DirectoryOffset(ExifMaker::kExif);
         block[at] = 0xFF;
         block[at + 1] = 0xFF;
         return block;
     },
     true, false, false, false, "1 damaged sub-directory"},
    {"entry_count_of_half_a_billion",
     [] {
         ExifMaker maker;
         // 0x20000000 rationals of eight bytes are exactly 2^32 bytes, a size that becomes 0 in
         // 32-bit arithmetic and would then seem to fit. The date beside it must still arrive.
         maker.Raw(ExifMaker::kExif, EXIFTAG_EXPOSURETIME, TIFF_RATIONAL, 0x20000000, 16);
         maker.Ascii(ExifMaker::kExif, EXIFTAG_DATETIMEORIGINAL, "2024:05:06 07:08:09");
         return maker.Build();
     },
     false, false, true, false, "1 entry left out"},
    {"value_offset_past_the_end",
     [] {
         ExifMaker maker = WithMakeAndExposure();
         // In 32 bits, 0xFFFFFFF0 + 20 wraps round to 4, so a bounds check on the sum has to be
         // done in a wider type or by subtraction.
         maker.Raw(ExifMaker::kExif, EXIFTAG_DATETIMEORIGINAL, TIFF_ASCII, 20, 0xFFFFFFF0);
         return maker.Build();
     },
     true, true, false, false, "1 entry left out"},
    {"unknown_type",
     [] {
         ExifMaker maker = WithMakeAndExposure();
         // TIFF defines no type 99, so the size of the value cannot be worked out and the entry
         // has to go.
         maker.Raw(ExifMaker::kExif, EXIFTAG_DATETIMEORIGINAL, 99, 1, 0);
         return maker.Build();
     },
     true, true, false, false, "1 entry left out"},
    {"maker_note_longer_than_a_16_bit_count",
     [] {
         ExifMaker maker = WithMakeAndExposure();
         // 70000 exceeds 65535; cut to 16 bits it would become 4464 and describe only part of the
         // note.
         maker.Bytes(ExifMaker::kExif, EXIFTAG_MAKERNOTE, TIFF_UNDEFINED, std::vector<uint8_t>(70000, 0x5A));
         return maker.Build();
     },
     true, true, false, false, "1 entry left out"},
    {"not_tiff_layout",
     [] { return std::vector<uint8_t>{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0}; }, false, false,
     false, false, "not in TIFF layout"},
};

// The last case puts the "Exif" prefix of a JPG's APP1 before the TIFF header, so the block does
// not open with a byte order mark and none of its entries are expected.
class TiffExifHostile : public testing::TestWithParam<HostileCase> {};

// Each case must end with one warning, unchanged pixels and exactly the entries its flags name.
TEST_P(TiffExifHostile, WhatDoesNotAddUpIsLeftOutAndThePictureWritten) {
    const HostileCase& c = GetParam();
    ScratchDir dir;
    RasterImage image;
    Pattern(24, image);
    const std::string path = dir.File("hostile.tif");
    std::vector<std::string> warnings;
    ASSERT_TRUE(WriteWithExif(path, image, c.block(), &warnings));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    ExpectSamePixels(dir, path, image);

    TiffHandle tiff = OpenTiff(path);
    ASSERT_TRUE(tiff);
    TIFF* t = tiff.get();
    EXPECT_EQ(Ascii(t, TIFFTAG_MAKE), c.make ? "VelmoraCam" : "(absent)");
    uint64_t offset = 0;
    // TIFFGetField returns 0 for a tag that was not set, so the result itself tells whether a GPS
    // pointer was written.
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_GPSIFD, &offset), c.gps ? 1 : 0);
    const bool exif = TIFFGetField(t, TIFFTAG_EXIFIFD, &offset) == 1;
    // The EXIF pointer is expected only if at least one EXIF entry survived; a directory left with
    // nothing is not written at all.
    EXPECT_EQ(exif, c.exposureTime || c.dateTimeOriginal);
    // Without an EXIF directory there is nothing further to read, and the check above has already
    // judged its absence.
    if (!exif) return;
    ASSERT_EQ(TIFFReadEXIFDirectory(t, offset), 1);
    float exposure = 0;
    EXPECT_EQ(TIFFGetField(t, EXIFTAG_EXPOSURETIME, &exposure), c.exposureTime ? 1 : 0);
    EXPECT_EQ(Ascii(t, EXIFTAG_DATETIMEORIGINAL), c.dateTimeOriginal ? "2024:05:06 07:08:09" : "(absent)");
}

// Case names serve as test names, so they keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Blocks, TiffExifHostile, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velmora
