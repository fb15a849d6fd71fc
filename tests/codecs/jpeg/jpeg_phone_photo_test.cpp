// A phone photo (stored on its side, EXIF orientation, an ICC profile over several APP2 segments,
// 300 dpi) through every target: what each target keeps, read back with the target format's own
// library, and whether it shows upright.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert/conversion_request.h"
#include "image/exif_orientation.h"
#include "tests/codecs/jpeg/jpeg_marker_oracle.h"
#include "tests/codecs/jpeg/jpeg_oracle.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::ScratchDir;

// Both sides are multiples of 16, giving 3 x 2 whole blocks, so a JPEG can be turned in its coded
// form without leftover edges. The sides differ, so a missed quarter turn shows in the width.
constexpr int kStoredWidth = 48;
constexpr int kStoredHeight = 32;

std::vector<uint8_t> Segment(uint8_t marker, const std::vector<uint8_t>& payload) {
    // The length covers its own two bytes and the payload, not the FF and the marker, and is
    // stored high byte first.
    const size_t length = payload.size() + 2;
    std::vector<uint8_t> out = {0xFF, marker, static_cast<uint8_t>(length >> 8),
                                static_cast<uint8_t>(length)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Holds the file together with the exact blocks that went into it, so the tests compare against
// these and not against a second parse of the source.
struct Phone {
    std::string path;
    std::string plainPath;  // the same JPEG without any metadata
    std::vector<uint8_t> icc;
    std::vector<uint8_t> exif;
    std::vector<uint8_t> stored;  // the rows as libjpeg decodes them
};

// libjpeg encodes the stored picture; then the JFIF header gets 300 x 150 dpi, and APP1 EXIF and the
// profile in APP2 chunks (three for the default one) go in after it, as a camera puts them.
Phone MakePhone(const ScratchDir& dir, int orientation, const std::string& name = "phone.jpg",
                std::vector<uint8_t> icc = test::IccProfile(150000)) {
    Phone phone;
    // The file without metadata stays on disk beside the finished one. The strip test converts
    // both and expects equal results.
    phone.plainPath = test::EncodeFixture(dir, "plain_" + name, kStoredWidth, kStoredHeight);
    std::vector<uint8_t> file = test::ReadBytes(phone.plainPath);
    const std::vector<test::JpegSegment> segments = test::JpegSegments(file);
    const test::JpegSegment& app0 = segments.at(1);
    EXPECT_EQ(app0.marker, 0xE0);
    // Skips the marker and length (4 bytes), then the signature and version (5 + 2), to the
    // density unit. With APP0 at offset 2 that is byte 13.
    const size_t units = app0.offset + 4 + 7;
    file[units] = 1;
    // 300 is 01 2C, so it needs both bytes, high one first. 150 fits the low byte. The two axes
    // differ so that a turn which fails to swap them is noticed.
    file[units + 1] = 300 >> 8;
    file[units + 2] = 300 & 0xFF;
    file[units + 3] = 0;
    file[units + 4] = 150;
    phone.icc = std::move(icc);
    phone.exif = test::CameraExifBlock(orientation);
    std::vector<uint8_t> inserted;
    std::vector<uint8_t> exifPayload = {'E', 'x', 'i', 'f', 0, 0};
    exifPayload.insert(exifPayload.end(), phone.exif.begin(), phone.exif.end());
    const std::vector<uint8_t> app1 = Segment(0xE1, exifPayload);
    inserted.insert(inserted.end(), app1.begin(), app1.end());
    // The most profile bytes one segment can take: 65535 less 2 for the length, 12 for the
    // signature and 2 for number and count.
    const size_t chunk = 65519;
    // Rounds up: (150000 + 65518) / 65519 is 3. Each chunk carries this total, so it has to be
    // known before the first one is built.
    const size_t chunks = (phone.icc.size() + chunk - 1) / chunk;
    // Chunk numbers start at 1, not 0. The last chunk is cut at the end of the profile, so the
    // default one ends with 18962 bytes.
    for (size_t i = 0, n = 1; i < phone.icc.size(); i += chunk, ++n) {
        std::vector<uint8_t> payload = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
        payload.push_back(static_cast<uint8_t>(n));
        payload.push_back(static_cast<uint8_t>(chunks));
        const size_t end = std::min(phone.icc.size(), i + chunk);
        payload.insert(payload.end(), phone.icc.begin() + static_cast<ptrdiff_t>(i),
                       phone.icc.begin() + static_cast<ptrdiff_t>(end));
        const std::vector<uint8_t> app2 = Segment(0xE2, payload);
        inserted.insert(inserted.end(), app2.begin(), app2.end());
    }
    // The density was patched in place above, so the offsets found earlier still hold. One
    // insertion right after APP0 puts the EXIF before the profile, in the order they were
    // gathered.
    file.insert(file.begin() + static_cast<ptrdiff_t>(app0.offset + 2 + app0.length), inserted.begin(),
                inserted.end());
    phone.path = dir.File(name);
    test::WriteBytes(phone.path, file);
    // Decoding the finished file, not the plain one, also proves that the inserted segments left
    // it readable.
    test::OraclePicture decoded;
    EXPECT_TRUE(test::OracleDecode(phone.path, &decoded));
    phone.stored = decoded.pixels;
    return phone;
}

// The request keeps plain pointers into `source` and `target`, which outlive the call. The tests
// take a return of 1 as success; `report` may be null when the messages do not matter.
int ConvertPhone(const std::string& source, const std::string& target, TargetKind kind,
                 bool autoOrient = false, bool strip = false, ConversionReport* report = nullptr) {
    ConversionRequest request;
    request.source = source.c_str();
    request.target = target.c_str();
    request.kind = kind;
    request.autoOrient = autoOrient;
    request.stripMetadata = strip;
    return Convert(request, report);
}

// ---- Reading the targets with their own libraries ----

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// `ok` is set only when the whole file was read. The densities stay 0 if the file has no pHYs
// chunk.
struct PngRead {
    bool ok = false;
    std::vector<uint8_t> icc;
    std::vector<uint8_t> exif;
    png_uint_32 xPerMetre = 0;
    png_uint_32 yPerMetre = 0;
    Picture picture;
};

void PngQuiet(png_structp, png_const_charp) {}
// libpng requires that this does not return. It jumps to the setjmp in PngReadGuarded, so that
// function must be active when an error comes.
[[noreturn]] void PngFail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// The row buffer comes from the caller because a jump out of libpng would skip the destructor of a
// vector made here. Everything found is stored through `out`, which the jump does not touch.
bool PngReadGuarded(png_structp png, png_infop info, PngRead* out, png_bytep rows, size_t rowCapacity) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    // The profile memory belongs to libpng and goes away with the read struct, so the bytes are
    // copied now. The EXIF below is handled the same way.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0)
        out->icc.assign(profile, profile + length);
    png_bytep exif = nullptr;
    png_uint_32 exifLength = 0;
    if (png_get_eXIf_1(png, info, &exifLength, &exif) != 0) out->exif.assign(exif, exif + exifLength);
    int unit = 0;
    png_get_pHYs(png, info, &out->xPerMetre, &out->yPerMetre, &unit);
    out->picture.width = static_cast<int>(png_get_image_width(png, info));
    out->picture.height = static_cast<int>(png_get_image_height(png, info));
    const size_t rowBytes = static_cast<size_t>(out->picture.width) * 3;
    // Accepts 8-bit RGB only, and nothing larger than the buffer. A turned 32 x 48 picture needs
    // the same 4608 bytes as the stored 48 x 32, so both fit.
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8 ||
        rowBytes * static_cast<size_t>(out->picture.height) > rowCapacity)
        return false;
    // Gives 1 pass for a plain file and 7 for an interlaced one. It has to be asked for before the
    // info update, which fixes the row layout.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < out->picture.height; ++y)
            png_read_row(png, rows + rowBytes * static_cast<size_t>(y), nullptr);
    png_read_end(png, nullptr);
    return true;
}

