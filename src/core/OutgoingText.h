#pragma once
// What text becomes before it goes on the wire: the user's text cut into lines, a built command
// fitted to one IRC line (messages cut into parts that fit with the source the server puts in
// front of them) and the bytes of a line in the chosen code page.
//
// The sending path: build a CIrcCommand (IrcCommand.h) -> FitAndSplit once -> each WireLine's
// Bytes to the pacer -> the writer. FitAndSplit works out where to cut without encoding and
// then encodes each line it returns exactly once; nothing after it encodes again.
#include "core/IrcCommand.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>

// One line on the wire, CR LF included.
constexpr int WireLineLimit = 512;
// Before the server has shown the own host, the longest it can be.
constexpr int AssumedHostLength = 63;

// The user's, a script's or a paste's text as lines: cut at CR LF, CR and LF; NUL removed.
// Empty lines are kept (callers skip them).
QStringList SplitUserLines(const QString& text);
bool HasLineBreakOrNul(const QString& text);

// The bytes of one line without CR LF. With utf7 only the trailing parameter (after the first
// " :") is encoded so; the command, the names and the separators go as plain ASCII (UTF-8).
QByteArray EncodeOutgoing(uint32_t codepage, const QString& line);
// The size EncodeOutgoing gives the line, worked out without encoding it.
qsizetype EncodedOutgoingLength(uint32_t codepage, QStringView line);
// How many times EncodeOutgoing has run on the calling thread. Tests and benchmarks read it to
// see that a line is encoded once; nothing else may depend on it.
uint64_t OutgoingEncodings();

// Bytes of ":nick!user@host " as the server prefixes a relayed line; an unknown user is taken
// as "~" + ident, an unknown host as AssumedHostLength characters.
int SourceLength(const QString& nick, const QString& user, const QString& host, const QString& ident);

// PONG and QUIT go ahead of lines held back for the pace.
bool IsUrgentLine(const QString& line);

// One line of a fitted command, ready for the pacer and the writer.
struct WireLine {
    QByteArray Bytes; // the line in the code page, CR LF at the end
    QString Text;     // the same line as text, without CR LF: what Debug echoes
    QString Message;  // a message's text in this line as the window shows it (an ACTION's own
                      // text, without its wrapping); empty for any other command
};

enum class FitOutcome {
    Whole,   // one line, as built
    Split,   // a message too long for one line, cut into several: each a message (or an ACTION) of its own
    Cut,     // any other line too long (no message text after " :" to split): the one line given, cut
             // at a character boundary; a sender that would rather refuse it drops it
    Invalid, // the command could not be built (CIrcCommand::Problem): no line
    NoRoom,  // the message's target leaves no room for even one character of text: no line
    TooLong, // a CTCP other than ACTION that does not fit: it cannot be cut, no line (also what a
             // line whose bytes came out longer than measured would give; none should)
};

struct FittedCommand {
    FitOutcome Outcome = FitOutcome::Invalid;
    QList<WireLine> Lines;
};

// The command as lines for the wire in the code page, each at most WireLineLimit bytes with CR
// LF. A PRIVMSG or NOTICE counts sourceLength bytes (SourceLength) in front of it, as the
// server relays it so; other commands do not. A message that does not fit is cut at the last
// space that fits (the space itself dropped), else between two characters (never inside a
// surrogate pair or a character's bytes), an ACTION into whole ACTIONs; an empty text is one
// empty message. Characters the code page would write as NUL, CR or LF and halves of surrogate
// pairs on their own go as '?', in the bytes and the texts alike, so each Text is exactly what
// its Bytes say.
FittedCommand FitAndSplit(const CIrcCommand& command, uint32_t codepage, int sourceLength);
