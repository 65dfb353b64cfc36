/*
 * Cuts a stored text into tokens at a separator named in each call. Counting and token access
 * first reduce runs of separators to one and work on that copy; the raw rest alone reads the
 * stored text as it came. A separator at either end is kept, so an empty token stands there.
 */
#include "util/Tokenizer.h"

CTokenizer::CTokenizer(const QString& text)
    : Text(text)
{
}

QString CTokenizer::CollapseSeparators(QChar separator) const
{
    // One pass gives what repeated replacement of doubled separators gives.
    QString out;
    out.reserve(Text.size());
    bool previousWasSeparator = false;
    for (QChar c : Text) {
        const bool isSeparator = (c == separator);
        if (isSeparator && previousWasSeparator)
            continue;
        out.append(c);
        previousWasSeparator = isSeparator;
    }
    return out;
}

int CTokenizer::CountSeparators(QChar separator) const
{
    return int(CollapseSeparators(separator).count(separator));
}

QString CTokenizer::GetToken(QChar separator, int index) const
{
    const QString collapsed = CollapseSeparators(separator);
    const int n = int(collapsed.count(separator));
    if (n == 0)
        return Text;
    // n separators make n + 1 tokens, so index n is the last one: "a  b" cut at spaces has n = 1
    // and the tokens 0 and 1.
    if (index < 0 || index > n)
        return QString();
    qsizetype start = 0;
    // The range check above ensures that indexOf finds a separator in each round; a -1 would
    // become 0 and start over at the first token.
    for (int i = 0; i < index; ++i)
        start = collapsed.indexOf(separator, start) + 1;
    qsizetype end = collapsed.indexOf(separator, start);
    if (end < 0)
        end = collapsed.size();
    return collapsed.mid(start, end - start);
}

QString CTokenizer::GetRest(QChar separator) const
{
    const QString collapsed = CollapseSeparators(separator);
    const qsizetype at = collapsed.indexOf(separator);
    if (at < 0)
        return QString();
    return collapsed.mid(at + 1);
}

QString CTokenizer::GetRawRest(QChar separator) const
{
    const qsizetype at = Text.indexOf(separator);
    if (at < 0)
        return QString();
    return Text.mid(at + 1);
}

QStringList CTokenizer::Tokens(QChar separator) const
{
    const QString collapsed = CollapseSeparators(separator);
    if (!collapsed.contains(separator))
        return {Text};
    return collapsed.split(separator);
}