PngRead ReadPng(const std::string& path) {
    PngRead out;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file.get());
    std::vector<uint8_t> rows(size_t{kStoredWidth} * kStoredHeight * 3);
    out.ok = PngReadGuarded(png, info, &out, rows.data(), rows.size());
    // Runs after success and failure alike. By now `out` holds its own copies of what was read.
    png_destroy_read_struct(&png, &info, nullptr);
    if (out.ok) out.picture.rgb = rows;
    return out;
}

// Values from the main directory and from the EXIF directory side by side. A tag that is missing
// leaves its field at zero or empty, so a comparison with the expected value fails.
struct TiffRead {
    bool ok = false;
    std::vector<uint8_t> icc;
    std::string make;
    // From the file's EXIF directory.
    float exposureTime = 0;
    float fNumber = 0;
    uint16_t iso = 0;
    std::string dateTimeOriginal;
    float x = 0;
    float y = 0;
    uint16_t unit = 0;
    uint16_t orientation = 0;
    Picture picture;
};

TiffRead ReadTiff(const std::string& path) {
    TiffRead out;
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
    if (!tiff) return out;
    uint32_t length = 0;
    void* profile = nullptr;
    // libtiff hands out a pointer to its own memory, valid while the file is open, hence the copy.
    if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &length, &profile) == 1)
        out.icc.assign(static_cast<uint8_t*>(profile), static_cast<uint8_t*>(profile) + length);
    TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &out.x);
    TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &out.y);
    // The Defaulted form fills in the standard's value when the tag is absent: inches for the unit
    // and top-left for the orientation. The tests therefore check the meaning, not whether the tag
    // was written.
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_RESOLUTIONUNIT, &out.unit);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &out.orientation);
    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint32_t> raster(size_t{width} * height);
    // Asks for the top row first, to match the order of libjpeg's rows; libtiff's plain RGBA call
    // would start at the bottom.
    if (TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0) != 1)
        return out;
    out.picture.width = static_cast<int>(width);
    out.picture.height = static_cast<int>(height);
    // Each raster entry packs four channels into 32 bits. Alpha is dropped, leaving three bytes
    // per pixel as in the other readers.
    for (uint32_t pixel : raster) {
        out.picture.rgb.push_back(static_cast<uint8_t>(TIFFGetR(pixel)));
        out.picture.rgb.push_back(static_cast<uint8_t>(TIFFGetG(pixel)));
        out.picture.rgb.push_back(static_cast<uint8_t>(TIFFGetB(pixel)));
    }
    // The camera make belongs to the main directory, so it is read before TIFFReadEXIFDirectory
    // makes the EXIF directory the current one. The lookups after that call see EXIF tags.
    char* text = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_MAKE, &text) == 1) out.make = text;
    uint64_t exifOffset = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_EXIFIFD, &exifOffset) == 1 &&
        TIFFReadEXIFDirectory(tiff.get(), exifOffset) == 1) {
        TIFFGetField(tiff.get(), EXIFTAG_EXPOSURETIME, &out.exposureTime);
        TIFFGetField(tiff.get(), EXIFTAG_FNUMBER, &out.fNumber);
        uint16_t count = 0;
        uint16_t* speeds = nullptr;
        // This tag is an array with a count. Anything but a single value leaves `iso` at 0, which
        // no test expects.
        if (TIFFGetField(tiff.get(), EXIFTAG_ISOSPEEDRATINGS, &count, &speeds) == 1 && count == 1)
            out.iso = speeds[0];
        if (TIFFGetField(tiff.get(), EXIFTAG_DATETIMEORIGINAL, &text) == 1) out.dateTimeOriginal = text;
    }
    out.ok = true;
    return out;
}

