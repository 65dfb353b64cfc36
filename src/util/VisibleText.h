#pragma once
// Names and texts from others, made safe to show: nothing in them may hide, look like something
// else or reorder the text around them.
#include <QString>

// The marks around an escape: "‹U+202E›". A '‹' of the name's own is escaped as well, so every
// escape shown is one of ours and a name cannot imitate one.
inline constexpr char16_t EscapeOpen = u'\u2039';
inline constexpr char16_t EscapeClose = u'\u203A';

// Every character that draws nothing or steers the text around it (controls, format characters
// such as bidi controls and zero-width marks, line and paragraph separators, spaces other than
// U+0020, fillers, variation selectors, unpaired surrogates, unassigned code points) written as
// a marked escape. With maxChars > 0 the result is cut to at most that many UTF-16 units (never
// inside an escape or a surrogate pair) and ends with "…" when cut.
QString VisibleName(const QString& name, qsizetype maxChars = 0);

// True when VisibleName would change the name (without a bound).
bool NeedsEscapes(const QString& name);

// A name as it stands inside a line: visible, and bidi-isolated (FSI ... PDI) when it holds
// right-to-left characters, so it cannot reorder the text beside it.
QString LineName(const QString& name);

// A message's text inside a line: bidi-isolated when it holds right-to-left characters or bidi
// controls, with its own isolates balanced (a stray PDI dropped, open ones closed) and paragraph
// separators escaped, so whatever it does ends at its own end. Other text comes back unchanged.
QString IsolatedText(const QString& text);
