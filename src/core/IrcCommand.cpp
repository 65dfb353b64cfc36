/*
 * Builds a finished line without CR LF, or an invalid command that carries the reason. Except for
 * typed lines, the builders in irc hand a word and parameters to the CIrcCommand constructor,
 * which strips breaks, checks the parameters and joins them. A builder refuses by itself only what
 * the constructor could not notice, such as an empty name inside a comma list. Raw skips the
 * parameter checks and only cuts the typed line.
 */
#include "core/IrcCommand.h"

#include "core/IrcMessage.h"

#include <algorithm>

namespace {

// Raw cuts the line at the first of these, while built commands drop them and keep what follows.
bool IsBreak(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0;
}

// The constructor strips every parameter again, but builders test this result first: a reason of
// just "\r\n" is not empty as given, yet would be written as an empty parameter.
QString WithoutBreaks(const QString& text)
{
    QString out = text;
    out.removeIf(IsBreak);
    return out;
}

QString WithoutCtcpDelimiters(const QString& text)
{
    QString out = text;
    out.remove(CtcpDelimiter);
    return out;
}

// Why a parameter cannot stand before the last one; empty when it can.
QString MiddleProblem(const QString& param)
{
    if (param.isEmpty())
        return QStringLiteral("a parameter before the last is empty");
    if (param.contains(QLatin1Char(' ')))
        return QStringLiteral("a parameter before the last holds a space: ") + param.left(60);
    if (param.startsWith(QLatin1Char(':')))
        return QStringLiteral("a parameter before the last starts with ':': ") + param.left(60);
    return {};
}

// The same three conditions MiddleProblem rejects, which the last parameter may have because " :"
// goes before it: "#a" is written as it is, "a b" as ":a b" and ":)" as "::)".
bool NeedsColon(const QString& param)
{
    return param.isEmpty() || param.contains(QLatin1Char(' ')) || param.startsWith(QLatin1Char(':'));
}

bool IsMessageWord(QStringView word)
{
    return word.compare(QLatin1String("PRIVMSG"), Qt::CaseInsensitive) == 0
        || word.compare(QLatin1String("NOTICE"), Qt::CaseInsensitive) == 0;
}

// The text of a CTCP message; false when the word is not one word.
bool CtcpText(const QString& word, const QString& argument, QString* text)
{
    // Breaks go before the test, so a word made of nothing else is refused here. Those in the
    // argument are left to the constructor.
    const QString cleanWord = WithoutBreaks(WithoutCtcpDelimiters(word));
    if (cleanWord.isEmpty() || cleanWord.contains(QLatin1Char(' ')))
        return false;
    *text = CtcpDelimiter + cleanWord;
    // Cleaned before the emptiness test, so an argument of delimiters alone counts as none and
    // adds no trailing space.
    const QString cleanArgument = WithoutCtcpDelimiters(argument);
    if (!cleanArgument.isEmpty())
        *text += QLatin1Char(' ') + cleanArgument;
    *text += CtcpDelimiter;
    return true;
}

} // namespace

// A failed check returns with Why set, Valid still false and Line still empty, while the word and
// stripped parameters stay readable through Word and Params.
CIrcCommand::CIrcCommand(const QString& word, const QStringList& params, bool lastAfterColon)
    : CommandWord(WithoutBreaks(word))
{
    for (const QString& param : params)
        Parameters.append(WithoutBreaks(param));
    if (CommandWord.isEmpty() || CommandWord.contains(QLatin1Char(' ')) || CommandWord.startsWith(QLatin1Char(':'))) {
        Why = QStringLiteral("Not sent: the command word is not one word");
        return;
    }
    QString line = CommandWord;
    // Stops before the last parameter, which has its own rule below. With one parameter or none
    // the loop does not run.
    for (qsizetype i = 0; i + 1 < Parameters.size(); ++i) {
        const QString problem = MiddleProblem(Parameters.at(i));
        if (!problem.isEmpty()) {
            Why = CommandWord + QStringLiteral(" not sent: ") + problem;
            return;
        }
        line += QLatin1Char(' ') + Parameters.at(i);
    }
    Message = IsMessageWord(CommandWord);
    if (!Parameters.isEmpty()) {
        const bool colon = lastAfterColon || NeedsColon(Parameters.last());
        line += colon ? QStringLiteral(" :") : QStringLiteral(" ");
        // Must be taken after " :" is added and before the text is. For "PRIVMSG #a :hi" the line
        // is then "PRIVMSG #a :", so the text starts at 12.
        if (Message && colon && Parameters.size() == 2)
            MessageStart = line.size();
        line += Parameters.last();
    }
    // Assigned only once every check has passed, so ToText never gives a half-built line.
    Line = line;
    Valid = true;
}

