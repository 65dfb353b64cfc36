/*
 * Remembers for each host the TLS port its server asked for and until when that holds.
 * ParseStsValue reads an advertised value into a port and a duration; Set turns a duration into an
 * absolute expiry, and Find answers only while that expiry lies ahead of the time the caller
 * passes in. The list lives in memory: Load replaces it from the file and Save writes it out, so
 * what Set changes outlasts the run only once Save has succeeded.
 */
#include "core/StsPolicy.h"

#include "platform/System.h"

namespace {
constexpr qsizetype FileLimit = 1 << 20;
// A policy longer than ten years is read as ten years: no overflow, no eternal pin.
constexpr qint64 LongestDuration = qint64(10) * 365 * 24 * 3600;
} // namespace

StsValue ParseStsValue(const QString& value)
{
    StsValue out;
    // An item that does not parse or is out of range leaves the default standing:
    // "port=0,duration=60" gives Port 0 (none given) and Duration 60. If a key comes twice, the
    // last valid one counts.
    for (const QString& item : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? item : item.left(eq);
        const QString text = eq < 0 ? QString() : item.mid(eq + 1);
        bool ok = false;
        if (key == QLatin1String("port")) {
            const int port = text.toInt(&ok);
            if (ok && port >= 1 && port <= 65535)
                out.Port = port;
        } else if (key == QLatin1String("duration")) {
            const qint64 seconds = text.toLongLong(&ok);
            if (ok && seconds >= 0)
                out.Duration = std::min(seconds, LongestDuration);
        }
    }
    return out;
}

QString CStsStore::FilePath()
{
    return JoinPath(ProgramDirectory(), QStringLiteral("Kelvo_sts.ini"));
}

QString CStsStore::Load()
{
    Entries.clear();
    QByteArray bytes;
    // The limit holds before reading: a huge file is never taken into memory.
    const ReadResult read = ReadRegularFile(FilePath(), FileLimit, &bytes);
    if (read.Status == ReadStatus::Refused)
        return read.Reason.isEmpty() ? QStringLiteral("it cannot be read") : read.Reason;
    if (read.Status != ReadStatus::Ok)
        return QString();
    // host = port expiry
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines with no '=' or nothing before it, and whatever comes after the list is full.
        if (eq <= 0 || Entries.size() >= EntryLimit)
            continue;
        const QStringList values = line.mid(eq + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (values.size() != 2)
            continue;
        bool portOk = false, timeOk = false;
        // "host = 6697 1900000000" becomes Host "host", Port 6697, Expires 1900000000. Expired
        // policies are loaded too; Find passes over them and the next Set drops them.
        StsPolicy policy{line.left(eq).trimmed(), values[0].toInt(&portOk), values[1].toLongLong(&timeOk)};
        if (portOk && timeOk && policy.Port >= 1 && policy.Port <= 65535 && !policy.Host.isEmpty())
            Entries.append(policy);
    }
    return QString();
}

bool CStsStore::Save(QString* why) const
{
    QByteArray bytes;
    for (const StsPolicy& policy : Entries)
        bytes += policy.Host.toUtf8() + " = " + QByteArray::number(policy.Port) + ' '
            + QByteArray::number(policy.Expires) + '\n';
    // A link is replaced, never written through: it may point anywhere.
    CAtomicFile file;
    if (file.Prepare(FilePath(), bytes, 0600, CAtomicFile::ReplaceLinks) && file.Commit())
        return true;
    if (why)
        *why = file.Error();
    return false;
}

std::optional<StsPolicy> CStsStore::Find(const QString& host, qint64 now) const
{
    // The comparison is strict: a policy with Expires 1000 is no longer in force at 1000.
    for (const StsPolicy& policy : Entries)
        if (policy.Host.compare(host, Qt::CaseInsensitive) == 0 && policy.Expires > now)
            return policy;
    return std::nullopt;
}

void CStsStore::Set(const QString& host, int port, qint64 duration, qint64 now)
{
    // Removal comes first, so a repeated host is replaced rather than doubled, a duration of 0
    // ends as a plain removal, and expired entries free their places before the limit is checked.
    Entries.removeIf(
        [&](const StsPolicy& p) { return p.Host.compare(host, Qt::CaseInsensitive) == 0 || p.Expires <= now; });
    // A host name with spaces or '=' cannot be written back as it was read.
    if (duration <= 0 || host.isEmpty() || host.contains(QLatin1Char('=')) || host.contains(QLatin1Char(' '))
        || host.contains(QLatin1Char('\n')) || Entries.size() >= EntryLimit)
        return;
    // With now 1000 and a duration of 60 the policy expires at 1060. The cap is applied again
    // because the duration need not come from ParseStsValue.
    Entries.append({host, port, now + std::min(duration, LongestDuration)});
}
