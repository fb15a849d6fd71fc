#pragma once

#include <QString>
#include <QStringList>

class QApplication;

namespace velmora::app {

// The language of the window's texts. Chinese is the source and the default.
enum class UiLanguage { Chinese, English };

// English when the user's UI languages (most wanted first, as QLocale::uiLanguages() gives them)
// name English before any Chinese; Chinese otherwise, also for the C locale.
UiLanguage ChooseUiLanguage(const QStringList& uiLanguages);

// Where the window's .qm files are looked for: beside the program (the build tree), then the
// data folder of an installation relative to the program.
QStringList TranslationFolders();

// Puts `language` in force for the whole program: our translation (none for Chinese), Qt's own
// texts for its dialogs in the same language, and the fonts (the form's Kai font for Chinese, the
// system's font for English). Replaces what an earlier call put in force. False when English was
// asked for but its translation is in none of `folders`; the window then stays Chinese.
bool InstallUiLanguage(QApplication& application, UiLanguage language,
                       const QStringList& folders = TranslationFolders());

// The language last put in force; Chinese before any call.
UiLanguage CurrentUiLanguage();

}  // namespace velmora::app
