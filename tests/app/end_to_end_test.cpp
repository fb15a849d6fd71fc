/*
 * Runs whole conversions through the window: a picture is dropped, a target chosen in the form and
 * the button clicked, then the message and the file beside the source are checked. What was
 * written is compared with Qt's decoding of the original, with the pixel function that made the
 * source, or with the bytes the exported command writes for the same settings. The last test
 * starts the built program instead and looks at the screenshot it saves.
 */
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QPushButton>

#include <filesystem>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/fixtures.h"

namespace velmora::test {
namespace {

// The window on the library's own commands, driven as a user would.
class EndToEndTest : public WindowTest {
  public:
    // The base set-up runs first; MakeWindow then hands Convert itself to the window, so a click
    // writes real files.
    void SetUp() override {
        WindowTest::SetUp();
        MakeWindow(Convert);
    }
    // The button is looked up by its object name, so renaming it in the form breaks these tests. A
    // failed ASSERT_TRUE leaves just this method, and the calling test carries on with its own
    // checks.
    void ClickConvert() const {
        window->findChild<QPushButton*>(QStringLiteral("超级按钮2"))->click();
        ASSERT_TRUE(WaitForConversion());
    }
};

// Needs the BMP reader and the PNG writer.
TEST_F(EndToEndTest, ARealBmpDroppedAndConvertedToPngLandsBesideIt) {
    VELMORA_REQUIRE_TESTDATA();
    const std::filesystem::path original = TestdataDir() / "bmp" / "Info_R8_G8_B8.bmp";
    // The target lands beside its source, so a copy is converted and the shared test pictures stay
    // untouched.
    const std::filesystem::path source = scratch.Path() / "Info_R8_G8_B8.bmp";
    std::filesystem::copy_file(original, source);

    Drop({QString::fromStdString(source.string())});
    ASSERT_FALSE(Canvas()->Picture().isEmpty());
    List()->setCurrentIndex(List()->findText(QStringLiteral("PNG格式")));
    ClickConvert();

    // The extension is added to the whole file name, not put in place of the old one:
    // Info_R8_G8_B8.bmp becomes Info_R8_G8_B8.bmp.png.
    const QString target = QString::fromStdString(source.string() + ".png");
    EXPECT_EQ(services.messages, QStringList({QStringLiteral("转换成功：") + target}));
    const QImage written(target, "png");
    const QImage expected(QString::fromStdString(original.string()), "bmp");
    ASSERT_FALSE(written.isNull());
    ASSERT_FALSE(expected.isNull());
    // QImage's comparison also takes the pixel format into account, so both pictures are brought
    // to the same one first.
    EXPECT_EQ(written.convertToFormat(QImage::Format_RGB888),
              expected.convertToFormat(QImage::Format_RGB888));
    EXPECT_TRUE(scratch.PixelStores().empty());
}

// One target format, chosen in the form by choose and asked of the command at index slot by cells.
// The two must ask for the same settings, or the byte comparison fails.
struct TargetRow {
    const char* label;
    std::function<void(WindowTest&)> choose;
    const char* extension;
    const char* qtFormat;
    int tolerance;
    // The exported command of the same target and the cells that ask it for what the window writes.
    int slot;
    std::function<std::vector<ArgumentCell>(const char* source, const char* target)> cells;
};

// googletest finds this by argument-dependent lookup and prints the label in place of the struct's
// raw bytes.
void PrintTo(const TargetRow& row, std::ostream* out) {
    *out << row.label;
}

class EndToEndFormatTest : public EndToEndTest, public ::testing::WithParamInterface<TargetRow> {};

// Needs the BMP reader and the writer of each format.
TEST_P(EndToEndFormatTest, ASelfMadeBmpConvertsToEachFormat) {
    const TargetRow& row = GetParam();
    // Nothing wraps at this size: the largest values are 5 * 30 = 150 and 3 * 40 = 120, so each
    // pixel has its own colour and a flipped or shifted picture shows up.
    const PixelFn pixel = [](int x, int y) {
        return Rgb{static_cast<uint8_t>(x * 30), static_cast<uint8_t>(y * 40), 90};
    };
    // The spaces in the name make sure that the path is passed on whole.
    const std::string source = Put("six by four.bmp", Bmp24(6, 4, pixel));
    window->OnFileDropped(source.c_str());
    row.choose(*this);
    ClickConvert();

    const QString target = QString::fromStdString(source + row.extension);
    EXPECT_EQ(services.messages, QStringList({QStringLiteral("转换成功：") + target}));
    const QImage written(target, row.qtFormat);
    ASSERT_FALSE(written.isNull());
    ASSERT_EQ(written.size(), QSize(6, 4));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            const Rgb c = pixel(x, y);
            EXPECT_LE(ColourDistance(written.pixel(x, y), qRgb(c[0], c[1], c[2])), row.tolerance)
                << x << "," << y;
        }
    }
}