CIrcCommand CIrcCommand::Raw(const QString& line)
{
    CIrcCommand raw;
    raw.RawLine = true;
    qsizetype end = 0;
    while (end < line.size() && !IsBreak(line.at(end)))
        ++end;
    // Also true for a line that starts with a break, whatever follows it.
    if (end == 0) {
        raw.Why = QStringLiteral("Not sent: the line is empty");
        return raw;
    }
    raw.Line = line.left(end);
    // Parsed only to fill Word and Params; the line itself is sent as typed, with its own spacing
    // and colons.
    const IrcMessage parsed = IrcMessage::Parse(raw.Line);
    raw.CommandWord = parsed.Command;
    raw.Parameters = parsed.Params;
    // Read as SendLine always has: "PRIVMSG target :text" as typed can become several messages.
    raw.Message = raw.Line.startsWith(QLatin1String("PRIVMSG "), Qt::CaseInsensitive)
        || raw.Line.startsWith(QLatin1String("NOTICE "), Qt::CaseInsensitive);
    if (raw.Message) {
        const qsizetype command = raw.Line.indexOf(QLatin1Char(' '));
        const qsizetype colon = raw.Line.indexOf(QLatin1String(" :"), command);
        // The text counts only when " :" directly follows a single target. In "PRIVMSG #a :hi" the
        // space after the command is at 7 and both target and colon are 10, giving 12. In "PRIVMSG
        // #a b :hi" target is 10 but colon is 12, so MessageStart stays -1 although Message is
        // true.
        const qsizetype target = raw.Line.indexOf(QLatin1Char(' '), command + 1);
        if (colon > command + 1 && target == colon)
            raw.MessageStart = colon + 2;
    }
    raw.Valid = true;
    return raw;
}

QString CIrcCommand::Problem() const
{
    if (Valid)
        return {};
    // A default-constructed command has no reason of its own and gets the general one.
    return Why.isEmpty() ? QStringLiteral("Not sent: nothing to send") : Why;
}

CIrcCommand CIrcCommand::Refusal(const QString& why)
{
    CIrcCommand refused;
    refused.Why = why;
    return refused;
}

