/*
 * Checks which language the window speaks and what depends on it: the choice from the system's
 * preference list, the texts and fonts of the form, the converter's messages and Qt's own texts.
 * ChooseUiLanguage turns a list of locale names into a UiLanguage, InstallUiLanguage applies one
 * to the application object, and ControlTexts collects what a window then shows so that it can be
 * compared as one list. The installed language belongs to the QApplication the tests share, so a
 * test that installs English has to install Chinese again before it ends. A window is made after
 * the language it should show is installed.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QtGlobal>

#include "app/ui_language.h"
#include "convert/writer_table.h"
#include "tests/app/app_test_support.h"
#include "tests/app/fixtures.h"

namespace velmora::test {
namespace {

const QStringList kTranslationFolders = {QStringLiteral(VELMORA_TRANSLATIONS_DIR)};

struct ChoiceRow {
    const char* name;
    QStringList uiLanguages;
    app::UiLanguage chosen;
};

using test::PrintTo;

class LanguageChoiceTest : public ::testing::TestWithParam<ChoiceRow> {};

TEST_P(LanguageChoiceTest, EnglishOnlyWhenPreferredToChinese) {
    EXPECT_EQ(app::ChooseUiLanguage(GetParam().uiLanguages), GetParam().chosen);
}

using app::UiLanguage;
// The first entry that is English or Chinese decides, and a list with neither gives Chinese. So
// {"de-DE", "en-US"} passes over German and gives English, {"zh-TW", "en-US"} stops at Chinese,
// and {"de-DE", "de"} falls to the default. "ena" and "zhx" merely begin with the right letters;
// the language part has to match as a whole.
INSTANTIATE_TEST_SUITE_P(
    Lists, LanguageChoiceTest,
    ::testing::Values(ChoiceRow{"english", {"en", "en-Latn-US", "en-US"}, UiLanguage::English},
                      ChoiceRow{"british_region_only", {"en-GB"}, UiLanguage::English},
                      ChoiceRow{"chinese", {"zh-CN", "zh-Hans-CN", "zh"}, UiLanguage::Chinese},
                      ChoiceRow{"chinese_before_english", {"zh-TW", "en-US"}, UiLanguage::Chinese},
                      ChoiceRow{"english_before_chinese", {"en", "zh"}, UiLanguage::English},
                      ChoiceRow{"german_then_english", {"de-DE", "en-US"}, UiLanguage::English},
                      ChoiceRow{"german_only", {"de-DE", "de"}, UiLanguage::Chinese},
                      ChoiceRow{"c_locale", {"C"}, UiLanguage::Chinese},
                      ChoiceRow{"nothing", {}, UiLanguage::Chinese},
                      ChoiceRow{"not_a_prefix", {"ena", "zhx"}, UiLanguage::Chinese}),
    [](const auto& info) { return std::string(info.param.name); });

// The texts the controls show, in the order of the form.
QStringList ControlTexts(const app::ConverterWindow& window) {
    // Looks a control up by object name and takes its text according to the widget type found. An
    // absent control stays null through the casts and yields "<missing>", so the comparison fails
    // at that entry and shows which one it was.
    const auto text = [&](const char* name) -> QString {
        QObject* control = window.findChild<QObject*>(QString::fromUtf8(name));
        if (auto* box = qobject_cast<QGroupBox*>(control)) return box->title();
        if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
        return QStringLiteral("<missing>");
    };
    // Two list entries are enough here and keep the result at nine texts;
    // EveryTargetShowsItsEnglishName goes through the whole list.
    const auto* list = window.findChild<app::ComboBox*>(QStringLiteral("组合框1"));
    return {text("分组框1"),   text("单选框1"), text("单选框2"),   list->itemText(0), list->itemText(1),
            text("超级按钮1"), text("分组框2"), text("超级按钮2"), text("标签3")};
}

// Both expected lists must follow the order in which ControlTexts returns its texts, since they
// are compared entry by entry.
const QStringList kChineseTexts = {"格式选择", "JPG格式",  "BMP格式",
                                   "TIF格式",  "PNG格式",  "选择图片",
                                   "图片预览", "开始转换", "把图片拖至窗口也可选择图片"};
const QStringList kEnglishTexts = {
    "Format", "JPG", "BMP", "TIF", "PNG", "Open", "Preview", "Convert", "Or drop a picture here"};

// The window in English, put back to Chinese afterwards for the other tests.
class EnglishWindowTest : public WindowTest {
  public:
    void SetUp() override {
        // The language goes in before the base fixture sets up the window, so the form is built
        // with English texts. If the translation cannot be installed, the assertion ends SetUp and
        // the test body does not run.
        ASSERT_TRUE(app::InstallUiLanguage(*qApp, UiLanguage::English, kTranslationFolders));
        WindowTest::SetUp();
    }
    void TearDown() override {
        // The window's fixture is taken down while English is still installed; only then does the
        // shared application change language.
        WindowTest::TearDown();
        app::InstallUiLanguage(*qApp, UiLanguage::Chinese, kTranslationFolders);
    }
};

TEST_F(EnglishWindowTest, ShowsTheEnglishTextsInTheSystemsFont) {
    EXPECT_EQ(ControlTexts(*window), kEnglishTexts);
    EXPECT_EQ(app::CurrentUiLanguage(), UiLanguage::English);
    const auto* caption = window->findChild<QLabel*>(QStringLiteral("标签1"));
    // QFontInfo reports the family really used for drawing, not the one requested, so a Kai font
    // that arrives by substitution is noticed too.
    EXPECT_NE(QFontInfo(caption->font()).family(), QString::fromUtf8(app::kInstalledKaiFamily));
    EXPECT_NE(QFontInfo(QApplication::font()).family(), QString::fromUtf8(app::kInstalledKaiFamily));
}

// A whole round in English: a picture chosen through the dialog, converted, and every message.
TEST_F(EnglishWindowTest, IsUsableEndToEnd) {
    // Converting before a picture is chosen gives the first of the four expected messages.
    window->OnConvert();
    const std::string source = Put("a.bmp", Bmp24(4, 4, Solid({1, 2, 3})));
    services.dialogReplies = {QString::fromStdString(source)};
    window->OnSelectPicture();
    ASSERT_EQ(services.dialogRequests.size(), 1u);
    EXPECT_EQ(services.dialogRequests[0].nameFilters,
              QStringList({PictureFilterOfTheReaders("Pictures"), "All files (*.*) (*)"}));
    Radio(1)->click();
    window->OnConvert();
    // Each conversion has to end before the next begins, since a window that is converting refuses
    // a second start.
    ASSERT_TRUE(WaitForConversion());
    // The scripted result stays set, so this conversion and the next both fail; only the later one
    // also has a reason, which adds the second line to its message.
    FakeConverter::fakeResult = VELMORA_WRITE_FAILED;
    window->OnConvert();
    ASSERT_TRUE(WaitForConversion());
    FakeConverter::fakeReason = "No space left on device";
    window->OnConvert();
    ASSERT_TRUE(WaitForConversion());
    EXPECT_EQ(services.messages,
              QStringList(
                  {"No picture loaded", "Converted: " + QString::fromStdString(source + ".jpg"),
                   "Conversion failed: the target file cannot be written",
                   "Conversion failed: the target file cannot be written\nReason: No space left on device"}));
}

// Every target of the writer table has its English name: the radio buttons name the first two
// rows, the list the rest.
TEST_F(EnglishWindowTest, EveryTargetShowsItsEnglishName) {
    const auto* list = window->findChild<app::ComboBox*>(QStringLiteral("组合框1"));
    // Two radio buttons and six list entries make eight rows. The count is asserted first because
    // the loop below uses row numbers as indexes into shown, where row 2 is the list's entry 0.
    ASSERT_EQ(static_cast<size_t>(list->count()) + 2, WriterTable().size());
    QStringList shown = {Radio(1)->text(), Radio(2)->text()};
    for (int i = 0; i < list->count(); ++i) shown << list->itemText(i);
    EXPECT_EQ(shown, QStringList({"JPG", "BMP", "TIF", "PNG", "WebP", "JPEG XL", "AVIF", "HEIC"}));
    for (size_t i = 0; i < WriterTable().size(); ++i) {
        const std::string_view source = WriterTable()[i].windowName;
        EXPECT_FALSE(source.empty()) << WriterTable()[i].name;
        // Qt returns the source text unchanged when no translation has it, so a name equal to its
        // source means the English entry is missing.
        EXPECT_NE(shown[static_cast<qsizetype>(i)].toStdString(), source) << "no English name for " << source;
    }
}

TEST_F(EnglishWindowTest, BackInChineseTheTextsAreTheFormsAgain) {
    ASSERT_TRUE(app::InstallUiLanguage(*qApp, UiLanguage::Chinese, kTranslationFolders));
    // The fixture's window was built in English, so the texts are read from a new one made after
    // the switch.
    MakeWindow();
    EXPECT_EQ(ControlTexts(*window), kChineseTexts);
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), QString::fromUtf8(app::kInstalledKaiFamily));
}

// Qt's own buttons and dialogs speak the window's language.
TEST(UiLanguageTest, QtsOwnTextsFollowTheChoice) {
    // Without this file Qt would answer "OK" for Chinese as well, and the check below would fail
    // for a reason outside the program.
    if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_zh_CN.qm")) {
        GTEST_SKIP() << "Qt's Chinese translation is not installed (qt6-translations-l10n)";
    }
    // Looks the text up anew on every call, so it reflects the translators installed at that
    // moment.
    const auto okButton = [] { return QCoreApplication::translate("QPlatformTheme", "OK"); };
    ASSERT_TRUE(app::InstallUiLanguage(*qApp, UiLanguage::Chinese, kTranslationFolders));
    EXPECT_EQ(okButton(), QStringLiteral("确定"));
    ASSERT_TRUE(app::InstallUiLanguage(*qApp, UiLanguage::English, kTranslationFolders));
    EXPECT_EQ(okButton(), QStringLiteral("OK"));
    app::InstallUiLanguage(*qApp, UiLanguage::Chinese, kTranslationFolders);
}

TEST(UiLanguageTest, WithoutItsTranslationEnglishFallsBackToChinese) {
    ScratchDir empty;
    // The scratch folder holds no translation, so the install reports failure and Chinese is the
    // current language. That is also the state the other tests expect, so nothing has to be put
    // back.
    EXPECT_FALSE(
        app::InstallUiLanguage(*qApp, UiLanguage::English, {QString::fromStdString(empty.Path().string())}));
    EXPECT_EQ(app::CurrentUiLanguage(), UiLanguage::Chinese);
}

// Run by CTest with the locale environment set (LANGUAGE, LANG); the language the window must then
// show is in VELMORA_EXPECTED_UI_LANGUAGE. The program makes its choice the same way.
TEST(UiLanguageFromEnvironmentTest, TheControlsShowTheLanguageTheEnvironmentAsksFor) {
    const QByteArray expected = qgetenv("VELMORA_EXPECTED_UI_LANGUAGE");
    if (expected.isEmpty()) GTEST_SKIP() << "run by the CTest entries that set the locale environment";
    const UiLanguage chosen = app::ChooseUiLanguage(QLocale::system().uiLanguages());
    ASSERT_TRUE(app::InstallUiLanguage(*qApp, chosen, kTranslationFolders));
    FakeServices services;
    {
        // The inner block destroys the window before the language changes back; services is
        // declared outside it and outlives the window that uses it.
        app::ConverterWindow window(services, FakeConverter::Run);
        // Only "en" selects the English texts, and any other value expects the Chinese ones. A
        // failure prints the locale list the choice was made from.
        EXPECT_EQ(ControlTexts(window), expected == "en" ? kEnglishTexts : kChineseTexts)
            << QLocale::system().uiLanguages().join(',').toStdString();
    }
    app::InstallUiLanguage(*qApp, UiLanguage::Chinese, kTranslationFolders);
}

}  // namespace
}  // namespace velmora::test
