#include "platform/System.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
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
    if (target.isEmpty() && QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(target).absolutePath();
}

bool WriteAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}
} // namespace

QString ProgramDirectory()
{
    std::lock_guard lock(g_dirLock);
    if (!g_programDirOverride.isEmpty())
        return g_programDirOverride;
    static const QString dir = ExecutableDirectory();
    return dir;
}

void SetProgramDirectory(const QString& path)
{
    std::lock_guard lock(g_dirLock);
    g_programDirOverride = path;
    while (g_programDirOverride.size() > 1 && g_programDirOverride.endsWith(QLatin1Char('/')))
        g_programDirOverride.chop(1);
}

QString JoinPath(const QString& directory, const QString& name)
{
    if (directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

LocalTime GetLocalTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()};
}

namespace {
thread_local bool LineTimeSet = false;
thread_local LocalTime LineTime;
} // namespace

LocalTime GetLineTime()
{
    return LineTimeSet ? LineTime : GetLocalTime();
}

CScopedLineTime::CScopedLineTime(const QDateTime& instant)
    : Had(LineTimeSet)
    , Previous(LineTime)
{
    const QDateTime local = instant.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    LineTime = {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()};
    LineTimeSet = true;
}

CScopedLineTime::~CScopedLineTime()
{
    LineTimeSet = Had;
    LineTime = Previous;
}

uint32_t GetTickCount()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool ReadWholeFile(const QString& path, QByteArray* bytes)
{
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    QByteArray result;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        result.append(buffer, n);
    }
    ::close(fd);
    *bytes = result;
    return true;
}

bool WriteWholeFile(const QString& path, const QByteArray& bytes, unsigned mode)
{
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    fchmod(fd, mode);
    bool ok = WriteAll(fd, bytes);
    ok = (::close(fd) == 0) && ok;
    return ok;
}

bool AppendToFile(const QString& path, const QByteArray& bytes, unsigned mode)
{
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, bytes);
    ok = (::close(fd) == 0) && ok;
    return ok;
}

bool CopyWholeFile(const QString& from, const QString& to, unsigned mode)
{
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
    return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}
