// JpegCodec's writer with metadata: JFIF density, APP1 EXIF and the ICC profile over as many APP2
// segments as it needs, read back with libjpeg's own marker saving.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_markers.h"
#include "tests/codecs/jpeg/jpeg_marker_oracle.h"
#include "tests/codecs/jpeg/jpeg_oracle.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::ErrorJump;
using test::JumpOnError;
using test::ReadMarkers;
using test::SavedMarkers;
using test::ScratchDir;

// Fills `image` with the 48 x 32 test pattern: depth 8 gives one grey component, 24 gives three.
// The single copy takes the rows as one run, so it needs rows without padding between them (48 or
// 144 bytes each, both multiples of four). A failed ASSERT here leaves only this helper, not the
// calling test.
void MakePicture(RasterImage& image, int depth) {
    const test::OraclePicture rgb = test::PatternPicture(48, 32, depth / 8);
    ASSERT_EQ(image.Create(48, 32, depth, 0), 1);
    std::memcpy(image.Pixels(), rgb.pixels.data(), rgb.pixels.size());
}

ImageMetadata PhoneMetadata() {
    ImageMetadata metadata;
    // 150,000 bytes take three APP2 segments.
    metadata.icc = test::IccProfile(150000);
    metadata.exif = test::ExifBlock(6);
    // The block above carries the same 6. The files written from this hold the orientation inside
    // the EXIF, so the reading test can expect this field back only while the two agree.
    metadata.orientation = 6;
    metadata.resolution = {300, 300, Resolution::Unit::PerInch};
    return metadata;
}

