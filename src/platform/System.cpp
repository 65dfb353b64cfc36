/*
 * Finds the program's directory, supplies local times and handles whole files without hanging on
 * odd paths. ReadRegularFile and the plain writers open through OpenRegular, and written bytes
 * pass through WriteAll. CAtomicFile works in two steps: Prepare leaves a flushed temporary file
 * beside the target, and Commit renames it into place, so Commit needs a successful Prepare first.
 * The directory override sits behind a mutex, the test write fault is one counter for the whole
 * process, and the line time is kept per thread.
 */
#include "platform/System.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <limits>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <ctime>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::mutex g_dirLock;
QString g_programDirOverride;

QString ExecutableDirectory()
{
    // /proc/self/exe works before (and without) a QCoreApplication.
    QFileInfo exe(QStringLiteral("/proc/self/exe"));
    QString target = exe.symLinkTarget();
    // The link reads as empty where /proc is unavailable; Qt's own answer then serves, but only
    // once an application object exists.
    if (target.isEmpty() && QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(target).absolutePath();
}

// Bytes that atomic files may still write before the simulated full disk; -1 means no limit. All
// CAtomicFile objects draw on it, and once at 0 it stays there until SetAtomicWriteFault is called
// again.
std::atomic<qint64> g_writeFault{-1};

// Error number standing for "not a regular file" in OpenRegular's result.
constexpr int NotRegular = -1;

// Opens without ever waiting (a FIFO with no writer would block a plain open) and keeps the
// descriptor only when it is a regular file. On failure *error is errno or NotRegular.
int OpenRegular(const QString& path, int flags, mode_t mode, int* error, struct stat* info = nullptr)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    struct stat st {};
    // The type is checked on the descriptor, not the path, so the answer holds for the file really
    // opened even if the path is renamed meanwhile.
    if (fstat(fd, &st) != 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = NotRegular;
        ::close(fd);
        return -1;
    }
    // O_NONBLOCK was wanted for the open alone. Clearing just that bit keeps the other status
    // flags, such as O_APPEND.
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    if (info)
        *info = st;
    return fd;
}

QString ReasonOf(int error)
{
    return error == NotRegular ? QStringLiteral("not a regular file") : SystemReason(error);
}

