// The TIFF reader's EXIF: a file's own EXIF and GPS directories (written here with libtiff) become
// the EXIF block JPG and PNG targets carry, with every entry's stored value, and a TIF target gets
// them back; directories that do not add up leave the EXIF out with a warning and the picture is
// still converted.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_codec.h"
#include "image/exif_block.h"
#include "tests/codecs/jpeg/jpeg_marker_oracle.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::PrintTo;
using test::ScratchDir;

// Builds a small camera TIFF with libtiff, converts it, and compares the EXIF found in the result
// with the EXIF read straight from the source. WriteCameraTiff supplies the file to both
// parameterized tests, Convert picks the command for a target, and TargetExif brings the result
// back as bytes that ExifBlock::Read can parse. The hostile test overwrites a few bytes of a good
// file, using offsets taken from an undamaged copy, then runs TiffCodec directly and finally the
// JPG conversion. The fixture must be closed before its bytes are read, which happens when
// WriteCameraTiff returns.
constexpr uint32_t kWidth = 9;
constexpr uint32_t kHeight = 5;
constexpr uint16_t kIsoSpeed = 200;

using TiffHandle = std::unique_ptr<TIFF, void (*)(TIFF*)>;

// An RGB picture whose main directory points at an EXIF directory (ExposureTime 1/60, FNumber 2.8,
// ISOSpeedRatings 200, DateTimeOriginal) and a GPS directory (VersionID, LatitudeRef), with Make
// and Model, written the way libtiff's own tools do: the custom directories first, then the image.
bool WriteCameraTiff(const std::string& path, bool bigEndian, uint16_t orientation) {
    // In libtiff's mode string the second letter sets the byte order: "wb" writes big-endian, not
    // "binary", and "wl" writes little-endian.
    TiffHandle tiff(TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl"), TIFFClose);
    if (!tiff) return false;
    TIFF* t = tiff.get();
    uint64_t exifOffset = 0;
    uint64_t gpsOffset = 0;
    // ISOSpeedRatings is passed to libtiff as a count and an array, even for one value. The GPS
    // version below has a fixed length of four bytes, so it goes in without a count.
    const uint16_t iso[] = {kIsoSpeed};
    uint8_t version[] = {2, 3, 0, 0};
    // TIFFCreateEXIFDirectory reports success as 0, while TIFFSetField and
    // TIFFWriteCustomDirectory report it as 1. The last call stores where the directory landed,
    // which the main directory needs later.
    if (TIFFCreateEXIFDirectory(t) != 0 || TIFFSetField(t, EXIFTAG_EXPOSURETIME, 1.0 / 60) != 1 ||
        TIFFSetField(t, EXIFTAG_FNUMBER, 2.8) != 1 || TIFFSetField(t, EXIFTAG_ISOSPEEDRATINGS, 1, iso) != 1 ||
        TIFFSetField(t, EXIFTAG_DATETIMEORIGINAL, "2024:05:06 07:08:09") != 1 ||
        TIFFWriteCustomDirectory(t, &exifOffset) != 1)
        return false;
    // Drops the EXIF values held by the handle before the GPS directory takes their place; the
    // copy already written to the file stays.
    TIFFFreeDirectory(t);
    if (TIFFCreateGPSDirectory(t) != 0 || TIFFSetField(t, GPSTAG_VERSIONID, version) != 1 ||
        TIFFSetField(t, GPSTAG_LATITUDEREF, "N") != 1 || TIFFWriteCustomDirectory(t, &gpsOffset) != 1)
        return false;
    TIFFFreeDirectory(t);
    // Brings back the ordinary image tags. The handle still knows only the GPS tags at this point,
    // so without this call ImageWidth and the rest would be refused.
    TIFFCreateDirectory(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One strip holds the whole picture, as its five rows equal the rows per strip.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(t, TIFFTAG_MAKE, "VelmoraCam");
    TIFFSetField(t, TIFFTAG_MODEL, "Bench 2");
    // Both offsets are known only because the custom directories were written first.
    TIFFSetField(t, TIFFTAG_EXIFIFD, exifOffset);
    TIFFSetField(t, TIFFTAG_GPSIFD, gpsOffset);
    std::vector<uint8_t> row(kWidth * 3);
    for (uint32_t y = 0; y < kHeight; ++y) {
        // The value wraps modulo 256, so neighbouring bytes and rows differ: byte 10 of row 1 is
        // 290 + 71 = 361, stored as 105.
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 29 + y * 71);
        if (TIFFWriteScanline(t, row.data(), y, 0) != 1) return false;
    }
    // Writes the main directory that ties the pixels and both pointers together. The handle closes
    // the file on return, so callers may then read it from disk.
    return TIFFWriteDirectory(t) == 1;
}

// The eXIf chunk's payload, walked chunk by chunk; empty when there is none.
std::vector<uint8_t> PngExif(const std::vector<uint8_t>& png) {
    // The first chunk follows the eight-byte PNG signature.
    size_t at = 8;
    // A chunk takes at least 12 bytes: length, type and CRC, four each. Testing `at` against the
    // size first keeps the unsigned subtraction from wrapping when the data is shorter than the
    // signature.
    while (at <= png.size() && png.size() - at >= 12) {
        const size_t length =
            size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 | png[at + 3];
        // A length reaching past the data ends the walk with an empty result. The loop condition
        // guarantees that at least 12 bytes remain, so this subtraction cannot wrap.
        if (length > png.size() - at - 12) break;
        if (std::memcmp(&png[at + 4], "eXIf", 4) == 0)
            return {png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                    png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length)};
        // Steps over the payload and the 12 bytes around it: an IHDR of 13 bytes at 8 puts the
        // next chunk at 33.
        at += 12 + length;
    }
    return {};
}

