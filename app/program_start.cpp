#include "app/program_start.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cfenv>

#include "app/converter_window.h"
#include "app/form_controls.h"
#include "app/form_services.h"

namespace velmora::app {

namespace {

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
    InstallFormFonts(application);
    // Rounding to nearest, every floating-point exception masked.
    std::fesetenv(FE_DFL_ENV);

    QtFormServices services;
    ConverterWindow window(services);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &window,
                     [&window] { window.ReleaseSourcePath(); });
    window.show();

    const QStringList arguments = QApplication::arguments();
    if (arguments.contains(QStringLiteral("--screenshot"))) return SaveScreenshot(window, arguments);
    application.exec();
    return 0;
}

}  // namespace velmora::app