// Writes everything; where mayFault, the test fault stops it where a full disk would.
bool WriteAll(int fd, const QByteArray& bytes, int* error = nullptr, bool mayFault = false)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    // One write may take fewer bytes than asked, so the rest is offered again. Empty input makes
    // no write and succeeds, even with the fault at 0.
    while (left > 0) {
        qsizetype chunk = left;
        const qint64 budget = mayFault ? g_writeFault.load() : -1;
        if (budget >= 0) {
            // With a fault at 10 and 25 bytes to write, the first pass writes 10 and the next
            // finds a budget of 0, so it fails with ENOSPC and 10 bytes in the file. That branch
            // stores through error unchecked, so a caller passing mayFault must supply it.
            chunk = qsizetype(std::min<qint64>(chunk, budget));
            if (chunk == 0) {
                *error = ENOSPC;
                return false;
            }
            g_writeFault.fetch_sub(chunk);
        }
        ssize_t n = ::write(fd, p, size_t(chunk));
        if (n < 0) {
            // A signal arrived before any byte was written; p and left are unchanged, so the same
            // chunk can be tried again.
            if (errno == EINTR)
                continue;
            if (error)
                *error = errno;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// The file a chain of symlinks ends at; the path itself when it is no link.
QString FinalTarget(const QString& path)
{
    QString current = path;
    // The bound ends a circle of links; after 40 hops the original path is returned instead of
    // some link along the way.
    for (int depth = 0; depth < 40; ++depth) {
        const QByteArray native = QFile::encodeName(current);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        char buffer[4096];
        const ssize_t n = ::readlink(native.constData(), buffer, sizeof buffer - 1);
        if (n <= 0)
            return current;
        const QString target = QFile::decodeName(QByteArray(buffer, n));
        // A relative target counts from the folder of the link that holds it: "/a/link" pointing
        // to "b/c" continues as "/a/b/c".
        current = target.startsWith(QLatin1Char('/')) ? target : JoinPath(QFileInfo(current).path(), target);
    }
    return path;
}
} // namespace

QString ProgramDirectory()
{
    std::lock_guard lock(g_dirLock);
    if (!g_programDirOverride.isEmpty())
        return g_programDirOverride;
    // Looked up on the first call without an override and kept for the rest of the run; g_dirLock
    // is held here, so the override cannot change midway.
    static const QString dir = ExecutableDirectory();
    return dir;
}

void SetProgramDirectory(const QString& path)
{
    std::lock_guard lock(g_dirLock);
    g_programDirOverride = path;
    // Strips every trailing slash but leaves a lone "/" whole: "/tmp/t//" becomes "/tmp/t".
    while (g_programDirOverride.size() > 1 && g_programDirOverride.endsWith(QLatin1Char('/')))
        g_programDirOverride.chop(1);
}

QString JoinPath(const QString& directory, const QString& name)
{
    if (directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

namespace {

// The zone is read once per run (a change of the machine's zone shows at the next start):
// localtime() and QDateTime's local time look at /etc/localtime again on every call.
LocalTime LocalTimeOf(time_t seconds, int milliseconds)
{
    static const bool zoneRead = [] {
        tzset();
        return true;
    }();
    (void)zoneRead;
    struct tm parts {};
    localtime_r(&seconds, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
            parts.tm_min,         parts.tm_sec,     milliseconds};
}

} // namespace

LocalTime GetLocalTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Lines come by the thousand each second: the broken-down time of the second is kept.
    thread_local time_t lastSecond = -1;
    thread_local LocalTime last;
    // Only a new second costs a conversion. The cache is per thread, so it needs no lock, and its
    // milliseconds are 0 until filled in on the copy below.
    if (now.tv_sec != lastSecond) {
        last = LocalTimeOf(now.tv_sec, 0);
        lastSecond = now.tv_sec;
    }
    LocalTime result = last;
    result.Milliseconds = int(now.tv_nsec / 1000000);
    return result;
}

namespace {
// Set and restored by CScopedLineTime. Being per thread, a scope on one thread leaves the line
// times of others alone.
thread_local bool LineTimeSet = false;
thread_local LocalTime LineTime;
} // namespace

LocalTime GetLineTime()
{
    return LineTimeSet ? LineTime : GetLocalTime();
}

// Saves the time in force before replacing it, so scopes may nest; they must end in reverse order,
// as local objects do, for the right one to come back.
CScopedLineTime::CScopedLineTime(const QDateTime& instant)
    : Had(LineTimeSet)
    , Previous(LineTime)
{
    const qint64 ms = instant.toMSecsSinceEpoch();
    // Rounds down for instants before 1970 too, which keeps the milliseconds within 0 to 999: -1
    // ms gives second -1 and 999 ms, where plain division would give second 0 and -1 ms.
    const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    LineTime = LocalTimeOf(time_t(seconds), int(ms - seconds * 1000));
    LineTimeSet = true;
}

CScopedLineTime::~CScopedLineTime()
{
    LineTimeSet = Had;
    LineTime = Previous;
}

quint64 RaiseOpenFileLimit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        // If the raise is refused, the old soft limit is still in force and is the one reported. A
        // return of 0 means the limit could not be read.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            limit.rlim_cur = before;
    }
    return quint64(limit.rlim_cur);
}