// Writes the same picture twice with equal settings, so the metadata argument is the one
// difference between the two files and the decoded pixels can be compared exactly.
TEST(JpegMetadataWrite, ProfileExifAndDensityReadBackAndPixelsStay) {
    ScratchDir dir;
    RasterImage image;
    MakePicture(image, 24);
    const ImageMetadata metadata = PhoneMetadata();
    const std::string plain = dir.File("plain.jpg");
    const std::string tagged = dir.File("tagged.jpg");
    ASSERT_EQ(JpegCodec().Write(plain.c_str(), &image, 85, 1, 1, 0, nullptr), 1);
    ASSERT_EQ(JpegCodec().Write(tagged.c_str(), &image, 85, 1, 1, 0, nullptr, &metadata), 1);

    const SavedMarkers markers = ReadMarkers(tagged);
    ASSERT_TRUE(markers.ok);
    EXPECT_EQ(markers.icc, metadata.icc);
    // A segment's length field stops at 65535. Its own two bytes and the 14 of signature and
    // numbering leave 65519 for the profile, so 150000 splits as 65519 + 65519 + 18962.
    EXPECT_EQ(markers.app2Count, 3);
    EXPECT_EQ(markers.exif, metadata.exif);
    EXPECT_EQ(markers.densityUnit, 1);
    EXPECT_EQ(markers.xDensity, 300);
    EXPECT_EQ(markers.yDensity, 300);

    // JFIF first, then EXIF, then the profile, all before the frame.
    const std::vector<test::JpegSegment> segments = test::JpegSegments(test::ReadBytes(tagged));
    // The loop below indexes six entries without a check, so a short list has to end the test
    // here. The seventh stands for at least one further segment after the metadata.
    ASSERT_GE(segments.size(), 7u);
    const uint8_t expected[] = {0xD8, 0xE0, 0xE1, 0xE2, 0xE2, 0xE2};
    for (size_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(segments[i].marker, expected[i]) << i;

    test::OraclePicture plainPixels;
    test::OraclePicture taggedPixels;
    ASSERT_TRUE(test::OracleDecode(plain, &plainPixels));
    ASSERT_TRUE(test::OracleDecode(tagged, &taggedPixels));
    EXPECT_EQ(taggedPixels.pixels, plainPixels.pixels);
}

// A metadata object with nothing set must act exactly like a null pointer. Comparing whole files
// also catches a stray empty segment or a changed density, which a pixel comparison would miss.
TEST(JpegMetadataWrite, EmptyMetadataWritesTheSameBytesAsNone) {
    ScratchDir dir;
    RasterImage image;
    MakePicture(image, 24);
    const ImageMetadata empty;
    const std::string plain = dir.File("plain.jpg");
    const std::string withEmpty = dir.File("empty.jpg");
    ASSERT_EQ(JpegCodec().Write(plain.c_str(), &image, 75, 1, 1, 0, nullptr), 1);
    ASSERT_EQ(JpegCodec().Write(withEmpty.c_str(), &image, 75, 1, 1, 0, nullptr, &empty), 1);
    EXPECT_EQ(test::ReadBytes(withEmpty), test::ReadBytes(plain));
}

// `resolution` is what goes into the writer; `unit`, `x` and `y` are the JFIF fields expected
// back, where unit 0 means an aspect ratio only, 1 per inch and 2 per centimetre.
struct DensityCase {
    const char* name;
    Resolution resolution;
    int unit;
    int x;
    int y;
};

class JpegDensityTest : public testing::TestWithParam<DensityCase> {};

// Uses a grey picture, so the density fields are also checked on a file with a single component.
TEST_P(JpegDensityTest, JfifFieldsFollowTheResolution) {
    ScratchDir dir;
    const DensityCase& c = GetParam();
    RasterImage image;
    MakePicture(image, 8);
    ImageMetadata metadata;
    metadata.resolution = c.resolution;
    const std::string target = dir.File("grey.jpg");
    ASSERT_EQ(JpegCodec().Write(target.c_str(), &image, 75, 0, 1, 0, nullptr, &metadata), 1);
    const SavedMarkers markers = ReadMarkers(target);
    ASSERT_TRUE(markers.ok);
    EXPECT_EQ(markers.densityUnit, c.unit);
    EXPECT_EQ(markers.xDensity, c.x);
    EXPECT_EQ(markers.yDensity, c.y);
}

using test::PrintTo;
// 118.11 per centimetre times 2.54 is 299.9994, which comes back as 300 per inch, while a whole 40
// stays in centimetres. 70000 does not fit the 16-bit field, and then both axes fall back to 1:1
// without a unit, even though 300 alone would fit. The case names become part of the test names,
// so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Resolutions, JpegDensityTest,
    testing::Values(DensityCase{"inch", {300, 150, Resolution::Unit::PerInch}, 1, 300, 150},
                    DensityCase{"whole_cm", {40, 40, Resolution::Unit::PerCentimetre}, 2, 40, 40},
                    // A PNG's 11811 pixels per metre is 300 per inch.
                    DensityCase{"png_metres", {118.11, 118.11, Resolution::Unit::PerCentimetre}, 1, 300, 300},
                    DensityCase{"aspect_only", {2, 1, Resolution::Unit::None}, 0, 2, 1},
                    DensityCase{"unknown_keeps_defaults", {0, 0, Resolution::Unit::PerInch}, 0, 1, 1},
                    DensityCase{
                        "too_large_keeps_defaults", {70000, 300, Resolution::Unit::PerInch}, 0, 1, 1}),
    [](const testing::TestParamInfo<DensityCase>& info) { return info.param.name; });

// A block that is too large is dropped on its own account: the write still returns 1 and the file
// stays readable, with no APP1 or APP2 segment in it.
TEST(JpegMetadataWrite, BlocksLargerThanTheirSegmentsAreLeftOut) {
    ScratchDir dir;
    RasterImage image;
    MakePicture(image, 24);
    ImageMetadata metadata;
    metadata.exif = test::ExifBlock(1);
    // One byte over the limit, with the start of the block untouched, so its size is the reason it
    // is refused and not its layout.
    metadata.exif.resize(kJpegMaxExifBytes + 1);
    metadata.icc = test::IccProfile(kJpegMaxIccBytes + 1);
    const std::string target = dir.File("big.jpg");
    ASSERT_EQ(JpegCodec().Write(target.c_str(), &image, 75, 1, 1, 0, nullptr, &metadata), 1);
    const SavedMarkers markers = ReadMarkers(target);
    ASSERT_TRUE(markers.ok);
    EXPECT_EQ(markers.app1Count, 0);
    EXPECT_EQ(markers.app2Count, 0);

    // The largest EXIF that fits goes in whole.
    metadata.exif.resize(kJpegMaxExifBytes);
    // With the profile gone, the second write over the same path tests the EXIF limit alone.
    metadata.icc.clear();
    ASSERT_EQ(JpegCodec().Write(target.c_str(), &image, 75, 1, 1, 0, nullptr, &metadata), 1);
    EXPECT_EQ(ReadMarkers(target).exif, metadata.exif);
}

