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

bool ContainsWord(const QString& text, QStringView word)
{
    if (word.isEmpty())
        return false;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(word, from, Qt::CaseInsensitive);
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
