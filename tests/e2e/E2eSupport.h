#pragma once
// What the end-to-end tests drive: child processes, a private Xvfb display, xdotool and a
// copy of the real kelvo binary in a program directory of its own.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <utility>
#include <sys/types.h>

namespace e2e {

// Milliseconds since an arbitrary start, monotonic.
qint64 NowMs();
// Polls pred every few milliseconds until it holds or timeoutMs have passed.
bool WaitUntil(int timeoutMs, const std::function<bool()>& pred);
// The full path of a program found in PATH, or the empty text.
QString FindProgram(const QString& name);

// The environment of this process with some variables replaced ("NAME=value") or, for a bare
// "NAME", removed.
QStringList ChildEnvironment(const QStringList& changes);

struct ToolResult {
    int ExitCode = -1; // -1: could not run or timed out
    QByteArray Output; // stdout and stderr together
};
// Runs a short-lived tool to its end.
ToolResult RunTool(const QStringList& argv, const QStringList& envChanges = {}, int timeoutMs = 10000);

// A long-running child; killed by the destructor.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // stdout and stderr go to outputFile (appended); passFd, when set, becomes the child's fd 3.
    bool Start(const QStringList& argv, const QStringList& env, const QString& outputFile,
               const QString& workDir = QString(), int passFd = -1);
    pid_t Pid() const { return ChildPid; }
    bool Running();
    // Waits for the end; true when it ended within the time. ExitStatus then holds waitpid's status.
    bool WaitForExit(int timeoutMs);
    // SIGTERM, a grace, then SIGKILL.
    void Stop(int graceMs = 3000);
    int ExitStatus() const { return Status; }

private:
    pid_t ChildPid = -1;
    int Status = 0;
};

// An Xvfb server on a display number it picks itself (-displayfd), reachable through its
// Unix socket only.
class XvfbDisplay {
public:
    ~XvfbDisplay();
    bool Start(const QString& logFile, QString* error);
    void Stop();
    // ":N"
    QString Name() const { return DisplayName; }
    QStringList Env() const;

private:
    ChildProcess Server;
    QString DisplayName;
};

// Keyboard and window work on one display through xdotool.
class XTool {
public:
    explicit XTool(QString display)
        : Display(std::move(display))
    {
    }
    // The first visible window of the process whose title matches the pattern; 0 when none
    // appears within the time.
    qulonglong FindWindow(pid_t pid, const QString& namePattern, int timeoutMs);
    bool Focus(qulonglong window);
    qulonglong FocusedWindow();
    bool Type(const QString& text);
    // Key names as xdotool knows them ("Return", "Tab", "alt+m").
    bool Keys(const QStringList& keys);
    // The left button pressed at from and released at to, in the window's coordinates; a click
    // when both are the same point.
    bool Drag(qulonglong window, int fromX, int fromY, int toX, int toY);
    // A click of a button (1 left, 3 right) at a point in the window's coordinates.
    bool Click(qulonglong window, int x, int y, int button);
    // Width and height of the window; (0, 0) when it cannot be asked.
    std::pair<int, int> WindowSize(qulonglong window);
    // A PNG of the window (ImageMagick's import).
    bool Screenshot(qulonglong window, const QString& pngPath, QString* error);

private:
    ToolResult Run(const QStringList& args, int timeoutMs = 10000);
    QString Display;
};

// Xvfb and xdotool, the tools the tests cannot run without; empty when all are there.
QString MissingDisplayTools();

// The folder for screenshots and child output: created on first use.
QString OutputDirectory();
// "Suite.Name" of the running test, made safe for a file name.
QString CurrentTestFileStem();

// A copy of the real program in a temporary program directory with its settings and events
// files, run on a given display.
class KelvoProgram {
public:
    KelvoProgram();
    ~KelvoProgram();

    bool Valid() const { return Dir.isValid(); }
    QString Directory() const { return Dir.path(); }
    // Copies the built binary into the program directory.
    bool Install(QString* error);
    void WriteSettings(const QByteArray& iniText);
    void WriteEvents(const QByteArray& iniText);

    bool Start(const QStringList& displayEnv, const QString& outputFile);
    ChildProcess& Process() { return Child; }

    QString LogPath(const QString& fileName) const;
    QByteArray ReadLog(const QString& fileName) const;
    // Waits until the log holds needle (from byte offset from on); true when it does.
    bool WaitForLog(const QString& fileName, const QByteArray& needle, int timeoutMs, qsizetype from = 0) const;
    qint64 LogSize(const QString& fileName) const;

private:
    QTemporaryDir Dir;
    ChildProcess Child;
};

} // namespace e2e
