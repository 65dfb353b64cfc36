#include "display/Log.h"

#include "config/Settings.h"
#include "platform/Codepage.h"
#include "platform/System.h"
#include "util/HexDigit.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_logLock;
std::atomic<bool> g_writeFault{false};

QString TwoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

namespace {

// Characters that stay out of log file names, besides control characters.
const QString Unsafe = QStringLiteral("\\/?*:|\"'<>%");

void AppendEscape(QString& out, char16_t unit)
{
    out += QLatin1Char('%');
    if (unit < 0x100) {
        out += QStringLiteral("%1").arg(unsigned(unit), 2, 16, QLatin1Char('0')).toUpper();
        return;
    }
    out += QLatin1Char('u') + QStringLiteral("%1").arg(unsigned(unit), 4, 16, QLatin1Char('0')).toUpper();
}

QString EscapeName(const QString& name, bool plain)
{
    QString out;
    out.reserve(name.size() + 8);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        const char16_t u = c.unicode();
        const bool pair = c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate();
        if (pair) {
            out += c;
            out += name[++i];
            continue;
        }
        if (u < 0x20 || u == 0x7F || Unsafe.contains(c) || c.isSurrogate() || (i == 0 && !plain && u == '_'))
            AppendEscape(out, u);
        else
            out += c;
    }
    return out;
}

} // namespace

QString LogFileNameFor(int kind, const QString& name)
{
    const bool plain = kind == 0;
    const QString lead = plain ? QStringLiteral("_") : QString();
    const QString escaped = EscapeName(name, plain);
    // A file name holds at most 255 bytes. A longer one keeps what fits and a hash of the
    // whole name, so two long names that share a beginning still write two files.
    constexpr qsizetype MaxBytes = 255;
    if ((lead + escaped).toUtf8().size() + 4 <= MaxBytes)
        return lead + escaped + QStringLiteral(".log");
    const QString tag = QStringLiteral("%~")
        + QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    QString kept = lead;
    qsizetype bytes = kept.toUtf8().size() + tag.size() + 4;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        // Escapes are ASCII, so a cut between characters never splits one; a surrogate pair
        // goes whole or not at all.
        const qsizetype n = escaped[i].isHighSurrogate() && i + 1 < escaped.size() ? 2 : 1;
        const qsizetype more = escaped.mid(i, n).toUtf8().size();
        if (bytes + more > MaxBytes)
            break;
        kept += escaped.mid(i, n);
        bytes += more;
        i += n - 1;
    }
    return kept + tag + QStringLiteral(".log");
}

bool ParseLogFileName(const QString& fileName, bool* plain, QString* name)
{
    if (!fileName.endsWith(QStringLiteral(".log")))
        return false;
    QString escaped = fileName.chopped(4);
    *plain = escaped.startsWith(QLatin1Char('_'));
    if (*plain)
        escaped.remove(0, 1);
    QString out;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != QLatin1Char('%')) {
            out += escaped[i];
            continue;
        }
        int digits = 2;
        if (i + 1 < escaped.size() && escaped[i + 1] == QLatin1Char('u')) {
            digits = 4;
            ++i;
        }
        if (i + digits >= escaped.size())
            return false;
        unsigned value = 0;
        for (int d = 1; d <= digits; ++d) {
            const int h = HexDigitValue(escaped[i + d]);
            if (h < 0)
                return false;
            value = value * 16 + unsigned(h);
        }
        out += QChar(char16_t(value));
        i += digits;
    }
    *name = out;
    // Only the form the escaping makes counts, so each file has one reading.
    return LogFileNameFor(*plain ? 0 : 1, out) == fileName;
}

QString LogFilePath(const QString& logName)
{
    return JoinPath(JoinPath(ProgramDirectory(), Settings.LogDirectory), logName);
}

QString LogEntryText(const TextLine& line)
{
    // Put together in one buffer: this runs for every logged line.
    QString entry;
    entry.reserve(line.Text.size() + 13);
    if (Settings.LogTimestamps != 0)
        AppendTimeStamp(entry, line.Time);
    entry += line.Text;
    entry += QLatin1String("\r\n");
    return entry;
}

