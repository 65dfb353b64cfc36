#include "FuzzSupport.h"

#include "platform/System.h"

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>

void FuzzInitApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    SetProgramDirectory(FuzzScratchDirectory());
}

QString FuzzScratchDirectory()
{
    static QTemporaryDir* dir = new QTemporaryDir();
    return dir->path();
}
