#include "display/Mentions.h"

#include "display/Formatting.h"

#include <QStringList>
#include <algorithm>

namespace {

// Characters that continue a word: letters, digits and those a nick may hold.
bool IsWordChar(QChar c)
{
    if (c.isLetterOrNumber())
        return true;
    const char16_t u = c.unicode();
    return u == '_' || u == '-' || u == '[' || u == ']' || u == '\\' || u == '`' || u == '^' || u == '{' || u == '}'
        || u == '|';
}

// The case fold of one unit, with a quick path for ASCII.
char16_t Folded(char16_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c;
    return QChar::toCaseFolded(c);
}

// Where word next occurs in text from from on, letter case aside; -1 when it does not. Only
// where the first unit matches is the rest compared, which keeps a message of every line cheap.
qsizetype FindFolded(QStringView text, QStringView word, qsizetype from)
{
    const char16_t first = Folded(word.front().unicode());
    const QStringView rest = word.sliced(1);
    for (qsizetype i = from; i + word.size() <= text.size(); ++i)
        if (Folded(text[i].unicode()) == first
            && text.sliced(i + 1, rest.size()).compare(rest, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool ContainsWord(const QString& text, QStringView word)
{
    if (word.isEmpty())
        return false;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = FindFolded(text, word, from);
        if (at < 0)
            return false;
        const qsizetype end = at + word.size();
        const bool startOk = at == 0 || !IsWordChar(text[at - 1]) || !IsWordChar(word.front());
        const bool endOk = end == text.size() || !IsWordChar(text[end]) || !IsWordChar(word.back());
        if (startOk && endOk)
            return true;
        from = at + 1;
    }
}

} // namespace

bool IsMention(const QString& text, const QString& nick, const QString& highlights)
{
    // Every code is a control character; text without one is its own plain text.
    const bool coded = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20; });
    const QString plain = coded ? ParseFormatting(text).Plain : text;
    if (ContainsWord(plain, QStringView(nick).trimmed()))
        return true;
    for (const QStringView word : QStringView(highlights).split(QLatin1Char(',')))
        if (ContainsWord(plain, word.trimmed()))
            return true;
    return false;
}
