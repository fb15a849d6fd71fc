/*
 * Holds the freshly opened window to its designed form: the place, size, parent, kind and text of
 * its controls, the fixed frame, the caption's font and a format choice that starts empty. kLayout
 * is the table of expected controls; the first test finds each row's widget by object name, and
 * TextOf both confirms its class and reads its text. The other tests take the window the
 * WindowTest fixture has ready and look at properties that a table row does not cover.
 */
#include <QAbstractButton>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>

#include "tests/app/app_test_support.h"

namespace velmora::test {
namespace {

enum class Kind { Label, GroupBox, RadioBox, ComboBox, SuperBtn, DrawPanel };

struct ControlRow {
    const char* name;
    Kind kind;
    const char* parent;  // nullptr: the window
    // Relative to the parent, as QWidget::geometry() gives it: 单选框1 at (16, 24) inside 分组框1 at
    // (16, 72) lies at (32, 96) in the window.
    QRect geometry;
    // What the control shows before anything is chosen, which is why 组合框1 has an empty text
    // although its list has entries.
    const char* text;
};

const ControlRow kLayout[] = {
    {"标签1", Kind::Label, nullptr, {96, 24, 112, 24}, "Velmora"},
    {"分组框1", Kind::GroupBox, nullptr, {16, 72, 120, 112}, "格式选择"},
    {"单选框1", Kind::RadioBox, "分组框1", {16, 24, 80, 24}, "JPG格式"},
    {"单选框2", Kind::RadioBox, "分组框1", {16, 48, 88, 24}, "BMP格式"},
    {"组合框1", Kind::ComboBox, "分组框1", {16, 80, 72, 20}, ""},
    {"超级按钮1", Kind::SuperBtn, nullptr, {144, 96, 32, 72}, "选择图片"},
    {"分组框2", Kind::GroupBox, nullptr, {184, 72, 112, 112}, "图片预览"},
    {"画板1", Kind::DrawPanel, "分组框2", {8, 16, 96, 88}, ""},
    {"超级按钮2", Kind::SuperBtn, nullptr, {32, 192, 80, 32}, "开始转换"},
    {"标签3", Kind::Label, nullptr, {136, 192, 160, 16}, "把图片拖至窗口也可选择图片"},
};

// The text a control shows, and whether it is of the kind the layout names.
std::optional<QString> TextOf(QWidget* control, Kind kind) {
    // A cast that fails leaves the switch and ends in nullopt, so a wrong kind stays distinct from
    // an empty text. The canvas has no text of its own, and a match there gives an empty string.
    switch (kind) {
        case Kind::Label:
            if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
            break;
        case Kind::GroupBox:
            if (auto* box = qobject_cast<QGroupBox*>(control)) return box->title();
            break;
        case Kind::RadioBox:
            if (auto* radio = dynamic_cast<app::RadioBox*>(control)) return radio->text();
            break;
        case Kind::ComboBox:
            if (auto* list = dynamic_cast<app::ComboBox*>(control)) return list->currentText();
            break;
        case Kind::SuperBtn:
            if (auto* button = dynamic_cast<app::SuperBtn*>(control)) return button->text();
            break;
        case Kind::DrawPanel:
            if (dynamic_cast<app::DrawPanel*>(control) != nullptr) return QString();
            break;
    }
    return std::nullopt;
}

using LayoutTest = WindowTest;

TEST_F(LayoutTest, EveryControlHasItsKindParentPlaceSizeAndText) {
    for (const ControlRow& row : kLayout) {
        SCOPED_TRACE(row.name);
        auto* control = window->findChild<QWidget*>(QString::fromUtf8(row.name));
        ASSERT_NE(control, nullptr);
        const auto text = TextOf(control, row.kind);
        // Asserted before the text is read, because an empty optional must not be dereferenced.
        ASSERT_TRUE(text.has_value()) << "wrong kind";
        EXPECT_EQ(*text, QString::fromUtf8(row.text));
        EXPECT_EQ(control->geometry(), row.geometry);
        QWidget* expectedParent =
            row.parent == nullptr ? window.get() : window->findChild<QWidget*>(QString::fromUtf8(row.parent));
        // Parents are compared as objects, so a control with the right coordinates in the wrong
        // container still fails.
        EXPECT_EQ(control->parentWidget(), expectedParent);
        EXPECT_TRUE(control->isVisible());
    }
    // The dialog and the drop target are parts of the window without a place on it.
    EXPECT_NE(window->findChild<app::CommonDlg*>(QStringLiteral("通用对话框1")), nullptr);
    EXPECT_NE(window->findChild<app::DropTarget*>(QStringLiteral("拖放对象1")), nullptr);
    EXPECT_TRUE(window->acceptDrops());
}

TEST_F(LayoutTest, WindowIsFixedGreyAndHasOnlyACloseButton) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora 1.1 Beta1"));
    EXPECT_EQ(window->size(), QSize(307, 236));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), QSize(307, 236));
    EXPECT_EQ(window->maximumSize(), QSize(307, 236));
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    const QImage drawn = window->grab().toImage();
    // The controls start at x 16 and y 24, so (2, 2) is bare window background.
    EXPECT_EQ(drawn.pixel(2, 2), qRgb(192, 192, 192));
    // The empty canvas shows the same grey.
    EXPECT_EQ(CanvasImage().pixel(48, 44), qRgb(192, 192, 192));
}

