// Received lines: parsing once, routing, and the commands that are not numeric.
#include "core/ServerWndInbound.h"

#include "core/Channel.h"
#include "display/ConversationWnd.h"
#include "display/Formatters.h"

#include "core/ServerTime.h"
#include "platform/System.h"

#include <QHash>
#include <optional>

CServerWnd::Inbound::Inbound(CServerWnd& server, const IrcMessage& message)
    : Server(server)
    , Message(message)
    , Prefix(message.Source)
{
}

QString CServerWnd::Inbound::ParamsFrom(qsizetype i) const
{
    if (i >= ParamCount())
        return QString();
    // The usual case, one text parameter, shares it rather than joining a copy.
    if (i == ParamCount() - 1)
        return Message.Params[i];
    return Message.Params.sliced(i).join(QLatin1Char(' '));
}

QString CServerWnd::Inbound::WireFrom(qsizetype i) const
{
    if (i >= ParamCount())
        return QString();
    QStringList pieces = Message.Params.sliced(i);
    if (Message.TrailingColon)
        pieces.last().prepend(QLatin1Char(':'));
    return pieces.join(QLatin1Char(' '));
}

bool CServerWnd::Inbound::IsOwnNick(const QString& nick) const
{
    // The server folds case: "Me" and "me" are one nick to it. No nick is nobody.
    return !nick.isEmpty() && SameName(nick, Server.Nick, Server.CaseMap);
}

CServerWnd::Inbound::CChannelWnd* CServerWnd::Inbound::ChannelWindow(const QString& name) const
{
    return Server.FindChannel(name);
}

CConversationWnd* CServerWnd::Inbound::QueryWindow(const QString& nick) const
{
    return Server.FindQuery(nick);
}

CConversationWnd* CServerWnd::Inbound::OpenQuery(const QString& nick) const
{
    if (CConversationWnd* query = QueryWindow(nick))
        return query;
    // A channel's name opens nothing, and costs the limit nothing; Status and Debug may share a
    // query's name.
    if (Server.FindChannel(nick) || !Server.AllowIncomingQuery(nick))
        return nullptr;
    // Behind the window being typed in: a stranger's message never takes the user's next line.
    return Server.OpenWindow(KindQuery, nick, Opening::Behind);
}

bool CServerWnd::Inbound::ToConversation(const QString& name, const QString& text, ColorRef color,
                                         const QString* talk) const
{
    if (CChannelWnd* channel = ChannelWindow(name)) {
        if (channel->Window)
            Deliver(channel->Window, text, color, talk);
        return true;
    }
    CConversationWnd* window = QueryWindow(name);
    if (!window)
        return false;
    Deliver(window, text, color, talk);
    return true;
}

void CServerWnd::Inbound::ToSendersQuery(const QString& line, const QString& statusLine, ColorRef color,
                                         const QString* talk) const
{
    // A line from no nick (a server, or no source at all) opens no nameless query.
    CConversationWnd* query = Sender().isEmpty() ? nullptr : OpenQuery(Sender());
    // The Status and Debug windows are never anyone's query: without one the line shows in Status.
    if (query && query->Kind == KindQuery)
        Deliver(query, line, color, talk);
    else
        ToStatus(statusLine, color);
}

void CServerWnd::Inbound::Deliver(CConversationWnd* window, const QString& line, ColorRef color,
                                  const QString* talk) const
{
    if (talk)
        window->AddTalk(line, color, Sender(), *talk, Server.Nick);
    else
        window->AddLine(line, color);
}

void CServerWnd::Inbound::ToStatus(const QString& text, ColorRef color) const
{
    if (Server.StatusWnd)
        Server.StatusWnd->AddLine(text, color);
}

void CServerWnd::Inbound::ToStatus(const QString& text) const
{
    ToStatus(text, Settings.ForegroundColor);
}

