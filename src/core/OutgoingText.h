#pragma once
// What text becomes before it goes on the wire: the user's text cut into lines, messages cut
// into parts that fit one IRC line with the source the server puts in front of them, and the
// bytes of a line in the chosen code page.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

// One line on the wire, CR LF included.
constexpr int WireLineLimit = 512;
// Before the server has shown the own host, the longest it can be.
constexpr int AssumedHostLength = 63;

// The part as a message's text: wrapped as a CTCP ACTION when action is set.
QString WrapAction(const QString& part, bool action);

// The user's, a script's or a paste's text as lines: cut at CR LF, CR and LF; NUL removed.
// Empty lines are kept (callers skip them).
QStringList SplitUserLines(const QString& text);
bool HasLineBreakOrNul(const QString& text);

// The bytes of one line without CR LF. With utf7 only the trailing parameter (after the first
// " :") is encoded so; the command, the names and the separators go as plain ASCII (UTF-8).
QByteArray EncodeOutgoing(uint32_t codepage, const QString& line);

// Bytes of ":nick!user@host " as the server prefixes a relayed line; an unknown user is taken
// as "~" + ident, an unknown host as AssumedHostLength characters.
int SourceLength(const QString& nick, const QString& user, const QString& host, const QString& ident);

// The parts of text such that each head + part (wrapped as a CTCP ACTION when action is set)
// fits WireLineLimit with CR LF and sourceLength bytes of source. Cut at the last space that
// fits (the space itself is dropped), else at a character boundary. Empty text gives one empty
// part; no part at all means not even one character fits behind head.
QStringList SplitMessageText(uint32_t codepage, const QString& head, const QString& text, int sourceLength,
                             bool action);

// PONG and QUIT go ahead of lines held back for the pace.
bool IsUrgentLine(const QString& line);

// One line handed to SendLine, made safe for the wire: cut at an inner CR, LF or NUL; a
// PRIVMSG or NOTICE that does not fit becomes several lines; any other line that does not fit
// is refused (no lines, TooLong set).
struct FittedLines {
    QStringList Lines;
    bool TooLong = false;
};
FittedLines FitOutgoingLine(uint32_t codepage, const QString& line, int sourceLength);
