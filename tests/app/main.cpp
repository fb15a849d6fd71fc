#include <QApplication>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "app/form_controls.h"

// The window's tests need one application object; they run headless unless told otherwise.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    velmora::app::InstallFormFonts(application);
    return RUN_ALL_TESTS();
}
