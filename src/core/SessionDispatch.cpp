// Received lines: parsing once, routing, and the commands that are not numeric.
#include "core/SessionInbound.h"

#include "core/Channel.h"
#include "core/Formatters.h"

#include "core/ServerTime.h"
#include "platform/System.h"

#include <QHash>
#include <optional>

CSession::Inbound::Inbound(CSession& session, const IrcMessage& message)
    : Session(session)
    , Message(message)
    , Prefix(message.Source)
{
}

QString CSession::Inbound::ParamsFrom(qsizetype i) const
{
    if (i >= ParamCount())
        return QString();
    // The usual case, one text parameter, shares it rather than joining a copy.
    if (i == ParamCount() - 1)
        return Message.Params[i];
    return Message.Params.sliced(i).join(QLatin1Char(' '));
}

QString CSession::Inbound::WireFrom(qsizetype i) const
{
    if (i >= ParamCount())
        return QString();
    QStringList pieces = Message.Params.sliced(i);
    if (Message.TrailingColon)
        pieces.last().prepend(QLatin1Char(':'));
    return pieces.join(QLatin1Char(' '));
}

bool CSession::Inbound::IsOwnNick(const QString& nick) const
{
    // The server folds case: "Me" and "me" are one nick to it. No nick is nobody.
    return !nick.isEmpty() && SameName(nick, Session.Nick, Session.CaseMap);
}

CChannel* CSession::Inbound::FindChannel(const QString& name) const
{
    return Session.FindChannel(name);
}

CConversation* CSession::Inbound::FindQuery(const QString& nick) const
{
    return Session.FindQuery(nick);
}

CConversation* CSession::Inbound::OpenQuery(const QString& nick) const
{
    if (CConversation* query = FindQuery(nick))
        return query;
    // A channel's name opens nothing, and costs the limit nothing; Status and Debug may share a
    // query's name.
    if (Session.FindChannel(nick) || !Session.AllowIncomingQuery(nick))
        return nullptr;
    // Behind the window being typed in: a stranger's message never takes the user's next line.
    return Session.OpenConversation(KindQuery, nick, Opening::Behind);
}

bool CSession::Inbound::ToConversation(const QString& name, const QString& text, LineKind kind,
                                       const QString* talk) const
{
    const std::unique_ptr<CConversation>* found = Session.Named.Find(name);
    if (!found)
        return false;
    Deliver(found->get(), text, kind, talk);
    return true;
}

void CSession::Inbound::ToSendersQuery(const QString& line, const QString& statusLine, LineKind kind,
                                       const QString* talk) const
{
    // A line from no nick (a server, or no source at all) opens no nameless query.
    CConversation* query = Sender().isEmpty() ? nullptr : OpenQuery(Sender());
    // Status and Debug are never anyone's query: without one the line shows in Status.
    if (query && query->Kind == KindQuery)
        Deliver(query, line, kind, talk);
    else
        ToStatus(statusLine, kind);
}

void CSession::Inbound::Deliver(CConversation* conversation, const QString& line, LineKind kind,
                                const QString* talk) const
{
    // A line played back from history is shown, but is no news: no mention, no notification.
    if (talk && !InHistoryBatch())
        conversation->AddTalk(line, kind, TalkInfo{Sender(), *talk, Session.Nick});
    else
        conversation->AddLine(line, kind);
}

void CSession::Inbound::ToStatus(const QString& text, LineKind kind) const
{
    if (Session.StatusConv)
        Session.StatusConv->AddLine(text, kind);
}

void CSession::Inbound::ToStatus(const QString& text) const
{
    ToStatus(text, LineKind::Reply);
}