uint32_t GetTickCount()
{
    using namespace std::chrono;
    // Uses the steady clock, so setting the system time does not disturb it. The cast drops the
    // high bits, so the count wraps after about 49.7 days; unsigned subtraction still gives the
    // right interval across one wrap.
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

QString SystemReason(int error)
{
    char buffer[256];
    // The GNU strerror_r returns its text, which need not be in the buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

ReadResult ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray* bytes)
{
    ReadResult result;
    int error = 0;
    struct stat st {};
    const int fd = OpenRegular(path, O_RDONLY, 0, &error, &st);
    if (fd < 0) {
        result.Status = error == ENOENT ? ReadStatus::Missing : ReadStatus::Refused;
        if (result.Status == ReadStatus::Refused)
            result.Reason = ReasonOf(error);
        return result;
    }
    result.Mode = unsigned(st.st_mode & 07777);
    // Whole mebibytes are named as such: 2097152 gives "larger than 2 MiB", while 1000 gives
    // "larger than 1000 bytes".
    const QString tooLarge = maxBytes % (1024 * 1024) == 0
        ? QStringLiteral("larger than %1 MiB").arg(maxBytes / (1024 * 1024))
        : QStringLiteral("larger than %1 bytes").arg(maxBytes);
    // Set ahead of the reading, so each early return below needs only a reason. *bytes is assigned
    // on success alone and otherwise keeps what the caller had.
    result.Status = ReadStatus::Refused;
    // Spares reading a file already known to be too large. The loop still counts, since some
    // files, such as those in /proc, report size 0 yet have contents.
    if (st.st_size > maxBytes) {
        ::close(fd);
        result.Reason = tooLarge;
        return result;
    }
    QByteArray data;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result.Reason = SystemReason(errno);
            ::close(fd);
            return result;
        }
        if (n == 0)
            break;
        // A file that grows while it is read is still held to the limit.
        if (data.size() + n > maxBytes) {
            ::close(fd);
            result.Reason = tooLarge;
            return result;
        }
        data.append(buffer, n);
    }
    ::close(fd);
    *bytes = data;
    result.Status = ReadStatus::Ok;
    return result;
}

bool ReadWholeFile(const QString& path, QByteArray* bytes)
{
    return ReadRegularFile(path, std::numeric_limits<qint64>::max(), bytes).Status == ReadStatus::Ok;
}

// Writes in place: the old contents are gone as soon as the open succeeds, so a failed write can
// leave a partial file. CAtomicFile is the way to keep the old file on failure.
bool WriteWholeFile(const QString& path, const QByteArray& bytes, unsigned mode)
{
    int error = 0;
    const int fd = OpenRegular(path, O_WRONLY | O_CREAT | O_TRUNC, mode, &error);
    if (fd < 0)
        return false;
    // The mode given to open is cut by the umask and ignored for an existing file; fchmod sets it
    // exactly in both cases.
    fchmod(fd, mode);
    bool ok = WriteAll(fd, bytes);
    // Some file systems report a write error only at close, so its result counts. It stands first
    // in the expression so that the descriptor is closed even after a failed write.
    ok = (::close(fd) == 0) && ok;
    return ok;
}

bool AppendToFile(const QString& path, const QByteArray& bytes, unsigned mode)
{
    return AppendToFileAt(path, bytes, mode, nullptr);
}

bool AppendToFileAt(const QString& path, const QByteArray& bytes, unsigned mode, qint64* sizeBefore)
{
    int error = 0;
    struct stat st {};
    const int fd = OpenRegular(path, O_WRONLY | O_CREAT | O_APPEND, mode, &error, &st);
    if (fd < 0)
        return false;
    // The size is the one seen at the open; O_APPEND puts the bytes at whatever the end is when
    // they are written.
    if (sizeBefore)
        *sizeBefore = st.st_size;
    bool ok = WriteAll(fd, bytes);
    ok = (::close(fd) == 0) && ok;
    return ok;
}