QString LogHeaderText(const QString& word, const LocalTime& t)
{
    const QString lead = word == QLatin1String("Start") ? QStringLiteral("\r\n") : QString();
    const QString header = lead + QStringLiteral("Session ") + word + QStringLiteral(": ")
        + QStringLiteral("%1").arg(t.Year, 4, 10, QLatin1Char('0')) + QLatin1Char('/') + TwoDigits(t.Month)
        + QLatin1Char('/') + TwoDigits(t.Day) + QLatin1Char(' ') + TwoDigits(t.Hour) + QLatin1Char(':')
        + TwoDigits(t.Minute) + QLatin1Char(':') + TwoDigits(t.Second) + QStringLiteral("\r\n");
    return header.left(1000);
}

namespace {

// A log name is a file name made by LogFileNameFor; anything else could leave the directory.
bool IsPlainFileName(const QString& logName)
{
    return !logName.isEmpty() && logName != QLatin1String(".") && logName != QLatin1String("..")
        && !logName.contains(QLatin1Char('/')) && !logName.contains(QChar(0));
}

} // namespace

// One log file in use. Sessions writing to the same path share it; the last one out lets it go.
// Inside a CLogBatch entries gather in Pending and go out in one write when the batch ends.
// Its descriptor is one of a bounded few kept open, the least recently written closed first,
// so the number of windows never decides the number of descriptors.
struct LogFile {
    int Fd = -1; // -1 while closed to make room for others
    QString Path, Directory;
    int Users = 0;
    QByteArray Pending;
    std::vector<CLogSession*> Writers; // the sessions whose entries are in Pending
    LogFile* Newer = nullptr;          // the open ones, most recently used first
    LogFile* Older = nullptr;
};

namespace {

// Under the log lock: open files by path, those holding a batch's entries, and the sessions
// with a failure to tell.
QHash<QString, LogFile*>& OpenFiles()
{
    static QHash<QString, LogFile*> files;
    return files;
}
std::vector<LogFile*> g_pendingFiles;
std::vector<CLogSession*> g_toTell;
thread_local int t_batches = 0;

// Under the log lock: the files with a descriptor, most recently used first.
LogFile* g_newestOpen = nullptr;
LogFile* g_oldestOpen = nullptr;
int g_openCount = 0;
int g_openLimitForTests = 0;

// A quarter of the process's descriptors at most, and never more than a busy user's channels
// need to stay open across batches.
int OpenLogLimit()
{
    if (g_openLimitForTests > 0)
        return g_openLimitForTests;
    struct rlimit limit {};
    rlim_t soft = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        soft = limit.rlim_cur;
    else if (limit.rlim_cur == RLIM_INFINITY)
        soft = 1 << 20;
    return int(std::clamp<rlim_t>(soft / 4, 4, 256));
}

void Unlink(LogFile* file)
{
    (file->Newer ? file->Newer->Older : g_newestOpen) = file->Older;
    (file->Older ? file->Older->Newer : g_oldestOpen) = file->Newer;
    file->Newer = file->Older = nullptr;
}

void PushNewest(LogFile* file)
{
    file->Older = g_newestOpen;
    file->Newer = nullptr;
    (g_newestOpen ? g_newestOpen->Newer : g_oldestOpen) = file;
    g_newestOpen = file;
}

void CloseDescriptor(LogFile* file)
{
    if (file->Fd < 0)
        return;
    Unlink(file);
    ::close(file->Fd);
    file->Fd = -1;
    --g_openCount;
}

// The system's reason when the bytes did not all reach the file; empty when they did.
QString WriteBytes(int fd, const QByteArray& bytes)
{
    QString reason;
    if (g_writeFault)
        reason = SystemReason(ENOSPC);
    else if (WriteToDescriptor(fd, bytes, &reason))
        return QString();
    return reason.isEmpty() ? SystemReason(EIO) : reason;
}

} // namespace

bool CLogSession::OpenLocked(LogFile* file, QString* reason)
{
    if (file->Fd >= 0) {
        if (g_newestOpen != file) {
            Unlink(file);
            PushNewest(file);
        }
        return true;
    }
    // Room first: the oldest open file's entries go out before it closes.
    while (g_openCount >= OpenLogLimit() && g_oldestOpen) {
        LogFile* oldest = g_oldestOpen;
        if (!oldest->Pending.isEmpty() || !oldest->Writers.empty())
            FlushLocked(oldest);
        CloseDescriptor(oldest);
    }
    qint64 size = 0;
    bool missing = false;
    int fd = OpenForAppend(file->Path, 0600, &size, reason, &missing);
    if (fd < 0 && missing) {
        // The folder went away since it was made.
        MakeDirectory(file->Directory, 0700);
        fd = OpenForAppend(file->Path, 0600, &size, reason, &missing);
    }
    if (fd < 0)
        return false;
    file->Fd = fd;
    ++g_openCount;
    PushNewest(file);
    return true;
}