// The window's file is byte for byte the one the exported command writes from the same source with
// the form's settings (colour JPEG at quality 75, optimised, no smoothing; 24-bit TIFF and PNG).
TEST_P(EndToEndFormatTest, WritesTheBytesOfTheExportedCommand) {
    const TargetRow& row = GetParam();
    // The products fit a byte, with 36 * 7 = 252 and 28 * 5 = 140 as the largest. A width of 37
    // takes 111 bytes, padded to 112, so the source has row padding to skip.
    const PixelFn pixel = [](int x, int y) {
        return Rgb{static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5), static_cast<uint8_t>(x ^ y)};
    };
    const std::string source = Put("pattern.bmp", Bmp24(37, 29, pixel));
    window->OnFileDropped(source.c_str());
    row.choose(*this);
    ClickConvert();
    ASSERT_EQ(services.messages,
              QStringList({QStringLiteral("转换成功：") + QString::fromStdString(source + row.extension)}));

    // A name of its own keeps the command from overwriting the window's file before the two are
    // compared.
    const std::string commandTarget = scratch.File(std::string("by command") + row.extension);
    const std::vector<ArgumentCell> cells = row.cells(source.c_str(), commandTarget.c_str());
    int result = 0;
    VelmoraCommandTable[row.slot](&result, static_cast<int>(cells.size()), cells.data());
    ASSERT_EQ(result, VELMORA_OK);
    const std::vector<uint8_t> written = ReadBytes(source + row.extension);
    // Two empty results would compare equal, so that is ruled out first. The comparison sits
    // inside EXPECT_TRUE so that a failure does not print both files.
    EXPECT_FALSE(written.empty());
    EXPECT_TRUE(written == ReadBytes(commandTarget));
}

// The cells after the two paths carry the settings: for jpg colour (0), quality 75, optimised (1)
// and no smoothing (0); for tif and png, 24-bit output. Only jpg is lossy, so it alone has a
// tolerance. The tif and png rows rely on the order of the form's list.
INSTANTIATE_TEST_SUITE_P(
    Formats, EndToEndFormatTest,
    ::testing::Values(
        TargetRow{"jpg", [](WindowTest& t) { t.Radio(1)->click(); }, ".jpg", "jpeg", 40, 0,
                  [](const char* source, const char* target) {
                      return std::vector<ArgumentCell>{VelmoraTextCell(source), VelmoraTextCell(target),
                                                       VelmoraLogicalCell(0),   VelmoraIntegerCell(75),
                                                       VelmoraLogicalCell(1),   VelmoraIntegerCell(0)};
                  }},
        TargetRow{"bmp", [](WindowTest& t) { t.Radio(2)->click(); }, ".bmp", "bmp", 0, 1,
                  [](const char* source, const char* target) {
                      return std::vector<ArgumentCell>{VelmoraTextCell(source), VelmoraTextCell(target)};
                  }},
        TargetRow{"tif", [](WindowTest& t) { t.List()->setCurrentIndex(0); }, ".tif", "tiff", 0, 2,
                  [](const char* source, const char* target) {
                      return std::vector<ArgumentCell>{VelmoraTextCell(source), VelmoraTextCell(target),
                                                       VelmoraLogicalCell(0)};
                  }},
        TargetRow{"png", [](WindowTest& t) { t.List()->setCurrentIndex(1); }, ".png", "png", 0, 3,
                  [](const char* source, const char* target) {
                      return std::vector<ArgumentCell>{VelmoraTextCell(source), VelmoraTextCell(target),
                                                       VelmoraIntegerCell(24)};
                  }}),
    [](const auto& info) { return std::string(info.param.label); });

// The program itself: started, shown and grabbed, then ended.
TEST(WindowProgramTest, ScreenshotModeWritesTheWindowsClientArea) {
    ScratchDir scratch;
    const QString shot = QString::fromStdString(scratch.File("window.png"));
    QProcess program;
    // No environment is set here, so the program inherits the tests' own and needs a usable
    // platform from it.
    program.start(QStringLiteral(VELMORA_WINDOW_PROGRAM), {QStringLiteral("--screenshot"), shot});
    ASSERT_TRUE(program.waitForFinished(-1));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const QImage image(shot, "png");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(307, 236));
    EXPECT_EQ(image.pixel(2, 2), qRgb(192, 192, 192));
}

}  // namespace
}  // namespace velmora::test