CServerWnd::Inbound::Handler CServerWnd::Inbound::CommandHandler(const QString& command)
{
    // Command words are exact: "privmsg" is not PRIVMSG.
    static const QHash<QString, Handler> table = {
        {QStringLiteral("PING"), &Inbound::OnPing},       {QStringLiteral("PONG"), &Inbound::OnPong},
        {QStringLiteral("ERROR"), &Inbound::OnError},     {QStringLiteral("JOIN"), &Inbound::OnJoin},
        {QStringLiteral("PART"), &Inbound::OnPart},       {QStringLiteral("QUIT"), &Inbound::OnQuit},
        {QStringLiteral("NICK"), &Inbound::OnNick},       {QStringLiteral("KICK"), &Inbound::OnKick},
        {QStringLiteral("KILL"), &Inbound::OnKill},       {QStringLiteral("MODE"), &Inbound::OnMode},
        {QStringLiteral("TOPIC"), &Inbound::OnTopic},     {QStringLiteral("INVITE"), &Inbound::OnInvite},
        {QStringLiteral("PRIVMSG"), &Inbound::OnPrivmsg}, {QStringLiteral("NOTICE"), &Inbound::OnNotice},
        {QStringLiteral("CAP"), &Inbound::OnCap},         {QStringLiteral("AUTHENTICATE"), &Inbound::OnAuthenticate},
        {QStringLiteral("AWAY"), &Inbound::OnAwayNotify}, {QStringLiteral("ACCOUNT"), &Inbound::OnAccount},
        {QStringLiteral("CHGHOST"), &Inbound::OnChghost},
    };
    return table.value(command, nullptr);
}

void CServerWnd::DispatchLine(const QString& line)
{
    if (DebugWnd)
        DebugWnd->AddLine(QStringLiteral("[<<] ") + line, Settings.ForegroundColor);

    IrcMessage message = IrcMessage::Parse(line);
    // A line that says when it was sent (server-time, history played back) is stamped so.
    std::optional<CScopedLineTime> sentAt;
    if (const std::optional<QString> time = message.Tag(u"time")) {
        const QDateTime instant = ParseServerTime(*time);
        if (instant.isValid())
            sentAt.emplace(instant);
    }
    const QString& command = message.Command;
    Inbound in(*this, message);
    const auto digit = [&](qsizetype i) {
        return i < command.size() && command[i] >= QLatin1Char('0') && command[i] <= QLatin1Char('9');
    };
    if (digit(0)) {
        // The number comes from the first three digits; a fourth is ignored ("0012" is 1).
        const int number = digit(1) && digit(2)
            ? (command[0].unicode() - '0') * 100 + (command[1].unicode() - '0') * 10 + (command[2].unicode() - '0')
            : -1;
        // A reply that holds nothing but its text has no target.
        if (message.Params.size() == 1 && message.TrailingColon)
            message.Params.prepend(QString());
        bool consumed = false;
        if ((number >= 900 && number <= 908) || number == 410 || number == 421 || number == 451) {
            const CapActions caps = Caps.OnNumeric(number, message.Params);
            ApplyCapActions(caps);
            consumed = caps.Consumed;
        }
        if (!consumed)
            (in.*Inbound::NumericHandler(number))();
    } else if (Inbound::Handler handler = Inbound::CommandHandler(command)) {
        (in.*handler)();
    } else if (StatusWnd) {
        StatusWnd->AddLine(QStringLiteral("Unknown command from server: ") + command, Settings.PartColor);
    }

    // The visible window never shows unseen activity, also one this line just opened.
    if (CConversationWnd* visible = VisibleWindow())
        visible->Activity = 0;
}

// PING [server] :token
void CServerWnd::Inbound::OnPing()
{
    Server.SendLine(QStringLiteral("PONG ") + StripLineBreaks(LastParam()));
}

void CServerWnd::Inbound::OnPong()
{
    // The answer to the keep-alive.
}

// ERROR :Closing Link: me (Bye)
void CServerWnd::Inbound::OnError()
{
    ToStatus(QStringLiteral("ERROR: ") + LastParam(), Settings.PartColor);
}

// :nick!user@host JOIN #chan [account :realname]
void CServerWnd::Inbound::OnJoin()
{
    const QString channel = Param(0);
    // A JOIN that names no channel opens no nameless window.
    if (channel.isEmpty())
        return;
    if (IsOwnNick(Sender())) {
        Server.NoteOwnSource(Prefix.User, Prefix.Host);
        if (CChannelWnd* window = ChannelWindow(channel))
            window->AddLine(QStringLiteral("Rejoined channel."), Settings.JoinColor);
        else if (!Server.OpenWindow(KindChannel, channel))
            return; // another window holds the name (Status, Debug, a query)
        Server.Events.RunEvents(2);
        return;
    }
    if (CChannelWnd* window = ChannelWindow(channel)) {
        window->AddLine(FormatJoin(Sender(), Prefix.GetUserHost(), channel), Settings.JoinColor);
        window->AddNick(Sender());
    }
}