enum class Target { Jpg, Png, Tif };

// The target's EXIF in TIFF layout: JPG's APP1 payload, PNG's eXIf, or a TIF itself (its main
// directory read as IFD0).
std::vector<uint8_t> TargetExif(Target kind, const std::string& path) {
    if (kind == Target::Jpg) return test::ReadMarkers(path).exif;
    if (kind == Target::Png) return PngExif(test::ReadBytes(path));
    // The whole file is returned, since offsets in a TIFF count from the start of the file.
    return test::ReadBytes(path);
}

// Runs the conversion command for `kind` and hands back its result; the tests take 1 as success.
int Convert(Target kind, const std::string& source, const std::string& target) {
    switch (kind) {
        case Target::Jpg:
            return test::RunCommand(ConvertToJpg, test::JpgArgs(source.c_str(), target.c_str()));
        case Target::Png:
            return test::RunCommand(ConvertToPng, test::PngArgs(source.c_str(), target.c_str()));
        case Target::Tif:
            return test::RunCommand(ConvertToTif, test::TifArgs(source.c_str(), target.c_str()));
    }
    // Reached only for a value outside the enumerators; 0 makes the callers' check for 1 fail.
    return 0;
}

// Returns the first entry with `tag`, or null. The pointer refers into `directory.entries`, so it
// must not outlive the directory.
const ExifEntry* Find(const ExifDirectory& directory, uint16_t tag) {
    for (const ExifEntry& entry : directory.entries)
        if (entry.tag == tag) return &entry;
    return nullptr;
}

