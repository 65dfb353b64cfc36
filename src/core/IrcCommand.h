#pragma once
// One line the client sends, kept as its command word and parameters, and a builder for each
// command the client sends, so no line is put together by hand anywhere else.
//
// The sending path:
//   build the command here -> FitAndSplit (OutgoingText.h) once, with the code page and the own
//   source length -> each WireLine's Bytes to the pacer -> the writer sends those bytes as they
//   are. A WireLine's Text is the line Debug echoes (through EchoOf, which hides passwords) and
//   its Message the part of a message the window shows. Nothing on the way encodes again.
//
// Parameters: CR, LF and NUL are removed from every one, as from any text a server sent (a line
// break would start a second command). Every parameter but the last must be a middle one: not
// empty, no space, no leading ':'. One that is not cannot be written at all, so the command is
// invalid (IsValid false, Problem says why) and FitAndSplit gives no line. The last parameter
// is written after " :" when it needs it (empty, a space, a leading ':') and where a command
// always writes it so (a message's text, a reason, a topic, the real name).
#include <QList>
#include <QString>
#include <QStringList>

class CIrcCommand {
public:
    // Nothing to send: invalid.
    CIrcCommand() = default;
    // The command word and its parameters; lastAfterColon writes the last one after " :"
    // even when it would do as a middle one.
    CIrcCommand(const QString& word, const QStringList& params, bool lastAfterColon = false);
    // A line as the user typed it (/raw): kept as it is up to its first CR, LF or NUL (what
    // follows would be a second command and is dropped). An empty line is invalid.
    static CIrcCommand Raw(const QString& line);
    // An invalid command, for a builder that refuses what it was given.
    static CIrcCommand Refusal(const QString& why);

    bool IsValid() const { return Valid; }
    // Why the command is invalid, for Status; empty when it is valid.
    QString Problem() const;
    // The command word and parameters as built; for a raw line as far as they can be read.
    const QString& Word() const { return CommandWord; }
    const QStringList& Params() const { return Parameters; }
    bool IsRaw() const { return RawLine; }
    // PRIVMSG or NOTICE: the server relays it with the own source in front, so the source
    // counts against the line.
    bool IsMessage() const { return Message; }
    // Where a message's text starts in ToText() ("PRIVMSG target :" before it); -1 for a
    // line that has no such text.
    qsizetype TextStart() const { return MessageStart; }
    // The line as it is sent and echoed, without CR LF; empty when invalid.
    const QString& ToText() const { return Line; }

private:
    QString CommandWord;
    QStringList Parameters;
    QString Line;
    QString Why;
    qsizetype MessageStart = -1;
    bool Valid = false;
    bool RawLine = false;
    bool Message = false;
};

// The builders. Each gives exactly the wire form named beside it.
namespace irc {

// PRIVMSG target :text
CIrcCommand Privmsg(const QString& target, const QString& text);
// NOTICE target :text
CIrcCommand Notice(const QString& target, const QString& text);
// PRIVMSG target :\x01ACTION text\x01 (a \x01 inside the text is dropped: it would end the action)
CIrcCommand Action(const QString& target, const QString& text);
// PRIVMSG target :\x01WORD argument\x01 ("\x01WORD\x01" without an argument). The word must be
// one word; a \x01 inside word or argument is dropped.
CIrcCommand CtcpRequest(const QString& target, const QString& word, const QString& argument = QString());
// NOTICE target :\x01WORD argument\x01: the answer to a CTCP request (VERSION, PING).
CIrcCommand CtcpReply(const QString& target, const QString& word, const QString& argument = QString());
// JOIN #a,#b key1,key2: keys go with the channels in order; empty keys at the end are left
// out, an empty one before a given one makes the command invalid (it cannot be written).
CIrcCommand Join(const QStringList& channels, const QStringList& keys = {});
// PART #a, or PART #a :reason
CIrcCommand Part(const QString& channel, const QString& reason = QString());
// MODE target arg arg...
CIrcCommand Mode(const QString& target, const QStringList& args = {});
// NICK nick
CIrcCommand Nick(const QString& nick);
// QUIT :reason (also "QUIT :" with no reason)
CIrcCommand Quit(const QString& reason);
// WHOIS nick,nick or WHOIS server nick,nick
CIrcCommand Whois(const QStringList& nicks, const QString& server = QString());
// WHOIS nick nick: asks the nick's own server, which knows the idle time.
CIrcCommand WhoisWithIdle(const QString& nick);
// ISON nick nick...
CIrcCommand Ison(const QStringList& nicks);
// PING :token
CIrcCommand Ping(const QString& token);
// PONG token (after ':' when the token needs it)
CIrcCommand Pong(const QString& token);
// INVITE nick #channel
CIrcCommand Invite(const QString& nick, const QString& channel);
// NAMES #a (channels may be a list "#a,#b"), or NAMES alone
CIrcCommand Names(const QString& channels = QString());
// TOPIC #a: asks for the topic.
CIrcCommand Topic(const QString& channel);
// TOPIC #a :text: sets it (an empty text clears it).
CIrcCommand Topic(const QString& channel, const QString& text);
// AWAY :text, or AWAY alone (back)
CIrcCommand Away(const QString& text = QString());
// KICK #a nick, or KICK #a nick :reason
CIrcCommand Kick(const QString& channel, const QString& nick, const QString& reason = QString());
// LIST, or LIST mask
CIrcCommand List(const QString& mask = QString());
// MODE #a +ooo a b c: one member mode set or taken on several nicks (or masks), in as few
// lines as perLine (the server's MODES) and the line limit allow. No nick gives no command.
QList<CIrcCommand> MemberModes(const QString& channel, bool set, QChar mode, const QStringList& targets, int perLine);
// CAP LS 302
CIrcCommand CapLs();
// CAP REQ :cap cap...
CIrcCommand CapReq(const QStringList& caps);
// CAP END
CIrcCommand CapEnd();
// AUTHENTICATE argument (a mechanism, "+", "*" or a base64 chunk)
CIrcCommand Authenticate(const QString& argument);
// PASS password
CIrcCommand Pass(const QString& password);
// USER ident "dummy" "server" :realname
CIrcCommand User(const QString& ident, const QString& server, const QString& realname);
// The line as typed (CIrcCommand::Raw).
CIrcCommand Raw(const QString& line);

} // namespace irc
