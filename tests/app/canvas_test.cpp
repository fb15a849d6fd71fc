#include <QImage>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "tests/app/app_test_support.h"
#include "tests/app/fixtures.h"

namespace velmora::test {
namespace {

constexpr Rgb kRose = {200, 40, 60};
const QRgb kRoseRgb = qRgb(200, 40, 60);
const QRgb kGrey = qRgb(192, 192, 192);

QImage RoseImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(kRoseRgb);
    return image;
}

std::vector<uint8_t> IcoOf(int size) {
    return EncodeWithQt(RoseImage(size, size), "ico");
}

std::vector<uint8_t> WithByte(std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

std::vector<uint8_t> Garbage(std::vector<uint8_t> head, size_t size) {
    head.resize(size, 0x5A);
    return head;
}

struct CanvasRow {
    const char* label;
    std::function<std::vector<uint8_t>()> bytes;
    bool shown;
    QSize size;     // of the picture, when shown
    QRgb colour;    // at its centre
    int tolerance;  // lossy kinds get some
};

void PrintTo(const CanvasRow& row, std::ostream* out) {
    *out << row.label;
}

class CanvasRuleTest : public WindowTest, public ::testing::WithParamInterface<CanvasRow> {};

// True when the library converts `bytes` (to BMP).
bool Converts(const WindowTest& test, const std::vector<uint8_t>& bytes) {
    const std::string source = test.Put("source", bytes);
    const std::string target = test.scratch.File("source.bmp");
    ConversionRequest request;
    request.source = source.c_str();
    request.target = target.c_str();
    request.kind = TargetKind::Bmp;
    return Convert(request) == 1;
}

// A shown picture keeps its bytes and is drawn in its colours; anything else leaves the canvas empty
// and grey, and reading the picture back gives no bytes. Shown is exactly what converts.
TEST_P(CanvasRuleTest, KeepsExactlyWhatItCanShow) {
    const CanvasRow& row = GetParam();
    const std::vector<uint8_t> made = row.bytes();
    const QByteArray bytes = ToQByteArray(made);
    ASSERT_FALSE(bytes.isEmpty() && row.shown) << "fixture not built";
    EXPECT_EQ(Converts(*this, made), row.shown);
    Canvas()->SetPicture(bytes);
    const QImage drawn = CanvasImage();
    if (!row.shown) {
        EXPECT_TRUE(Canvas()->Picture().isEmpty());
        EXPECT_EQ(drawn.pixel(48, 44), kGrey);
        return;
    }
    EXPECT_EQ(Canvas()->Picture(), bytes);
    const QRect at = app::DrawPanel::PictureRect(Canvas()->size(), row.size);
    EXPECT_LE(ColourDistance(drawn.pixel(at.center()), row.colour), row.tolerance);
    if (at.left() > 0) {
        EXPECT_EQ(drawn.pixel(at.left() - 1, at.center().y()), kGrey);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CommonKinds, CanvasRuleTest,
    ::testing::Values(
        CanvasRow{"bmp", [] { return Bmp24(5, 4, Solid(kRose)); }, true, {5, 4}, kRoseRgb, 0},
        CanvasRow{
            "jpeg", [] { return EncodeWithQt(RoseImage(16, 16), "jpeg"); }, true, {16, 16}, kRoseRgb, 12},
        CanvasRow{"gif87a_89a", [] { return Gif1x1(); }, true, {1, 1}, kRoseRgb, 0},
        CanvasRow{
            "png_now_shown", [] { return EncodeWithQt(RoseImage(6, 3), "png"); }, true, {6, 3}, kRoseRgb, 0},
        CanvasRow{"tiff_now_shown",
                  [] { return EncodeWithQt(RoseImage(7, 5), "tiff"); },
                  true,
                  {7, 5},
                  kRoseRgb,
                  0},
        CanvasRow{"empty", [] { return std::vector<uint8_t>{}; }, false, {}, 0, 0},
        CanvasRow{"five_bytes_of_bmp", [] { return Cut(Bmp24(5, 4, Solid(kRose)), 5); }, false, {}, 0, 0},
        CanvasRow{"unknown_kind",
                  [] {
                      return Garbage({'h', 'e', 'l', 'l', 'o'}, 64);
                  },
                  false,
                  {},
                  0,
                  0},
        CanvasRow{"bmp_head_garbage_body",
                  [] {
                      return Garbage({'B', 'M'}, 64);
                  },
                  false,
                  {},
                  0,
                  0},
        CanvasRow{"jpeg_head_garbage_body",
                  [] {
                      return Garbage({0xFF, 0xD8}, 64);
                  },
                  false,
                  {},
                  0,
                  0},
        CanvasRow{"gif_of_another_version", [] { return WithByte(Gif1x1(), 4, '8'); }, false, {}, 0, 0},
        CanvasRow{"png_head_garbage_body",
                  [] {
                      return Garbage({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 64);
                  },
                  false,
                  {},
                  0,
                  0}),
    [](const auto& info) { return std::string(info.param.label); });

// These kinds are decoded by the library's own PCX and PhotoCD readers; the shown rows pass once
// those readers read.
INSTANTIATE_TEST_SUITE_P(
    OwnReaderKinds, CanvasRuleTest,
    ::testing::Values(
        CanvasRow{"pcx_8bit", [] { return Pcx8(9, 7, Solid(kRose)); }, true, {9, 7}, kRoseRgb, 0},
        CanvasRow{"pcx_24bit", [] { return Pcx24(9, 7, Solid(kRose)); }, true, {9, 7}, kRoseRgb, 0},
        // Two colours: the PCX reader converts them, black and white.
        CanvasRow{"pcx_mono_version3",
                  [] { return PcxMono(20, 3, [](int, int) { return true; }); },
                  true,
                  {20, 3},
                  qRgb(255, 255, 255),
                  0},
        // A conversion reads a pack of at least 1 MiB; the preview shows its smallest picture.
        CanvasRow{
            "photocd_pack",
            [] { return PhotoCdPack([](int, int) { return uint8_t{100}; }, 156, 137, size_t{1} << 20); },
            true,
            {192, 128},
            qRgb(141, 141, 141),
            0},
        // Its smallest picture is whole, but a pack this short does not convert, so it is not shown.
        CanvasRow{"photocd_pack_short_of_what_converts",
                  [] { return PhotoCdPack([](int, int) { return uint8_t{100}; }, 156, 137); },
                  false,
                  {},
                  0,
                  0},
        // The reader takes the picture whatever its version byte says, so it converts and is shown.
        CanvasRow{"pcx_8bit_version6",
                  [] { return WithByte(Pcx8(9, 7, Solid(kRose)), 1, 6); },
                  true,
                  {9, 7},
                  kRoseRgb,
                  0},
        // Two colours in any version: the PCX reader reads it, so it is shown.
        CanvasRow{"pcx_mono_version5",
                  [] { return WithByte(PcxMono(20, 3, [](int, int) { return true; }), 1, 5); },
                  true,
                  {20, 3},
                  qRgb(255, 255, 255),
                  0},
        CanvasRow{"pcx_truncated",
                  [] {
                      return Cut(Pcx24(30, 30, [](int x, int) { return Rgb{uint8_t(x), 1, 2}; }), 200);
                  },
                  false,
                  {},
                  0,
                  0},
        CanvasRow{"photocd_short_of_its_picture",
                  [] { return PhotoCdPack([](int, int) { return uint8_t{100}; }, 156, 137, 20000); },
                  false,
                  {},
                  0,
                  0}),
    [](const auto& info) { return std::string(info.param.label); });

// The kinds the readers of GIF, WebP and HEIF read: shown, since they convert.
INSTANTIATE_TEST_SUITE_P(
    NewerKinds, CanvasRuleTest,
    ::testing::Values(
        CanvasRow{
            "webp_lossless", [] { return WebpLossless(12, 9, Solid(kRose)); }, true, {12, 9}, kRoseRgb, 0},
        CanvasRow{"heic", [] { return HeifOf(64, 48, kRose, false); }, true, {64, 48}, kRoseRgb, 10},
        CanvasRow{"avif", [] { return HeifOf(64, 48, kRose, true); }, true, {64, 48}, kRoseRgb, 10},
        CanvasRow{"webp_cut_in_its_header",
                  [] { return Cut(WebpLossless(12, 9, Solid(kRose)), 20); },
                  false,
                  {},
                  0,
                  0}),
    [](const auto& info) { return std::string(info.param.label); });

// Icons and cursors: the toolkit could draw them, but no reader converts them, so showing one would
// promise a conversion that then fails. The canvas leaves them out.
INSTANTIATE_TEST_SUITE_P(
    KindsNoReaderConverts, CanvasRuleTest,
    ::testing::Values(
        CanvasRow{"ico", [] { return IcoOf(16); }, false, {}, 0, 0},
        CanvasRow{"cur", [] { return WithByte(IcoOf(16), 2, 2); }, false, {}, 0, 0},
        CanvasRow{
            "ico_with_no_images", [] { return WithByte(WithByte(IcoOf(16), 4, 0), 5, 0); }, false, {}, 0, 0}),
    [](const auto& info) { return std::string(info.param.label); });

struct RealFileRow {
    const char* path;  // under the shared test pictures
    bool shown;
    QSize size;
};

void PrintTo(const RealFileRow& row, std::ostream* out) {
    *out << row.path;
}

class CanvasRealFileTest : public WindowTest, public ::testing::WithParamInterface<RealFileRow> {};

// Pictures made by other programs: those a reader converts are shown at their size, the rest are
// discarded.
TEST_P(CanvasRealFileTest, ShowsWhatItRecognisesAndCanDecode) {
    VELMORA_REQUIRE_TESTDATA();
    const RealFileRow& row = GetParam();
    window->OnFileDropped((TestdataDir() / row.path).c_str());
    EXPECT_EQ(Canvas()->Picture().isEmpty(), !row.shown);
    if (row.shown) {
        const QImage drawn = CanvasImage();
        const QRect at = app::DrawPanel::PictureRect(Canvas()->size(), row.size);
        // The picture's edge is where the grey ends.
        if (at.left() > 0) {
            EXPECT_EQ(drawn.pixel(at.left() - 1, at.center().y()), kGrey);
        }
        if (at.top() > 0) {
            EXPECT_EQ(drawn.pixel(at.center().x(), at.top() - 1), kGrey);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SharedPictures, CanvasRealFileTest,
                         ::testing::Values(RealFileRow{"bmp/Info_R8_G8_B8.bmp", true, {6, 6}},
                                           RealFileRow{"other/hopper.gif", true, {128, 128}},
                                           // No reader converts icons or cursors.
                                           RealFileRow{"other/hopper.ico", false, {}},
                                           RealFileRow{"other/deerstalker.cur", false, {}},
                                           RealFileRow{"pcx/256-palette.pcx", true, {435, 353}},
                                           RealFileRow{"pcx/24bit.pcx", true, {435, 353}},
                                           // 788,480 bytes: short of the pack a conversion reads.
                                           RealFileRow{"pcd/hopper.pcd", false, {}},
                                           RealFileRow{
                                               "pcx/pil184.pcx", true, {447, 144}},  // 1 bit, version 5
                                           RealFileRow{"other/hopper.webp", true, {128, 128}},
                                           RealFileRow{"other/200x32_rgb_tl_rle.tga", false, {}},
                                           RealFileRow{"other/minisblack-1c-8b.pgm", false, {}}),
                         [](const auto& info) {
                             std::string name = info.param.path;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

struct ScaleRow {
    QSize picture;
    QRect drawn;
};

class CanvasScaleTest : public WindowTest, public ::testing::WithParamInterface<ScaleRow> {};

// The picture is drawn at the scale min(1, 96 / w, 88 / h), truncated, centred; the rest stays grey.
TEST_P(CanvasScaleTest, DrawsCentredAndShrunkToFit) {
    const ScaleRow& row = GetParam();
    Canvas()->SetPicture(ToQByteArray(Bmp24(row.picture.width(), row.picture.height(), Solid(kRose))));
    const QImage drawn = CanvasImage();
    ASSERT_EQ(drawn.size(), QSize(96, 88));
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const bool inside = row.drawn.contains(x, y);
            ASSERT_EQ(drawn.pixel(x, y), inside ? kRoseRgb : kGrey) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, CanvasScaleTest,
    ::testing::Values(ScaleRow{{192, 88}, {0, 22, 96, 44}},     // halved, centred vertically
                      ScaleRow{{50, 40}, {23, 24, 50, 40}},     // natural size in the middle
                      ScaleRow{{96, 88}, {0, 0, 96, 88}},       // fills the canvas exactly
                      ScaleRow{{300, 880}, {33, 0, 30, 88}}));  // a tenth, centred across

// Every picture made by other programs: the canvas shows it exactly when it converts, so the user
// never sees a picture that then fails, nor misses one that would have converted.
using CanvasConversionTest = WindowTest;

TEST_F(CanvasConversionTest, ShowsEveryFileExactlyWhenItConverts) {
    VELMORA_REQUIRE_TESTDATA();
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TestdataDir())) {
        if (entry.is_regular_file() && entry.path().parent_path() != TestdataDir())
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    int mismatches = 0;
    for (const std::filesystem::path& file : files) {
        Canvas()->SetPicture(ToQByteArray(ReadBytes(file.string())));
        const bool shown = !Canvas()->Picture().isEmpty();
        ConversionRequest request;
        const std::string source = file.string();
        const std::string target = scratch.File("target.bmp");
        request.source = source.c_str();
        request.target = target.c_str();
        request.kind = TargetKind::Bmp;
        ConversionReport report;
        const bool converts = Convert(request, &report) == 1;
        if (shown != converts) {
            ++mismatches;
            ADD_FAILURE() << file.lexically_relative(TestdataDir()).string() << ": shown " << shown
                          << ", converts " << converts << " (" << report.status.Message() << ")";
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace velmora::test