// Every entry of `expected` is in `actual` with its type, count and values; rationals equal exactly
// unless `rewritten` (libtiff writes a TIF's rationals again from floating point).
void ExpectSameEntries(const ExifBlock& expected, const ExifDirectory& from, const ExifBlock& actual,
                       const ExifDirectory& to, bool rewritten) {
    // An empty source directory would let the loop pass without comparing anything.
    ASSERT_FALSE(from.entries.empty());
    for (const ExifEntry& entry : from.entries) {
        const ExifEntry* found = Find(to, entry.tag);
        ASSERT_NE(found, nullptr) << "tag " << entry.tag;
        EXPECT_EQ(found->type, entry.type) << "tag " << entry.tag;
        // Stops here on a mismatch because the loop below indexes both entries up to the source's
        // count. A fatal check leaves only this helper; the calling test goes on.
        ASSERT_EQ(found->count, entry.count) << "tag " << entry.tag;
        for (size_t i = 0; i < entry.count; ++i) {
            if (rewritten) {
                EXPECT_NEAR(actual.Number(*found, i), expected.Number(entry, i), 1e-6) << "tag " << entry.tag;
            } else {
                EXPECT_EQ(actual.Number(*found, i), expected.Number(entry, i)) << "tag " << entry.tag;
            }
        }
        // Raw bytes can be compared only when both blocks use the same byte order: a SHORT of 200
        // is C8 00 in one and 00 C8 in the other. The four-iterator std::equal also fails on
        // different lengths.
        if (!rewritten && actual.BigEndian() == expected.BigEndian()) {
            const auto want = expected.Bytes(entry);
            const auto got = actual.Bytes(*found);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin(), got.end())) << "tag " << entry.tag;
        }
    }
}

struct ConvertCase {
    const char* name;
    bool bigEndian;
    Target target;
    // The source's Orientation tag; libtiff's reader already mirrors 2..4, so the target's EXIF says 1.
    uint16_t orientation;
};

class TiffExifRead : public testing::TestWithParam<ConvertCase> {};

// Converts the camera file and checks the result twice: entry by entry against the source's own
// directories, then against the literal values the fixture wrote.
TEST_P(TiffExifRead, TheSourcesEntriesTravelWithTheirValues) {
    const ConvertCase& c = GetParam();
    ScratchDir dir;
    const std::string source = dir.File("camera.tif");
    ASSERT_TRUE(WriteCameraTiff(source, c.bigEndian, c.orientation));
    const std::string target = dir.File("target.out");
    ASSERT_EQ(Convert(c.target, source, target), 1);

    // The source file is itself in TIFF layout: its main directory is what a block's IFD0 is.
    const std::vector<uint8_t> sourceBytes = test::ReadBytes(source);
    // Reading the source with the same parser gives the expected entries without listing them by
    // hand.
    const std::optional<ExifBlock> expected = ExifBlock::Read(sourceBytes);
    ASSERT_TRUE(expected);
    const std::vector<uint8_t> exif = TargetExif(c.target, target);
    const std::optional<ExifBlock> actual = ExifBlock::Read(exif);
    ASSERT_TRUE(actual) << "no EXIF in the target";
    EXPECT_EQ(actual->DamagedDirectories(), 0u);
    // Only a TIF target gets the tolerance for rationals; JPG and PNG must match exactly.
    const bool rewritten = c.target == Target::Tif;
    ExpectSameEntries(*expected, expected->Exif(), *actual, actual->Exif(), rewritten);
    ExpectSameEntries(*expected, expected->Gps(), *actual, actual->Gps(), rewritten);

    // The comparison above shows only that source and target agree. These literals also catch a
    // value misread in the same way on both sides.
    const ExifDirectory& values = actual->Exif();
    ASSERT_NE(Find(values, EXIFTAG_EXPOSURETIME), nullptr);
    EXPECT_NEAR(actual->Number(*Find(values, EXIFTAG_EXPOSURETIME), 0), 1.0 / 60, 1e-7);
    ASSERT_NE(Find(values, EXIFTAG_FNUMBER), nullptr);
    EXPECT_NEAR(actual->Number(*Find(values, EXIFTAG_FNUMBER), 0), 2.8, 1e-6);
    ASSERT_NE(Find(values, EXIFTAG_ISOSPEEDRATINGS), nullptr);
    EXPECT_EQ(actual->Unsigned(*Find(values, EXIFTAG_ISOSPEEDRATINGS), 0), kIsoSpeed);
    ASSERT_NE(Find(values, EXIFTAG_DATETIMEORIGINAL), nullptr);
    EXPECT_EQ(actual->Text(*Find(values, EXIFTAG_DATETIMEORIGINAL)), "2024:05:06 07:08:09");
    for (const auto& [tag, text] : {std::pair<uint16_t, const char*>{TIFFTAG_MAKE, "VelmoraCam"},
                                    std::pair<uint16_t, const char*>{TIFFTAG_MODEL, "Bench 2"}}) {
        // Make and Model belong to the main directory, so they are looked up with FindPrimary
        // instead of in the EXIF directory.
        ASSERT_NE(actual->FindPrimary(tag), nullptr) << "tag " << tag;
        EXPECT_EQ(actual->Text(*actual->FindPrimary(tag)), text);
    }
    // JPG and PNG must say 1 even where the source says 3, or a viewer would turn the already
    // upright picture again.
    if (c.target != Target::Tif) {
        const ExifEntry* orientation = actual->FindPrimary(TIFFTAG_ORIENTATION);
        ASSERT_NE(orientation, nullptr);
        EXPECT_EQ(actual->Unsigned(*orientation, 0), 1u);
    }
}