void CLogSession::FlushLocked(LogFile* file)
{
    g_pendingFiles.erase(std::remove(g_pendingFiles.begin(), g_pendingFiles.end(), file), g_pendingFiles.end());
    if (file->Pending.isEmpty() && file->Writers.empty())
        return;
    QString reason;
    if (OpenLocked(file, &reason))
        reason = WriteBytes(file->Fd, file->Pending);
    const std::vector<CLogSession*> writers = std::move(file->Writers);
    // Emptied, keeping its room for the next batch.
    file->Pending.resize(0);
    file->Writers.clear();
    for (CLogSession* session : writers)
        session->Outcome(reason);
}

void CLogSession::TellFailures()
{
    // Outside the lock: the one told may well write a log line of its own.
    std::vector<std::pair<CLogSession*, QString>> reports;
    {
        std::lock_guard lock(g_logLock);
        for (CLogSession* session : g_toTell)
            reports.emplace_back(session, std::exchange(session->Report, QString()));
        g_toTell.clear();
    }
    for (const auto& [session, text] : reports)
        if (session->OnWriteFailed)
            session->OnWriteFailed(text);
}

void AppendToLog(const QString& logName, const QString& text)
{
    {
        // One lock for the settings read, the directory and the write: entries never interleave.
        std::lock_guard lock(g_logLock);
        if (Settings.Logging == 0 || !IsPlainFileName(logName))
            return;
        const QString directory = JoinPath(ProgramDirectory(), Settings.LogDirectory);
        const QString path = JoinPath(directory, logName);
        // The whole conversion is written: an entry longer than any fixed buffer is not cut.
        const QByteArray bytes = EncodeText(Settings.Codepage, text);
        QString reason;
        if (LogFile* open = OpenFiles().value(path); open && CLogSession::OpenLocked(open, &reason)) {
            // After what a batch holds back for the same file.
            CLogSession::FlushLocked(open);
            WriteBytes(open->Fd, bytes);
        } else {
            MakeDirectory(directory, 0700);
            AppendToFile(path, bytes, 0600);
        }
    }
    CLogSession::TellFailures();
}

void SetLogWriteFault(bool failing)
{
    g_writeFault = failing;
}

void SetOpenLogLimitForTests(int files)
{
    std::lock_guard lock(g_logLock);
    g_openLimitForTests = files;
}

int OpenLogDescriptors()
{
    std::lock_guard lock(g_logLock);
    return g_openCount;
}

CLogBatch::CLogBatch()
{
    ++t_batches;
}

CLogBatch::~CLogBatch()
{
    --t_batches;
    {
        std::lock_guard lock(g_logLock);
        while (!g_pendingFiles.empty())
            CLogSession::FlushLocked(g_pendingFiles.back());
    }
    CLogSession::TellFailures();
}

CLogSession::~CLogSession()
{
    std::lock_guard lock(g_logLock);
    Release();
    g_toTell.erase(std::remove(g_toTell.begin(), g_toTell.end(), this), g_toTell.end());
}

void CLogSession::Release()
{
    if (!File)
        return;
    // This session's entries go out before it lets go of the file.
    if (std::find(File->Writers.begin(), File->Writers.end(), this) != File->Writers.end())
        FlushLocked(File);
    if (--File->Users == 0) {
        FlushLocked(File);
        OpenFiles().remove(File->Path);
        CloseDescriptor(File);
        delete File;
    }
    File = nullptr;
}

LogFile* CLogSession::Reach(const QString& logName, QString* reason)
{
    // Settings and the program folder are looked at per entry, so a change applies at once; the
    // path is only put together again when one of them did change.
    const QString programDir = ProgramDirectory();
    if (File && logName == FileName && programDir == FileProgramDir && Settings.LogDirectory == FileLogDir)
        return File;
    Release();
    FileName = logName;
    const QString directory = JoinPath(programDir, Settings.LogDirectory);
    const QString path = JoinPath(directory, logName);
    LogFile* file = OpenFiles().value(path);
    if (!file) {
        if (MadeDirectory != directory) {
            MakeDirectory(directory, 0700);
            MadeDirectory = directory;
        }
        file = new LogFile;
        file->Path = path;
        file->Directory = directory;
        // A file that cannot be opened is not kept: the next entry tries again.
        if (!OpenLocked(file, reason)) {
            delete file;
            return nullptr;
        }
        OpenFiles().insert(path, file);
    }
    File = file;
    ++File->Users;
    FileProgramDir = programDir;
    FileLogDir = Settings.LogDirectory;
    return File;
}

