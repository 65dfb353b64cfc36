#pragma once
// The desktop the end-to-end tests drive: a private Xvfb display, xdotool, and a copy of the
// real binary in a program directory of its own; the settings the tests start it with.
#include "E2eSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>
#include <memory>
#include <sys/wait.h>

namespace e2e {

const QByteArray OwnNick = "kelvotest";
const QByteArray PeerNick = "peerbob";

#ifdef KELVO_E2E_SANITIZED
// The sanitized binary starts and draws several times slower.
constexpr int Slow = 4;
#else
constexpr int Slow = 1;
#endif

inline QByteArray SettingsFor(const QByteArray& server, int port, const QByteArray& extra = QByteArray())
{
    return "; written by the end-to-end tests\r\n"
           "AutoConnect=1\r\n"
           "Server="
        + server + "\r\nServerPort=" + QByteArray::number(port)
        + "\r\n"
          "ServerSecure=0\r\n"
          "Nick1="
        + OwnNick
        + "\r\n"
          "Nick2=kelvotest2\r\n"
          "Ident=kelvo\r\n"
          "Realname=Kelvo end-to-end test\r\n"
          "QuitMessage=end of test\r\n"
          "Logging=1\r\n"
          "LogDirectory=logs\r\n"
          "LogTimestamps=1\r\n"
          "RejoinOnConnect=1\r\n"
          "CheckForUpdates=0\r\n"
          "Codepage=utf8\r\n"
          "ConversationFont=DejaVu Sans\r\n"
          "ButtonFont=DejaVu Sans\r\n"
          "NicklistFont=DejaVu Sans\r\n"
        + extra;
}

const QByteArray EventsFile = "; nothing runs on its own in these tests\r\n"
                              "[Connect]\r\n"
                              "; no commands after connecting\r\n"
                              "[Join]\r\n"
                              "; no commands after joining\r\n";

// A line the peer received from the client: ":kelvotest!user@host <rest>".
inline bool FromClient(const QByteArray& line, const QByteArray& rest)
{
    return line.startsWith(":" + OwnNick + "!") && line.contains(" " + rest) && line.endsWith(rest);
}

inline bool ExitedCleanly(int waitStatus)
{
    return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

// Copies the program's log files next to the screenshot, for a look after a failure.
inline void KeepLogs(const KelvoProgram& program, const QString& stem)
{
    const QDir logs(QDir(program.Directory()).filePath(QStringLiteral("logs")));
    const QString target = QDir(OutputDirectory()).filePath(stem + QStringLiteral(".logs"));
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    for (const QFileInfo& f : logs.entryInfoList(QDir::Files))
        QFile::copy(f.filePath(), QDir(target).filePath(f.fileName()));
}

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString missing = MissingDisplayTools();
        if (!missing.isEmpty())
            GTEST_SKIP() << "not installed: " << missing.toStdString() << " (scripts/test installs them)";
        Stem = CurrentTestFileStem();
        QString error;
        ASSERT_TRUE(Display.Start(QDir(OutputDirectory()).filePath(Stem + QStringLiteral(".xvfb.log")), &error))
            << error.toStdString();
        X = std::make_unique<XTool>(Display.Name());
        ASSERT_TRUE(Program.Valid());
        ASSERT_TRUE(Program.Install(&error)) << error.toStdString();
        Program.WriteEvents(EventsFile);
    }

    void TearDown() override
    {
        if (Window) {
            QString error;
            const QString png = QDir(OutputDirectory()).filePath(Stem + QStringLiteral(".png"));
            if (Program.Process().Running() && !X->Screenshot(Window, png, &error)) {
                ADD_FAILURE() << "no screenshot: " << error.toStdString();
            }
        }
        if (Program.Valid())
            KeepLogs(Program, Stem);
        Program.Process().Stop(3000);
        Display.Stop();
        // A sanitized binary reports what it found in its output.
        QFile out(QDir(OutputDirectory()).filePath(Stem + QStringLiteral(".kelvo.log")));
        if (out.open(QIODevice::ReadOnly)) {
            const QByteArray text = out.readAll();
            for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
                const qsizetype at = text.indexOf(report);
                EXPECT_LT(at, 0) << "the program reported:\n" << text.mid(std::max<qsizetype>(at - 200, 0), 4000).toStdString();
            }
        }
    }

    // Starts the program and waits for its main window, then gives it the keyboard.
    void Launch()
    {
        const QString out = QDir(OutputDirectory()).filePath(Stem + QStringLiteral(".kelvo.log"));
        QFile::remove(out);
        ASSERT_TRUE(Program.Start(Display.Env(), out));
        const pid_t pid = Program.Process().Pid();
        WaitUntil(20000 * Slow, [&] {
            // Titled "nick @ network / window".
            Window = X->FindWindow(pid, QStringLiteral(" @ "), 0);
            return Window != 0 || !Program.Process().Running();
        });
        ASSERT_NE(Window, 0u) << (Program.Process().Running() ? "no Kelvo window appeared" : "the program ended")
                              << "; its output is in " << out.toStdString();
        ASSERT_TRUE(X->Focus(Window)) << "the Kelvo window did not take the input focus";
    }

    void TypeLine(const QString& text, const QStringList& keysBeforeEnter = {})
    {
        ASSERT_TRUE(X->Type(text));
        if (!keysBeforeEnter.isEmpty()) {
            ASSERT_TRUE(X->Keys(keysBeforeEnter));
        }
        ASSERT_TRUE(X->Keys({QStringLiteral("Return")}));
    }

    // "&Menu" with the keyboard, then the item some places below the first one.
    void ChooseMenuItem(int downs)
    {
        QStringList keys{QStringLiteral("alt+m")};
        for (int i = 0; i < downs; ++i)
            keys.append(QStringLiteral("Down"));
        keys.append(QStringLiteral("Return"));
        ASSERT_TRUE(X->Keys(keys));
    }
    // About, Options, Check for Updates, Visit homepage, (separator), Connect.
    void ChooseConnect() { ChooseMenuItem(4); }
    // ... Connect, New server window, (separator), Exit.
    void ChooseExit() { ChooseMenuItem(6); }

    // A screenshot once the window has stopped changing, kept as Stem.name.png.
    QImage SettledShot(const QString& name)
    {
        const QString png = QDir(OutputDirectory()).filePath(Stem + QLatin1Char('.') + name + QStringLiteral(".png"));
        QImage last;
        WaitUntil(5000 * Slow, [&] {
            QString error;
            if (!X->Screenshot(Window, png, &error))
                return false;
            const QImage now = QImage(png).convertToFormat(QImage::Format_RGB32);
            const bool same = !last.isNull() && now == last;
            last = now;
            return same;
        });
        return last;
    }

    QString Stem;
    XvfbDisplay Display;
    std::unique_ptr<XTool> X;
    KelvoProgram Program;
    qulonglong Window = 0;
};

} // namespace e2e
