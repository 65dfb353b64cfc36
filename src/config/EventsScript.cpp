#include "config/EventsScript.h"

#include "config/Settings.h"
#include "platform/Codepage.h"
#include "platform/System.h"
#include "util/Tokenizer.h"
#include "util/WhiteSpace.h"

namespace {

const QString CrLf = QStringLiteral("\r\n");

// Like the settings file: anything larger is not a script of this program.
constexpr qint64 EventsFileLimit = 1024 * 1024;

// Each line decoded alone, so one line in a legacy code page garbles no other.
QString DecodeEachLine(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    qsizetype begin = 0;
    while (true) {
        const qsizetype lf = bytes.indexOf('\n', begin);
        text += DecodeBytes(cp::Acp, bytes.mid(begin, lf < 0 ? -1 : lf - begin));
        if (lf < 0)
            break;
        text += QLatin1Char('\n');
        begin = lf + 1;
    }
    return text;
}

} // namespace

CEventsScript::CEventsScript(LineRunner run)
    : Run(std::move(run))
{
}

void CEventsScript::LoadEvents()
{
    QByteArray bytes;
    const QString path = EventsFilePath();
    const ReadResult read = ReadRegularFile(path, EventsFileLimit, &bytes);
    if (read.Status == ReadStatus::Refused)
        AddFileNotice(QStringLiteral("Events file %1 cannot be used (%2): no commands run after connecting or joining.")
                          .arg(path, read.Reason));
    if (read.Status != ReadStatus::Ok)
        return;
    // The text ends at the first zero byte, as a C string would.
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    // A UTF-8 byte-order mark before the first line would hide a header standing there.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QString text = DecodeEachLine(bytes);

    int current = 0;
    for (const QString& rawLine : CTokenizer(text).Tokens(QLatin1Char('\n'))) {
        QString line = TrimSpace(rawLine);
        if (line.compare(QLatin1String("[Connect]"), Qt::CaseInsensitive) == 0) {
            current = 1;
            continue;
        }
        if (line.compare(QLatin1String("[Join]"), Qt::CaseInsensitive) == 0) {
            current = 2;
            continue;
        }
        const qsizetype semicolon = line.indexOf(QLatin1Char(';'));
        if (semicolon >= 0)
            line = TrimTrailingSpace(line.left(semicolon));
        Sections[current] += line + CrLf;
    }
}

void CEventsScript::RunEvents(int section)
{
    // Section 0 holds what stands before the first header: it is kept but never run.
    if (section < 1 || section > 2 || !Run)
        return;
    // A copy, so that whatever a line does cannot change the lines still to run.
    const QString script = Sections[section];
    for (const QString& rawLine : CTokenizer(script).Tokens(QLatin1Char('\n'))) {
        const QString line = TrimSpace(rawLine);
        if (!line.isEmpty())
            Run(line);
    }
}

QString EventsFilePath()
{
    return JoinPath(ProgramDirectory(), QStringLiteral("Kelvo_events.ini"));
}