CSession::Inbound::Handler CSession::Inbound::CommandHandler(const QString& command)
{
    // Command words are exact: "privmsg" is not PRIVMSG.
    static const QHash<QString, Handler> table = {
        {QStringLiteral("PING"), &Inbound::OnPing},
        {QStringLiteral("PONG"), &Inbound::OnPong},
        {QStringLiteral("ERROR"), &Inbound::OnError},
        {QStringLiteral("JOIN"), &Inbound::OnJoin},
        {QStringLiteral("PART"), &Inbound::OnPart},
        {QStringLiteral("QUIT"), &Inbound::OnQuit},
        {QStringLiteral("NICK"), &Inbound::OnNick},
        {QStringLiteral("KICK"), &Inbound::OnKick},
        {QStringLiteral("KILL"), &Inbound::OnKill},
        {QStringLiteral("MODE"), &Inbound::OnMode},
        {QStringLiteral("TOPIC"), &Inbound::OnTopic},
        {QStringLiteral("INVITE"), &Inbound::OnInvite},
        {QStringLiteral("PRIVMSG"), &Inbound::OnPrivmsg},
        {QStringLiteral("NOTICE"), &Inbound::OnNotice},
        {QStringLiteral("CAP"), &Inbound::OnCap},
        {QStringLiteral("AUTHENTICATE"), &Inbound::OnAuthenticate},
        {QStringLiteral("AWAY"), &Inbound::OnAwayNotify},
        {QStringLiteral("ACCOUNT"), &Inbound::OnAccount},
        {QStringLiteral("CHGHOST"), &Inbound::OnChghost},
        {QStringLiteral("TAGMSG"), &Inbound::OnTagmsg},
        {QStringLiteral("SETNAME"), &Inbound::OnSetname},
        {QStringLiteral("FAIL"), &Inbound::OnStandardReply},
        {QStringLiteral("WARN"), &Inbound::OnStandardReply},
        {QStringLiteral("NOTE"), &Inbound::OnStandardReply},
        {QStringLiteral("BATCH"), &Inbound::OnBatch},
    };
    return table.value(command, nullptr);
}

void CSession::DispatchLine(const QString& line)
{
    if (DebugConv)
        DebugConv->AddLine(QStringLiteral("[<<] ") + line, LineKind::Echo);

    IrcMessage message = IrcMessage::Parse(line);
    // A line that says when it was sent (server-time, history played back) is stamped so.
    std::optional<CScopedLineTime> sentAt;
    if (const std::optional<QString> time = message.Tag(u"time")) {
        const QDateTime instant = ParseServerTime(*time);
        if (instant.isValid())
            sentAt.emplace(instant);
    }
    Inbound in(*this, message);
    SyncOwnNick();
    in.Change = State.Apply(message, quint64(std::max<qint64>(0, QDateTime::currentSecsSinceEpoch())));
    const int number = message.Numeric();
    // Only three digits make a numeric; other commands led by a digit ("0012", "01") are
    // replies of no known number, shown by their text.
    if (number >= 0 || (!message.Command.isEmpty() && message.Command[0].isDigit())) {
        // A reply that holds nothing but its text has no target.
        if (message.Params.size() == 1 && message.TrailingColon)
            message.Params.prepend(QString());
        bool consumed = false;
        if ((number >= 900 && number <= 908) || number == 410 || number == 421 || number == 451) {
            const CapActions caps = Caps.OnNumeric(number, message.Params);
            ApplyCapActions(caps);
            // A SASL reply the negotiation has told in its own words is not told again.
            consumed = caps.Consumed || (number >= 900 && !caps.Status.isEmpty());
        }
        if (!consumed)
            (in.*Inbound::NumericHandler(number))();
    } else if (Inbound::Handler handler = Inbound::CommandHandler(message.Command)) {
        // A message shown before (played back again, or live and then in history) shows once.
        const bool isMessage = handler == &Inbound::OnPrivmsg || handler == &Inbound::OnNotice;
        if (!isMessage || in.TakeMessageOnce())
            (in.*handler)();
    } else if (StatusConv) {
        StatusConv->AddLine(QStringLiteral("Unknown command from server: ") + message.Command, LineKind::Unknown);
    }
    // What the nick list draws of a member (away, account) may have changed.
    if (number == 352)
        MemberInfoChanged(message.Param(5));
    else if (number < 0 && !in.Sender().isEmpty()
             && (message.Command == QLatin1String("AWAY") || message.Command == QLatin1String("ACCOUNT")
                 || message.Command == QLatin1String("CHGHOST") || message.Command == QLatin1String("SETNAME")))
        MemberInfoChanged(in.Sender());
    if (View)
        View->LineHandled();
}