struct BmpRead {
    int32_t xPerMetre = 0;
    int32_t yPerMetre = 0;
    Picture picture;
};

// Reads the fields at their fixed places in the BMP headers: pixel offset at 10, width and height
// at 18 and 22, densities at 38 and 42. It assumes 24-bit pixels and a positive height.
BmpRead ReadBmp(const std::string& path) {
    const std::vector<uint8_t> file = test::ReadBytes(path);
    // Uses at(), so a file that is too short throws and fails the test instead of being read past
    // its end.
    const auto le32 = [&](size_t at) {
        return static_cast<int32_t>(uint32_t{file.at(at)} | uint32_t{file.at(at + 1)} << 8 |
                                    uint32_t{file.at(at + 2)} << 16 | uint32_t{file.at(at + 3)} << 24);
    };
    BmpRead out;
    out.picture.width = le32(18);
    out.picture.height = le32(22);
    out.xPerMetre = le32(38);
    out.yPerMetre = le32(42);
    const size_t offset = static_cast<size_t>(le32(10));
    // BMP rows are padded to a multiple of four bytes. Widths 48 and 32 give 144 and 96 with no
    // padding; a width of 5 would round 15 up to 16.
    const size_t stride = (static_cast<size_t>(out.picture.width) * 3 + 3) / 4 * 4;
    for (int y = 0; y < out.picture.height; ++y) {
        // A positive height means the bottom row comes first, so picture row 0 is the last one in
        // the file.
        const size_t row = offset + stride * static_cast<size_t>(out.picture.height - 1 - y);
        for (int x = 0; x < out.picture.width; ++x) {
            const size_t at = row + static_cast<size_t>(x) * 3;
            // Stored as blue, green, red; read backwards to give RGB.
            out.picture.rgb.push_back(file.at(at + 2));
            out.picture.rgb.push_back(file.at(at + 1));
            out.picture.rgb.push_back(file.at(at));
        }
    }
    return out;
}

