/*
 * Checks the window when it has real work to do: previews of very large pictures, conversions that
 * run while events keep flowing, closing or destroying the window halfway, and formats picked by
 * keyboard. RealConversionTest rebuilds the window on the library's Convert and inspects the
 * written files, while BusyWindowTest uses FakeConverter and holds it at a chosen percentage until
 * Release is called. A conversion ends while the event loop runs, so its results are read after
 * WaitForConversion or RunEventsUntil has returned; the exception is the test that destroys the
 * window, where the destructor does the waiting.
 */
#include <QAbstractItemView>
#include <QApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <filesystem>

#include "tests/app/app_test_support.h"
#include "tests/app/fixtures.h"

namespace velmora::test {
namespace {

constexpr Rgb kRose = {200, 40, 60};
const QRgb kRoseRgb = qRgb(200, 40, 60);
const QRgb kGrey = qRgb(192, 192, 192);

// 40 megapixels: over what the toolkit allocates for one picture at four bytes a pixel (128 MB).
const QSize kBigSize(7300, 5480);

QPushButton* Button(const WindowTest& test, const char* name) {
    return test.window->findChild<QPushButton*>(QString::fromUtf8(name));
}

QString DropHint(const WindowTest& test) {
    return test.window->findChild<QLabel*>(QStringLiteral("标签3"))->text();
}

// sendEvent delivers each event directly and returns once it is handled, so the effect of the key
// is there on return and the events may live on the stack.
void PressKey(QWidget* widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// One 40 MP photo for the whole run: made once, it is small as a JPEG.
const std::vector<uint8_t>& BigJpeg() {
    static const std::vector<uint8_t> bytes = [] {
        // Three bytes a pixel make this about 120 MB (7300 × 5480 × 3), where four would need
        // about 160 MB.
        QImage picture(kBigSize, QImage::Format_RGB888);
        picture.fill(kRoseRgb);
        return EncodeWithQt(picture, "jpeg");
    }();
    return bytes;
}

struct BigRow {
    const char* label;
    // A function rather than the bytes themselves, because gtest builds its parameters before the
    // tests run; the large picture is made only when its own test asks for it.
    std::function<std::vector<uint8_t>()> bytes;
    // The largest colour distance accepted: JPEG is lossy and gets 8, while PNG and BMP must match
    // exactly.
    int tolerance;
};

// gtest finds this function by the argument's type; without it a parameter would be printed as raw
// bytes.
void PrintTo(const BigRow& row, std::ostream* out) {
    *out << row.label;
}

class BigPictureTest : public WindowTest, public ::testing::WithParamInterface<BigRow> {};

// A picture the toolkit would refuse to hold whole is decoded straight to the canvas's size.
TEST_P(BigPictureTest, IsPreviewedAtTheCanvasSize) {
    // The name has no extension, so the format has to be recognised from the content.
    const std::string source = Put("big", GetParam().bytes());
    window->OnFileDropped(source.c_str());
    ASSERT_FALSE(Canvas()->Picture().isEmpty());
    const QImage drawn = CanvasImage();
    const QRect at = app::DrawPanel::PictureRect(Canvas()->size(), kBigSize);
    // The width limits the scale: 96 / 7300 turns 5480 rows into 72, and the 16 rows left of the
    // canvas's 88 are split into 8 above and 8 below.
    ASSERT_EQ(at, QRect(0, 8, 96, 72));
    EXPECT_LE(ColourDistance(drawn.pixel(at.center()), kRoseRgb), GetParam().tolerance);
    EXPECT_LE(ColourDistance(drawn.pixel(at.left(), at.top()), kRoseRgb), GetParam().tolerance);
    // One row above the picture the canvas must still be grey, which shows that the picture was
    // not stretched over the full height.
    EXPECT_EQ(drawn.pixel(at.center().x(), at.top() - 1), kGrey);
    // The library's readers leave nothing behind in the temporary folder.
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>({"big"}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BigPictureTest,
    ::testing::Values(BigRow{"jpeg", [] { return BigJpeg(); }, 8},
                      BigRow{"png", [] { return SolidPng(kBigSize.width(), kBigSize.height(), kRose); }, 0},
                      BigRow{"bmp", [] { return Bmp24(kBigSize.width(), kBigSize.height(), Solid(kRose)); },
                             0}),
    [](const auto& info) { return std::string(info.param.label); });

// The window on the library's own commands.
class RealConversionTest : public WindowTest {
  public:
    void SetUp() override {
        WindowTest::SetUp();
        // The base SetUp has to run first; MakeWindow then replaces its window with one that uses
        // Convert.
        MakeWindow(Convert);
    }
};

// A big photo converts, and all the while the window's events run: its timers fire and it shows
// how far the conversion has come.
TEST_F(RealConversionTest, ABigPhotoConvertsWhileTheWindowKeepsRunning) {
    const std::string source = Put("photo.jpg", BigJpeg());
    window->OnFileDropped(source.c_str());
    ASSERT_FALSE(Canvas()->Picture().isEmpty());
    Radio(2)->click();

    int ticks = 0;
    QStringList hints;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        // A text is kept only when it differs from the last one, so hints holds the sequence of
        // changes as sampled by the timer.
        if (hints.isEmpty() || hints.back() != DropHint(*this)) hints << DropHint(*this);
    });
    timer.start();
    Button(*this, "超级按钮2")->click();
    // The click has to return with the conversion still under way; if the work were done inside
    // the click, this would fail.
    ASSERT_TRUE(window->Converting());
    ASSERT_TRUE(WaitForConversion());
    timer.stop();

    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(hints.filter(QRegularExpression(QStringLiteral("^正在转换：\\d+%$"))).size() >= 1)
        << hints.join('|').toStdString();
    const std::string target = source + ".bmp";
    EXPECT_EQ(services.messages,
              QStringList({QStringLiteral("转换成功：") + QString::fromStdString(target)}));
    // size() needs no decoded pixels, so a 40-megapixel target can be checked without holding it
    // in memory.
    EXPECT_EQ(QImageReader(QString::fromStdString(target)).size(), kBigSize);
}

// Closing during a conversion lets it finish: the target is whole and nothing else is left.
TEST_F(RealConversionTest, ClosingDuringAConversionWaitsForAWholeTarget) {
    const std::string source = Put("photo.jpg", BigJpeg());
    window->OnFileDropped(source.c_str());
    Radio(2)->click();
    Button(*this, "超级按钮2")->click();
    ASSERT_TRUE(window->Converting());
    window->close();
    // The request to close is put off, not carried out: the window stays up until the conversion
    // ends.
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(RunEventsUntil([this] { return !window->isVisible(); }));
    EXPECT_FALSE(window->Converting());

    const std::string target = source + ".bmp";
    // BMP rows are padded to a multiple of 4 bytes. Here 7300 × 3 = 21900 already is one, so the
    // whole file has 54 + 21900 × 5480 = 120012054 bytes, and a target cut short would be smaller.
    const uint64_t rowBytes = (uint64_t{7300} * 3 + 3) / 4 * 4;
    EXPECT_EQ(std::filesystem::file_size(target), 54 + rowBytes * 5480);
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>({"photo.jpg", "photo.jpg.bmp"}));
}

// A window torn down mid-conversion (the program ending) waits for it too.
TEST_F(RealConversionTest, DestroyingTheWindowDuringAConversionLeavesNoStrayFile) {
    const std::string source = Put("photo.jpg", BigJpeg());
    window->OnFileDropped(source.c_str());
    List()->setCurrentIndex(0);
    Button(*this, "超级按钮2")->click();
    ASSERT_TRUE(window->Converting());
    // The folder is read straight afterwards with no event loop in between, so the destructor
    // itself must not return before the target is complete.
    window.reset();
    const auto entries = scratch.Entries();
    EXPECT_EQ(entries, std::vector<std::string>({"photo.jpg", "photo.jpg.tif"}));
    EXPECT_EQ(QImageReader(QString::fromStdString(source + ".tif")).size(), kBigSize);
}

struct KeyRow {
    const char* label;
    std::vector<int> keys;  // pressed on the list, which never opens
    const char* extension;
    const char* signature;  // the first bytes of a file of that format
};

void PrintTo(const KeyRow& row, std::ostream* out) {
    *out << row.label;
}

class KeyboardChoiceTest : public RealConversionTest, public ::testing::WithParamInterface<KeyRow> {};

// With "JPG格式" checked, choosing in the list by keyboard alone is the choice that counts.
TEST_P(KeyboardChoiceTest, TheListsFormatIsWritten) {
    const KeyRow& row = GetParam();
    const std::string source = Put("a.bmp", Bmp24(6, 4, Solid(kRose)));
    window->OnFileDropped(source.c_str());
    Radio(1)->click();
    ASSERT_EQ(Radio(1)->Checked(), 1);
    List()->setFocus();
    // The list starts with no current entry, so the first Down selects entry 0 (TIF), the second
    // PNG and the third WEBP. End goes to the last of the six, HEIC at 5, and two Ups lead to JXL
    // at 3.
    for (int key : row.keys) PressKey(List(), key);
    ASSERT_FALSE(List()->view()->isVisible());

    // A choice in the list unchecks the radio buttons, including the JPG one clicked above; the
    // missing ".jpg" file at the end confirms that the earlier choice was dropped.
    EXPECT_EQ(Radio(1)->Checked(), 0);
    EXPECT_EQ(Radio(2)->Checked(), 0);
    window->OnConvert();
    ASSERT_TRUE(WaitForConversion());
    const std::string target = source + row.extension;
    EXPECT_EQ(services.messages,
              QStringList({QStringLiteral("转换成功：") + QString::fromStdString(target)}));
    const std::vector<uint8_t> written = ReadBytes(target);
    const std::string_view signature(row.signature);
    // std::equal walks the full length of the signature, so the file must have at least that many
    // bytes.
    ASSERT_GE(written.size(), signature.size());
    // char may be signed: without the cast, '\x89' would compare as -119 with the 137 read from
    // the file.
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), written.begin(),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
    EXPECT_FALSE(std::filesystem::exists(source + ".jpg"));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyboardChoiceTest,
    ::testing::Values(
        KeyRow{"down_to_tif", {Qt::Key_Down}, ".tif", "II*"},
        KeyRow{"down_twice_to_png", {Qt::Key_Down, Qt::Key_Down}, ".png", "\x89PNG"},
        KeyRow{"down_thrice_to_webp", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}, ".webp", "RIFF"},
        KeyRow{"end_up_twice_to_jxl", {Qt::Key_End, Qt::Key_Up, Qt::Key_Up}, ".jxl", "\xff\x0a"}),
    [](const auto& info) { return std::string(info.param.label); });