// PING [server] :token
void CSession::Inbound::OnPing()
{
    Session.Send(irc::Pong(LastParam()));
}

void CSession::Inbound::OnPong()
{
    // The answer to the keep-alive.
}

// ERROR :Closing Link: me (Bye)
void CSession::Inbound::OnError()
{
    ToStatus(QStringLiteral("ERROR: ") + LastParam(), LineKind::Error);
    Session.EndAfterServerError();
}

// :nick!user@host JOIN #chan [account :realname]
void CSession::Inbound::OnJoin()
{
    const QString channel = Param(0);
    // A JOIN that names no channel opens no nameless window.
    if (channel.isEmpty())
        return;
    if (IsOwnNick(Sender())) {
        if (CChannel* window = FindChannel(channel)) {
            window->AddLine(QStringLiteral("Rejoined channel."), LineKind::Join);
        } else if (!Session.AllowOwnJoin(channel)) {
            // The network state opened it with this line; it closes with the refusal.
            Session.State.Users().CloseChannel(channel);
            return;
        } else if (!Session.OpenConversation(KindChannel, channel)) {
            return; // another window holds the name (Status, Debug, a query)
        }
        Session.RequestHistory(channel);
        Session.Events.RunEvents(2);
        return;
    }
    if (CChannel* window = FindChannel(channel)) {
        window->AddLine(FormatJoin(Sender(), Prefix.GetUserHost(), channel), LineKind::Join);
        window->AddNick(Sender());
    }
}

// :nick!user@host PART #chan [:reason]
void CSession::Inbound::OnPart()
{
    const QString channel = Param(0);
    CChannel* window = FindChannel(channel);
    if (IsOwnNick(Sender())) {
        // Only a channel's window closes: a PART naming Status or Debug closes nothing.
        if (window)
            Session.CloseConversationByName(channel);
        return;
    }
    if (window) {
        window->AddLine(FormatPart(Sender(), Prefix.GetUserHost(), channel, Param(1)), LineKind::Part);
        window->RemoveNick(Sender());
    }
}

// :nick!user@host QUIT [:reason]
void CSession::Inbound::OnQuit()
{
    const QString nick = Sender();
    if (nick.isEmpty() || IsOwnNick(nick))
        return;
    const QString text = FormatQuit(nick, Prefix.GetUserHost(), Param(0));
    // Looked up once: the walk then compares pointers, not names, however many queries are open.
    const CConversation* query = FindQuery(nick);
    for (auto& entry : Session.Named) {
        CConversation* conversation = entry.Value.get();
        if (conversation->Kind == KindChannel) {
            auto* channel = static_cast<CChannel*>(conversation);
            if (channel->HasNick(nick)) {
                channel->AddLine(text, LineKind::Quit);
                channel->RemoveNick(nick);
            }
        } else if (conversation == query) {
            conversation->AddLine(text, LineKind::Quit);
        }
    }
}

// :old!user@host NICK :new
void CSession::Inbound::OnNick()
{
    const QString oldNick = Sender();
    const QString newNick = Param(0);
    // Without a new nick there is nothing to follow, and no window may lose its name.
    if (newNick.isEmpty() || oldNick.isEmpty())
        return;
    const QString text = FormatNickChange(oldNick, newNick);
    CConversation* query = FindQuery(oldNick);
    for (auto& entry : Session.Named) {
        if (entry.Value->Kind == KindChannel) {
            auto* channel = static_cast<CChannel*>(entry.Value.get());
            if (!channel->HasNick(oldNick))
                continue;
            channel->AddLine(text, LineKind::Nick);
            if (NickEntry* entry = channel->FindNickEntry(oldNick)) {
                // An operator stays an operator under the new nick.
                const quint32 bits = entry->PrefixBits;
                channel->RemoveNick(oldNick);
                if (NickEntry* renamed = channel->AddNick(newNick))
                    channel->SetPrefixBits(renamed, bits);
            }
        }
    }
    if (query) {
        query->AddLine(text, LineKind::Nick);
        // Two queries must never share a name: one already open under the new nick keeps it,
        // and this one keeps the old name.
        Session.Rename(query, newNick);
    }
    if (IsOwnNick(oldNick)) {
        Session.Nick = newNick;
        if (Session.View)
            Session.View->OwnNickChanged(newNick);
    }
}

