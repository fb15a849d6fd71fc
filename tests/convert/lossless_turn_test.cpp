// A JPEG written as a JPG whose only change is a turn (--rotate, --flip, --auto-orient) turns its
// coded blocks as jpegtran does: the pixels decode exactly as jpegtran's output's, every APPn and
// COM marker stays, and EXIF's orientation becomes 1. A size that is not whole blocks is encoded
// again, whole, with a warning; other targets turn the decoded pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "convert/conversion_request.h"
#include "convert/probing_loader.h"
#include "convert/writer_table.h"
#include "image/exif_orientation.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

// A picture whose every pixel differs from its neighbours, so any wrong turn shows.
void Fill(RasterImage& image) {
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            uint8_t* p = image.Row(y) + x * 3;
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 5);
            p[2] = static_cast<uint8_t>((x * y) & 0xFF);
        }
    }
}

// One marker segment before the picture's data: its marker byte and payload.
using Segment = std::pair<uint8_t, std::vector<uint8_t>>;

std::vector<Segment> Segments(const std::vector<uint8_t>& file) {
    std::vector<Segment> segments;
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] != 0xDA) {
        const size_t length = LoadBe16(file.data() + at + 2);
        if (length < 2 || at + 2 + length > file.size()) break;
        segments.emplace_back(file[at + 1],
                              std::vector<uint8_t>(file.begin() + at + 4, file.begin() + at + 2 + length));
        at += 2 + length;
    }
    return segments;
}

// The APPn (past JFIF's APP0, which every writer makes anew) and COM segments.
std::vector<Segment> Carried(const std::vector<uint8_t>& file) {
    std::vector<Segment> carried;
    for (const Segment& s : Segments(file)) {
        if ((s.first >= 0xE1 && s.first <= 0xEF) || s.first == 0xFE) carried.push_back(s);
    }
    return carried;
}

std::vector<uint8_t> Insert(std::vector<uint8_t> file, uint8_t marker, const std::string& text) {
    std::vector<uint8_t> segment = {0xFF, marker, static_cast<uint8_t>((text.size() + 2) >> 8),
                                    static_cast<uint8_t>(text.size() + 2)};
    segment.insert(segment.end(), text.begin(), text.end());
    file.insert(file.begin() + 2, segment.begin(), segment.end());
    return file;
}

// A JPEG of width x height from the JPG writer with an EXIF block of `orientation` and a profile,
// then a comment and an APP13 block no writer here makes.
std::vector<uint8_t> MakeJpeg(const test::ScratchDir& scratch, int width, int height, int orientation) {
    RasterImage image;
    EXPECT_EQ(image.Create(width, height, 24, 0), 1);
    Fill(image);
    ImageMetadata metadata;
    metadata.exif = test::CameraExifBlock(orientation);
    metadata.orientation = orientation;
    metadata.icc = test::IccProfile(600);
    ConversionRequest request;
    request.kind = TargetKind::Jpg;
    request.jpg.quality = 90;
    const std::string path = scratch.File("made.jpg");
    const std::unique_ptr<ImageWriter> writer = WriterFormatOf(TargetKind::Jpg).make(request);
    EXPECT_TRUE(writer->Begin(path.c_str(), image, &metadata, nullptr, nullptr) && writer->Commit());
    return Insert(Insert(test::ReadBytes(path), 0xED, "Photoshop 3.0 caption"), 0xFE, "a comment kept");
}

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    bool operator==(const Decoded&) const = default;
};

Decoded Decode(const std::string& path) {
    RasterImage image;
    Decoded decoded;
    if (LoadByProbing(path.c_str(), &image) != 1) return decoded;
    decoded.width = image.Width();
    decoded.height = image.Height();
    decoded.pixels.assign(image.Pixels(), image.Pixels() + image.PixelBytes());
    return decoded;
}

ConversionReport Turn(const std::string& source, const std::string& target, TargetKind kind, int rotate,
                      bool flipHorizontal, bool autoOrient, bool strip = false) {
    ConversionRequest request;
    request.source = source.c_str();
    request.target = target.c_str();
    request.kind = kind;
    request.rotate = rotate;
    request.flipHorizontal = flipHorizontal;
    request.autoOrient = autoOrient;
    request.stripMetadata = strip;
    ConversionReport report;
    Convert(request, &report);
    return report;
}

bool HaveJpegtran() {
    return std::system("jpegtran -version </dev/null >/dev/null 2>&1") == 0;
}

struct TurnCase {
    const char* name;
    int orientation;  // EXIF orientation of the source
    int rotate;
    bool flipHorizontal;
    bool autoOrient;
    const char* jpegtran;  // the same turn as jpegtran's options
};

class LosslessTurn : public testing::TestWithParam<TurnCase> {};