// ---- Reading: what CollectJpegMetadata makes of the segments libjpeg kept ----------------------

std::vector<uint8_t> Segment(uint8_t marker, const std::vector<uint8_t>& payload) {
    // The length field counts its own two bytes but not the FF and the marker: a payload of 500
    // bytes gives 502, stored as 01 F6. Payloads above 65533 bytes would not fit the two bytes.
    const size_t length = payload.size() + 2;
    std::vector<uint8_t> out = {0xFF, marker, static_cast<uint8_t>(length >> 8),
                                static_cast<uint8_t>(length)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Number and count go in as given, one byte each and unchecked, so the tests can build impossible
// chunks such as 0 of 1 or 2 of 1.
std::vector<uint8_t> IccChunk(int number, int count, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> payload = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    payload.push_back(static_cast<uint8_t>(number));
    payload.push_back(static_cast<uint8_t>(count));
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    return Segment(0xE2, payload);
}

std::vector<uint8_t> ExifSegment(const std::vector<uint8_t>& block) {
    std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), block.begin(), block.end());
    return Segment(0xE1, payload);
}

// A small JPEG made by libjpeg with `segments` spliced in right after its JFIF header.
std::string JpegWithSegments(const ScratchDir& dir, const std::vector<std::vector<uint8_t>>& segments) {
    const std::string plain = test::EncodeFixture(dir, "base.jpg", 16, 8);
    std::vector<uint8_t> file = test::ReadBytes(plain);
    // Entry 0 is SOI and entry 1 the APP0 that libjpeg writes. APP0 lies at offset 2 with a length
    // of 16, so the splice point is 2 + 2 + 16 = 20.
    const std::vector<test::JpegSegment> parsed = test::JpegSegments(file);
    // After SOI and APP0.
    size_t at = parsed.at(1).offset + 2 + parsed.at(1).length;
    // `at` moves past each inserted piece, so the segments end up in list order; inserting at a
    // fixed place would reverse them.
    for (const auto& segment : segments) {
        file.insert(file.begin() + static_cast<ptrdiff_t>(at), segment.begin(), segment.end());
        at += segment.size();
    }
    const std::string path = dir.File("spliced.jpg");
    test::WriteBytes(path, file);
    return path;
}

// The setjmp lives in a function of its own that has no locals with destructors. A fatal libjpeg
// error anywhere below lands back on the first line and comes out as false.
bool CollectGuarded(FILE* file, jpeg_decompress_struct* decoder, ErrorJump* error) {
    if (setjmp(error->jump)) return false;
    jpeg_create_decompress(decoder);
    jpeg_stdio_src(decoder, file);
    // Has to come after the create call, which resets the decoder, and before the header is read,
    // because libjpeg passes over markers it was not told to keep.
    SaveJpegMetadataMarkers(decoder);
    jpeg_read_header(decoder, TRUE);
    return true;
}

struct Collected {
    bool ok = false;
    ImageMetadata metadata;
    std::vector<std::string> warnings;
};

// The decoder starts zeroed, so destroying it is harmless even when the file did not open and
// nothing was created. The error hooks go in before the create call, which can already fail.
Collected Collect(const std::string& path) {
    Collected out;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    jpeg_decompress_struct decoder{};
    ErrorJump error{};
    decoder.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JumpOnError;
    out.ok = file && CollectGuarded(file.get(), &decoder, &error);
    // Must run before the destroy call below, which frees the saved markers along with the
    // decoder's memory.
    if (out.ok) CollectJpegMetadata(&decoder, out.metadata, out.warnings);
    jpeg_destroy_decompress(&decoder);
    return out;
}