TEST_F(LayoutTest, WindowIsCentredOnItsScreenWhenFirstShown) {
    ASSERT_NE(window->screen(), nullptr);
    // The outer frame is compared with the available area, so the title bar and desktop panels
    // count. manhattanLength adds both offsets: one pixel of rounding in x and one in y still
    // pass.
    const QPoint offset = window->frameGeometry().center() - window->screen()->availableGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 2);
}

TEST_F(LayoutTest, CaptionUsesTheInstalledKaiFontAtTwentyPixels) {
    auto* caption = window->findChild<QLabel*>(QStringLiteral("标签1"));
    ASSERT_NE(caption, nullptr);
    // QFontInfo describes the font found on the system, so the check fails if the Kai font was
    // requested but not available.
    const QFontInfo font(caption->font());
    EXPECT_EQ(font.family(), QStringLiteral("AR PL UKai CN"));
    EXPECT_EQ(font.pixelSize(), 20);
    EXPECT_FALSE(font.bold());
}

TEST_F(LayoutTest, FormatControlsStartWithNothingChosen) {
    EXPECT_EQ(Radio(1)->Checked(), 0);
    EXPECT_EQ(Radio(2)->Checked(), 0);
    ASSERT_EQ(List()->count(), 6);
    // These positions matter beyond the names: tests choose a format by index, for example 0 for
    // TIF and 1 for PNG.
    EXPECT_EQ(List()->itemText(0), QStringLiteral("TIF格式"));
    EXPECT_EQ(List()->itemText(1), QStringLiteral("PNG格式"));
    EXPECT_EQ(List()->itemText(2), QStringLiteral("WEBP格式"));
    EXPECT_EQ(List()->itemText(3), QStringLiteral("JXL格式"));
    EXPECT_EQ(List()->itemText(4), QStringLiteral("AVIF格式"));
    EXPECT_EQ(List()->itemText(5), QStringLiteral("HEIC格式"));
    // -1 is Qt's index for no selection; the list is filled, but no entry is current.
    EXPECT_EQ(List()->currentIndex(), -1);
    EXPECT_TRUE(List()->currentText().isEmpty());
    EXPECT_FALSE(List()->isEditable());
    EXPECT_FALSE(window->SourcePath().has_value());
    EXPECT_TRUE(Canvas()->Picture().isEmpty());
}

TEST_F(LayoutTest, RadioButtonsFormOneGroupWithoutTheList) {
    // The list's choice is made first, so that the clicks below would have the chance to disturb
    // it.
    List()->setCurrentIndex(1);
    Radio(1)->click();
    EXPECT_EQ(Radio(1)->Checked(), 1);
    Radio(2)->click();
    EXPECT_EQ(Radio(1)->Checked(), 0);
    EXPECT_EQ(Radio(2)->Checked(), 1);
    // Checking a radio button leaves the list's choice alone.
    EXPECT_EQ(List()->currentText(), QStringLiteral("PNG格式"));
    // Writing 0 unchecks even the checked button of the group.
    Radio(2)->SetChecked(0);
    // Qt itself ignores setChecked(false) on the checked button of an exclusive group, so
    // SetChecked needs more than a plain call to it. The click afterwards shows that the group
    // still works with no button checked.
    EXPECT_EQ(Radio(2)->Checked(), 0);
    Radio(1)->click();
    EXPECT_EQ(Radio(1)->Checked(), 1);
}

}  // namespace
}  // namespace velmora::test
