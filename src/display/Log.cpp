#include "display/Log.h"

#include "config/Settings.h"
#include "platform/Codepage.h"
#include "platform/System.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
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

int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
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
            const int h = HexValue(escaped[i + d]);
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
    QString entry;
    if (Settings.LogTimestamps != 0)
        entry = QLatin1Char('[') + TwoDigits(line.Time.Hour) + QLatin1Char(':') + TwoDigits(line.Time.Minute)
            + QLatin1Char(':') + TwoDigits(line.Time.Second) + QStringLiteral("] ");
    return entry + line.Text + QStringLiteral("\r\n");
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

// Appends under the log lock; the file's size before the write, or -1 when nothing was written.
qint64 AppendLocked(const QString& logName, const QByteArray& bytes)
{
    if (Settings.Logging == 0 || !IsPlainFileName(logName))
        return -1;
    const QString directory = JoinPath(ProgramDirectory(), Settings.LogDirectory);
    MakeDirectory(directory, 0700);
    qint64 before = -1;
    if (!AppendToFileAt(JoinPath(directory, logName), bytes, 0600, &before))
        return -1;
    return before;
}

} // namespace

void AppendToLog(const QString& logName, const QString& text)
{
    // One lock for the settings read, the directory and the write: entries never interleave.
    std::lock_guard lock(g_logLock);
    // The whole conversion is written: an entry longer than any fixed buffer is not cut.
    AppendLocked(logName, EncodeText(Settings.Codepage, text));
}

void LogLine(const TextLine& line, const QString& logName)
{
    AppendToLog(logName, LogEntryText(line));
}

void SetLogWriteFault(bool failing)
{
    g_writeFault = failing;
}

// One open log file. Sessions writing to the same path share it; the last one out closes it.
struct LogFile {
    int Fd = -1;
    QString Path;
    int Users = 0;
};

namespace {

// Open files by path, under the log lock.
QHash<QString, LogFile*>& OpenFiles()
{
    static QHash<QString, LogFile*> files;
    return files;
}

} // namespace

CLogSession::~CLogSession()
{
    std::lock_guard lock(g_logLock);
    Release();
}

void CLogSession::Release()
{
    if (!File)
        return;
    if (--File->Users == 0) {
        OpenFiles().remove(File->Path);
        ::close(File->Fd);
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
    const QString directory = JoinPath(programDir, Settings.LogDirectory);
    const QString path = JoinPath(directory, logName);
    if (LogFile* shared = OpenFiles().value(path)) {
        File = shared;
    } else {
        if (MadeDirectory != directory) {
            MakeDirectory(directory, 0700);
            MadeDirectory = directory;
        }
        qint64 size = 0;
        bool missing = false;
        int fd = OpenForAppend(path, 0600, &size, reason, &missing);
        if (fd < 0 && missing) {
            // The folder went away since this session made it.
            MakeDirectory(directory, 0700);
            fd = OpenForAppend(path, 0600, &size, reason, &missing);
        }
        if (fd < 0)
            return nullptr;
        File = new LogFile{fd, path, 0};
        OpenFiles().insert(path, File);
    }
    ++File->Users;
    FileName = logName;
    FileProgramDir = programDir;
    FileLogDir = Settings.LogDirectory;
    return File;
}

void CLogSession::Failed(const QString& logName, const QString& reason)
{
    // Nothing reached the file: what it holds is no longer known to be this stretch's alone.
    OwnFile = false;
    if (FailureReported || !OnWriteFailed)
        return;
    FailureReported = true;
    OnWriteFailed(QStringLiteral("Could not write to the log file %1: %2").arg(logName, reason));
}

void CLogSession::Write(const QString& logName, const QString& text)
{
    std::unique_lock lock(g_logLock);
    if (Settings.Logging == 0 || !IsPlainFileName(logName)) {
        Release();
        OwnFile = false;
        return;
    }
    QString reason;
    LogFile* file = Reach(logName, &reason);
    if (!file) {
        lock.unlock();
        Failed(logName, reason);
        return;
    }
    const QByteArray bytes = EncodeText(Settings.Codepage, text);
    // The size before the first write tells whether the stretch has the file to itself.
    struct stat st {};
    const bool first = Written == 0 && Entries == 0;
    if (first && fstat(file->Fd, &st) != 0)
        st.st_size = -1;
    if (g_writeFault) {
        reason = SystemReason(ENOSPC);
    } else if (WriteToDescriptor(file->Fd, bytes, &reason)) {
        if (first && st.st_size == 0)
            OwnFile = true;
        Written += bytes.size();
        FailureReported = false;
        return;
    }
    lock.unlock();
    Failed(logName, reason);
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
    if (BegunByRename && OwnFile && Entries <= 1 && oldName != newName
        && oldName != QLatin1String(DebugLogName) && newName != QLatin1String(DebugLogName)) {
        std::lock_guard lock(g_logLock);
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
                           RENAME_NOREPLACE) == 0) {
            Entries = 0;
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
    std::lock_guard lock(g_logLock);
    Release();
}