// What our JPG target's pixels must decode to: libjpeg's own encoding of `rgb` with the command's
// default settings, decoded.
std::vector<uint8_t> LibjpegRoundTrip(const ScratchDir& dir, const std::vector<uint8_t>& rgb, int width,
                                      int height) {
    const test::OraclePicture picture{width, height, 3, rgb};
    const std::string path = dir.File("reference.jpg");
    // Quality 75, optimised Huffman tables, no smoothing, not progressive. The exact comparisons
    // against this result hold only while these match the converter's defaults.
    EXPECT_TRUE(test::OracleEncode(path, picture, {test::OracleColour::Rgb, 75, true, 0, false}));
    test::OraclePicture decoded;
    EXPECT_TRUE(test::OracleDecode(path, &decoded));
    return decoded.pixels;
}

// What a JPG target turned upright from orientation 2..8 must decode to: its blocks turned without
// decoding (the photo is whole 16 x 16 blocks), as jpegtran turns them, decoded. Empty when
// jpegtran is absent.
std::vector<uint8_t> JpegtranTurned(const ScratchDir& dir, const std::string& source, int orientation) {
    // Indexed by the EXIF orientation. Entries 0 and 1 are empty because there is nothing to turn;
    // 6, for instance, needs a clockwise quarter turn.
    static const char* const kTurns[] = {
        "",           "",           "-flip horizontal", "-rotate 180", "-flip vertical",
        "-transpose", "-rotate 90", "-transverse",      "-rotate 270"};
    if (std::system("jpegtran -version </dev/null >/dev/null 2>&1") != 0) return {};
    const std::string path = dir.File("jpegtran.jpg");
    const std::string command = std::string("jpegtran ") + kTurns[orientation] + " " + source + " > " + path;
    EXPECT_EQ(std::system(command.c_str()), 0);
    test::OraclePicture decoded;
    EXPECT_TRUE(test::OracleDecode(path, &decoded));
    return decoded.pixels;
}

// Pictures of different size give 256, more than two bytes can differ by, so a check against a
// small limit fails. Two empty pictures give 0.
int LargestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 256;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

// ---- The tests ----

TEST(PhonePhoto, JpgKeepsProfileExifAndDensityAndTheTagTurnsIt) {
    ScratchDir dir;
    const Phone phone = MakePhone(dir, 6);
    const std::string target = dir.File("out.jpg");
    ConversionReport report;
    ASSERT_EQ(ConvertPhone(phone.path, target, TargetKind::Jpg, false, false, &report), 1)
        << report.status.Message();
    EXPECT_EQ(report.header.metadata.orientation, 6);
    const test::SavedMarkers markers = test::ReadMarkers(target);
    ASSERT_TRUE(markers.ok);
    EXPECT_EQ(markers.icc, phone.icc);
    // The pixels stay as stored, so the EXIF must come through byte for byte with its 6. Changing
    // either one alone would make viewers show the picture wrongly.
    EXPECT_EQ(markers.exif, phone.exif);
    EXPECT_EQ(ReadExifOrientation(markers.exif), 6);
    EXPECT_EQ(markers.densityUnit, 1);
    EXPECT_EQ(markers.xDensity, 300);
    EXPECT_EQ(markers.yDensity, 150);
    test::OraclePicture decoded;
    ASSERT_TRUE(test::OracleDecode(target, &decoded));
    EXPECT_EQ(decoded.width, kStoredWidth);
    // The expected pixels are the source's decoded rows encoded once more, so this file has gone
    // through two lossy encodings and can still be matched exactly.
    EXPECT_EQ(decoded.pixels, LibjpegRoundTrip(dir, phone.stored, kStoredWidth, kStoredHeight));
}

// PNG stores pixels without loss, so they must equal the source's decoded rows exactly, still
// lying on their side with the EXIF tag left at 6.
TEST(PhonePhoto, PngKeepsProfileExifAndDensityAndTheTagTurnsIt) {
    ScratchDir dir;
    const Phone phone = MakePhone(dir, 6);
    const std::string target = dir.File("out.png");
    ASSERT_EQ(ConvertPhone(phone.path, target, TargetKind::Png), 1);
    const PngRead read = ReadPng(target);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.icc, phone.icc);
    EXPECT_EQ(read.exif, phone.exif);
    // PNG counts pixels per metre: 300 / 0.0254 is 11811.02 and 150 / 0.0254 is 5905.5, which
    // gives 11811 and 5906.
    EXPECT_EQ(read.xPerMetre, 11811u);
    EXPECT_EQ(read.yPerMetre, 5906u);
    EXPECT_EQ(read.picture.width, kStoredWidth);
    EXPECT_EQ(read.picture.rgb, phone.stored);
}