TEST_P(LosslessTurn, DecodesAsJpegtranAndKeepsEveryMarker) {
    if (!HaveJpegtran()) GTEST_SKIP() << "jpegtran is absent (libjpeg-turbo-progs)";
    const TurnCase& c = GetParam();
    const test::ScratchDir scratch;
    // 64 x 48 is whole 16 x 16 blocks of the 4:2:0 the writer makes.
    const std::vector<uint8_t> source = MakeJpeg(scratch, 64, 48, c.orientation);
    test::WriteBytes(scratch.File("in.jpg"), source);
    const ConversionReport report = Turn(scratch.File("in.jpg"), scratch.File("out.jpg"), TargetKind::Jpg,
                                         c.rotate, c.flipHorizontal, c.autoOrient);
    ASSERT_EQ(report.code, 1) << report.status.Message();
    EXPECT_TRUE(report.warnings.empty());
    const std::string command = std::string("jpegtran ") + c.jpegtran + " -copy none " +
                                scratch.File("in.jpg") + " > " + scratch.File("ref.jpg");
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Decoded turned = Decode(scratch.File("out.jpg"));
    ASSERT_FALSE(turned.pixels.empty());
    EXPECT_EQ(turned, Decode(scratch.File("ref.jpg")));

    // Every APPn and COM segment is there, in order; only EXIF's orientation became 1.
    const std::vector<uint8_t> written = test::ReadBytes(scratch.File("out.jpg"));
    std::vector<Segment> expected = Carried(source);
    for (Segment& s : expected) {
        if (s.first == 0xE1) {
            WriteExifOrientation(std::span<uint8_t>(s.second).subspan(6), 1);
        }
    }
    EXPECT_EQ(Carried(written), expected);
    ASSERT_FALSE(expected.empty());
    for (const Segment& s : Carried(written)) {
        if (s.first == 0xE1) {
            EXPECT_EQ(ReadExifOrientation(std::span<const uint8_t>(s.second).subspan(6)), 1);
        }
    }

    // --strip keeps no marker beyond what the JPEG itself needs.
    ASSERT_EQ(Turn(scratch.File("in.jpg"), scratch.File("bare.jpg"), TargetKind::Jpg, c.rotate,
                   c.flipHorizontal, c.autoOrient, true)
                  .code,
              1);
    EXPECT_TRUE(Carried(test::ReadBytes(scratch.File("bare.jpg"))).empty());
    EXPECT_EQ(Decode(scratch.File("bare.jpg")), turned);
}

INSTANTIATE_TEST_SUITE_P(Turns, LosslessTurn,
                         testing::Values(TurnCase{"rotate_90", 1, 90, false, false, "-rotate 90"},
                                         TurnCase{"rotate_180", 1, 180, false, false, "-rotate 180"},
                                         TurnCase{"rotate_270", 1, 270, false, false, "-rotate 270"},
                                         TurnCase{"flip_horizontal", 1, 0, true, false, "-flip horizontal"},
                                         TurnCase{"auto_orient_6", 6, 0, false, true, "-rotate 90"},
                                         // Upright first (a quarter turn clockwise), then another quarter.
                                         TurnCase{"auto_orient_6_then_rotate_90", 6, 90, false, false,
                                                  "-rotate 180"}),
                         [](const auto& info) { return std::string(info.param.name); });

// 70 x 50 is not whole 16 x 16 blocks: a turn of the blocks would cut or refuse the edges, so the
// picture is decoded and encoded again whole, and the report says so.
TEST(LosslessTurnEdges, PartialBlocksAreReencodedWholeWithAWarning) {
    const test::ScratchDir scratch;
    test::WriteBytes(scratch.File("in.jpg"), MakeJpeg(scratch, 70, 50, 1));
    const ConversionReport report =
        Turn(scratch.File("in.jpg"), scratch.File("out.jpg"), TargetKind::Jpg, 90, false, false);
    ASSERT_EQ(report.code, 1) << report.status.Message();
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_NE(report.warnings[0].find("not whole"), std::string::npos) << report.warnings[0];
    EXPECT_NE(report.warnings[0].find("re-encoded"), std::string::npos) << report.warnings[0];
    const Decoded turned = Decode(scratch.File("out.jpg"));
    EXPECT_EQ(turned.width, 50);
    EXPECT_EQ(turned.height, 70);
}

// Other targets turn the decoded pixels: a quarter turn clockwise puts the left column on top.
TEST(TurnDecoded, RotateAndFlipTurnPngPixels) {
    const test::ScratchDir scratch;
    RasterImage image;
    ASSERT_EQ(image.Create(5, 3, 24, 0), 1);
    Fill(image);
    ConversionRequest request;
    request.kind = TargetKind::Png;
    const std::string source = scratch.File("in.png");
    const std::unique_ptr<ImageWriter> writer = WriterFormatOf(TargetKind::Png).make(request);
    ASSERT_TRUE(writer->Begin(source.c_str(), image, nullptr, nullptr, nullptr) && writer->Commit());
    const auto at = [&](int x, int y) {
        return std::vector<uint8_t>(image.Row(y) + x * 3, image.Row(y) + x * 3 + 3);
    };

    ASSERT_EQ(Turn(source, scratch.File("r90.png"), TargetKind::Png, 90, false, false).code, 1);
    const std::vector<uint8_t> r90 = test::PngPixels(scratch.File("r90.png"));
    ASSERT_EQ(r90.size(), 5u * 3u * 3u);
    // Turned 3 wide and 5 high: (x, y) comes from (y, 2 - x).
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(std::vector<uint8_t>(r90.begin() + (y * 3 + x) * 3, r90.begin() + (y * 3 + x) * 3 + 3),
                      at(y, 2 - x))
                << x << "," << y;
        }
    }
    ASSERT_EQ(Turn(source, scratch.File("flip.png"), TargetKind::Png, 0, true, false).code, 1);
    const std::vector<uint8_t> flipped = test::PngPixels(scratch.File("flip.png"));
    ASSERT_EQ(flipped.size(), 5u * 3u * 3u);
    EXPECT_EQ(std::vector<uint8_t>(flipped.begin(), flipped.begin() + 3), at(4, 0));

    // A turn that is not a quarter is refused before anything is read.
    ConversionReport refused = Turn(source, scratch.File("bad.png"), TargetKind::Png, 45, false, false);
    EXPECT_EQ(refused.code, static_cast<int>(VELMORA_BAD_ARGUMENTS));
    EXPECT_NE(refused.status.Message().find("90, 180 or 270"), std::string::npos);
}

}  // namespace
}  // namespace velmora
