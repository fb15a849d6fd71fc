/*
 * Drives the converter window through its buttons, format list, drops and closing, then checks the
 * picture shown, the source path held, the request made and the message given. Dialog answers are
 * scripted in `services.dialogReplies`, and what the window did is read back from the other lists
 * in `services`. Conversions end in FakeConverter, which records each request in `calls`, except
 * in the RealCommandTest fixtures, whose window runs the library's Convert on real files. Once a
 * conversion has started, WaitForConversion must return before its calls or messages are read.
 */
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>

#include <filesystem>

#include "tests/app/app_test_support.h"
#include "tests/app/fixtures.h"

namespace velmora::test {
namespace {

constexpr Rgb kRose = {200, 40, 60};
constexpr Rgb kTeal = {20, 150, 140};
const QString kNoPicture = QStringLiteral("未载入图像");
// The success message names the file written.
QString Done(const std::string& target) {
    return QStringLiteral("转换成功：") + QString::fromStdString(target);
}

// Both files are written by member initialisers, after the WindowTest base is constructed and
// before the test body runs. Each has one colour, so a single canvas pixel tells which picture is
// shown.
class SourceChoiceTest : public WindowTest {
  public:
    // The exact point matters little with pictures of one colour, as long as the picture covers
    // it. An opaque pixel compares equal to qRgb, which sets alpha to 255.
    QRgb CanvasCentre() const { return CanvasImage().pixel(48, 44); }
    std::string rose = Put("rose.bmp", Bmp24(10, 10, Solid(kRose)));
    std::string teal = Put("teal.bmp", Bmp24(10, 10, Solid(kTeal)));
};

TEST_F(SourceChoiceTest, ChoosingAPictureShowsItAndRemembersItsPath) {
    // A reply is an optional path; std::nullopt stands for a cancelled dialog.
    services.dialogReplies = {QString::fromStdString(rose)};
    window->findChild<QPushButton*>(QStringLiteral("超级按钮1"))->click();

    ASSERT_EQ(services.dialogRequests.size(), 1u);
    const app::OpenFileRequest& request = services.dialogRequests[0];
    ASSERT_EQ(request.nameFilters.size(), 2);
    EXPECT_EQ(request.nameFilters[0], PictureFilterOfTheReaders(QStringLiteral("图像文件")));
    // PhotoCD packs convert, so the dialog offers them.
    EXPECT_TRUE(request.nameFilters[0].contains(QStringLiteral("*.pcd")));
    EXPECT_EQ(request.nameFilters[1], QStringLiteral("所有文件(*.*) (*)"));
    EXPECT_TRUE(request.fileName.isEmpty());
    EXPECT_TRUE(request.defaultSuffix.isEmpty());
    EXPECT_EQ(CanvasCentre(), qRgb(200, 40, 60));
    // SourcePath() is an optional, and an optional without a value never equals a string, so this
    // also proves that a path is held.
    EXPECT_EQ(window->SourcePath(), rose);

    // The next opening starts on the last choice.
    services.dialogReplies = {QString::fromStdString(teal)};
    window->OnSelectPicture();
    // The first request had an empty file name; this one carries the path chosen before it.
    EXPECT_EQ(services.dialogRequests.back().fileName, QString::fromStdString(rose));
    EXPECT_EQ(CanvasCentre(), qRgb(20, 150, 140));
    EXPECT_EQ(window->SourcePath(), teal);
}

// A dropped file does not count as a choice, so a cancel with no earlier choice has nothing to go
// back to. The source then becomes an empty text, which differs from having no value.
TEST_F(SourceChoiceTest, CancelAtFirstOpeningEmptiesThePreviewEvenAfterADrop) {
    window->OnFileDropped(rose.c_str());
    ASSERT_FALSE(Canvas()->Picture().isEmpty());
    services.dialogReplies = {std::nullopt};
    window->OnSelectPicture();
    EXPECT_TRUE(Canvas()->Picture().isEmpty());
    ASSERT_TRUE(window->SourcePath().has_value());
    EXPECT_EQ(*window->SourcePath(), "");
}

TEST_F(SourceChoiceTest, CancelAfterAChoiceReloadsThatChoiceOverADrop) {
    // The replies serve the two openings in order: rose is chosen in the first, and the second is
    // cancelled after teal was dropped. The cancel brings back the last choice made in the dialog,
    // not the last picture shown.
    services.dialogReplies = {QString::fromStdString(rose), std::nullopt};
    window->OnSelectPicture();
    window->OnFileDropped(teal.c_str());
    ASSERT_EQ(CanvasCentre(), qRgb(20, 150, 140));
    window->OnSelectPicture();
    EXPECT_EQ(CanvasCentre(), qRgb(200, 40, 60));
    EXPECT_EQ(window->SourcePath(), rose);
}

TEST_F(SourceChoiceTest, DroppingOneFileShowsItLikeAChoice) {
    Drop({QString::fromStdString(teal)});
    EXPECT_EQ(CanvasCentre(), qRgb(20, 150, 140));
    EXPECT_EQ(window->SourcePath(), teal);
}

TEST_F(SourceChoiceTest, DroppingTwoFilesEmptiesThePreviewAndJoinsThePaths) {
    window->OnFileDropped(rose.c_str());
    Drop({QString::fromStdString(rose), QString::fromStdString(teal)});
    EXPECT_TRUE(Canvas()->Picture().isEmpty());
    // With several files each path ends in CR LF, the last one too, whereas a single drop keeps
    // its path bare. SeveralSources holds the same paths apart, in the order of the drop.
    EXPECT_EQ(window->SourcePath(), rose + "\r\n" + teal + "\r\n");
    EXPECT_EQ(window->SeveralSources(), (std::vector<std::string>{rose, teal}));
    // Several pictures with no format chosen: nothing, as for one.
    window->OnConvert();
    EXPECT_TRUE(services.messages.isEmpty());
    EXPECT_TRUE(FakeConverter::calls.empty());
}

TEST_F(SourceChoiceTest, DraggedTextIsNotTaken) {
    // The text is the path of a picture that could be loaded, but the data holds no file URL.
    // QDropEvent keeps only a pointer to `data`, so `data` must outlive the event.
    QMimeData data;
    data.setText(QString::fromStdString(rose));
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    EXPECT_FALSE(window->SourcePath().has_value());
    EXPECT_TRUE(Canvas()->Picture().isEmpty());
}

// Covers a path that exists but is no picture (a folder) and one that does not exist. In both
// cases the path replaces the previous source although nothing could be shown.
TEST_F(SourceChoiceTest, AFileThatCannotBeReadEmptiesThePreviewButBecomesTheSource) {
    window->OnFileDropped(rose.c_str());
    const std::string folder = scratch.Path().string();
    window->OnFileDropped(folder.c_str());
    EXPECT_TRUE(Canvas()->Picture().isEmpty());
    EXPECT_EQ(window->SourcePath(), folder);

    const std::string missing = scratch.File("gone.bmp");
    window->OnFileDropped(missing.c_str());
    EXPECT_EQ(window->SourcePath(), missing);
}

// The source has three states: no value, an empty text and a path. A null drop goes from a path to
// no value and clears the preview, an empty drop gives the empty text, and ReleaseSourcePath
// returns to no value.
TEST_F(SourceChoiceTest, ANullDropKeepsTheSourceNullAndAnEmptyOneMakesItEmpty) {
    window->OnFileDropped(rose.c_str());
    window->OnFileDropped(nullptr);
    EXPECT_FALSE(window->SourcePath().has_value());
    EXPECT_TRUE(Canvas()->Picture().isEmpty());
    window->OnFileDropped("");
    ASSERT_TRUE(window->SourcePath().has_value());
    EXPECT_TRUE(window->SourcePath()->empty());
    window->ReleaseSourcePath();
    EXPECT_FALSE(window->SourcePath().has_value());
}

// How a format is chosen, and the target kind and name ending the conversion is then asked for.
struct FormatRow {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* label;
    // Receives the running fixture, because the rows are built before any window exists.
    std::function<void(WindowTest&)> choose;
    TargetKind kind;
    // Appended to the whole source name; it does not replace the ending already there.
    const char* extension;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormatRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const FormatRow& row, std::ostream* out) {
    *out << row.label;
}

// WindowTest already derives from the GoogleTest base, so only the parameter interface is added;
// TestWithParam would bring in a second base.
class ConvertFormatTest : public WindowTest, public ::testing::WithParamInterface<FormatRow> {};

// The request carries the settings the commands' cells gave before: colour JPEG at quality 75,
// optimised, no smoothing; 24-bit TIFF; 24-bit PNG (interlaced, the writer's level). That these
// write the very bytes of the commands is held by the library's own comparison below.
TEST_P(ConvertFormatTest, AsksForItsKindWithTheTargetBesideTheSource) {
    const FormatRow& row = GetParam();
    // The bytes are a BMP under a .jpg name with a space in it. The target is the full name plus
    // the ending, so the first row asks for "a b.jpg.jpg" and the source is not its own target.
    const std::string source = Put("a b.jpg", Bmp24(4, 4, Solid(kRose)));
    window->OnFileDropped(source.c_str());
    row.choose(*this);
    window->findChild<QPushButton*>(QStringLiteral("超级按钮2"))->click();
    ASSERT_TRUE(WaitForConversion());

    ASSERT_EQ(FakeConverter::calls.size(), 1u);
    const RecordedRequest& call = FakeConverter::calls[0];
    EXPECT_EQ(call.kind, row.kind);
    EXPECT_EQ(call.source, source);
    EXPECT_EQ(call.target, source + row.extension);
    // The settings of JPEG, TIFF and PNG are checked in every row, whichever format was chosen: a
    // request carries them all.
    EXPECT_FALSE(call.jpg.grey);
    EXPECT_EQ(call.jpg.quality, 75);
    EXPECT_TRUE(call.jpg.optimize);
    EXPECT_EQ(call.jpg.smoothing, 0);
    EXPECT_FALSE(call.jpg.progressive);
    EXPECT_FALSE(call.tif.eightBit);
    EXPECT_EQ(call.tif.compression, TifSettings::Compression::None);
    EXPECT_TRUE(call.png.interlace);
    EXPECT_EQ(call.png.level, -1);
    EXPECT_FALSE(call.stripMetadata);
    // The window converts what its preview shows: the picture upright.
    EXPECT_TRUE(call.autoOrient);
    EXPECT_FALSE(call.flatten);
    EXPECT_TRUE(call.reportsProgress);
    EXPECT_EQ(services.messages, QStringList({Done(source + row.extension)}));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ConvertFormatTest,
    ::testing::Values(
        FormatRow{"jpg_radio", [](WindowTest& t) { t.Radio(1)->click(); }, TargetKind::Jpg, ".jpg"},
        FormatRow{"bmp_radio", [](WindowTest& t) { t.Radio(2)->click(); }, TargetKind::Bmp, ".bmp"},
        FormatRow{"tif_item", [](WindowTest& t) { t.List()->setCurrentIndex(0); }, TargetKind::Tif, ".tif"},
        FormatRow{"png_item", [](WindowTest& t) { t.List()->setCurrentIndex(1); }, TargetKind::Png, ".png"},
        FormatRow{"webp_item", [](WindowTest& t) { t.List()->setCurrentIndex(2); }, TargetKind::Webp,
                  ".webp"},
        FormatRow{"jxl_item", [](WindowTest& t) { t.List()->setCurrentIndex(3); }, TargetKind::Jxl, ".jxl"},
        FormatRow{"avif_item", [](WindowTest& t) { t.List()->setCurrentIndex(4); }, TargetKind::Avif,
                  ".avif"},
        FormatRow{"heic_item", [](WindowTest& t) { t.List()->setCurrentIndex(5); }, TargetKind::Heic,
                  ".heic"},
        FormatRow{"radio_wins_over_item",
                  [](WindowTest& t) {
                      // Item 1 alone would ask for PNG; with the radio button clicked after it,
                      // the request must be for BMP.
                      t.List()->setCurrentIndex(1);
                      t.Radio(2)->click();
                  },
                  TargetKind::Bmp, ".bmp"}),
    [](const auto& info) { return std::string(info.param.label); });

using ConvertTest = WindowTest;

// No conversion starts, so the message is there as soon as OnConvert returns and there is nothing
// to wait for. With a picture but no format, the next test expects silence instead.
TEST_F(ConvertTest, WithoutAPictureSaysNotLoadedAndCallsNothing) {
    Radio(1)->click();
    window->OnConvert();
    EXPECT_EQ(services.messages, QStringList({kNoPicture}));
    EXPECT_TRUE(FakeConverter::calls.empty());
}

TEST_F(ConvertTest, WithAPictureButNoFormatDoesNothing) {
    // The temporary path string lives until the end of this statement, so the pointer is valid
    // throughout the call.
    window->OnFileDropped(Put("a.bmp", Bmp24(4, 4, Solid(kRose))).c_str());
    window->OnConvert();
    EXPECT_TRUE(services.messages.isEmpty());
    EXPECT_TRUE(FakeConverter::calls.empty());
}

TEST_F(ConvertTest, APngChosenThroughTheDialogIsConverted) {
    QImage picture(3, 3, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const std::string source = Put("p.png", EncodeWithQt(picture, "png"));
    services.dialogReplies = {QString::fromStdString(source)};
    window->OnSelectPicture();
    Radio(2)->click();
    window->OnConvert();
    ASSERT_TRUE(WaitForConversion());
    ASSERT_EQ(FakeConverter::calls.size(), 1u);
    EXPECT_EQ(FakeConverter::calls[0].target, source + ".bmp");
    EXPECT_EQ(services.messages, QStringList({Done(source + ".bmp")}));
}

TEST_F(ConvertTest, ANullSourcePathGoesAsAnEmptyText) {
    // Puts the picture on the canvas directly, bypassing the drop and dialog handlers, so there is
    // a preview but no source path. The conversion still starts: the missing path is sent as an
    // empty text, and the target is that text plus ".jpg".
    Canvas()->SetPicture(ToQByteArray(Bmp24(2, 2, Solid(kRose))));
    ASSERT_FALSE(window->SourcePath().has_value());
    Radio(1)->click();
    window->OnConvert();
    ASSERT_TRUE(WaitForConversion());
    ASSERT_EQ(FakeConverter::calls.size(), 1u);
    EXPECT_EQ(FakeConverter::calls[0].source, "");
    EXPECT_EQ(FakeConverter::calls[0].target, ".jpg");
}

TEST_F(ConvertTest, OpeningTheListUnchecksBothRadioButtons) {
    window->OnFileDropped(Put("a.bmp", Bmp24(4, 4, Solid(kRose))).c_str());
    Radio(1)->click();
    // Opens and closes the list without picking an item: opening alone must clear the radio
    // buttons.
    List()->showPopup();
    List()->hidePopup();
    EXPECT_EQ(Radio(1)->Checked(), 0);
    EXPECT_EQ(Radio(2)->Checked(), 0);
    // No item was ever chosen, so nothing is converted.
    window->OnConvert();
    EXPECT_TRUE(FakeConverter::calls.empty());
    EXPECT_TRUE(services.messages.isEmpty());

    Radio(2)->click();
    // Item 0 is TIFF. Opening the list again unchecks the BMP button but keeps the item, so the
    // conversion asks for TIFF.
    List()->setCurrentIndex(0);
    window->OnFormatListOpening();
    EXPECT_EQ(Radio(2)->Checked(), 0);
    window->OnConvert();
    ASSERT_TRUE(WaitForConversion());
    ASSERT_EQ(FakeConverter::calls.size(), 1u);
    EXPECT_EQ(FakeConverter::calls[0].kind, TargetKind::Tif);
}

struct OutcomeRow {
    // 1 means success; the other values, 0 included, are failures.
    int result;
    const char* reason;  // the library's, in the report
    // UTF-8 text in which %1, where present, stands for the target path.
    const char* message;
};

class ConvertOutcomeTest : public WindowTest, public ::testing::WithParamInterface<OutcomeRow> {};

// Only a result of 1 is reported as success; a failure's reason follows the window's own sentence.
TEST_P(ConvertOutcomeTest, TellsTheUserWhatHappened) {
    // Both are static members of the fake and must be set before OnConvert starts the conversion
    // that reports them.
    FakeConverter::fakeResult = GetParam().result;
    FakeConverter::fakeReason = GetParam().reason;
    window->OnFileDropped(Put("a.bmp", Bmp24(4, 4, Solid(kRose))).c_str());
    Radio(2)->click();
    window->OnConvert();
    ASSERT_TRUE(WaitForConversion());
    // The source is a.bmp and BMP is chosen, hence a.bmp.bmp. Only the success rows have a %1 to
    // fill; the others keep their text.
    EXPECT_EQ(
        services.messages,
        QStringList(
            {QString::fromUtf8(GetParam().message).arg(QString::fromStdString(scratch.File("a.bmp.bmp")))}));
}

// Codes without a sentence of their own, here -5 and 0, are shown by number. An empty reason adds
// no second line, as the rows for -3 and -4 with and without one show. The cases have no name
// function, so they are numbered by position and a row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Results, ConvertOutcomeTest,
    ::testing::Values(
        OutcomeRow{1, "", "转换成功：%1"}, OutcomeRow{-1, "", "转换失败：找不到源文件"},
        OutcomeRow{-3, "", "转换失败：无法识别或读取源图像"},
        OutcomeRow{-4, "", "转换失败：无法写入目标文件"}, OutcomeRow{-7, "", "转换失败：参数错误"},
        OutcomeRow{-5, "", "转换失败：未知错误（代码 -5）"},
        OutcomeRow{0, "", "转换失败：未知错误（代码 0）"},
        OutcomeRow{-3, "8-bit palette BMP: not supported",
                   "转换失败：无法识别或读取源图像\n原因：8-bit palette BMP: not supported"},
        OutcomeRow{-4, "cannot write the target: No space left on device",
                   "转换失败：无法写入目标文件\n原因：cannot write the target: No space left on device"},
        // A success says so alone, whatever else the report holds.
        OutcomeRow{1, "an ignored note", "转换成功：%1"}));

// With the library's own commands: a failed conversion is reported as one, and writes nothing.
class RealCommandTest : public WindowTest {
  public:
    // The base set-up must come first; MakeWindow then provides a window that converts with the
    // library's Convert instead of the fake. Fixtures derived from this one inherit that.
    void SetUp() override {
        WindowTest::SetUp();
        MakeWindow(Convert);
    }
};

// The preview shows a GIF, and the library now reads it too: what the user sees converts.
TEST_F(RealCommandTest, APreviewedGifConverts) {
    const std::string source = Put("small.gif", Gif1x1());
    window->OnFileDropped(source.c_str());
    ASSERT_FALSE(Canvas()->Picture().isEmpty());
    Radio(2)->click();
    window->OnConvert();
    ASSERT_TRUE(WaitForConversion());
    EXPECT_EQ(services.messages, QStringList({Done(source + ".bmp")}));
    EXPECT_TRUE(std::filesystem::exists(source + ".bmp"));
}

struct ReasonRow {
    const char* label;
    // What happens to the chosen picture `source` (or beside it) between the preview and the start.
    std::function<void(const std::string& source)> change;
    // Must match the start of the message exactly, up to the line holding the reason.
    const char* sentence;  // the window's own words for the code
    // Looked for anywhere in the reason, so a fixed part of the library's wording is enough.
    const char* reason;    // what the library's reason must say
};

void PrintTo(const ReasonRow& row, std::ostream* out) {
    *out << row.label;
}

class ConversionReasonTest : public RealCommandTest, public ::testing::WithParamInterface<ReasonRow> {};

// A picture changed or gone since it was previewed, or a target that cannot be written: the
// failure names the library's reason after the window's sentence, and no target is left.
TEST_P(ConversionReasonTest, NamesTheLibrarysReason) {
    const ReasonRow& row = GetParam();
    const std::string source = Put("a.bmp", Bmp24(20, 20, Solid(kRose)));
    window->OnFileDropped(source.c_str());
    // The preview must have loaded before the file is changed: without a picture OnConvert stops
    // at its "not loaded" message and the library is never reached.
    ASSERT_FALSE(Canvas()->Picture().isEmpty());
    row.change(source);
    Radio(2)->click();
    window->OnConvert();
    ASSERT_TRUE(WaitForConversion());
    ASSERT_EQ(services.messages.size(), 1);
    const QString prefix = QString::fromUtf8(row.sentence) + QStringLiteral("\n原因：");
    ASSERT_TRUE(services.messages[0].startsWith(prefix)) << services.messages[0].toStdString();
    EXPECT_TRUE(services.messages[0].mid(prefix.size()).contains(QString::fromUtf8(row.reason)))
        << services.messages[0].toStdString();
    // Asks for a regular file rather than mere existence, because the target_is_a_folder row
    // leaves a directory of that name.
    EXPECT_FALSE(std::filesystem::is_regular_file(source + ".bmp"));
}

void Rewrite(const std::string& path, std::vector<uint8_t> bytes) {
    WriteBytes(path, bytes);
}

// The first four rows spoil the source after its preview. The last leaves the source whole and
// puts a folder where the target should go, so its sentence is about writing.
INSTANTIATE_TEST_SUITE_P(
    Failures, ConversionReasonTest,
    ::testing::Values(
        ReasonRow{"source_gone", [](const std::string& source) { std::filesystem::remove(source); },
                  "转换失败：找不到源文件", "No such file or directory"},
        ReasonRow{"source_cut_short",
                  [](const std::string& source) {
                      std::vector<uint8_t> bytes = Bmp24(20, 20, Solid(kRose));
                      // The headers take 54 bytes and a row takes 20 * 3 = 60, with no padding
                      // needed. That leaves 300 - 54 = 246 bytes, or four whole rows and 6 bytes
                      // of the fifth, which gives the "4 of 20" expected below.
                      bytes.resize(300);
                      Rewrite(source, bytes);
                  },
                  "转换失败：无法识别或读取源图像", "ends after 4 of 20 rows"},
        ReasonRow{"source_of_an_unsupported_variant",
                  [](const std::string& source) {
                      std::vector<uint8_t> bytes = Bmp24(20, 20, Solid(kRose));
                      // The compression field starts 16 bytes into the info header, which follows
                      // the 14-byte file header: 14 + 16 = 30. It is little-endian, so changing
                      // its lowest byte is enough.
                      bytes[30] = 4;  // compression: a JPEG stream inside
                      Rewrite(source, bytes);
                  },
                  "转换失败：无法识别或读取源图像", "not supported"},
        ReasonRow{"source_no_picture",
                  [](const std::string& source) { Rewrite(source, std::vector<uint8_t>(64, 'x')); },
                  "转换失败：无法识别或读取源图像", "not a picture format"},
        ReasonRow{"target_is_a_folder",
                  [](const std::string& source) { std::filesystem::create_directory(source + ".bmp"); },
                  "转换失败：无法写入目标文件", "folder"}),
    [](const auto& info) { return std::string(info.param.label); });

using ClosePageTest = WindowTest;

TEST_F(ClosePageTest, WithAHostTheListingPageOpensOnClose) {
    // The window already exists here, so the setting has to be read when the window closes, not
    // when it is made.
    SetSetting(QStringLiteral("closePageHost"), QStringLiteral("downloads.example.com"));
    window->close();
    ASSERT_EQ(services.openedAddresses.size(), 1u);
    EXPECT_EQ(services.openedAddresses[0],
              QUrl(QStringLiteral("http://downloads.example.com/list/r_4_1.html")));
}

TEST_F(ClosePageTest, WithoutAHostNothingOpens) {
    window->close();
    EXPECT_TRUE(services.openedAddresses.empty());
}

TEST_F(ClosePageTest, OnlyWebAddressesAreHandedToTheDesktop) {
    const struct {
        const char* address;
        bool opened;
    } rows[] = {
        {"https://example.org/bye", true},
        {"HTTP://example.org/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},
        {"http://", false},
        {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        // The list grows with each opened address, so it is emptied to count this row alone.
        services.openedAddresses.clear();
        SetSetting(QStringLiteral("closePageAddress"), QString::fromUtf8(row.address));
        // Calls the closing handler directly, so one window serves all rows; the address is read
        // afresh on each call.
        window->OnWindowClosing();
        EXPECT_EQ(services.openedAddresses.size(), row.opened ? 1u : 0u);
    }
}

}  // namespace
}  // namespace velmora::test
