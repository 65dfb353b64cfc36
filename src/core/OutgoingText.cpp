#include "core/OutgoingText.h"

#include "core/IrcMessage.h"
#include "platform/Codepage.h"

namespace {

const QString ActionOpen = CtcpDelimiter + QStringLiteral("ACTION ");

thread_local uint64_t EncodingsOnThisThread = 0;

bool IsBreak(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0;
}

bool IsAsciiAlnum(char32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// What the system's UTF-7 encoder writes as itself; the rest goes inside "+...-".
bool IsUtf7Direct(char32_t c)
{
    return IsAsciiAlnum(c) || c == '\'' || c == '(' || c == ')' || c == ',' || c == '-' || c == '.' || c == '/'
        || c == ':' || c == '?' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A direct character that would read as part of the shifted run before it: the run then ends with '-'.
bool IsUtf7Base64(char32_t c)
{
    return IsAsciiAlnum(c) || c == '+' || c == '/' || c == '-';
}

bool HasLoneSurrogate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

// UTF-8 as EncodeText writes it: a surrogate without its other half becomes '?'.
qsizetype Utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else if (u < 0x80 || QChar::isSurrogate(u)) {
            bytes += 1; // a lone surrogate goes as '?'
        } else if (u < 0x800) {
            bytes += 2;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

// UTF-7 as the system's encoder writes it: runs of other characters as modified base64 of their
// UTF-16, opened by '+', closed by '-' at the end or before a character that would read as base64.
qsizetype Utf7Length(QStringView text)
{
    // One surrogate alone and EncodeText writes every surrogate as '?'.
    const bool lone = HasLoneSurrogate(text);
    qsizetype bytes = 0;
    bool shifted = false;
    int pendingBits = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        int units = 1;
        if (QChar::isSurrogate(c)) {
            if (lone) {
                c = '?';
            } else {
                units = 2;
                ++i;
            }
        }
        if (IsUtf7Direct(c)) {
            if (shifted)
                bytes += (pendingBits > 0 ? 1 : 0) + (IsUtf7Base64(c) ? 1 : 0);
            shifted = false;
            bytes += 1;
            continue;
        }
        if (!shifted) {
            if (c == '+') {
                bytes += 2; // "+-"
                continue;
            }
            bytes += 1;
            shifted = true;
            pendingBits = 0;
        }
        const int bits = pendingBits + 16 * units;
        bytes += bits / 6;
        pendingBits = bits % 6;
    }
    if (shifted)
        bytes += (pendingBits > 0 ? 1 : 0) + 1;
    return bytes;
}

// n, or n - 1 where the first n units would end between the two halves of a surrogate pair.
qsizetype WholeCharacters(QStringView text, qsizetype n)
{
    if (n > 0 && n < text.size() && text[n - 1].isHighSurrogate() && text[n].isLowSurrogate())
        return n - 1;
    return n;
}

qsizetype MeasureLine(uint32_t codepage, QStringView head, QStringView open, QStringView part, QStringView close)
{
    QString line;
    line.reserve(head.size() + open.size() + part.size() + close.size());
    line.append(head).append(open).append(part).append(close);
    return EncodedOutgoingLength(codepage, line);
}

// The parts of text such that head + open + part + close is at most budget bytes; see
// FitAndSplit. Empty: not even one character fits.
QStringList SplitToFit(uint32_t codepage, QStringView head, QStringView open, QStringView close, const QString& text,
                       qsizetype budget)
{
    auto fits = [&](QStringView part) { return MeasureLine(codepage, head, open, part, close) <= budget; };
    if (fits(text))
        return {text};
    QStringList parts;
    QStringView rest = text;
    while (!rest.isEmpty()) {
        if (fits(rest)) {
            parts.append(rest.toString());
            break;
        }
        // Every character takes at least one byte: no part is longer than a line.
        qsizetype lo = 0;
        qsizetype hi = qMin<qsizetype>(rest.size(), WireLineLimit);
        while (lo < hi) {
            const qsizetype mid = (lo + hi + 1) / 2;
            if (fits(rest.left(WholeCharacters(rest, mid))))
                lo = mid;
            else
                hi = mid - 1;
        }
        lo = WholeCharacters(rest, lo);
        // Lone surrogates make UTF-7 write every surrogate as '?', so a longer prefix can be the
        // shorter line: step back until the cut one fits.
        while (lo > 0 && !fits(rest.left(lo)))
            lo = WholeCharacters(rest, lo - 1);
        if (lo == 0)
            return {};
        qsizetype cut = lo;
        qsizetype next = lo;
        if (rest.at(lo) == QLatin1Char(' ')) {
            next = lo + 1;
        } else {
            const qsizetype space = rest.lastIndexOf(QLatin1Char(' '), lo - 1);
            if (space > 0 && fits(rest.left(space))) {
                cut = space;
                next = space + 1;
            }
        }
        parts.append(rest.left(cut).toString());
        rest = rest.mid(next);
    }
    return parts;
}

// The longest prefix of whole characters of line that is at most budget bytes.
QString CutToFit(uint32_t codepage, const QString& line, qsizetype budget)
{
    auto fits = [&](qsizetype n) { return EncodedOutgoingLength(codepage, QStringView(line).left(n)) <= budget; };
    qsizetype lo = 0;
    qsizetype hi = qMin<qsizetype>(line.size(), qMax<qsizetype>(budget, 0));
    while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (fits(WholeCharacters(line, mid)))
            lo = mid;
        else
            hi = mid - 1;
    }
    lo = WholeCharacters(line, lo);
    while (lo > 0 && !fits(lo))
        lo = WholeCharacters(line, lo - 1);
    return line.left(lo);
}

// The line with what would break it on the wire as '?': a surrogate without its other half
// (which every encoder writes as '?' anyway) and, in the symbol code page, the characters
// written as the bytes NUL, LF and CR.
QString WireSafe(uint32_t codepage, const QString& line)
{
    QString out = line;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t u = out.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (QChar::isSurrogate(u) || (codepage == cp::Symbol && (u == 0xF000 || u == 0xF00A || u == 0xF00D)))
            out[i] = QLatin1Char('?');
    }
    return out;
}

bool IsActionText(QStringView text)
{
    return text.startsWith(ActionOpen) && text.endsWith(CtcpDelimiter) && text.size() > ActionOpen.size();
}

} // namespace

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
    ++EncodingsOnThisThread;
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