// A conversion held under way by the scripted command.
class BusyWindowTest : public WindowTest {
  public:
    void StartHeldConversion(int percent) {
        // The script is set before the click because the conversion may read it as soon as it
        // starts. On return the fake is holding, and the test has to call Release to let it end.
        FakeConverter::hold = true;
        FakeConverter::heldPercent = percent;
        source = Put("a.bmp", Bmp24(4, 4, Solid(kRose)));
        window->OnFileDropped(source.c_str());
        Radio(2)->click();
        Button(*this, "超级按钮2")->click();
        ASSERT_TRUE(RunEventsUntil([] { return FakeConverter::holding.load(); }));
    }
    std::string source;
};

TEST_F(BusyWindowTest, ShowsItIsBusyAndRefusesASecondStart) {
    StartHeldConversion(60);
    bool fired = false;
    // A timer that fires while the conversion is held proves that the event loop is not blocked.
    QTimer::singleShot(1, [&] { fired = true; });
    EXPECT_TRUE(RunEventsUntil([&] { return fired; }));

    EXPECT_EQ(window->cursor().shape(), Qt::WaitCursor);
    EXPECT_FALSE(Button(*this, "超级按钮1")->isEnabled());
    EXPECT_FALSE(Button(*this, "超级按钮2")->isEnabled());
    EXPECT_FALSE(window->acceptDrops());
    // 60% of the reading is 30% of the whole conversion.
    EXPECT_TRUE(RunEventsUntil([this] { return DropHint(*this) == QStringLiteral("正在转换：30%"); }))
        << DropHint(*this).toStdString();

    // Two ways to a second start: the direct call has to be turned down by the window, while the
    // click has no effect on a disabled button. Neither may add a message, and the single entry in
    // calls after the release confirms that nothing was queued.
    window->OnConvert();
    Button(*this, "超级按钮2")->click();
    EXPECT_TRUE(services.messages.isEmpty());

    FakeConverter::Release();
    ASSERT_TRUE(WaitForConversion());
    EXPECT_EQ(FakeConverter::calls.size(), 1u);
    EXPECT_EQ(services.messages,
              QStringList({QStringLiteral("转换成功：") + QString::fromStdString(source + ".bmp")}));
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(Button(*this, "超级按钮1")->isEnabled());
    EXPECT_TRUE(Button(*this, "超级按钮2")->isEnabled());
    EXPECT_TRUE(window->acceptDrops());
    EXPECT_EQ(DropHint(*this), QStringLiteral("把图片拖至窗口也可选择图片"));
}

TEST_F(BusyWindowTest, AClosedWindowClosesWhenTheConversionEnds) {
    StartHeldConversion(0);
    window->close();
    // Gives a premature close the chance to take effect before the window is checked.
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    FakeConverter::Release();
    ASSERT_TRUE(RunEventsUntil([this] { return !window->isVisible(); }));
    // Closing neither swallows the message of the finished conversion nor adds one of its own.
    EXPECT_EQ(services.messages.size(), 1);
}

}  // namespace
}  // namespace velmora::test
