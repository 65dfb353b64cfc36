#include "core/OutgoingText.h"

#include "core/IrcMessage.h"
#include "platform/Codepage.h"

namespace {

const QString ActionOpen = CtcpDelimiter + QStringLiteral("ACTION ");

bool IsBreak(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0;
}

bool Fits(uint32_t codepage, const QString& head, const QString& part, bool action, int sourceLength)
{
    return EncodeOutgoing(codepage, head + WrapAction(part, action)).size() + 2 + sourceLength <= WireLineLimit;
}

} // namespace

QString WrapAction(const QString& part, bool action)
{
    return action ? ActionOpen + part + CtcpDelimiter : part;
}

bool HasLineBreakOrNul(const QString& text)
{
    for (QChar c : text)
        if (IsBreak(c))
            return true;
    return false;
}

QStringList SplitUserLines(const QString& text)
{
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() == 0)
            continue;
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(current);
            current.clear();
            // CR LF is one break.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            continue;
        }
        current += c;
    }
    lines.append(current);
    return lines;
}

QByteArray EncodeOutgoing(uint32_t codepage, const QString& line)
{
    if (codepage != cp::Utf7)
        return EncodeText(codepage, line);
    // utf7 would turn '+' and '#' into shifted sequences no server reads as names.
    const qsizetype colon = line.indexOf(QLatin1String(" :"));
    if (colon < 0)
        return line.toUtf8();
    return line.left(colon + 2).toUtf8() + EncodeText(codepage, line.mid(colon + 2));
}

bool IsUrgentLine(const QString& line)
{
    const QStringView word = QStringView(line).left(line.indexOf(QLatin1Char(' ')));
    // Capability negotiation and the SASL login belong to registration: the server waits for them.
    for (const char* urgent : {"PONG", "QUIT", "CAP", "AUTHENTICATE"})
        if (word.compare(QLatin1String(urgent), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

int SourceLength(const QString& nick, const QString& user, const QString& host, const QString& ident)
{
    const QString shownUser = user.isEmpty() ? QStringLiteral("~") + ident : user;
    const qsizetype hostBytes = host.isEmpty() ? AssumedHostLength : host.toUtf8().size();
    return int(1 + nick.toUtf8().size() + 1 + shownUser.toUtf8().size() + 1 + hostBytes + 1);
}

QStringList SplitMessageText(uint32_t codepage, const QString& head, const QString& text, int sourceLength, bool action)
{
    if (Fits(codepage, head, text, action, sourceLength))
        return {text};
    QStringList parts;
    QString rest = text;
    while (!rest.isEmpty()) {
        if (Fits(codepage, head, rest, action, sourceLength)) {
            parts.append(rest);
            break;
        }
        // Every character takes at least one byte: no part is longer than a line.
        qsizetype lo = 0;
        qsizetype hi = qMin<qsizetype>(rest.size(), WireLineLimit);
        while (lo < hi) {
            const qsizetype mid = (lo + hi + 1) / 2;
            if (Fits(codepage, head, rest.left(mid), action, sourceLength))
                lo = mid;
            else
                hi = mid - 1;
        }
        // Never between the two halves of a surrogate pair.
        if (lo > 0 && rest.at(lo - 1).isHighSurrogate() && rest.at(lo).isLowSurrogate())
            --lo;
        if (lo == 0)
            return {};
        qsizetype cut = lo;
        qsizetype next = lo;
        if (rest.at(lo) == QLatin1Char(' ')) {
            next = lo + 1;
        } else {
            const qsizetype space = rest.lastIndexOf(QLatin1Char(' '), lo - 1);
            if (space > 0) {
                cut = space;
                next = space + 1;
            }
        }
        parts.append(rest.left(cut));
        rest = rest.mid(next);
    }
    return parts;
}

FittedLines FitOutgoingLine(uint32_t codepage, const QString& line, int sourceLength)
{
    QString body = line;
    if (body.endsWith(QLatin1String("\r\n")))
        body.chop(2);
    // A line break inside would start a second command.
    for (qsizetype i = 0; i < body.size(); ++i)
        if (IsBreak(body.at(i))) {
            body.truncate(i);
            break;
        }
    FittedLines fitted;
    const bool splittable = body.startsWith(QLatin1String("PRIVMSG "), Qt::CaseInsensitive)
        || body.startsWith(QLatin1String("NOTICE "), Qt::CaseInsensitive);
    if (EncodeOutgoing(codepage, body).size() + 2 + (splittable ? sourceLength : 0) <= WireLineLimit) {
        fitted.Lines.append(body);
        return fitted;
    }
    // "PRIVMSG target :text": the text can be cut; a CTCP other than ACTION cannot.
    const qsizetype command = body.indexOf(QLatin1Char(' '));
    const qsizetype colon = body.indexOf(QLatin1String(" :"), command);
    const qsizetype target = body.indexOf(QLatin1Char(' '), command + 1);
    if (splittable && colon > command + 1 && target == colon) {
        const QString head = body.left(colon + 2);
        QString text = body.mid(colon + 2);
        bool action = false;
        if (text.startsWith(CtcpDelimiter)) {
            action = text.startsWith(ActionOpen) && text.endsWith(CtcpDelimiter) && text.size() > ActionOpen.size();
            if (!action) {
                fitted.TooLong = true;
                return fitted;
            }
            text = text.mid(ActionOpen.size(), text.size() - ActionOpen.size() - 1);
        }
        for (const QString& part : SplitMessageText(codepage, head, text, sourceLength, action))
            fitted.Lines.append(head + WrapAction(part, action));
        fitted.TooLong = fitted.Lines.isEmpty();
        return fitted;
    }
    fitted.TooLong = true;
    return fitted;
}