// On success the caller owns the descriptor and must close it, and *reason and *missing are left
// as they were. Because O_CREAT makes an absent file, ENOENT points to the folder or a link's
// target folder.
int OpenForAppend(const QString& path, unsigned mode, qint64* size, QString* reason, bool* missing)
{
    int error = 0;
    struct stat st {};
    const int fd = OpenRegular(path, O_WRONLY | O_CREAT | O_APPEND, mode, &error, &st);
    if (fd < 0) {
        *reason = ReasonOf(error);
        *missing = error == ENOENT;
        return -1;
    }
    *size = st.st_size;
    return fd;
}

bool WriteToDescriptor(int fd, const QByteArray& bytes, QString* reason)
{
    if (WriteAll(fd, bytes))
        return true;
    *reason = SystemReason(errno);
    return false;
}

CAtomicFile::~CAtomicFile()
{
    if (!Temporary.isEmpty())
        ::unlink(QFile::encodeName(Temporary).constData());
}

bool CAtomicFile::Prepare(const QString& path, const QByteArray& bytes, unsigned mode, LinkRule rule)
{
    // A second Prepare drops the uncommitted file of the first, so one object holds at most one
    // temporary file.
    if (!Temporary.isEmpty()) {
        ::unlink(QFile::encodeName(Temporary).constData());
        Temporary.clear();
    }
    // The link is resolved before the temporary name is built, so the file lies in the final
    // target's folder; rename cannot cross file systems.
    Target = rule == FollowLinks ? FinalTarget(path) : path;
    const QFileInfo info(Target);
    QByteArray pattern = QFile::encodeName(
        JoinPath(info.path(), QLatin1Char('.') + info.fileName() + QStringLiteral(".XXXXXX")));
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        LastError = SystemReason(errno);
        return false;
    }
    Temporary = QFile::decodeName(pattern);
    int error = 0;
    // The comma expression saves errno at once and yields false. Each later step is skipped after
    // a failure, so error keeps the first cause.
    bool ok = fchmod(fd, mode) == 0 || (error = errno, false);
    ok = ok && WriteAll(fd, bytes, &error, true);
    // The contents must reach the disk before Commit renames the file, or a crash could leave the
    // new name on incomplete data.
    ok = ok && (fsync(fd) == 0 || (error = errno, false));
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        LastError = SystemReason(error);
        ::unlink(pattern.constData());
        Temporary.clear();
    }
    return ok;
}

bool CAtomicFile::Commit()
{
    // Reached without a Prepare, after a failed one, or on a second Commit, as each leaves
    // Temporary empty.
    if (Temporary.isEmpty()) {
        LastError = SystemReason(EINVAL);
        return false;
    }
    const QByteArray from = QFile::encodeName(Temporary);
    if (::rename(from.constData(), QFile::encodeName(Target).constData()) != 0) {
        LastError = SystemReason(errno);
        ::unlink(from.constData());
        Temporary.clear();
        return false;
    }
    // The name now belongs to the target; clearing it keeps the destructor from unlinking by the
    // old name.
    Temporary.clear();
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(QFile::encodeName(QFileInfo(Target).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The target is already replaced at this point, so failing to open or flush the folder does
    // not change the result.
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
    return true;
}

void SetAtomicWriteFault(qint64 bytesBeforeFailure)
{
    g_writeFault.store(bytesBeforeFailure < 0 ? -1 : bytesBeforeFailure);
}

bool CopyWholeFile(const QString& from, const QString& to, unsigned mode)
{
    // The source is read whole before the target is opened, so an unreadable source leaves the
    // target untouched.
    QByteArray bytes;
    if (!ReadWholeFile(from, &bytes))
        return false;
    return WriteWholeFile(to, bytes, mode);
}

bool FileExists(const QString& path)
{
    return QFileInfo::exists(path);
}

bool MakeDirectory(const QString& path, unsigned mode)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), mode) == 0)
        return true;
    struct stat st {};
    // When mkdir fails, for instance because the name exists, a directory already there counts as
    // success. stat follows links, so a link to a directory does too.
    return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}