// Upright, the block's orientation 1 and the rest of its EXIF in the file's own EXIF directory. An
// upright photo takes the path where the TIF is written while the JPEG decodes, and keeps the same.
TEST(PhonePhoto, TifIsTurnedUprightAndKeepsProfileExifAndResolution) {
    ScratchDir dir;
    for (int orientation : {6, 1}) {
        SCOPED_TRACE(orientation);
        const Phone phone = MakePhone(dir, orientation);
        const std::string target = dir.File("out.tif");
        ConversionReport report;
        ASSERT_EQ(ConvertPhone(phone.path, target, TargetKind::Tif, false, false, &report), 1)
            << report.status.Message();
        const TiffRead read = ReadTiff(target);
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.icc, phone.icc);
        // The pixels have been turned already, so the tag must say top-left. A 6 left here would
        // make a viewer turn them again.
        EXPECT_EQ(read.orientation, ORIENTATION_TOPLEFT);
        const bool turned = orientation == 6;
        // Turned a quarter: the width's density is the stored height's.
        EXPECT_FLOAT_EQ(read.x, turned ? 150 : 300);
        EXPECT_FLOAT_EQ(read.y, turned ? 300 : 150);
        EXPECT_EQ(read.unit, RESUNIT_INCH);
        EXPECT_EQ(read.picture.width, turned ? kStoredHeight : kStoredWidth);
        // For orientation 1 the helper is given the upright case, so the same line covers both
        // rounds.
        EXPECT_EQ(read.picture.rgb,
                  test::UprightFromStored(phone.stored, kStoredWidth, kStoredHeight, 3, orientation));
        EXPECT_EQ(read.make, "VelmoraCam");
        // The file stores these as fractions and they are read as floats, so they are compared
        // within a small margin.
        EXPECT_NEAR(read.exposureTime, 1.0 / 60, 1e-6);
        EXPECT_NEAR(read.fNumber, 2.8, 1e-6);
        EXPECT_EQ(read.iso, 200);
        EXPECT_EQ(read.dateTimeOriginal, "2024:05:06 07:08:09");
        // The three entries TIFF has no place for are named in the report.
        const auto said =
            std::find_if(report.warnings.begin(), report.warnings.end(), [](const std::string& w) {
                // Looks for the sentence among all warnings, so others may stand before or after
                // it.
                return w.find("3 entries left out of the TIF") != std::string::npos;
            });
        EXPECT_NE(said, report.warnings.end());
    }
}

// The quarter turn swaps the densities along with the sides: the 32-pixel width takes the stored
// height's 150 per inch, which is 5906 per metre.
TEST(PhonePhoto, BmpIsTurnedUprightWithPixelsPerMetre) {
    ScratchDir dir;
    const Phone phone = MakePhone(dir, 6);
    const std::string target = dir.File("out.bmp");
    ASSERT_EQ(ConvertPhone(phone.path, target, TargetKind::Bmp), 1);
    const BmpRead read = ReadBmp(target);
    EXPECT_EQ(read.xPerMetre, 5906);
    EXPECT_EQ(read.yPerMetre, 11811);
    EXPECT_EQ(read.picture.width, kStoredHeight);
    EXPECT_EQ(read.picture.rgb, test::UprightFromStored(phone.stored, kStoredWidth, kStoredHeight, 3, 6));
}

