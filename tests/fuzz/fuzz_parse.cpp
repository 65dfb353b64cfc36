// Any received line into the parser alone: no crash, no hang, and what comes out is a line's
// pieces: written back on the wire they read the same again.
#include "FuzzSupport.h"
#include "core/IrcMessage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString line = QString::fromUtf8(FuzzBytes(data, size));
    const IrcMessage m = IrcMessage::Parse(line);

    if (m.Command.contains(QLatin1Char(' ')) || m.Command.startsWith(QLatin1Char(':')))
        abort();
    if (m.Command.isEmpty() && !m.Params.isEmpty())
        abort();
    if (m.TrailingColon && m.Params.isEmpty())
        abort();
    qsizetype total = m.SourceText.size() + m.Command.size();
    for (qsizetype i = 0; i < m.Params.size(); ++i) {
        const QString& p = m.Params[i];
        total += p.size();
        const bool last = i == m.Params.size() - 1;
        // Only the last parameter, and only one sent after ':', may be empty, hold a space or start with ':'.
        if (!(last && m.TrailingColon) && (p.isEmpty() || p.contains(QLatin1Char(' ')) || p.startsWith(QLatin1Char(':'))))
            abort();
    }
    if (total > line.size())
        abort();
    for (const IrcTag& tag : m.Tags) {
        if (tag.Key.isEmpty() || tag.Key.contains(QLatin1Char(' ')) || tag.Key.contains(QLatin1Char(';')))
            abort();
        const std::optional<QString> value = m.Tag(tag.Key);
        if (!value)
            abort();
    }

    // The pieces written back (behind a tag, so a command starting with '@' stays a command).
    QString wire = QStringLiteral("@t ");
    if (!m.SourceText.isEmpty())
        wire += QLatin1Char(':') + m.SourceText + QLatin1Char(' ');
    wire += m.Command;
    for (qsizetype i = 0; i < m.Params.size(); ++i)
        wire += (i == m.Params.size() - 1 && m.TrailingColon ? QStringLiteral(" :") : QStringLiteral(" ")) + m.Params[i];
    const IrcMessage again = IrcMessage::Parse(wire);
    if (again.SourceText != m.SourceText || again.Command != m.Command || again.Params != m.Params
        || again.TrailingColon != m.TrailingColon)
        abort();
    if (again.Source.Nick != m.Source.Nick || again.Source.User != m.Source.User || again.Source.Host != m.Source.Host)
        abort();

    if (UnescapeTagValue(line).size() > line.size())
        abort();
    return 0;
}