// The big-endian JPG and PNG cases also carry orientation 3, so they cover the reset to 1. The
// case names become test names, which GoogleTest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Targets, TiffExifRead,
                         testing::Values(ConvertCase{"little_endian_to_jpg", false, Target::Jpg, 1},
                                         ConvertCase{"big_endian_to_jpg", true, Target::Jpg, 3},
                                         ConvertCase{"little_endian_to_png", false, Target::Png, 1},
                                         ConvertCase{"big_endian_to_png", true, Target::Png, 3},
                                         ConvertCase{"little_endian_to_tif", false, Target::Tif, 1},
                                         ConvertCase{"big_endian_to_tif", true, Target::Tif, 1}),
                         [](const testing::TestParamInfo<ConvertCase>& info) { return info.param.name; });

// Stores `value` low byte first, whatever the host's order: 0x01020304 becomes 04 03 02 01. This
// fits only the little-endian fixture, and four bytes must exist from `at`.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

struct HostileCase {
    const char* name;
    // Damages the little-endian file; `block` is the file read as an EXIF block.
    void (*damage)(std::vector<uint8_t>& file, const ExifBlock& block);
    // Text looked for inside the reader's warnings; the full wording may be longer.
    const char* warning;
    // Whether the rest of the EXIF still travels.
    bool exifKept;
};

// Gives the position of a pointer entry's value in the file, not the directory it points to, so a
// case can overwrite the pointer itself. Zero means the tag is absent.
uint32_t PointerValueAt(const ExifBlock& block, uint16_t tag) {
    const ExifEntry* pointer = block.FindPrimary(tag);
    return pointer == nullptr ? 0 : static_cast<uint32_t>(pointer->valueOffset);
}