// :op!user@host KICK #chan victim [:reason]
void CSession::Inbound::OnKick()
{
    const QString channelName = Param(0);
    const QString kicked = Param(1);
    const QString reason = Param(2);
    CChannel* channel = FindChannel(channelName);
    if (!channel)
        return;
    channel->AddLine(FormatKick(Sender(), kicked, reason), LineKind::Kick);
    channel->RemoveNick(kicked);
    if (IsOwnNick(kicked)) {
        Session.CloseConversationByName(channelName);
        // The channel's window is gone: Status keeps who did it and why.
        QString line = QStringLiteral("* You were kicked from ") + channelName + QStringLiteral(" by ")
            + Prefix.GetDisplayName();
        if (!reason.isEmpty())
            line += QStringLiteral(" (") + reason + QLatin1Char(')');
        ToStatus(line, LineKind::Kick);
    }
}

// :killer KILL victim :reason
void CSession::Inbound::OnKill()
{
    const QString victim = Param(0);
    QString line = IsOwnNick(victim) ? QStringLiteral("* You were killed by ")
                                     : QStringLiteral("* ") + victim + QStringLiteral(" was killed by ");
    line += Prefix.GetDisplayName();
    const QString reason = Param(1);
    if (!reason.isEmpty())
        line += QStringLiteral(" (") + reason + QLatin1Char(')');
    ToStatus(line, LineKind::Quit);
}

// :op!user@host MODE #chan +o-v+l bob alice 10
void CSession::Inbound::OnMode()
{
    const QString target = Param(0);
    const QString changes = ParamsFrom(1);
    if (CChannel* channel = FindChannel(target)) {
        channel->AddLine(FormatModeChange(Prefix.GetDisplayName(), changes), LineKind::Mode);
        ApplyMemberModes(channel);
        return;
    }
    // A mode for a query's name shows nothing; user modes and channels without a window: Status.
    if (!FindQuery(target))
        ToStatus(FormatModeChange(Prefix.GetDisplayName(), changes), LineKind::Mode);
}

void CSession::Inbound::ApplyMemberModes(CChannel* channel) const
{
    // The network state has read the change by the server's mode classes; the member prefixes
    // among it go to the channel's members.
    for (const MemberModeChange& change : Change.Mode.Members) {
        const qsizetype bit = Session.PrefixModes.indexOf(change.Mode);
        NickEntry* entry = channel->FindNickEntry(change.Nick);
        if (!entry || bit < 0 || bit >= 32)
            continue;
        const quint32 mask = quint32(1) << bit;
        channel->SetPrefixBits(entry, change.Set ? (entry->PrefixBits | mask) : (entry->PrefixBits & ~mask));
    }
}

// :nick!user@host TOPIC #chan :topic
void CSession::Inbound::OnTopic()
{
    if (CChannel* channel = FindChannel(Param(0)))
        channel->AddLine(FormatTopicChange(Sender(), Param(1)), LineKind::Topic);
}

// :nick!user@host INVITE me :#chan
void CSession::Inbound::OnInvite()
{
    if (SenderIgnored(ignore::Invites))
        return;
    // invite-notify: someone else invited into a channel the user is in.
    if (!IsOwnNick(Param(0)) && !Param(0).isEmpty()) {
        if (CChannel* channel = FindChannel(Param(1)))
            channel->AddLine(QStringLiteral("* ") + Sender() + QStringLiteral(" has invited ") + Param(0)
                                 + QStringLiteral(" to ") + Param(1),
                             LineKind::Invite);
        return;
    }
    // The client does not join by itself.
    ToStatus(FormatInvite(Sender(), Param(1)), LineKind::Invite);
}

