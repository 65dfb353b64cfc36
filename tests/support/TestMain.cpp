// The main of the test executables above the core: a QApplication on the offscreen platform.
// (test_session, core only, has a QCoreApplication main of its own.)
#include "platform/DesktopDialogs.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TZ", "UTC", 0);
    std::setlocale(LC_ALL, "C.UTF-8");
    QApplication app(argc, argv);
    // As the program does: the desktop's boxes are the default; a test that expects a box
    // installs its fake over them.
    InstallDesktopDialogs();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