// Every orientation through autoOrient (the window's path and --auto-orient) gives the upright
// picture, and the EXIF carried says 1.
TEST(PhonePhoto, AutoOrientTurnsEveryOrientationUpright) {
    ScratchDir dir;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const Phone phone = MakePhone(dir, orientation);
        const std::vector<uint8_t> upright =
            test::UprightFromStored(phone.stored, kStoredWidth, kStoredHeight, 3, orientation);
        // Orientations 5 to 8 include a quarter turn and so exchange the sides, 48 x 32 becoming
        // 32 x 48. Orientations 1 to 4 only flip or half-turn.
        const bool swap = orientation >= 5;
        const int width = swap ? kStoredHeight : kStoredWidth;
        const int height = swap ? kStoredWidth : kStoredHeight;

        const std::string png = dir.File("auto.png");
        ASSERT_EQ(ConvertPhone(phone.path, png, TargetKind::Png, true), 1);
        const PngRead read = ReadPng(png);
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.picture.width, width);
        EXPECT_EQ(read.picture.rgb, upright);
        EXPECT_EQ(ReadExifOrientation(read.exif), 1);
        // The source's block with just its orientation set to 1. Comparing whole blocks shows that
        // nothing else in the EXIF was changed.
        std::vector<uint8_t> expectedExif = phone.exif;
        ASSERT_TRUE(WriteExifOrientation(expectedExif, 1));
        EXPECT_EQ(read.exif, expectedExif);
        EXPECT_EQ(read.xPerMetre, swap ? 5906u : 11811u);
        EXPECT_EQ(read.icc, phone.icc);

        const std::string jpg = dir.File("auto.jpg");
        ASSERT_EQ(ConvertPhone(phone.path, jpg, TargetKind::Jpg, true), 1);
        test::OraclePicture decoded;
        ASSERT_TRUE(test::OracleDecode(jpg, &decoded));
        // With nothing to turn, the picture is decoded and encoded afresh, so it is matched
        // against libjpeg's own second encoding and not against the stored pixels.
        if (orientation == 1) {
            EXPECT_EQ(decoded.pixels, LibjpegRoundTrip(dir, upright, width, height));
        } else {
            // Turned in its coded blocks: no second generation of loss, so the decoded upright
            // picture within rounding, and exactly jpegtran's turn where it is installed.
            EXPECT_LE(LargestDifference(decoded.pixels, upright), 2);
            // An empty result means jpegtran is not installed; the check within 2 levels above
            // then stands alone.
            const std::vector<uint8_t> jpegtran = JpegtranTurned(dir, phone.path, orientation);
            if (!jpegtran.empty()) {
                EXPECT_EQ(decoded.pixels, jpegtran);
            }
        }
        EXPECT_EQ(test::ReadMarkers(jpg).exif, expectedExif);

        const std::string bmp = dir.File("auto.bmp");
        ASSERT_EQ(ConvertPhone(phone.path, bmp, TargetKind::Bmp, true), 1);
        EXPECT_EQ(ReadBmp(bmp).picture.rgb, upright);
    }
}

// --strip writes pixels only: the very file the same picture without metadata gives.
TEST(PhonePhoto, StripGivesTheFileOfThePictureWithoutMetadata) {
    ScratchDir dir;
    const Phone phone = MakePhone(dir, 6);
    const struct {
        TargetKind kind;
        const char* extension;
    } targets[] = {{TargetKind::Jpg, "jpg"},
                   {TargetKind::Png, "png"},
                   {TargetKind::Tif, "tif"},
                   {TargetKind::Bmp, "bmp"}};
    for (const auto& t : targets) {
        SCOPED_TRACE(t.extension);
        const std::string stripped = dir.File(std::string("stripped.") + t.extension);
        const std::string plain = dir.File(std::string("plain.") + t.extension);
        // The photo is tagged 6 but the plain file has no tag, so equal bytes mean that stripping
        // also drops the turn. This holds even for TIF and BMP, which are otherwise written
        // upright.
        ASSERT_EQ(ConvertPhone(phone.path, stripped, t.kind, false, true), 1);
        ASSERT_EQ(ConvertPhone(phone.plainPath, plain, t.kind), 1);
        EXPECT_EQ(test::ReadBytes(stripped), test::ReadBytes(plain));
    }
}

// ---- The newer targets, read back by each format's own tool ----

// A real RGB profile (D65, Display P3 primaries) of more than 128 KiB, as libjxl and libheif must
// parse it: its three tone curves are long tables.
std::vector<uint8_t> LargeRealProfile() {
    // 24000 entries of two bytes are 48000 bytes per curve and 144000 for three, which passes 128
    // KiB (131072) on its own. One table alone would fall well short.
    std::vector<cmsUInt16Number> table(24000);
    // A power curve of 2.2 over the whole 16-bit range: the first entry is 0 and the last 65535.
    // Adding 0.5 rounds to the nearest value.
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<cmsUInt16Number>(65535.0 * std::pow(i / (table.size() - 1.0), 2.2) + 0.5);
    cmsToneCurve* curves[3];
    for (cmsToneCurve*& curve : curves)
        curve =
            cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &p3, curves);
    // The profile holds its own copies of the curves, so they can be freed before it is saved.
    for (cmsToneCurve* curve : curves) cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    // The first call, with a null buffer, only reports the size; the second fills the vector. Any
    // failure leaves the result empty, which the size check in ConvertThreeWays catches.
    if (profile != nullptr && cmsSaveProfileToMem(profile, nullptr, &size) != 0) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    if (profile != nullptr) cmsCloseProfile(profile);
    return bytes;
}