// :nick!user@host PRIVMSG target :text
void CSession::Inbound::OnPrivmsg()
{
    const QString target = Param(0);
    // A text sent in pieces without ':' keeps all of them.
    const QString text = ParamsFrom(1);
    if (OnOwnMessage(target, text))
        return;
    const bool ctcp = text.startsWith(CtcpDelimiter);
    // Dropped before anything opens or lights up; an action counts as a message.
    const bool action = ctcp && QStringView(text).sliced(1).startsWith(QLatin1String("ACTION"));
    if (SenderIgnored(ctcp && !action ? ignore::Ctcps : ignore::Messages))
        return;
    if (ctcp) {
        OnCtcp(target, text);
        return;
    }
    const QString line = FormatPrivmsg(Sender(), text);
    if (!IsOwnNick(target)) {
        if (ToConversation(target, line, LineKind::Talk, &text))
            return;
        // Named like a plain window (Status, Debug) but not to the user: nobody's conversation.
        if (Session.FindConversation(target))
            return;
    }
    // A private message, or one to a channel without a window: the sender's query window.
    ToSendersQuery(line, FormatPrivmsg(Prefix.GetDisplayName(), text), LineKind::Talk, &text);
}

// :nick!user@host NOTICE target :text
void CSession::Inbound::OnNotice()
{
    const QString target = Param(0);
    const QString text = ParamsFrom(1);
    const QString from = Prefix.GetDisplayName();
    if (IsOwnNoticeEcho())
        return;
    const bool ctcp = text.startsWith(CtcpDelimiter);
    if (SenderIgnored(ctcp ? ignore::Ctcps : ignore::Notices))
        return;
    // The answer to the user's /ctcp: in the window it was asked from.
    if (ctcp && IsOwnNick(target) && !Sender().isEmpty()) {
        const QString key = QStringLiteral("CTCP ") + Sender();
        QString reply = text.mid(1);
        if (reply.endsWith(CtcpDelimiter))
            reply.chop(1);
        const QString word = reply.section(QLatin1Char(' '), 0, 0);
        ToAsker(key,
                QLatin1Char('[') + Sender() + QLatin1Char(' ') + word + QStringLiteral(" reply] ")
                    + reply.mid(word.size() + 1),
                LineKind::Ctcp);
        return;
    }
    // Before registration servers address notices to "*" or "AUTH": they are to the user.
    if (IsOwnNick(target) || target == QLatin1String("*")
        || target.compare(QLatin1String("AUTH"), Qt::CaseInsensitive) == 0) {
        ToStatus(from.isEmpty() ? text : QLatin1Char('-') + from + QStringLiteral("- ") + text, LineKind::Notice);
        return;
    }
    const QString line = QLatin1Char('-') + from + QStringLiteral(" -> ") + target + QStringLiteral("- ") + text;
    if (ToConversation(target, line, LineKind::Notice))
        return;
    // A plain window's name gets nothing.
    if (!Session.FindConversation(target))
        ToStatus(line, LineKind::Notice);
}

void CSession::NoteOutgoingJoin(const QString& line)
{
    // "JOIN #a,#b keys": the first parameter names the channels.
    if (line.size() < 6 || !line.startsWith(QLatin1String("JOIN "), Qt::CaseInsensitive))
        return;
    const IrcMessage message = IrcMessage::Parse(line);
    if (message.Params.isEmpty())
        return;
    // The user's own asking is bounded too: a huge list forgets what it asked before.
    if (AskedJoins.size() > 20000)
        AskedJoins.clear();
    for (const QStringView channel : QStringView(message.Params[0]).split(QLatin1Char(','), Qt::SkipEmptyParts))
        AskedJoins.insert(FoldName(channel, CaseMap));
}

bool CSession::AllowOwnJoin(const QString& channel)
{
    if (AskedJoins.remove(FoldName(channel, CaseMap)))
        return true;
    int open = 0;
    for (const auto& entry : Named)
        open += entry.Value->Kind == KindChannel ? 1 : 0;
    if (open < UnaskedChannelLimit) {
        JoinRefusalTold = false;
        return true;
    }
    if (!JoinRefusalTold) {
        JoinRefusalTold = true;
        ShowInStatus(QStringLiteral("The server joined you to more than %1 channels you did not ask for: "
                                    "%2 and any more are not opened.")
                         .arg(UnaskedChannelLimit)
                         .arg(channel.left(60)),
                     LineKind::Error);
    }
    return false;
}
