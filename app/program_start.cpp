#include "app/program_start.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "app/converter_window.h"
#include "app/display_check.h"
#include "app/form_controls.h"
#include "app/form_services.h"
#include "app/ui_language.h"

namespace velmora::app {

namespace {

// The picture named on the command line: a path, or a file address as some desktops pass one.
QString PictureArgument(const QString& argument) {
    if (argument.startsWith(QStringLiteral("file:"))) return QUrl(argument).toLocalFile();
    return argument;
}

int SaveScreenshot(ConverterWindow& window, const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("--screenshot"));
    if (at + 1 >= arguments.size()) return 1;
    const QString file = arguments[at + 1];
    if (at + 2 < arguments.size()) window.OnFileDropped(QFile::encodeName(arguments[at + 2]).constData());
    QApplication::processEvents();
    return window.grab().toImage().save(file, "PNG") ? 0 : 1;
}

// An environment variable's value, empty when unset.
std::string_view Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

int ProgramStart(int argc, char** argv) {
    const DisplayEnvironment environment{Environment("QT_QPA_PLATFORM"), Environment("DISPLAY"),
                                         Environment("WAYLAND_DISPLAY")};
    if (DisplayIsMissing(std::span<char* const>(argv, static_cast<std::size_t>(argc)), environment)) {
        const std::string_view message = NoDisplayMessage();
        std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
        return 2;
    }
    QApplication application(argc, argv);
    InstallUiLanguage(application, ChooseUiLanguage(QLocale::system().uiLanguages()));
    // Rounding to nearest, every floating-point exception masked.
    std::fesetenv(FE_DFL_ENV);

    QtFormServices services;
    ConverterWindow window(services);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &window,
                     [&window] { window.ReleaseSourcePath(); });
    window.show();

    const QStringList arguments = QApplication::arguments();
    if (arguments.contains(QStringLiteral("--screenshot"))) return SaveScreenshot(window, arguments);
    // `velmora-window FILE`, as the desktop's "open with" starts it: the picture is chosen as if
    // dropped on the window.
    if (arguments.size() > 1) {
        window.OnFileDropped(QFile::encodeName(PictureArgument(arguments[1])).constData());
    }
    application.exec();
    return 0;
}

}  // namespace velmora::app