void CLogSession::Outcome(const QString& reason)
{
    if (reason.isEmpty()) {
        FailureReported = false;
        return;
    }
    // Nothing reached the file: what it holds is no longer known to be this stretch's alone.
    OwnFile = false;
    if (FailureReported)
        return;
    FailureReported = true;
    Report = QStringLiteral("Could not write to the log file %1: %2").arg(FileName, reason);
    g_toTell.push_back(this);
}

void CLogSession::Write(const QString& logName, const QString& text)
{
    {
        std::lock_guard lock(g_logLock);
        WriteLocked(logName, text);
    }
    TellFailures();
}

void CLogSession::WriteLocked(const QString& logName, const QString& text)
{
    if (Settings.Logging == 0 || !IsPlainFileName(logName)) {
        Release();
        OwnFile = false;
        return;
    }
    QString reason;
    LogFile* file = Reach(logName, &reason);
    if (!file) {
        Outcome(reason);
        return;
    }
    const QByteArray bytes = EncodeText(Settings.Codepage, text);
    // The size before the first write tells whether the stretch has the file to itself.
    if (Written == 0 && Entries == 0) {
        struct stat st {};
        QString ignored;
        if (file->Pending.isEmpty() && OpenLocked(file, &ignored) && fstat(file->Fd, &st) == 0 && st.st_size == 0)
            OwnFile = true;
    }
    Written += bytes.size();
    if (t_batches > 0) {
        if (file->Pending.isEmpty() && file->Writers.empty())
            g_pendingFiles.push_back(file);
        file->Pending += bytes;
        if (file->Writers.empty() || file->Writers.back() != this)
            file->Writers.push_back(this);
        return;
    }
    // Outside a batch each entry is its own write, after what the file still holds back.
    FlushLocked(file);
    if (OpenLocked(file, &reason))
        reason = WriteBytes(file->Fd, bytes);
    Outcome(reason);
}

void CLogSession::Header(const QString& logName, const QString& word)
{
    if (logName == QLatin1String(DebugLogName))
        return;
    Write(logName, LogHeaderText(word, GetLocalTime()));
}

void CLogSession::Start(const QString& logName)
{
    if (IsStarted)
        return;
    IsStarted = true;
    OwnFile = false;
    Written = 0;
    Entries = 0;
    Header(logName, QStringLiteral("Start"));
}

void CLogSession::Line(const QString& logName, const TextLine& line)
{
    Start(logName);
    if (logName == QLatin1String(DebugLogName))
        return;
    Write(logName, LogEntryText(line));
    ++Entries;
}

void CLogSession::Rename(const QString& oldName, const QString& newName)
{
    Start(oldName);
    if (BegunByRename && OwnFile && Entries <= 1 && oldName != newName && oldName != QLatin1String(DebugLogName)
        && newName != QLatin1String(DebugLogName)) {
        std::unique_lock lock(g_logLock);
        // The file is closed first, so what a batch holds of it is in it.
        const bool shared = File && File->Users > 1;
        Release();
        const QString from = LogFilePath(oldName);
        const QString to = LogFilePath(newName);
        const QByteArray fromNative = QFile::encodeName(from);
        struct stat st {};
        // Only a file that holds this stretch alone, and never over another file.
        if (!shared && Settings.Logging != 0 && IsPlainFileName(newName) && ::lstat(fromNative.constData(), &st) == 0
            && S_ISREG(st.st_mode) && st.st_size == Written
            && ::renameat2(AT_FDCWD, fromNative.constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                           RENAME_NOREPLACE)
                == 0) {
            Entries = 0;
            lock.unlock();
            TellFailures();
            return;
        }
    }
    Close(oldName);
    BegunByRename = true;
    Start(newName);
}

void CLogSession::Close(const QString& logName)
{
    if (!IsStarted)
        return;
    Header(logName, QStringLiteral("Close"));
    IsStarted = false;
    {
        std::lock_guard lock(g_logLock);
        Release();
    }
    TellFailures();
}