const HostileCase kHostile[] = {
    {"exif_directory_past_the_end",
     [](std::vector<uint8_t>& file, const ExifBlock& block) {
         PutU32(file, PointerValueAt(block, ExifBlock::kExifPointerTag),
                static_cast<uint32_t>(file.size() + 100));
     },
     "Exif directory lies outside the file", false},
    {"exif_entry_count_past_the_end",
     [](std::vector<uint8_t>& file, const ExifBlock& block) {
         // A directory opens with its two-byte entry count. 0xFFFF claims 65535 entries of 12
         // bytes, 786420 bytes in all, far more than this small file holds.
         file[block.Exif().offset] = 0xFF;
         file[block.Exif().offset + 1] = 0xFF;
     },
     "Exif directory claims more entries", false},
    {"exif_directory_is_the_image_directory",
     [](std::vector<uint8_t>& file, const ExifBlock& block) {
         PutU32(file, PointerValueAt(block, ExifBlock::kExifPointerTag),
                static_cast<uint32_t>(block.Primary().offset));
     },
     "Exif directory points back", false},
    {"gps_directory_is_the_exif_directory",
     [](std::vector<uint8_t>& file, const ExifBlock& block) {
         // The EXIF directory itself stays intact here, yet the case expects the whole block to be
         // left out.
         PutU32(file, PointerValueAt(block, ExifBlock::kGpsPointerTag),
                static_cast<uint32_t>(block.Exif().offset));
     },
     "GPS directory points back", false},
    {"value_past_the_end",
     [](std::vector<uint8_t>& file, const ExifBlock& block) {
         // If the date entry is missing nothing gets overwritten, and the test's check that the
         // file changed reports it.
         const ExifEntry* date = nullptr;
         for (const ExifEntry& entry : block.Exif().entries)
             if (entry.tag == EXIFTAG_DATETIMEORIGINAL) date = &entry;
         // The entry's last four bytes hold where its 20 characters are.
         const size_t table = block.Exif().offset + 2;
         // Entries are 12 bytes long and begin with the tag, low byte first: 0x9003 is stored as
         // 03 90. The fixture's four EXIF entries make a table of 48 bytes.
         for (size_t at = table; at < table + block.Exif().entries.size() * 12; at += 12)
             if (date != nullptr && file[at] == (EXIFTAG_DATETIMEORIGINAL & 0xFF) &&
                 file[at + 1] == (EXIFTAG_DATETIMEORIGINAL >> 8))
                 PutU32(file, at + 8, 0xFFFFFFF0);
     },
     "1 damaged entry left out", true},
};

class TiffExifHostileRead : public testing::TestWithParam<HostileCase> {};

// Damages a good file, then checks the codec's header and warnings, the decoding of the pixels,
// and what a JPG made from the file carries.
TEST_P(TiffExifHostileRead, WhatDoesNotAddUpIsLeftOutAndThePictureConverted) {
    const HostileCase& c = GetParam();
    ScratchDir dir;
    const std::string good = dir.File("good.tif");
    ASSERT_TRUE(WriteCameraTiff(good, false, 1));
    std::vector<uint8_t> file = test::ReadBytes(good);
    {
        // The block is read from a separate copy, so the offsets handed to the damage function
        // describe the intact file while `file` is being changed.
        const std::vector<uint8_t> original = file;
        const std::optional<ExifBlock> block = ExifBlock::Read(original);
        ASSERT_TRUE(block);
        // The damage functions write at offsets taken from this directory, so it has to be
        // present.
        ASSERT_NE(block->Exif().offset, 0u);
        c.damage(file, *block);
        // Fails a case whose damage touched nothing, which would otherwise test a good file.
        ASSERT_NE(file, original);
    }
    const std::string source = dir.File("hostile.tif");
    test::WriteBytes(source, file);

    RasterImage image;
    TiffCodec codec;
    // Header and warnings are examined after BeginRead, before Read decodes any pixels: bad EXIF
    // must not fail either step.
    ASSERT_EQ(codec.BeginRead(source.c_str(), &image, nullptr), 1) << codec.Failure().Message();
    const HeaderInfo& header = codec.Header();
    EXPECT_EQ(header.metadata.exif.empty(), !c.exifKept);
    bool warned = false;
    for (const std::string& text : header.warnings)
        warned = warned || text.find(c.warning) != std::string::npos;
    EXPECT_TRUE(warned) << (header.warnings.empty() ? "no warning" : header.warnings[0]);
    ASSERT_EQ(codec.Read(), 1) << codec.Failure().Message();

    const std::string jpg = dir.File("target.jpg");
    ASSERT_EQ(Convert(Target::Jpg, source, jpg), 1);
    const std::optional<ExifBlock> carried = ExifBlock::Read(TargetExif(Target::Jpg, jpg));
    EXPECT_EQ(carried.has_value(), c.exifKept);
    if (carried) {
        // The one case that keeps its EXIF damages the date, so that entry must be gone while its
        // neighbour ExposureTime survives.
        EXPECT_EQ(Find(carried->Exif(), EXIFTAG_DATETIMEORIGINAL), nullptr);
        EXPECT_NE(Find(carried->Exif(), EXIFTAG_EXPOSURETIME), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, TiffExifHostileRead, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velmora
