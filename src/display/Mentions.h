#pragma once
// Whether a message names the user: the own nick or a word of the Highlights setting.
#include <QString>

// True when the text (formatting codes ignored) holds the nick or one of the comma-separated
// words as a word of its own, compared case-insensitively.
bool IsMention(const QString& text, const QString& nick, const QString& highlights);
