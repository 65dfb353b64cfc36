#pragma once
// Texts cut to a limit before they are shown.
#include <QString>

// Formatted messages (errors, connection reports) were sized for 2000 wide characters.
inline constexpr qsizetype MessageTextLimit = 1999;

// The first limit characters of text, or all of it when it is shorter.
inline QString ClipToLimit(QString text, qsizetype limit = MessageTextLimit)
{
    if (text.size() > limit)
        text.truncate(limit);
    return text;
}