namespace irc {

// Forcing the colon even for a one-word text is what makes the constructor record where the text
// starts.
CIrcCommand Privmsg(const QString& target, const QString& text)
{
    return CIrcCommand(QStringLiteral("PRIVMSG"), {target, text}, true);
}

CIrcCommand Notice(const QString& target, const QString& text)
{
    return CIrcCommand(QStringLiteral("NOTICE"), {target, text}, true);
}

CIrcCommand Action(const QString& target, const QString& text)
{
    // The space stays when the text is empty: "\x01ACTION \x01", as it always was sent.
    return Privmsg(target, CtcpDelimiter + QStringLiteral("ACTION ") + WithoutCtcpDelimiters(text) + CtcpDelimiter);
}

CIrcCommand CtcpRequest(const QString& target, const QString& word, const QString& argument)
{
    QString text;
    if (!CtcpText(word, argument, &text))
        return CIrcCommand::Refusal(QStringLiteral("CTCP not sent: the request is not one word"));
    return Privmsg(target, text);
}

CIrcCommand CtcpReply(const QString& target, const QString& word, const QString& argument)
{
    QString text;
    if (!CtcpText(word, argument, &text))
        return CIrcCommand::Refusal(QStringLiteral("CTCP reply not sent: the answer is not one word"));
    return Notice(target, text);
}

CIrcCommand Join(const QStringList& channels, const QStringList& keys)
{
    if (channels.isEmpty())
        return CIrcCommand::Refusal(QStringLiteral("JOIN not sent: no channel"));
    // Each name is checked before the join, because the constructor sees only the joined text and
    // would accept "#a,,#b".
    for (const QString& channel : channels)
        if (WithoutBreaks(channel).isEmpty())
            return CIrcCommand::Refusal(QStringLiteral("JOIN not sent: a channel name is empty"));
    // Keys match channels by position, so those past the last channel are cut. Empty ones at the
    // end then go: "k1", "", "" leaves "k1", but "", "k2" is refused below because k2 would move
    // to the first channel.
    QStringList given = keys.mid(0, channels.size());
    while (!given.isEmpty() && WithoutBreaks(given.last()).isEmpty())
        given.removeLast();
    for (const QString& key : given)
        if (WithoutBreaks(key).isEmpty())
            return CIrcCommand::Refusal(QStringLiteral("JOIN not sent: an empty key comes before a given one"));
    QStringList params{channels.join(QLatin1Char(','))};
    if (!given.isEmpty())
        params.append(given.join(QLatin1Char(',')));
    return CIrcCommand(QStringLiteral("JOIN"), params);
}

CIrcCommand Part(const QString& channel, const QString& reason)
{
    if (WithoutBreaks(reason).isEmpty())
        return CIrcCommand(QStringLiteral("PART"), {channel});
    return CIrcCommand(QStringLiteral("PART"), {channel, reason}, true);
}

CIrcCommand Mode(const QString& target, const QStringList& args)
{
    return CIrcCommand(QStringLiteral("MODE"), QStringList{target} + args);
}

CIrcCommand Nick(const QString& nick)
{
    return CIrcCommand(QStringLiteral("NICK"), {nick});
}

CIrcCommand Quit(const QString& reason)
{
    return CIrcCommand(QStringLiteral("QUIT"), {reason}, true);
}

CIrcCommand Whois(const QStringList& nicks, const QString& server)
{
    if (nicks.isEmpty())
        return CIrcCommand::Refusal(QStringLiteral("WHOIS not sent: no nick"));
    // An empty nick would vanish into the comma list, where the constructor cannot see it.
    for (const QString& nick : nicks)
        if (WithoutBreaks(nick).isEmpty())
            return CIrcCommand::Refusal(QStringLiteral("WHOIS not sent: a nick is empty"));
    QStringList params;
    if (!WithoutBreaks(server).isEmpty())
        params.append(server);
    params.append(nicks.join(QLatin1Char(',')));
    return CIrcCommand(QStringLiteral("WHOIS"), params);
}

CIrcCommand WhoisWithIdle(const QString& nick)
{
    // An empty nick is still refused, since Whois checks the list before it looks at the server.
    return Whois({nick}, nick);
}

CIrcCommand Ison(const QStringList& nicks)
{
    if (nicks.isEmpty())
        return CIrcCommand::Refusal(QStringLiteral("ISON not sent: no nick"));
    return CIrcCommand(QStringLiteral("ISON"), nicks);
}

CIrcCommand Ping(const QString& token)
{
    return CIrcCommand(QStringLiteral("PING"), {token}, true);
}

CIrcCommand Pong(const QString& token)
{
    return CIrcCommand(QStringLiteral("PONG"), {token});
}

CIrcCommand Invite(const QString& nick, const QString& channel)
{
    return CIrcCommand(QStringLiteral("INVITE"), {nick, channel});
}

CIrcCommand Names(const QString& channels)
{
    // Without this test an empty list would go out as "NAMES :" instead of the bare command.
    if (WithoutBreaks(channels).isEmpty())
        return CIrcCommand(QStringLiteral("NAMES"), {});
    return CIrcCommand(QStringLiteral("NAMES"), {channels});
}

CIrcCommand Topic(const QString& channel)
{
    return CIrcCommand(QStringLiteral("TOPIC"), {channel});
}

CIrcCommand Topic(const QString& channel, const QString& text)
{
    return CIrcCommand(QStringLiteral("TOPIC"), {channel, text}, true);
}

CIrcCommand Away(const QString& text)
{
    if (WithoutBreaks(text).isEmpty())
        return CIrcCommand(QStringLiteral("AWAY"), {});
    return CIrcCommand(QStringLiteral("AWAY"), {text}, true);
}

CIrcCommand Kick(const QString& channel, const QString& nick, const QString& reason)
{
    // Without a reason the nick is the last parameter, and the constructor would write an empty
    // one after " :" rather than refuse it.
    if (WithoutBreaks(nick).isEmpty())
        return CIrcCommand::Refusal(QStringLiteral("KICK not sent: no nick"));
    if (WithoutBreaks(reason).isEmpty())
        return CIrcCommand(QStringLiteral("KICK"), {channel, nick});
    return CIrcCommand(QStringLiteral("KICK"), {channel, nick, reason}, true);
}

CIrcCommand List(const QString& mask)
{
    if (WithoutBreaks(mask).isEmpty())
        return CIrcCommand(QStringLiteral("LIST"), {});
    return CIrcCommand(QStringLiteral("LIST"), {mask});
}

// Fills a chunk of nicks and writes it out when the next one would pass either limit. Five nicks
// with perLine 3 give "+ooo a b c" and "+oo d e", in the order given.
QList<CIrcCommand> MemberModes(const QString& channel, bool set, QChar mode, const QStringList& targets, int perLine)
{
    // Well inside 512 bytes with the server's own source in front of the relayed line.
    constexpr qsizetype TargetChars = 350;
    const int most = std::max(1, perLine);
    QList<CIrcCommand> out;
    QStringList chunk;
    qsizetype chars = 0;
    const auto flush = [&] {
        // Lets the final flush run unconditionally: with no usable target the list stays empty.
        if (chunk.isEmpty())
            return;
        // One letter for each nick in the chunk, as the server pairs them by position.
        const QString letters = QString(set ? QLatin1Char('+') : QLatin1Char('-')) + QString(chunk.size(), mode);
        out.append(Mode(channel, QStringList{letters} + chunk));
        chunk.clear();
        chars = 0;
    };
    for (const QString& target : targets) {
        // An empty target would take a mode letter and leave it without a nick.
        if (target.isEmpty())
            continue;
        // Each target costs its length plus 2, for its mode letter and the space before it. With
        // nicks of 33 characters ten make exactly 350 and fit, and the eleventh starts a new line.
        // A target too long by itself still gets a line, because an empty chunk is never flushed
        // for length.
        if (chunk.size() >= most || (!chunk.isEmpty() && chars + target.size() + 2 > TargetChars))
            flush();
        chunk.append(target);
        chars += target.size() + 2;
    }
    // Writes the last, partly filled chunk.
    flush();
    return out;
}

CIrcCommand CapLs()
{
    return CIrcCommand(QStringLiteral("CAP"), {QStringLiteral("LS"), QStringLiteral("302")});
}

CIrcCommand CapReq(const QStringList& caps)
{
    if (caps.isEmpty())
        return CIrcCommand::Refusal(QStringLiteral("CAP REQ not sent: no capability"));
    // The names form one parameter separated by spaces, so it has to be the last one and follow a
    // colon.
    return CIrcCommand(QStringLiteral("CAP"), {QStringLiteral("REQ"), caps.join(QLatin1Char(' '))}, true);
}

CIrcCommand CapEnd()
{
    return CIrcCommand(QStringLiteral("CAP"), {QStringLiteral("END")});
}

CIrcCommand Authenticate(const QString& argument)
{
    return CIrcCommand(QStringLiteral("AUTHENTICATE"), {argument});
}

CIrcCommand Pass(const QString& password)
{
    // A password with a space or a leading ':' gets the extra colon from the constructor: ":x" is
    // written "PASS ::x", which reads back as ":x".
    return CIrcCommand(QStringLiteral("PASS"), {password});
}

// Only realname may hold spaces. The ident and the quoted server are middle parameters, so a space
// in either, or an empty ident, makes the command invalid.
CIrcCommand User(const QString& ident, const QString& server, const QString& realname)
{
    // The quoted host and server names are what this client has always sent; servers ignore them.
    return CIrcCommand(QStringLiteral("USER"),
                       {ident, QStringLiteral("\"dummy\""), QLatin1Char('"') + server + QLatin1Char('"'), realname},
                       true);
}

CIrcCommand Raw(const QString& line)
{
    return CIrcCommand::Raw(line);
}

} // namespace irc
