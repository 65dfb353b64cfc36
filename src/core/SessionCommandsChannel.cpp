// Channel commands: topic, names, kick, bans and member modes, invite, and the channel list.
#include "core/SessionCommands.h"

// Turns the channel commands into IRC commands: a handler settles its channel and arguments,
// registers with ExpectReplies the words an answer may name, then passes the built command to
// Send. CommandChannel serves topic, names, kick and the member modes; it returns the channel and
// puts the remaining text in rest, or explains the problem and returns empty text, on which
// callers stop. Bans, op and voice differ only in the flag and letter given to MemberModes.
// CmdList and EndListing share Listing and tell View when it changes.
QString CSession::CommandChannel(const CommandArgs& args, QString* rest)
{
    QString first = args.Token(0);
    // The emptiness test comes first because at(0) needs a character. In channel #a, "/topic #b
    // hi" gives #b with rest "hi", while "/topic hi" gives #a with the same rest.
    if (!first.isEmpty() && ChanTypes.contains(first.at(0))) {
        *rest = args.TextAfter(1);
        return first;
    }
    if (InputTarget && InputTarget->Kind == KindChannel) {
        *rest = args.Text;
        return InputTarget->Name;
    }
    ShowHere(QStringLiteral("/") + args.Word + QStringLiteral(": type it in a channel, or name the channel first."));
    ShowUsage(args.Word);
    return {};
}

void CSession::CmdTopic(const CommandArgs& args)
{
    QString text;
    const QString channel = CommandChannel(args, &text);
    if (channel.isEmpty())
        return;
    ExpectReplies({channel, QStringLiteral("TOPIC")});
    Send(text.isEmpty() ? irc::Topic(channel) : irc::Topic(channel, text));
}

void CSession::CmdNames(const CommandArgs& args)
{
    QString rest;
    const QString channel = CommandChannel(args, &rest);
    if (channel.isEmpty())
        return;
    ExpectReplies({channel, QStringLiteral("NAMES")});
    Send(irc::Names(channel));
}

void CSession::CmdKick(const CommandArgs& args)
{
    QString rest;
    const QString channel = CommandChannel(args, &rest);
    if (channel.isEmpty())
        return;
    // Parsed a second time so the nick is token 0 whether or not a channel was named; "/kick "
    // fills the place of the command word. From "/kick #a bob too loud" rest is "bob too loud", so
    // the nick is bob and the reason "too loud".
    const CommandArgs words(QStringLiteral("/kick ") + rest);
    const QString nick = words.Token(0);
    if (nick.isEmpty()) {
        ShowUsage(args.Word);
        return;
    }
    ExpectReplies({channel, nick, QStringLiteral("KICK")});
    Send(irc::Kick(channel, nick, words.TextAfter(1)));
}

// Text holding !, @ or * counts as a mask already. A plain nick becomes *!*@host when State knows
// its host, otherwise nick!*@*.
QString CSession::BanMaskFor(const QString& target) const
{
    if (target.contains(QLatin1Char('!')) || target.contains(QLatin1Char('@')) || target.contains(QLatin1Char('*')))
        return CIgnoreList::FullMask(target);
    // Its host, so a new nick does not get round it.
    if (const UserInfo* user = State.Users().Find(target); user && !user->Host.isEmpty())
        return QStringLiteral("*!*@") + user->Host;
    return target + QStringLiteral("!*@*");
}

void CSession::MemberModes(const CommandArgs& args, bool set, QChar mode)
{
    QString rest;
    const QString channel = CommandChannel(args, &rest);
    if (channel.isEmpty())
        return;
    QStringList targets = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (targets.isEmpty()) {
        // "/ban" alone asks for the channel's ban list.
        if (mode == QLatin1Char('b') && set) {
            ExpectReplies({channel, QStringLiteral("MODE")});
            Send(irc::Mode(channel, {QStringLiteral("+b")}));
            return;
        }
        ShowUsage(args.Word);
        return;
    }
    // Unbans take this path too, so a nick yields the same mask as its ban while its known host is
    // unchanged. Op and voice keep the nicks as typed.
    if (mode == QLatin1Char('b'))
        for (QString& target : targets)
            target = BanMaskFor(target);
    // Registered after the mapping, so a ban expects answers naming the mask that is sent, not the
    // nick typed.
    ExpectReplies(QStringList{channel, QStringLiteral("MODE")} + targets);
    for (const CIrcCommand& command : irc::MemberModes(channel, set, mode, targets, ModesPerLine))
        Send(command);
}

void CSession::CmdBan(const CommandArgs& args)
{
    MemberModes(args, true, QLatin1Char('b'));
}

void CSession::CmdUnban(const CommandArgs& args)
{
    MemberModes(args, false, QLatin1Char('b'));
}

void CSession::CmdOp(const CommandArgs& args)
{
    MemberModes(args, true, QLatin1Char('o'));
}

void CSession::CmdDeop(const CommandArgs& args)
{
    MemberModes(args, false, QLatin1Char('o'));
}

void CSession::CmdVoice(const CommandArgs& args)
{
    MemberModes(args, true, QLatin1Char('v'));
}

void CSession::CmdDevoice(const CommandArgs& args)
{
    MemberModes(args, false, QLatin1Char('v'));
}

void CSession::CmdInvite(const CommandArgs& args)
{
    const QString nick = args.Token(0);
    QString channel = args.Token(1);
    if (channel.isEmpty() && InputTarget && InputTarget->Kind == KindChannel)
        channel = InputTarget->Name;
    if (nick.isEmpty() || channel.isEmpty()) {
        ShowUsage(args.Word);
        return;
    }
    ExpectReplies({nick, channel, QStringLiteral("INVITE")});
    Send(irc::Invite(nick, channel));
}

void CSession::CmdList(const CommandArgs& args)
{
    // Send would also report this, but only after Begin had started a listing that no answer could
    // end.
    if (!IsConnected()) {
        ShowHere(QStringLiteral("Not connected!"));
        return;
    }
    const QString mask = args.Token(0);
    // Begun before sending: if the write fails and closes the connection, EndListing finds a
    // running listing to end.
    Listing.Begin(mask);
    ExpectReplies({QStringLiteral("LIST")});
    Send(irc::List(mask));
    ShowHere(QStringLiteral("Listing the channels") + (mask.isEmpty() ? QString() : QStringLiteral(" matching ") + mask)
             + QStringLiteral(": they show in a window of their own."));
    if (View)
        View->ChannelListChanged();
}

void CSession::EndListing()
{
    // A lost connection gets here twice, from ConnectionEnded and again from StopConnection; the
    // second call must do nothing.
    if (!Listing.IsRunning())
        return;
    Listing.End();
    if (View)
        View->ChannelListChanged();
}
