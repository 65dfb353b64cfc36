/*
 * Runs child processes and drives a private X display with them, so that tests can operate the
 * real binary. Short-lived tools go through RunTool, which collects their output; Xvfb and the
 * program under test run in a ChildProcess until they are stopped. The display has to start first,
 * because its name goes into the environment of the program and of the xdotool calls. The
 * program's directory needs the copied binary and its settings before Start. Waits poll against
 * deadlines on the steady clock, and stopping a child also reaps it.
 */
#include "E2eSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this; ChildEnvironment copies from it.
extern char** environ;

#ifndef KELVO_BINARY
#define KELVO_BINARY ""
#endif
#ifndef KELVO_E2E_OUTPUT_DIR
#define KELVO_E2E_OUTPUT_DIR ""
#endif

namespace e2e {

namespace {

// Keeps the byte arrays of an argv or envp alive while posix_spawn reads them.
struct CStrings {
    // The pointers are taken in a second pass, after the list has its final size, and point into
    // the arrays' own storage. Bytes must stay unchanged while Pointers is in use.
    explicit CStrings(const QStringList& list)
    {
        for (const QString& s : list)
            Bytes.append(s.toLocal8Bit());
        for (QByteArray& b : Bytes)
            Pointers.push_back(b.data());
        // The spawn calls find the end of argv and envp by this null pointer, so even an empty
        // list yields a valid array.
        Pointers.push_back(nullptr);
    }
    char** Get() { return Pointers.data(); }
    QList<QByteArray> Bytes;
    std::vector<char*> Pointers;
};

// A descriptor above the standard three and fd 3, so that dup2 onto 3 always clears CLOEXEC.
int HighFd(int fd)
{
    // A negative descriptor passes through unchanged, as does one that is already high enough.
    // With a pipe on 3 and 4, the two calls return 10 and 11 if those are free, and close the
    // originals.
    if (fd < 0 || fd > 9)
        return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

} // namespace

// Only differences between two results mean anything. The steady clock keeps a deadline right when
// the system time is changed.
qint64 NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The predicate is tested before the clock, so it runs at least once even with a timeout of 0, and
// once more after the last sleep. A slow predicate is not interrupted and can overrun the timeout.
bool WaitUntil(int timeoutMs, const std::function<bool()>& pred)
{
    const qint64 end = NowMs() + timeoutMs;
    for (;;) {
        if (pred())
            return true;
        if (NowMs() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The first executable regular file in PATH order wins, and an empty string means not found. Empty
// PATH entries are skipped and do not stand for the current directory.
QString FindProgram(const QString& name)
{
    const QByteArray path = qgetenv("PATH");
    for (const QByteArray& dir : path.split(':')) {
        const QString candidate = QDir(QString::fromLocal8Bit(dir)).filePath(name);
        const QFileInfo info(candidate);
        if (!dir.isEmpty() && info.isFile() && info.isExecutable())
            return candidate;
    }
    // Debian puts Xvfb in /usr/bin, which a stripped PATH may lack.
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        const QFileInfo info(QDir(QString::fromLatin1(dir)).filePath(name));
        if (info.isFile() && info.isExecutable())
            return info.filePath();
    }
    return QString();
}

// Returns a full environment: this process's own with the changes applied in order. "TZ=UTC"
// replaces TZ, while a bare "XAUTHORITY" removes that variable. The name is compared with its "=",
// so changing TZ leaves TZDIR alone.
QStringList ChildEnvironment(const QStringList& changes)
{
    QStringList env;
    for (char** e = environ; *e; ++e)
        env.append(QString::fromLocal8Bit(*e));
    for (const QString& change : changes) {
        const qsizetype eq = change.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? change : change.left(eq);
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const QString& v) { return v.startsWith(name + QLatin1Char('=')); }),
                  env.end());
        if (eq >= 0)
            env.append(change);
    }
    return env;
}

// Takes changes to the environment, not a whole one, and looks argv[0] up in PATH. Output holds
// stdout and stderr mixed. ExitCode is -1 for a tool that died by a signal or had to be killed; if
// nothing could be started, the result is returned as constructed.
ToolResult RunTool(const QStringList& argv, const QStringList& envChanges, int timeoutMs)
{
    ToolResult result;
    if (argv.isEmpty())
        return result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Both pipe ends close on exec, but the copies made by dup2 stay open, so the tool holds the
    // pipe only as its stdout and stderr.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    CStrings args(argv);
    CStrings env(ChildEnvironment(envChanges));
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args.Get()[0], &actions, nullptr, args.Get(), env.Get());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end is closed by now. Otherwise the read loop would never see the end of
    // the output.
    if (rc != 0) {
        ::close(fds[0]);
        return result;
    }
    const qint64 end = NowMs() + timeoutMs;
    char buffer[4096];
    bool open = true;
    while (open && NowMs() < end) {
        pollfd p{fds[0], POLLIN, 0};
        // The short poll lets the loop look at the deadline every 50 ms when the tool is silent. A
        // hangup also wakes it, and the read then returns 0.
        if (::poll(&p, 1, 50) > 0) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n > 0)
                result.Output.append(buffer, n);
            else if (n == 0 || errno != EINTR)
                open = false;
        }
    }
    ::close(fds[0]);
    int status = 0;
    // A tool that closed its output is about to end; give it a moment even past the time.
    const qint64 waitEnd = open ? end : std::max(end, NowMs() + 1000);
    // After a timeout the deadline has already passed, so this loop is skipped and the tool is
    // killed at once.
    while (NowMs() < waitEnd) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    result.ExitCode = -1;
    return result;
}

