/*
 * Takes a received line apart in one pass from left to right. Parse moves a single position over
 * the line with SkipSpaces and WordEnd, handing the tag block to ParseTags and the source to
 * ParsePrefix before it reads the command and parameters. Pieces are copied into strings, so the
 * result does not depend on the line afterwards. Tag and Numeric only read that result.
 */
#include "core/IrcMessage.h"

namespace {
// Longer parts are cut to these lengths; the prefix is not rejected.
constexpr qsizetype PrefixNickLimit = 100;
constexpr qsizetype PrefixUserLimit = 100;
constexpr qsizetype PrefixHostLimit = 1024;

// Like WordEnd, returns the line's size when it runs out, so callers check the position before
// they read there.
qsizetype SkipSpaces(QStringView line, qsizetype at)
{
    while (at < line.size() && line[at] == QLatin1Char(' '))
        ++at;
    return at;
}

qsizetype WordEnd(QStringView line, qsizetype at)
{
    while (at < line.size() && line[at] != QLatin1Char(' '))
        ++at;
    return at;
}

void ParseTags(QStringView tags, QList<IrcTag>& out)
{
    qsizetype at = 0;
    // The position may equal the size, as after a final ';': that gives one empty piece, which is
    // skipped, and the next step ends the loop.
    while (at <= tags.size()) {
        qsizetype end = tags.indexOf(QLatin1Char(';'), at);
        if (end < 0)
            end = tags.size();
        const QStringView tag = tags.sliced(at, end - at);
        if (!tag.isEmpty()) {
            // Only the first '=' divides, so "k=a=b" has the value "a=b". A piece such as "=x" has
            // no key and is dropped.
            const qsizetype eq = tag.indexOf(QLatin1Char('='));
            IrcTag t;
            t.Key = (eq < 0 ? tag : tag.first(eq)).toString();
            if (eq >= 0)
                t.Value = UnescapeTagValue(tag.sliced(eq + 1));
            if (!t.Key.isEmpty())
                out.append(std::move(t));
        }
        at = end + 1;
    }
}
} // namespace

MessagePrefix ParsePrefix(QStringView prefix)
{
    MessagePrefix p;
    const qsizetype a = prefix.indexOf(QLatin1Char('!'));
    const qsizetype b = prefix.indexOf(QLatin1Char('@'));
    if (a < 0 && b < 0) {
        if (prefix.contains(QLatin1Char('.')))
            p.Host = prefix.first(std::min(prefix.size(), PrefixHostLimit)).toString();
        else
            p.Nick = prefix.first(std::min(prefix.size(), PrefixNickLimit)).toString();
        return p;
    }
    // "nick@host" (no user part, as RFC 2812 allows) names the nick before the '@'.
    if (a < 0) {
        p.Nick = prefix.first(std::min(b, PrefixNickLimit)).toString();
        p.Host = prefix.sliced(b + 1).first(std::min(prefix.size() - b - 1, PrefixHostLimit)).toString();
        return p;
    }
    p.Nick = prefix.first(std::min(a, PrefixNickLimit)).toString();
    // The length is zero for "nick!@host" and negative when '@' is missing or stands before the
    // '!'. The user then stays empty, and sliced never gets a negative length.
    if (b - a - 1 > 0)
        p.User = prefix.sliced(a + 1, std::min(b - a - 1, PrefixUserLimit)).toString();
    const QStringView host = b >= 0 ? prefix.sliced(b + 1) : prefix;
    p.Host = host.first(std::min(host.size(), PrefixHostLimit)).toString();
    return p;
}

QString UnescapeTagValue(QStringView value)
{
    if (!value.contains(QLatin1Char('\\')))
        return value.toString();
    QString out;
    // Enough for the whole result, since an escape of two characters becomes one.
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != QLatin1Char('\\')) {
            out.append(c);
            continue;
        }
        // Steps onto the escaped character, so the loop does not read it again: in "\\\\s" the
        // second backslash is output and the s stays a plain s.
        if (++i >= value.size())
            break;
        switch (value[i].unicode()) {
        case ':':
            out.append(QLatin1Char(';'));
            break;
        case 's':
            out.append(QLatin1Char(' '));
            break;
        case 'r':
            out.append(QLatin1Char('\r'));
            break;
        case 'n':
            out.append(QLatin1Char('\n'));
            break;
        default:
            out.append(value[i]);
            break; // "\\" and unknown escapes: the character itself
        }
    }
    return out;
}

IrcMessage IrcMessage::Parse(QStringView line)
{
    IrcMessage m;
    qsizetype at = SkipSpaces(line, 0);
    if (at < line.size() && line[at] == QLatin1Char('@')) {
        const qsizetype end = WordEnd(line, at);
        ParseTags(line.sliced(at + 1, end - at - 1), m.Tags);
        at = SkipSpaces(line, end);
    }
    if (at < line.size() && line[at] == QLatin1Char(':')) {
        const qsizetype end = WordEnd(line, at);
        m.SourceText = line.sliced(at + 1, end - at - 1).toString();
        m.Source = ParsePrefix(m.SourceText);
        at = SkipSpaces(line, end);
    }
    // A ':' where the command belongs leaves the line without a command.
    if (at >= line.size() || line[at] == QLatin1Char(':'))
        return m;
    const qsizetype commandEnd = WordEnd(line, at);
    m.Command = line.sliced(at, commandEnd - at).toString();
    at = SkipSpaces(line, commandEnd);
    while (at < line.size()) {
        // Takes the rest of the line with its spaces. "PART #a :" therefore gives two parameters,
        // the second empty, while spaces at the end without a colon add none.
        if (line[at] == QLatin1Char(':')) {
            m.Params.append(line.sliced(at + 1).toString());
            m.TrailingColon = true;
            break;
        }
        const qsizetype end = WordEnd(line, at);
        m.Params.append(line.sliced(at, end - at).toString());
        at = SkipSpaces(line, end);
    }
    return m;
}

std::optional<QString> IrcMessage::Tag(QStringView key) const
{
    // Searches from the end so that the last of several equal keys wins.
    for (qsizetype i = Tags.size() - 1; i >= 0; --i)
        if (Tags[i].Key == key)
            return Tags[i].Value;
    return std::nullopt;
}

int IrcMessage::Numeric() const
{
    if (Command.size() != 3)
        return -1;
    int n = 0;
    for (QChar c : Command) {
        // Compares with the ASCII digits only, so digits of other scripts give -1. "001" gives 1.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        n = n * 10 + (c.unicode() - '0');
    }
    return n;
}
