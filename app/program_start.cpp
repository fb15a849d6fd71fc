#include "app/program_start.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cfenv>

#include "app/converter_window.h"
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

}  // namespace

int ProgramStart(int argc, char** argv) {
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