qsizetype EncodedOutgoingLength(uint32_t codepage, QStringView line)
{
    switch (codepage) {
    case cp::Utf7: {
        const qsizetype colon = line.indexOf(QLatin1String(" :"));
        if (colon < 0)
            return Utf8Length(line);
        return Utf8Length(line.left(colon + 2)) + Utf7Length(line.mid(colon + 2));
    }
    case cp::Symbol:
    case cp::Oem:
    case cp::Mac:
        // One byte for every UTF-16 unit, '?' for what the page lacks.
        return line.size();
    default:
        return Utf8Length(line);
    }
}

uint64_t OutgoingEncodings()
{
    return EncodingsOnThisThread;
}

FittedCommand FitAndSplit(const CIrcCommand& command, uint32_t codepage, int sourceLength)
{
    FittedCommand fitted;
    if (!command.IsValid())
        return fitted;
    const QString line = WireSafe(codepage, command.ToText());
    const qsizetype budget = WireLineLimit - 2 - (command.IsMessage() ? qsizetype(qMax(sourceLength, 0)) : 0);
    const qsizetype start = command.TextStart();
    const QStringView text = start >= 0 ? QStringView(line).mid(start) : QStringView();
    const bool action = IsActionText(text);

    // The one encoding of each line; a measure that was wrong (it never should be) or bytes
    // that would break the line refuse the whole command rather than send them.
    bool sound = true;
    auto add = [&](const QString& lineText, QStringView message) {
        QByteArray bytes = EncodeOutgoing(codepage, lineText);
        if (bytes.size() > budget || bytes.contains('\0') || bytes.contains('\r') || bytes.contains('\n'))
            sound = false;
        bytes.append("\r\n", 2);
        fitted.Lines.append({bytes, lineText, message.toString()});
    };
    auto finish = [&](FitOutcome outcome) {
        if (!sound) {
            fitted.Lines.clear();
            outcome = FitOutcome::TooLong;
        }
        fitted.Outcome = outcome;
        return fitted;
    };

    if (EncodedOutgoingLength(codepage, line) <= budget) {
        add(line, action ? text.mid(ActionOpen.size()).chopped(1) : text);
        return finish(FitOutcome::Whole);
    }
    if (start < 0) {
        const QString cut = CutToFit(codepage, line, budget);
        if (cut.isEmpty()) {
            fitted.Outcome = FitOutcome::NoRoom;
            return fitted;
        }
        add(cut, {});
        return finish(FitOutcome::Cut);
    }
    // A CTCP other than ACTION would lose its closing delimiter.
    if (text.startsWith(CtcpDelimiter) && !action) {
        fitted.Outcome = FitOutcome::TooLong;
        return fitted;
    }
    const QString head = line.left(start);
    const QString open = action ? ActionOpen : QString();
    const QString close = action ? QString(CtcpDelimiter) : QString();
    const QString body = action ? text.mid(ActionOpen.size()).chopped(1).toString() : text.toString();
    const QStringList parts = SplitToFit(codepage, head, open, close, body, budget);
    if (parts.isEmpty()) {
        fitted.Outcome = FitOutcome::NoRoom;
        return fitted;
    }
    for (const QString& part : parts)
        add(head + open + part + close, part);
    return finish(parts.size() > 1 ? FitOutcome::Split : FitOutcome::Whole);
}
