/*
 * Puts one interface language in force and remembers which one it was. Two static slots own the
 * installed translators, one for the program's texts and one for Qt's, and each installation swaps
 * the contents of both, then sets the font to match. The recorded language is the one that took
 * effect, not the one asked for. The QApplication must exist before an installation.
 */
#include "app/ui_language.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

#include "app/form_controls.h"

namespace velmora::app {

namespace {

UiLanguage gCurrent = UiLanguage::Chinese;

// The translators in force, so a later call can take them back out.
std::unique_ptr<QTranslator>& OwnTranslator() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

std::unique_ptr<QTranslator>& QtTranslator() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

// Matches the bare code or the code followed by a separator, ignoring case: for "en", both "EN"
// and "en_GB" match, but "eng" does not.
bool NamesLanguage(const QString& entry, QLatin1String code) {
    return entry.compare(code, Qt::CaseInsensitive) == 0 ||
           entry.startsWith(code + QLatin1Char('-'), Qt::CaseInsensitive) ||
           entry.startsWith(code + QLatin1Char('_'), Qt::CaseInsensitive);
}

// The old translator is taken out of the application before the assignment destroys it. A null
// translator just empties the slot.
void Replace(std::unique_ptr<QTranslator>& slot, std::unique_ptr<QTranslator> translator) {
    if (slot) QCoreApplication::removeTranslator(slot.get());
    slot = std::move(translator);
    if (slot) QCoreApplication::installTranslator(slot.get());
}

// The first folder with a loadable file wins; null when none has one.
std::unique_ptr<QTranslator> Load(const QString& name, const QStringList& folders) {
    auto translator = std::make_unique<QTranslator>();
    for (const QString& folder : folders) {
        if (translator->load(name, folder)) return translator;
    }
    return nullptr;
}

}  // namespace

// Entries naming other languages are passed over: "de-DE", "en-US", "zh-CN" gives English, because
// "en-US" is met before "zh-CN".
UiLanguage ChooseUiLanguage(const QStringList& uiLanguages) {
    for (const QString& entry : uiLanguages) {
        if (NamesLanguage(entry, QLatin1String("zh"))) return UiLanguage::Chinese;
        if (NamesLanguage(entry, QLatin1String("en"))) return UiLanguage::English;
    }
    return UiLanguage::Chinese;
}

QStringList TranslationFolders() {
    const QString programFolder = QCoreApplication::applicationDirPath();
    return {programFolder + QStringLiteral("/translations"),
            QDir::cleanPath(programFolder + QStringLiteral("/../" VELMORA_DATA_SUBDIR "/translations"))};
}

bool InstallUiLanguage(QApplication& application, UiLanguage language, const QStringList& folders) {
    const UiLanguage asked = language;
    std::unique_ptr<QTranslator> own;
    if (language == UiLanguage::English) {
        own = Load(QStringLiteral("velmora_en"), folders);
        // From here on the call behaves as one for Chinese, so texts, Qt's dialogs and font agree;
        // only the result still tells that English was asked for.
        if (!own) language = UiLanguage::Chinese;
    }
    Replace(OwnTranslator(), std::move(own));
    // Qt's texts are English at the source; for Chinese its buttons and dialogs take its own
    // Simplified Chinese translation when installed.
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // A null here, for English or when the file is not found, leaves Qt's dialogs with their
    // English source texts.
    Replace(QtTranslator(),
            language == UiLanguage::Chinese ? Load(QStringLiteral("qtbase_zh_CN"), {qtFolder}) : nullptr);
    gCurrent = language;
    if (language == UiLanguage::Chinese) {
        InstallFormFonts(application);
    } else {
        application.setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    }
    return language == asked;
}

UiLanguage CurrentUiLanguage() {
    return gCurrent;
}

}  // namespace velmora::app
