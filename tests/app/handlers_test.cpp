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

class SourceChoiceTest : public WindowTest {
  public:
    QRgb CanvasCentre() const { return CanvasImage().pixel(48, 44); }
    std::string rose = Put("rose.bmp", Bmp24(10, 10, Solid(kRose)));
    std::string teal = Put("teal.bmp", Bmp24(10, 10, Solid(kTeal)));
};

TEST_F(SourceChoiceTest, ChoosingAPictureShowsItAndRemembersItsPath) {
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
    EXPECT_EQ(window->SourcePath(), rose);

    // The next opening starts on the last choice.
    services.dialogReplies = {QString::fromStdString(teal)};
    window->OnSelectPicture();
    EXPECT_EQ(services.dialogRequests.back().fileName, QString::fromStdString(rose));
    EXPECT_EQ(CanvasCentre(), qRgb(20, 150, 140));
    EXPECT_EQ(window->SourcePath(), teal);
}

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
    EXPECT_EQ(window->SourcePath(), rose + "\r\n" + teal + "\r\n");
    window->OnConvert();
    EXPECT_EQ(services.messages, QStringList({kNoPicture}));
}

TEST_F(SourceChoiceTest, DraggedTextIsNotTaken) {
    QMimeData data;
    data.setText(QString::fromStdString(rose));
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    EXPECT_FALSE(window->SourcePath().has_value());
    EXPECT_TRUE(Canvas()->Picture().isEmpty());
}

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

// How a format is chosen, and what the command table is then called with.
struct FormatRow {
    const char* label;
    std::function<void(WindowTest&)> choose;
    int slot;
    std::vector<CellValue> cells;  // with "S" standing for the source and "S.ext" for the target
};

void PrintTo(const FormatRow& row, std::ostream* out) {
    *out << row.label;
}

class ConvertFormatTest : public WindowTest, public ::testing::WithParamInterface<FormatRow> {};

TEST_P(ConvertFormatTest, CallsItsCommandWithTheTargetBesideTheSource) {
    const FormatRow& row = GetParam();
    const std::string source = Put("a b.jpg", Bmp24(4, 4, Solid(kRose)));
    window->OnFileDropped(source.c_str());
    row.choose(*this);
    window->findChild<QPushButton*>(QStringLiteral("超级按钮2"))->click();
    ASSERT_TRUE(WaitForConversion());

    ASSERT_EQ(FakeCommands::calls.size(), 1u);
    EXPECT_EQ(FakeCommands::calls[0].slot, row.slot);
    std::vector<CellValue> expected = row.cells;
    for (CellValue& cell : expected) {
        if (cell.mark == VELMORA_MARK_TEXT && cell.text.rfind("S", 0) == 0)
            cell.text = source + cell.text.substr(1);
    }
    EXPECT_EQ(FakeCommands::calls[0].cells, expected);
    EXPECT_EQ(services.messages, QStringList({Done(expected[1].text)}));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ConvertFormatTest,
    ::testing::Values(
        FormatRow{"jpg_radio",
                  [](WindowTest& t) { t.Radio(1)->click(); },
                  0,
                  {Text("S"), Text("S.jpg"), Logical(0), Integer(75), Logical(1), Integer(0)}},
        FormatRow{"bmp_radio", [](WindowTest& t) { t.Radio(2)->click(); }, 1, {Text("S"), Text("S.bmp")}},
        FormatRow{"tif_item",
                  [](WindowTest& t) { t.List()->setCurrentIndex(0); },
                  2,
                  {Text("S"), Text("S.tif"), Logical(0)}},
        FormatRow{"png_item",
                  [](WindowTest& t) { t.List()->setCurrentIndex(1); },
                  3,
                  {Text("S"), Text("S.png"), Integer(24)}},
        FormatRow{"radio_wins_over_item",
                  [](WindowTest& t) {
                      t.List()->setCurrentIndex(1);
                      t.Radio(2)->click();
                  },
                  1,
                  {Text("S"), Text("S.bmp")}}),
    [](const auto& info) { return std::string(info.param.label); });

using ConvertTest = WindowTest;

TEST_F(ConvertTest, WithoutAPictureSaysNotLoadedAndCallsNothing) {
    Radio(1)->click();
    window->OnConvert();
    EXPECT_EQ(services.messages, QStringList({kNoPicture}));
    EXPECT_TRUE(FakeCommands::calls.empty());
}

TEST_F(ConvertTest, WithAPictureButNoFormatDoesNothing) {
    window->OnFileDropped(Put("a.bmp", Bmp24(4, 4, Solid(kRose))).c_str());
    window->OnConvert();
    EXPECT_TRUE(services.messages.isEmpty());
    EXPECT_TRUE(FakeCommands::calls.empty());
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
    ASSERT_EQ(FakeCommands::calls.size(), 1u);
    EXPECT_EQ(FakeCommands::calls[0].cells[1], Text(source + ".bmp"));
    EXPECT_EQ(services.messages, QStringList({Done(source + ".bmp")}));
}

