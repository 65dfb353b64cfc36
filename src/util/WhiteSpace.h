#pragma once
// The white space that settings and script files trim: space, tab, CR, LF, vertical tab, form feed.
#include <QString>

inline bool IsSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\r' || u == '\n' || u == '\v' || u == '\f';
}

inline QString TrimSpace(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && IsSpace(text[begin]))
        ++begin;
    while (end > begin && IsSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

inline QString TrimTrailingSpace(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && IsSpace(text[end - 1]))
        --end;
    return text.left(end);
}
