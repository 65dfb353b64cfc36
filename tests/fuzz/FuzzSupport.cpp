#include "FuzzSupport.h"

#include "platform/System.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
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
    // In memory where there is a tmpfs: every settings save flushes to disk, which a disk makes slow.
    // Removed at exit, so runs leave nothing in memory behind them.
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                 ? QStringLiteral("/dev/shm/kelvo-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/kelvo-fuzz-XXXXXX"));
    return dir.path();
}