TEST_F(ConvertTest, ANullSourcePathGoesAsAnEmptyText) {
    Canvas()->SetPicture(ToQByteArray(Bmp24(2, 2, Solid(kRose))));
    ASSERT_FALSE(window->SourcePath().has_value());
    Radio(1)->click();
    window->OnConvert();
    ASSERT_TRUE(WaitForConversion());
    ASSERT_EQ(FakeCommands::calls.size(), 1u);
    EXPECT_EQ(FakeCommands::calls[0].cells[0], Text(""));
    EXPECT_EQ(FakeCommands::calls[0].cells[1], Text(".jpg"));
}

TEST_F(ConvertTest, OpeningTheListUnchecksBothRadioButtons) {
    window->OnFileDropped(Put("a.bmp", Bmp24(4, 4, Solid(kRose))).c_str());
    Radio(1)->click();
    List()->showPopup();
    List()->hidePopup();
    EXPECT_EQ(Radio(1)->Checked(), 0);
    EXPECT_EQ(Radio(2)->Checked(), 0);
    // No item was ever chosen, so nothing is converted.
    window->OnConvert();
    EXPECT_TRUE(FakeCommands::calls.empty());
    EXPECT_TRUE(services.messages.isEmpty());

    Radio(2)->click();
    List()->setCurrentIndex(0);
    window->OnFormatListOpening();
    EXPECT_EQ(Radio(2)->Checked(), 0);
    window->OnConvert();
    ASSERT_TRUE(WaitForConversion());
    ASSERT_EQ(FakeCommands::calls.size(), 1u);
    EXPECT_EQ(FakeCommands::calls[0].slot, 2);
}

struct OutcomeRow {
    int result;
    bool stored;
    const char* message;
};

class ConvertOutcomeTest : public WindowTest, public ::testing::WithParamInterface<OutcomeRow> {};

// Only a result of 1 is reported as success.
TEST_P(ConvertOutcomeTest, TellsTheUserWhatHappened) {
    FakeCommands::fakeResult = GetParam().result;
    FakeCommands::storeResult = GetParam().stored;
    window->OnFileDropped(Put("a.bmp", Bmp24(4, 4, Solid(kRose))).c_str());
    Radio(2)->click();
    window->OnConvert();
    ASSERT_TRUE(WaitForConversion());
    EXPECT_EQ(
        services.messages,
        QStringList(
            {QString::fromUtf8(GetParam().message).arg(QString::fromStdString(scratch.File("a.bmp.bmp")))}));
}

INSTANTIATE_TEST_SUITE_P(Results, ConvertOutcomeTest,
                         ::testing::Values(OutcomeRow{1, true, "转换成功：%1"},
                                           OutcomeRow{-1, true, "转换失败：找不到源文件"},
                                           OutcomeRow{-3, true, "转换失败：无法识别或读取源图像"},
                                           OutcomeRow{-4, true, "转换失败：无法写入目标文件"},
                                           OutcomeRow{-7, true, "转换失败：参数错误"},
                                           OutcomeRow{-5, true, "转换失败：未知错误（代码 -5）"},
                                           OutcomeRow{1, false, "转换失败：未知错误（代码 0）"}));

// With the library's own commands: a failed conversion is reported as one, and writes nothing.
class RealCommandTest : public WindowTest {
  public:
    void SetUp() override {
        WindowTest::SetUp();
        MakeWindow(app::kLibraryCommands);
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

TEST_F(RealCommandTest, ASourceGoneSinceItWasChosenIsReportedAsMissing) {
    const std::string source = Put("gone.bmp", Bmp24(4, 4, Solid(kRose)));
    window->OnFileDropped(source.c_str());
    std::filesystem::remove(source);
    List()->setCurrentIndex(1);
    window->OnConvert();
    ASSERT_TRUE(WaitForConversion());
    EXPECT_EQ(services.messages, QStringList({QStringLiteral("转换失败：找不到源文件")}));
    EXPECT_FALSE(std::filesystem::exists(source + ".png"));
}

using ClosePageTest = WindowTest;

TEST_F(ClosePageTest, WithAHostTheListingPageOpensOnClose) {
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
        services.openedAddresses.clear();
        SetSetting(QStringLiteral("closePageAddress"), QString::fromUtf8(row.address));
        window->OnWindowClosing();
        EXPECT_EQ(services.openedAddresses.size(), row.opened ? 1u : 0u);
    }
}

}  // namespace
}  // namespace velmora::test
