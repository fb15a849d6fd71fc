#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

#include "tests/app/app_test_support.h"
#include "tests/app/fixtures.h"

namespace velmora::test {
namespace {

class KeyboardTest : public WindowTest {
  public:
    void SetUp() override {
        WindowTest::SetUp();
        QApplication::setActiveWindow(window.get());
        window->activateWindow();
        RunEventsUntil([this] { return window->isActiveWindow(); });
    }
    // Presses `key` on whatever has the focus and names what has it afterwards.
    QString Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
        QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window.get();
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(target, &release);
        QApplication::processEvents();
        return QApplication::focusWidget() != nullptr ? QApplication::focusWidget()->objectName() : QString();
    }
};

// The tab stops in the order of use. The two options are one stop, as a group of exclusive options
// is everywhere: Tab enters at the checked one (the first when none is), the arrow keys move
// between them.
const QStringList kTabStops = {"单选框1", "组合框1", "超级按钮1", "超级按钮2"};
const QStringList kFocusable = {"单选框1", "单选框2", "组合框1", "超级按钮1", "超级按钮2"};

TEST_F(KeyboardTest, TabVisitsEveryControlInOrderAndTheArrowsBothOptions) {
    window->findChild<QWidget*>(kTabStops.back())->setFocus(Qt::TabFocusReason);
    QStringList visited;
    for (qsizetype i = 0; i < kTabStops.size(); ++i) visited << Press(Qt::Key_Tab);
    EXPECT_EQ(visited, kTabStops);
    EXPECT_EQ(Press(Qt::Key_Backtab, Qt::ShiftModifier), QStringLiteral("超级按钮1"));

    window->findChild<QWidget*>(kTabStops.back())->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(Press(Qt::Key_Tab), QStringLiteral("单选框1"));
    EXPECT_EQ(Press(Qt::Key_Down), QStringLiteral("单选框2"));
    EXPECT_EQ(Press(Qt::Key_Tab), QStringLiteral("组合框1"));
    // Back into the group, on the option now checked.
    EXPECT_EQ(Press(Qt::Key_Backtab, Qt::ShiftModifier), QStringLiteral("单选框2"));
    EXPECT_EQ(Press(Qt::Key_Up), QStringLiteral("单选框1"));
}

// Both options and every other control say what they are to assistive tools.
TEST_F(KeyboardTest, EveryControlOnTheTabPathHasAnAccessibleName) {
    for (const QString& name : kFocusable) {
        SCOPED_TRACE(name.toStdString());
        auto* control = window->findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty());
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(List())->text(QAccessible::Name),
              QStringLiteral("TIF或PNG格式"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(Canvas())->text(QAccessible::Name),
              QStringLiteral("图片预览"));
}

// Each control reached by Tab is drawn differently from the same control once Tab has left it.
TEST_F(KeyboardTest, TheFocusIsVisible) {
    window->findChild<QWidget*>(kTabStops.back())->setFocus(Qt::TabFocusReason);
    for (const QString& name : kTabStops) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(Press(Qt::Key_Tab), name);
        auto* control = window->findChild<QWidget*>(name);
        const QImage focused = control->grab().toImage();
        Press(Qt::Key_Tab);
        EXPECT_NE(control->grab().toImage(), focused);
        Press(Qt::Key_Backtab, Qt::ShiftModifier);
    }
}

// The whole conversion by keyboard alone: an option with the arrow keys, the start with Space.
TEST_F(KeyboardTest, AConversionIsStartedByKeyboardAlone) {
    const std::string source = Put("a.bmp", Bmp24(4, 4, Solid({9, 9, 9})));
    window->OnFileDropped(source.c_str());
    window->findChild<QWidget*>(QStringLiteral("单选框1"))->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Space);
    EXPECT_EQ(Radio(1)->Checked(), 1);
    EXPECT_EQ(Press(Qt::Key_Down), QStringLiteral("单选框2"));
    EXPECT_EQ(Radio(2)->Checked(), 1);
    Press(Qt::Key_Tab);
    Press(Qt::Key_Tab);
    ASSERT_EQ(Press(Qt::Key_Tab), QStringLiteral("超级按钮2"));
    Press(Qt::Key_Space);
    ASSERT_TRUE(WaitForConversion());
    ASSERT_EQ(FakeConverter::calls.size(), 1u);
    EXPECT_EQ(FakeConverter::calls[0].kind, TargetKind::Bmp);
}

}  // namespace
}  // namespace velmora::test
