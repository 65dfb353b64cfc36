#include "display/Log.h"

#include "config/Settings.h"
#include "platform/Codepage.h"
#include "platform/System.h"

#include <mutex>

namespace {

std::mutex g_logLock;

QString TwoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QString LogFileNameFor(int kind, const QString& name)
{
    return (kind == 0 ? QStringLiteral("_") : QString()) + name + QStringLiteral(".log");
}

QString SanitizeLogName(const QString& logName)
{
    static const QString replaced = QStringLiteral("\\/?*:|\"'<>");
    QString out = logName;
    for (QChar& c : out)
        if (replaced.contains(c))
            c = QLatin1Char('_');
    return out;
}

QString LogFilePath(const QString& logName)
{
    return JoinPath(JoinPath(ProgramDirectory(), Settings.LogDirectory), SanitizeLogName(logName));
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

void AppendToLog(const QString& logName, const QString& text)
{
    // One lock for the settings read, the directory and the write: entries never interleave.
    std::lock_guard lock(g_logLock);
    if (Settings.Logging == 0)
        return;
    const QString directory = JoinPath(ProgramDirectory(), Settings.LogDirectory);
    MakeDirectory(directory, 0700);
    // The whole conversion is written: an entry longer than any fixed buffer is not cut.
    AppendToFile(JoinPath(directory, SanitizeLogName(logName)), EncodeText(Settings.Codepage, text), 0600);
}

void LogLine(const TextLine& line, const QString& logName)
{
    AppendToLog(logName, LogEntryText(line));
}