// :nick!user@host PART #chan [:reason]
void CServerWnd::Inbound::OnPart()
{
    const QString channel = Param(0);
    CChannelWnd* window = ChannelWindow(channel);
    if (IsOwnNick(Sender())) {
        // Only a channel's window closes: a PART naming Status or Debug closes nothing.
        if (window)
            Server.CloseWindowByName(channel);
        return;
    }
    if (window) {
        window->AddLine(FormatPart(Sender(), Prefix.GetUserHost(), channel, Param(1)), Settings.PartColor);
        window->RemoveNick(Sender());
    }
}

// :nick!user@host QUIT [:reason]
void CServerWnd::Inbound::OnQuit()
{
    const QString nick = Sender();
    if (nick.isEmpty() || IsOwnNick(nick))
        return;
    const QString text = FormatQuit(nick, Prefix.GetUserHost(), Param(0));
    // Looked up once: the walk then compares pointers, not names, however many queries are open.
    const CConversationWnd* query = QueryWindow(nick);
    for (int i = 0; i < Server.Windows.GetCount(); ++i) {
        CConversationWnd* window = Server.Windows.GetAt(i);
        if (window->Kind == KindChannel) {
            CChannel* channel = Server.ChannelOf(window);
            if (channel && channel->HasNick(nick)) {
                channel->AddLine(text, Settings.PartColor);
                channel->RemoveNick(nick);
            }
        } else if (window->Kind == KindQuery && window == query) {
            window->AddLine(text, Settings.PartColor);
        }
    }
}

// :old!user@host NICK :new
void CServerWnd::Inbound::OnNick()
{
    const QString oldNick = Sender();
    const QString newNick = Param(0);
    // Without a new nick there is nothing to follow, and no window may lose its name.
    if (newNick.isEmpty() || oldNick.isEmpty())
        return;
    const QString text = FormatNickChange(oldNick, newNick);
    const CConversationWnd* query = QueryWindow(oldNick);
    for (int i = 0; i < Server.Windows.GetCount(); ++i) {
        CConversationWnd* window = Server.Windows.GetAt(i);
        if (window->Kind == KindChannel) {
            CChannel* channel = Server.ChannelOf(window);
            if (!channel || !channel->HasNick(oldNick))
                continue;
            channel->AddLine(text, Settings.ModeColor);
            if (NickEntry* entry = channel->FindNickEntry(oldNick)) {
                // An operator stays an operator under the new nick.
                const quint32 bits = entry->PrefixBits;
                channel->RemoveNick(oldNick);
                if (NickEntry* renamed = channel->AddNick(newNick))
                    channel->SetPrefixBits(renamed, bits);
            }
        } else if (window->Kind == KindQuery && window == query) {
            window->AddLine(text, Settings.ModeColor);
            // Two windows must never share a name: a query already open under the new nick
            // keeps it, and this one keeps the old name.
            CConversationWnd* other = Server.FindConversation(newNick);
            if (other && other->Kind == KindPlain)
                other = Server.FindQuery(newNick);
            if (!other || other == window)
                window->SetName(newNick);
        }
    }
    if (IsOwnNick(oldNick))
        Server.Nick = newNick;
}

// :op!user@host KICK #chan victim [:reason]
void CServerWnd::Inbound::OnKick()
{
    const QString channelName = Param(0);
    const QString kicked = Param(1);
    const QString reason = Param(2);
    CChannelWnd* channel = ChannelWindow(channelName);
    if (!channel)
        return;
    channel->AddLine(FormatKick(Sender(), kicked, reason), Settings.ModeColor);
    channel->RemoveNick(kicked);
    if (IsOwnNick(kicked)) {
        Server.CloseWindowByName(channelName);
        // The channel's window is gone: Status keeps who did it and why.
        QString line = QStringLiteral("* You were kicked from ") + channelName + QStringLiteral(" by ")
            + Prefix.GetDisplayName();
        if (!reason.isEmpty())
            line += QStringLiteral(" (") + reason + QLatin1Char(')');
        ToStatus(line, Settings.ModeColor);
    }
}

// :killer KILL victim :reason
void CServerWnd::Inbound::OnKill()
{
    const QString victim = Param(0);
    QString line = IsOwnNick(victim) ? QStringLiteral("* You were killed by ")
                                     : QStringLiteral("* ") + victim + QStringLiteral(" was killed by ");
    line += Prefix.GetDisplayName();
    const QString reason = Param(1);
    if (!reason.isEmpty())
        line += QStringLiteral(" (") + reason + QLatin1Char(')');
    ToStatus(line, Settings.PartColor);
}