bool HaveTool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// What a command prints on its standard output.
std::string Printed(const std::string& command) {
    // Error output is thrown away and the exit status is not looked at. A command that fails gives
    // empty or partial text, and the checks that look for an expected phrase then fail.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>/dev/null").c_str(), "r"), pclose);
    std::string text;
    if (!pipe) return text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) text.append(buffer, got);
    return text;
}

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The phone photo (orientation 6, a real profile over three APP2 segments, 300 dpi) as each newer
// target, as it is, stripped and turned upright.
struct ThreeWays {
    // Kept with the results, because the tests compare what the tools extract against its profile,
    // its EXIF and its file.
    Phone phone;
    std::string kept;
    std::string stripped;
    std::string upright;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// conversion the tests go on and fail again on the file they read.
ThreeWays ConvertThreeWays(const ScratchDir& dir, TargetKind kind, const std::string& extension) {
    ThreeWays out;
    std::vector<uint8_t> icc = LargeRealProfile();
    // Two segments hold at most 131038 bytes, so anything above that needs a third and makes the
    // converter join chunks.
    EXPECT_GT(icc.size(), 2u * 65519u) << "the profile must need three APP2 segments";
    out.phone = MakePhone(dir, 6, "phone.jpg", std::move(icc));
    out.kept = dir.File("kept." + extension);
    out.stripped = dir.File("stripped." + extension);
    out.upright = dir.File("upright." + extension);
    ConversionReport report;
    EXPECT_EQ(ConvertPhone(out.phone.path, out.kept, kind, false, false, &report), 1)
        << report.status.Message();
    // The message is built only when the check fails, that is, when there is a warning for front()
    // to return.
    EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
    EXPECT_EQ(ConvertPhone(out.phone.path, out.stripped, kind, false, true), 1);
    EXPECT_EQ(ConvertPhone(out.phone.path, out.upright, kind, true, false), 1);
    return out;
}

// webpmux: the profile and EXIF as chunks, the orientation kept in the EXIF with the pixels as
// stored; nothing with --strip; turned pixels and orientation 1 with --auto-orient.
TEST(PhonePhoto, WebpmuxReadsProfileExifAndOrientation) {
    // A missing tool skips the test instead of failing it, so the suite can run on machines
    // without these packages.
    if (!HaveTool("webpmux")) GTEST_SKIP() << "webpmux is not installed (Debian: webp)";
    ScratchDir dir;
    const ThreeWays files = ConvertThreeWays(dir, TargetKind::Webp, "webp");
    const std::string kept = Printed("webpmux -info " + files.kept);
    EXPECT_TRUE(Holds(kept, "Canvas size: 48 x 32")) << kept;
    // Matches the whole list in webpmux's own wording and order, so the line covers the profile
    // and the EXIF at once.
    EXPECT_TRUE(Holds(kept, "Features present: ICC profile EXIF metadata")) << kept;
    ASSERT_EQ(std::system(
                  ("webpmux -get icc " + files.kept + " -o " + dir.File("icc") + " >/dev/null 2>&1").c_str()),
              0);
    // The extracted bytes are compared, since the listing above says only that a profile is
    // present.
    EXPECT_EQ(test::ReadBytes(dir.File("icc")), files.phone.icc);
    ASSERT_EQ(
        std::system(
            ("webpmux -get exif " + files.kept + " -o " + dir.File("exif") + " >/dev/null 2>&1").c_str()),
        0);
    EXPECT_EQ(test::ReadBytes(dir.File("exif")), files.phone.exif);

    EXPECT_TRUE(Holds(Printed("webpmux -info " + files.stripped), "No features present.")) << files.stripped;

    const std::string upright = Printed("webpmux -info " + files.upright);
    // The sides are exchanged in the canvas itself, so the turn was made in the pixels. The EXIF
    // read below must then say 1.
    EXPECT_TRUE(Holds(upright, "Canvas size: 32 x 48")) << upright;
    ASSERT_EQ(
        std::system(
            ("webpmux -get exif " + files.upright + " -o " + dir.File("exif1") + " >/dev/null 2>&1").c_str()),
        0);
    EXPECT_EQ(ReadExifOrientation(test::ReadBytes(dir.File("exif1"))), 1);
}

// heif-info: the profile and EXIF, and the turn as an irot property over the pixels as stored, so
// the picture it shows is upright (32 x 48); nothing with --strip; no irot with --auto-orient.
TEST(PhonePhoto, HeifInfoReadsProfileExifAndTheTurnAsIrot) {
    if (!HaveTool("heif-info")) GTEST_SKIP() << "heif-info is not installed (Debian: libheif-examples)";
    for (const auto& [kind, extension] :
         {std::pair{TargetKind::Avif, "avif"}, std::pair{TargetKind::Heic, "heic"}}) {
        SCOPED_TRACE(extension);
        // Made anew for each format, so no file from the AVIF round is left for the HEIC one.
        ScratchDir dir;
        const ThreeWays files = ConvertThreeWays(dir, kind, extension);
        // Searches the raw file for the four letters of the box type, because heif-info's size
        // line shows the turned picture without telling how the turn was made.
        const auto irot = [](const std::string& path) {
            const std::vector<uint8_t> bytes = test::ReadBytes(path);
            return Holds(std::string(bytes.begin(), bytes.end()), "irot");
        };
        const std::string kept = Printed("heif-info " + files.kept);
        EXPECT_TRUE(Holds(kept, "image: 32x48")) << kept;
        EXPECT_TRUE(Holds(kept, "color profile: prof")) << kept;
        EXPECT_TRUE(Holds(kept, "Exif: ")) << kept;
        EXPECT_TRUE(irot(files.kept));

        const std::string stripped = Printed("heif-info " + files.stripped);
        // Back to 48 x 32: without metadata the turn is gone too, and the picture shows as stored.
        EXPECT_TRUE(Holds(stripped, "image: 48x32")) << stripped;
        EXPECT_FALSE(Holds(stripped, "color profile: prof")) << stripped;
        EXPECT_FALSE(Holds(stripped, "Exif: ")) << stripped;
        EXPECT_FALSE(irot(files.stripped));

        const std::string upright = Printed("heif-info " + files.upright);
        EXPECT_TRUE(Holds(upright, "image: 32x48")) << upright;
        EXPECT_TRUE(Holds(upright, "color profile: prof")) << upright;
        // Here the pixels themselves were turned. An irot on top of that would turn the picture a
        // second time.
        EXPECT_FALSE(irot(files.upright));
    }
}

// jxlinfo: the JPEG kept with its profile, EXIF box (Brotli-compressed by libjxl) and the orientation in the
// codestream (djxl gives the phone's file back); nothing with --strip; turned pixels and orientation 1 with
// --auto-orient.
TEST(PhonePhoto, JxlinfoReadsProfileExifAndOrientation) {
    if (!HaveTool("jxlinfo") || !HaveTool("djxl"))
        GTEST_SKIP() << "jxlinfo or djxl is not installed (Debian: libjxl-tools)";
    ScratchDir dir;
    const ThreeWays files = ConvertThreeWays(dir, TargetKind::Jxl, "jxl");
    const std::string kept = Printed("jxlinfo -v " + files.kept);
    EXPECT_TRUE(Holds(kept, "Orientation: 6")) << kept;
    EXPECT_TRUE(Holds(kept, "Exif metadata")) << kept;
    // The jbrd box holds what is needed to rebuild the original JPEG file, so its presence shows
    // that the coded data was carried over and not encoded again from pixels.
    EXPECT_TRUE(Holds(kept, "box: type: \"jbrd\"")) << kept;
    EXPECT_TRUE(Holds(kept, "ICC profile")) << kept;
    const std::string rebuilt = dir.File("rebuilt.jpg");
    ASSERT_EQ(std::system(("djxl " + files.kept + " " + rebuilt + " --quiet >/dev/null 2>&1").c_str()), 0);
    // The rebuilt file must match to the last byte, metadata segments included. Comparing inside
    // EXPECT_TRUE keeps a mismatch from printing both files.
    EXPECT_TRUE(test::ReadBytes(rebuilt) == test::ReadBytes(files.phone.path));

    const std::string stripped = Printed("jxlinfo -v " + files.stripped);
    // An orientation of 1 is reported even though the photo was tagged 6, so stripping leaves no
    // turn behind in the codestream either.
    EXPECT_TRUE(Holds(stripped, "Orientation: 1")) << stripped;
    EXPECT_FALSE(Holds(stripped, "Exif")) << stripped;
    EXPECT_FALSE(Holds(stripped, "ICC profile")) << stripped;

    const std::string upright = Printed("jxlinfo -v " + files.upright);
    // Size and orientation are checked together: 32 x 48 with orientation 1 means the turn is in
    // the picture itself and is not applied twice.
    EXPECT_TRUE(Holds(upright, "Intrinsic dimensions: 32x48")) << upright;
    EXPECT_TRUE(Holds(upright, "Orientation: 1")) << upright;
    EXPECT_TRUE(Holds(upright, "Exif metadata")) << upright;
    EXPECT_TRUE(Holds(upright, "ICC profile")) << upright;
}

}  // namespace
}  // namespace velmora