TEST(JpegMetadataRead, WhatTheWriterPutsReadsBack) {
    ScratchDir dir;
    RasterImage image;
    MakePicture(image, 24);
    const ImageMetadata metadata = PhoneMetadata();
    const std::string target = dir.File("phone.jpg");
    ASSERT_EQ(JpegCodec().Write(target.c_str(), &image, 85, 1, 1, 0, nullptr, &metadata), 1);
    const Collected read = Collect(target);
    ASSERT_TRUE(read.ok);
    EXPECT_TRUE(read.warnings.empty());
    EXPECT_EQ(read.metadata.icc, metadata.icc);
    EXPECT_EQ(read.metadata.exif, metadata.exif);
    EXPECT_EQ(read.metadata.orientation, 6);
    EXPECT_EQ(read.metadata.resolution.x, 300);
    EXPECT_EQ(read.metadata.resolution.y, 300);
    EXPECT_EQ(read.metadata.resolution.unit, Resolution::Unit::PerInch);
}

// The profile is cut into 1000, 1500 and 500 bytes and stored in the order 3, 1, 2. Unequal pieces
// make a wrong order or a wrong boundary visible in the joined result.
TEST(JpegMetadataRead, ChunksComeInSequenceOrderWhateverTheFileOrder) {
    ScratchDir dir;
    const std::vector<uint8_t> profile = test::IccProfile(3000);
    const std::vector<uint8_t> a(profile.begin(), profile.begin() + 1000);
    const std::vector<uint8_t> b(profile.begin() + 1000, profile.begin() + 2500);
    const std::vector<uint8_t> c(profile.begin() + 2500, profile.end());
    const Collected read =
        Collect(JpegWithSegments(dir, {IccChunk(3, 3, c), IccChunk(1, 3, a), IccChunk(2, 3, b)}));
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.metadata.icc, profile);
    EXPECT_TRUE(read.warnings.empty());
    // JFIF 1:1 without a unit says nothing about resolution.
    EXPECT_FALSE(read.metadata.resolution.Known());
}

// In each case the header still reads, the faulty block is dropped whole, the orientation stays at
// its default of 1 and exactly one warning names the kind of block.
TEST(JpegMetadataRead, ChunksThatDoNotAddUpAreIgnoredWithAReason) {
    ScratchDir dir;
    const std::vector<uint8_t> part(500, 7);
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> segments;
        const char* reason;
    };
    std::vector<uint8_t> notTiff = test::ExifBlock(6);
    notTiff[0] = 'X';
    std::vector<uint8_t> pastEnd = test::ExifBlock(6);
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory. With F0 in the first
    // of them the offset is at least 240 in either byte order.
    pastEnd[4] = 0xF0;
    const Case cases[] = {
        {"counts disagree", {IccChunk(1, 2, part), IccChunk(2, 3, part)}, "ICC"},
        {"number missing", {IccChunk(1, 3, part), IccChunk(3, 3, part)}, "ICC"},
        {"number twice", {IccChunk(1, 2, part), IccChunk(1, 2, part), IccChunk(2, 2, part)}, "ICC"},
        {"number zero", {IccChunk(0, 1, part)}, "ICC"},
        {"number past count", {IccChunk(2, 1, part)}, "ICC"},
        {"header cut", {Segment(0xE2, {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1})}, "ICC"},
        {"exif not tiff layout", {ExifSegment(notTiff)}, "EXIF"},
        {"exif directory past the end", {ExifSegment(pastEnd)}, "EXIF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Collected read = Collect(JpegWithSegments(dir, c.segments));
        ASSERT_TRUE(read.ok);
        EXPECT_TRUE(read.metadata.icc.empty());
        EXPECT_TRUE(read.metadata.exif.empty());
        EXPECT_EQ(read.metadata.orientation, 1);
        // An ASSERT, because the next line reads the first warning and would go past the end of an
        // empty list.
        ASSERT_EQ(read.warnings.size(), 1u);
        EXPECT_NE(read.warnings[0].find(c.reason), std::string::npos) << read.warnings[0];
    }
}

// The two blocks differ in orientation, 8 and 3, so the result shows which segment was used.
TEST(JpegMetadataRead, FirstExifSegmentCountsAndItsOrientationIsRead) {
    ScratchDir dir;
    const Collected read = Collect(
        JpegWithSegments(dir, {ExifSegment(test::ExifBlock(8, true)), ExifSegment(test::ExifBlock(3))}));
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.metadata.exif, test::ExifBlock(8, true));
    EXPECT_EQ(read.metadata.orientation, 8);
}

}  // namespace
}  // namespace velmora