ChildProcess::~ChildProcess()
{
    Stop(1000);
}

// Holds one child at a time and refuses a second while ChildPid is set. Here env is the complete
// environment, and argv[0] must be a path, since posix_spawn does not search PATH. A passFd of 0
// or more appears in the child as descriptor 3.
bool ChildProcess::Start(const QStringList& argv, const QStringList& env, const QString& outputFile,
                         const QString& workDir, int passFd)
{
    if (argv.isEmpty() || ChildPid > 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const QByteArray out = outputFile.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(outputFile);
    // The actions run in the order they are added: a relative output path is opened before the
    // change to workDir, so it counts from the parent's directory. Existing output is appended to,
    // not truncated.
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (passFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, passFd, 3);
    const QByteArray dir = QFile::encodeName(workDir);
    if (!workDir.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
    CStrings args(argv);
    CStrings envp(env);
    const int rc = posix_spawn(&ChildPid, args.Get()[0], &actions, nullptr, args.Get(), envp.Get());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // Marks that there is no child, so Running and Stop do not act on a leftover pid.
        ChildPid = -1;
        return false;
    }
    return true;
}

// Not a mere query: it reaps a child that has ended and leaves its wait status in Status. The pid
// is then forgotten, because the system may give the number to another process.
bool ChildProcess::Running()
{
    if (ChildPid <= 0)
        return false;
    if (waitpid(ChildPid, &Status, WNOHANG) == ChildPid) {
        ChildPid = -1;
        return false;
    }
    return true;
}

bool ChildProcess::WaitForExit(int timeoutMs)
{
    return WaitUntil(timeoutMs, [&] { return !Running(); });
}

// Asks with SIGTERM, waits up to graceMs, then kills and reaps with a blocking wait. Without a
// running child it does nothing, so repeated calls do no harm.
void ChildProcess::Stop(int graceMs)
{
    if (!Running())
        return;
    ::kill(ChildPid, SIGTERM);
    if (WaitForExit(graceMs))
        return;
    ::kill(ChildPid, SIGKILL);
    waitpid(ChildPid, &Status, 0);
    ChildPid = -1;
}

XvfbDisplay::~XvfbDisplay()
{
    Stop();
}

// Succeeds only once a display number has been read, so DisplayName is set and clients can connect
// when this returns true. On failure it fills error.
bool XvfbDisplay::Start(const QString& logFile, QString* error)
{
    const QString xvfb = FindProgram(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        *error = QStringLiteral("Xvfb is not installed");
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    const int readFd = HighFd(fds[0]);
    const int writeFd = HighFd(fds[1]);
    // With -displayfd Xvfb picks a free display number itself and writes it to descriptor 3.
    // -noreset keeps the server from resetting when its last client leaves, as may happen after
    // each short xdotool run.
    const QStringList argv{xvfb, QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"),
                           QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp"), QStringLiteral("-noreset")};
    const bool started = Server.Start(argv, ChildEnvironment({}), logFile, QString(), writeFd);
    ::close(writeFd);
    if (!started) {
        ::close(readFd);
        *error = QStringLiteral("Xvfb could not be started");
        return false;
    }
    // Xvfb writes the display number once it accepts connections.
    QByteArray number;
    const qint64 end = NowMs() + 15000;
    // The number can arrive in pieces, so reading goes on to the newline. It ends early when 15
    // seconds are over, Xvfb exits or the pipe closes; "99\n" becomes ":99", and no digits at all
    // fail the conversion below.
    while (!number.contains('\n') && NowMs() < end && Server.Running()) {
        pollfd p{readFd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buffer[32];
            const ssize_t n = ::read(readFd, buffer, sizeof buffer);
            if (n > 0)
                number.append(buffer, n);
            else if (n == 0)
                break;
        }
    }
    ::close(readFd);
    bool ok = false;
    const int display = number.trimmed().toInt(&ok);
    if (!ok) {
        Server.Stop();
        *error = QStringLiteral("Xvfb did not report a display (see %1)").arg(logFile);
        return false;
    }
    DisplayName = QStringLiteral(":%1").arg(display);
    return true;
}

void XvfbDisplay::Stop()
{
    Server.Stop(2000);
}

// These are changes for ChildEnvironment: the private display is set, and the two bare names are
// removed so that the program does not pick up the surrounding session.
QStringList XvfbDisplay::Env() const
{
    return {QStringLiteral("DISPLAY=") + DisplayName, QStringLiteral("XAUTHORITY"),
            QStringLiteral("WAYLAND_DISPLAY")};
}

ToolResult XTool::Run(const QStringList& args, int timeoutMs)
{
    return RunTool(args, {QStringLiteral("DISPLAY=") + Display}, timeoutMs);
}

// Returns the first match, or 0 if none shows up in time; a timeout of 0 makes a single search.
// --all demands that pid, name and visibility all match, where xdotool would otherwise accept
// either pid or name.
qulonglong XTool::FindWindow(pid_t pid, const QString& namePattern, int timeoutMs)
{
    qulonglong found = 0;
    WaitUntil(timeoutMs, [&] {
        const ToolResult r = Run({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--all"),
                                  QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid),
                                  QStringLiteral("--name"), namePattern});
        // Error text is mixed into the output, so lines that are not a nonzero number are passed
        // over.
        for (const QByteArray& line : r.Output.split('\n')) {
            bool ok = false;
            const qulonglong id = line.trimmed().toULongLong(&ok);
            if (ok && id) {
                found = id;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool XTool::Focus(qulonglong window)
{
    // No window manager runs: the input focus is set directly and then checked.
    return WaitUntil(5000, [&] {
        Run({QStringLiteral("xdotool"), QStringLiteral("windowfocus"), QString::number(window)});
        return FocusedWindow() == window;
    });
}

// Returns 0 when the query fails. -f reports the very window that has the focus instead of looking
// for a parent, which Focus needs for its exact comparison.
qulonglong XTool::FocusedWindow()
{
    const ToolResult r = Run({QStringLiteral("xdotool"), QStringLiteral("getwindowfocus"), QStringLiteral("-f")});
    return r.ExitCode == 0 ? r.Output.trimmed().toULongLong() : 0;
}

// Does not press Enter. The "--" lets the text begin with a dash, and the longer limit leaves room
// for the 15 ms delay between keys.
bool XTool::Type(const QString& text)
{
    return Run({QStringLiteral("xdotool"), QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"),
                QStringLiteral("--"), text},
               30000)
               .ExitCode
        == 0;
}

bool XTool::Keys(const QStringList& keys)
{
    QStringList args{QStringLiteral("xdotool"), QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60"),
                     QStringLiteral("--")};
    args += keys;
    return Run(args).ExitCode == 0;
}

// Coordinates are relative to the window. All steps form one xdotool command chain, with the
// button held between press and release. From (10,20) to (110,40) the pointer passes (60,30);
// equal end points give a press and release in place.
bool XTool::Drag(qulonglong window, int fromX, int fromY, int toX, int toY)
{
    const QString id = QString::number(window);
    QStringList args{QStringLiteral("xdotool"), QStringLiteral("mousemove"), QStringLiteral("--window"), id,
                     QString::number(fromX), QString::number(fromY), QStringLiteral("mousedown"), QStringLiteral("1")};
    if (fromX != toX || fromY != toY) {
        // Halfway first, so the program sees a drag and not a jump.
        args += {QStringLiteral("sleep"), QStringLiteral("0.1"), QStringLiteral("mousemove"), QStringLiteral("--window"),
                 id, QString::number((fromX + toX) / 2), QString::number((fromY + toY) / 2), QStringLiteral("sleep"),
                 QStringLiteral("0.1"), QStringLiteral("mousemove"), QStringLiteral("--window"), id,
                 QString::number(toX), QString::number(toY)};
    }
    args += {QStringLiteral("sleep"), QStringLiteral("0.1"), QStringLiteral("mouseup"), QStringLiteral("1")};
    return Run(args).ExitCode == 0;
}

bool XTool::Click(qulonglong window, int x, int y, int button)
{
    return Run({QStringLiteral("xdotool"), QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                QString::number(x), QString::number(y), QStringLiteral("sleep"), QStringLiteral("0.1"),
                QStringLiteral("click"), QString::number(button)})
               .ExitCode
        == 0;
}

// Reads lines such as "WIDTH=800" from the shell-style output. A size that is not reported stays
// 0.
std::pair<int, int> XTool::WindowSize(qulonglong window)
{
    const ToolResult r = Run({QStringLiteral("xdotool"), QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                              QString::number(window)});
    int width = 0, height = 0;
    for (const QByteArray& line : r.Output.split('\n')) {
        if (line.startsWith("WIDTH="))
            width = line.mid(6).trimmed().toInt();
        else if (line.startsWith("HEIGHT="))
            height = line.mid(7).trimmed().toInt();
    }
    return {width, height};
}

bool XTool::Screenshot(qulonglong window, const QString& pngPath, QString* error)
{
    const QString import = FindProgram(QStringLiteral("import"));
    if (import.isEmpty()) {
        *error = QStringLiteral("ImageMagick's import is not installed");
        return false;
    }
    const ToolResult r = Run({import, QStringLiteral("-window"), QString::number(window), pngPath}, 20000);
    // Success needs a nonempty file as well as a zero exit code.
    if (r.ExitCode != 0 || !QFileInfo(pngPath).isFile() || QFileInfo(pngPath).size() == 0) {
        *error = QStringLiteral("import failed: ") + QString::fromLocal8Bit(r.Output);
        return false;
    }
    return true;
}

// An empty result means the tests can run. ImageMagick's import is not asked for here; Screenshot
// reports its absence itself.
QString MissingDisplayTools()
{
    QStringList missing;
    for (const char* tool : {"Xvfb", "xdotool"})
        if (FindProgram(QString::fromLatin1(tool)).isEmpty())
            missing.append(QString::fromLatin1(tool));
    return missing.join(QStringLiteral(", "));
}

// Creates the directory on each call, so callers can write into it right away.
QString OutputDirectory()
{
    QString dir = QString::fromLocal8Bit(KELVO_E2E_OUTPUT_DIR);
    if (dir.isEmpty())
        dir = QDir::current().filePath(QStringLiteral("e2e-output"));
    QDir().mkpath(dir);
    return dir;
}

// Characters that could upset a file name become "_": the "/" in a parameterized "Suite.Name/0"
// gives "Suite.Name_0". Outside a running test the stem is "test".
QString CurrentTestFileStem()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QString stem = info ? QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.')
                              + QString::fromLatin1(info->name())
                        : QStringLiteral("test");
    for (QChar& c : stem)
        if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('_') && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    return stem;
}

KelvoProgram::KelvoProgram() = default;

KelvoProgram::~KelvoProgram()
{
    // Runs before the members are destroyed, so the program has ended while Dir still exists.
    Child.Stop(3000);
}

bool KelvoProgram::Install(QString* error)
{
    const QString binary = QString::fromLocal8Bit(KELVO_BINARY);
    if (binary.isEmpty() || !QFileInfo(binary).isFile()) {
        *error = QStringLiteral("the built kelvo binary was not found at \"%1\"").arg(binary);
        return false;
    }
    const QString target = QDir(Dir.path()).filePath(QStringLiteral("kelvo"));
    // QFile::copy does not overwrite, so an earlier copy has to go first.
    QFile::remove(target);
    if (!QFile::copy(binary, target)) {
        *error = QStringLiteral("could not copy %1 to %2").arg(binary, target);
        return false;
    }
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

void KelvoProgram::WriteSettings(const QByteArray& iniText)
{
    QFile f(QDir(Dir.path()).filePath(QStringLiteral("Kelvo.ini")));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(iniText);
}

void KelvoProgram::WriteEvents(const QByteArray& iniText)
{
    QFile f(QDir(Dir.path()).filePath(QStringLiteral("Kelvo_events.ini")));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(iniText);
}

bool KelvoProgram::Start(const QStringList& displayEnv, const QString& outputFile)
{
    QStringList changes = displayEnv;
    // Names without "=" are removed from the environment. TZ=UTC makes local times in the logs
    // independent of the machine's time zone.
    changes += {QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("QT_ACCESSIBILITY=0"),
                QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("SESSION_MANAGER"),
                QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("TZ=UTC"),
                QStringLiteral("XDG_RUNTIME_DIR=") + Dir.path()};
    // A sanitized binary inherits the tests' options, but the strict string check trips over
    // the X keyboard library, which hands strndup buffers without a terminator.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    // The sanitizer takes the last value of a repeated option, so appending overrides the
    // inherited one and keeps the rest.
    if (!asan.isEmpty())
        changes.append(QStringLiteral("ASAN_OPTIONS=") + QString::fromLocal8Bit(asan)
                       + QStringLiteral(":strict_string_checks=0"));
    const QString program = QDir(Dir.path()).filePath(QStringLiteral("kelvo"));
    return Child.Start({program}, ChildEnvironment(changes), outputFile, Dir.path());
}

// The directory matches LogDirectory=logs in SettingsFor. An empty name yields the log directory
// itself.
QString KelvoProgram::LogPath(const QString& fileName) const
{
    return QDir(Dir.path()).filePath(QStringLiteral("logs/") + fileName);
}

// A log that cannot be opened reads as empty, so WaitForLog can begin before the program has
// created the file.
QByteArray KelvoProgram::ReadLog(const QString& fileName) const
{
    QFile f(LogPath(fileName));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qint64 KelvoProgram::LogSize(const QString& fileName) const
{
    return QFileInfo(LogPath(fileName)).size();
}

// Rereads the whole file on each poll. Passing an earlier LogSize as from restricts the search to
// text written since then.
bool KelvoProgram::WaitForLog(const QString& fileName, const QByteArray& needle, int timeoutMs, qsizetype from) const
{
    return WaitUntil(timeoutMs, [&] { return ReadLog(fileName).indexOf(needle, from) >= 0; });
}

} // namespace e2e
