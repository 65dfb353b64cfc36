// The wire form of lines: what goes out as Debug echoes it, and what comes in (decoded, QUIT
// recognised). Pure functions of their arguments.
#include "core/SessionConnection.h"

#include "core/OutgoingText.h"
#include "platform/Codepage.h"

namespace conn {

QString EchoOf(const QString& text)
{
    // The password never shows, however the command word is written.
    if (text.startsWith(QLatin1String("PASS "), Qt::CaseInsensitive))
        return QStringLiteral("[>>] PASS ");
    // A login payload is the password in base64; only the mechanism and the markers are shown.
    if (text.startsWith(QLatin1String("AUTHENTICATE "))) {
        const QString argument = text.mid(13).trimmed();
        const bool plain = argument == QLatin1String("+") || argument == QLatin1String("*")
            || argument.compare(QLatin1String("PLAIN"), Qt::CaseInsensitive) == 0
            || argument.compare(QLatin1String("EXTERNAL"), Qt::CaseInsensitive) == 0
            || argument.compare(QLatin1String("SCRAM-SHA-256"), Qt::CaseInsensitive) == 0;
        return plain ? QStringLiteral("[>>] AUTHENTICATE ") + argument : QStringLiteral("[>>] AUTHENTICATE ");
    }
    QString shown = text;
    if (shown.endsWith(QLatin1String("\r\n")))
        shown.chop(2);
    return QStringLiteral("[>>] ") + shown;
}

// One complete received line (without its LF): cut at a zero byte, decoded on its own (a line
// that does not survive the code page reads as code page 0), trimmed. In code page 0 a line
// that is not UTF-8 as a whole is read piece by piece between spaces, so one stray byte in the
// text cannot change how the sender's nick reads.
QString DecodeLine(uint32_t codepage, QByteArray bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    QString text;
    if (DecodeRoundTrip(codepage, bytes, &text) || (codepage != cp::Acp && DecodeRoundTrip(cp::Acp, bytes, &text)))
        return std::move(text).trimmed();
    QStringList pieces;
    for (const QByteArray& piece : bytes.split(' '))
        pieces.append(DecodeBytes(cp::Acp, piece));
    return pieces.join(QLatin1Char(' ')).trimmed();
}

bool IsQuit(const QString& line)
{
    return line.trimmed().section(QLatin1Char(' '), 0, 0).compare(QLatin1String("QUIT"), Qt::CaseInsensitive) == 0;
}

} // namespace conn
