// A program folder the program may not write to: the log failure names the real reason, not
// a missing file.
#include "ProgramDirTest.h"
#include "TextWndSupport.h"
#include "display/Log.h"
#include "platform/System.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ReadOnlyFolder : public ProgramDirTest {};

TEST_F(ReadOnlyFolder, TheLogFailureSaysWhyTheFolderCannotBeWritten)
{
    // A subfolder is locked rather than Dir() itself, so the fixture's own folder stays writable.
    const QString folder = JoinPath(Dir(), QStringLiteral("program"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray native = QFile::encodeName(folder);
    QString expected;
    bool mounted = false;
    if (geteuid() == 0) {
        // Root writes anywhere it has permissions for: only a read-only file system stops it.
        if (::mount("tmpfs", native.constData(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=16k") != 0)
            GTEST_SKIP() << "cannot mount a read-only tmpfs here (" << strerror(errno) << ")";
        mounted = true;
        expected = QString::fromLocal8Bit(strerror(EROFS));
    } else {
        ::chmod(native.constData(), 0500);
        // Mode 0500 leaves reading and entering but no writing, so creating a log inside fails
        // with EACCES.
        expected = QString::fromLocal8Bit(strerror(EACCES));
    }
    // Undoes the lock on every way out, including a failed ASSERT, which returns early. It is
    // declared after the mount succeeded, so the skip above has nothing to undo. MNT_DETACH
    // unmounts even while something in the folder is still open.
    struct Restore {
        QByteArray Path;
        bool Mounted;
        ~Restore()
        {
            if (Mounted)
                ::umount2(Path.constData(), MNT_DETACH);
            else
                ::chmod(Path.constData(), 0700);
        }
    } restore{native, mounted};
    SetProgramDirectory(folder);
    // Logging has to be on before the line is added, since the failed log write is what the test
    // waits for.
    Settings.Logging = 1;
    auto w = MakeTextWnd(KindQuery, "bob");
    QSignalSpy told(w.get(), &CTextWnd::LogWriteFailed);
    w->AddLine(QStringLiteral("hello"), LineKind::Talk);
    QCoreApplication::processEvents();
    // At least one report is needed before told[0] may be read; more than one is accepted.
    ASSERT_GE(told.size(), 1);
    const QString text = told[0][0].toString();
    EXPECT_TRUE(text.contains(expected)) << text.toStdString();
    EXPECT_FALSE(text.contains(QString::fromLocal8Bit(strerror(ENOENT)))) << text.toStdString();
    // The window goes first, while the program folder is still the one it logged to. Only then is
    // the folder switched back, and the lock is lifted last, at the end of the scope.
    w.reset();
    SetProgramDirectory(Dir());
}

} // namespace