// :op!user@host MODE #chan +o-v+l bob alice 10
void CServerWnd::Inbound::OnMode()
{
    const QString target = Param(0);
    const QString changes = ParamsFrom(1);
    if (CChannelWnd* channel = ChannelWindow(target)) {
        channel->AddLine(FormatModeChange(Prefix.GetDisplayName(), changes), Settings.ModeColor);
        ApplyMemberModes(channel);
        return;
    }
    // A mode for a query's name shows nothing; user modes and channels without a window: Status.
    if (!QueryWindow(target))
        ToStatus(FormatModeChange(Prefix.GetDisplayName(), changes), Settings.ModeColor);
}

void CServerWnd::Inbound::ApplyMemberModes(CChannelWnd* channel) const
{
    const QString letters = Param(1);
    qsizetype argument = 2;
    // Missing arguments read as empty and change nothing.
    auto nextArgument = [&] { return Param(argument++); };
    bool adding = true;
    for (QChar letter : letters) {
        if (letter == QLatin1Char('+')) {
            adding = true;
            continue;
        }
        if (letter == QLatin1Char('-')) {
            adding = false;
            continue;
        }
        const qsizetype bit = Server.PrefixModes.indexOf(letter);
        if (bit < 0) {
            // Lists and settings take an argument both ways, C modes only when set, others none.
            if (Server.ChanModesA.contains(letter) || Server.ChanModesB.contains(letter)
                || (adding && Server.ChanModesC.contains(letter)))
                ++argument;
            continue;
        }
        const QString nick = nextArgument();
        NickEntry* entry = channel->FindNickEntry(nick);
        if (!entry || bit >= 32)
            continue;
        const quint32 mask = quint32(1) << bit;
        channel->SetPrefixBits(entry, adding ? (entry->PrefixBits | mask) : (entry->PrefixBits & ~mask));
    }
}

// :nick!user@host TOPIC #chan :topic
void CServerWnd::Inbound::OnTopic()
{
    if (CChannelWnd* channel = ChannelWindow(Param(0)))
        channel->AddLine(FormatTopicChange(Sender(), Param(1)), Settings.ModeColor);
}

// :nick!user@host INVITE me :#chan
void CServerWnd::Inbound::OnInvite()
{
    // invite-notify: someone else invited into a channel the user is in.
    if (!IsOwnNick(Param(0)) && !Param(0).isEmpty()) {
        if (CChannelWnd* channel = ChannelWindow(Param(1)))
            channel->AddLine(QStringLiteral("* ") + Sender() + QStringLiteral(" has invited ") + Param(0)
                                 + QStringLiteral(" to ") + Param(1),
                             Settings.ModeColor);
        return;
    }
    // The client does not join by itself.
    ToStatus(FormatInvite(Sender(), Param(1)), Settings.ModeColor);
}

// :nick!user@host PRIVMSG target :text
void CServerWnd::Inbound::OnPrivmsg()
{
    const QString target = Param(0);
    // A text sent in pieces without ':' keeps all of them.
    const QString text = ParamsFrom(1);
    if (text.startsWith(CtcpDelimiter)) {
        OnCtcp(target, text);
        return;
    }
    const QString line = FormatPrivmsg(Sender(), text);
    if (!IsOwnNick(target)) {
        if (ToConversation(target, line, Settings.ForegroundColor, &text))
            return;
        // Named like a plain window (Status, Debug) but not to the user: nobody's conversation.
        if (Server.FindConversation(target))
            return;
    }
    // A private message, or one to a channel without a window: the sender's query window.
    ToSendersQuery(line, FormatPrivmsg(Prefix.GetDisplayName(), text), Settings.ForegroundColor, &text);
}

// :nick!user@host NOTICE target :text
void CServerWnd::Inbound::OnNotice()
{
    const QString target = Param(0);
    const QString text = ParamsFrom(1);
    const QString from = Prefix.GetDisplayName();
    // Before registration servers address notices to "*" or "AUTH": they are to the user.
    if (IsOwnNick(target) || target == QLatin1String("*")
        || target.compare(QLatin1String("AUTH"), Qt::CaseInsensitive) == 0) {
        ToStatus(from.isEmpty() ? text : QLatin1Char('-') + from + QStringLiteral("- ") + text, Settings.NoticeColor);
        return;
    }
    const QString line = QLatin1Char('-') + from + QStringLiteral(" -> ") + target + QStringLiteral("- ") + text;
    if (ToConversation(target, line, Settings.NoticeColor))
        return;
    // A plain window's name gets nothing.
    if (!Server.FindConversation(target))
        ToStatus(line, Settings.NoticeColor);
}
