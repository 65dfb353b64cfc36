// Received lines: the grammar, the sender prefix, routing, and the commands that are not numeric.
#include "core/ServerWndInbound.h"

#include "display/ConversationWnd.h"
#include "display/Formatters.h"
#include "ui/ChannelWnd.h"

#include <QHash>

namespace {
constexpr qsizetype PrefixNickLimit = 100;
constexpr qsizetype PrefixUserLimit = 100;
constexpr qsizetype PrefixHostLimit = 1024;
constexpr QChar CtcpDelimiter(0x0001);
} // namespace

MessagePrefix ParsePrefix(const QString& prefix)
{
    MessagePrefix p;
    const qsizetype a = prefix.indexOf(QLatin1Char('!'));
    const qsizetype b = prefix.indexOf(QLatin1Char('@'));
    if (a < 0 && b < 0) {
        if (prefix.contains(QLatin1Char('.')))
            p.Host = prefix;
        else
            p.Nick = prefix;
    } else {
        if (a >= 0)
            p.Nick = prefix.left(a);
        if (b - a - 1 > 0)
            p.User = prefix.mid(a + 1, b - a - 1);
        p.Host = b >= 0 ? prefix.mid(b + 1) : prefix;
    }
    p.Nick.truncate(PrefixNickLimit);
    p.User.truncate(PrefixUserLimit);
    p.Host.truncate(PrefixHostLimit);
    return p;
}

CServerWnd::Inbound::Inbound(CServerWnd& server, const MessagePrefix& prefix, const QString& params)
    : Server(server)
    , Prefix(prefix)
    , Params(params)
    , Words(params)
{
}

CChannelWnd* CServerWnd::Inbound::ChannelWindow(const QString& name) const
{
    CConversationWnd* window = Server.FindConversation(name);
    if (!window || window->Kind != KindChannel)
        return nullptr;
    return dynamic_cast<CChannelWnd*>(window);
}

bool CServerWnd::Inbound::ToConversation(const QString& name, const QString& text, ColorRef color) const
{
    CConversationWnd* window = Server.FindConversation(name);
    if (!window)
        return false;
    // The server's own windows (Status, Debug) never take a conversation line by name.
    if (window->Kind == KindChannel || window->Kind == KindQuery)
        window->AddLine(text, color);
    return true;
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
        {QStringLiteral("PING"), &Inbound::OnPing},
        {QStringLiteral("PONG"), &Inbound::OnPong},
        {QStringLiteral("ERROR"), &Inbound::OnError},
        {QStringLiteral("JOIN"), &Inbound::OnJoin},
        {QStringLiteral("PART"), &Inbound::OnPart},
        {QStringLiteral("QUIT"), &Inbound::OnQuit},
        {QStringLiteral("NICK"), &Inbound::OnNick},
        {QStringLiteral("KICK"), &Inbound::OnKick},
        {QStringLiteral("MODE"), &Inbound::OnMode},
        {QStringLiteral("TOPIC"), &Inbound::OnTopic},
        {QStringLiteral("INVITE"), &Inbound::OnInvite},
        {QStringLiteral("PRIVMSG"), &Inbound::OnPrivmsg},
        {QStringLiteral("NOTICE"), &Inbound::OnNotice},
    };
    return table.value(command, nullptr);
}

void CServerWnd::DispatchLine(const QString& line)
{
    if (DebugWnd)
        DebugWnd->AddLine(QStringLiteral("[<<] ") + line, Settings.ForegroundColor);

    QString prefixText;
    QString remainder = line;
    if (line.startsWith(QLatin1Char(':'))) {
        const qsizetype s = line.indexOf(QLatin1Char(' '));
        if (s >= 0) {
            prefixText = line.mid(1, s - 1);
            remainder = line.mid(s + 1);
        }
    }
    const MessagePrefix prefix = ParsePrefix(prefixText);

    // A command without any parameter (no space behind it) reads as an empty command.
    QString command;
    QString params = remainder;
    const qsizetype j = remainder.indexOf(QLatin1Char(' '));
    if (j >= 0) {
        command = remainder.left(j);
        params = remainder.mid(j + 1);
    }

    if (!command.isEmpty() && command.at(0) >= QLatin1Char('0') && command.at(0) <= QLatin1Char('9')) {
        DispatchNumeric(prefix, command, params);
    } else if (Inbound::Handler handler = Inbound::CommandHandler(command)) {
        Inbound in(*this, prefix, params);
        (in.*handler)();
    } else if (StatusWnd) {
        StatusWnd->AddLine(QStringLiteral("Unknown command from server: ") + command, Settings.PartColor);
    }

    // The visible window never shows unseen activity, also one this line just opened.
    if (CConversationWnd* visible = VisibleWindow())
        visible->Activity = 0;
}

void CServerWnd::Inbound::OnPing()
{
    QString token = Params;
    if (token.startsWith(QLatin1Char(':')))
        token.remove(0, 1);
    Server.SendLine(QStringLiteral("PONG ") + StripLineBreaks(token));
}

void CServerWnd::Inbound::OnPong()
{
    // The answer to the keep-alive.
}

void CServerWnd::Inbound::OnError()
{
    ToStatus(QStringLiteral("ERROR: ") + Trailing(), Settings.PartColor);
}

void CServerWnd::Inbound::OnJoin()
{
    QString channel = Trailing();
    // "JOIN :" names no channel: only a JOIN without any ':' takes its parameters whole.
    if (channel.isEmpty() && !Params.contains(QLatin1Char(':')))
        channel = Params;
    // A JOIN that names no channel opens no nameless window.
    if (channel.isEmpty())
        return;
    if (IsOwnNick(Sender())) {
        Server.NoteOwnSource(Prefix.User, Prefix.Host);
        if (CConversationWnd* window = Server.FindConversation(channel))
            window->AddLine(QStringLiteral("Rejoined channel."), Settings.JoinColor);
        else
            Server.OpenWindow(KindChannel, channel);
        Server.Events.RunEvents(2);
        return;
    }
    if (CChannelWnd* window = ChannelWindow(channel)) {
        window->AddLine(FormatJoin(Sender(), Prefix.GetUserHost(), channel), Settings.JoinColor);
        window->AddNick(Sender());
    }
}

void CServerWnd::Inbound::OnPart()
{
    const QString channel = Word(0);
    if (IsOwnNick(Sender())) {
        Server.CloseWindowByName(channel);
        return;
    }
    if (CChannelWnd* window = ChannelWindow(channel)) {
        window->AddLine(FormatPart(Sender(), Prefix.GetUserHost(), channel, Trailing()), Settings.PartColor);
        window->RemoveNick(Sender());
    }
}

void CServerWnd::Inbound::OnQuit()
{
    const QString nick = Sender();
    if (IsOwnNick(nick))
        return;
    const QString text = FormatQuit(nick, Prefix.GetUserHost(), Trailing());
    for (int i = 0; i < Server.Windows.GetCount(); ++i) {
        CConversationWnd* window = Server.Windows.GetAt(i);
        if (window->Kind == KindChannel) {
            auto* channel = dynamic_cast<CChannelWnd*>(window);
            if (channel && channel->HasNick(nick)) {
                channel->AddLine(text, Settings.PartColor);
                channel->RemoveNick(nick);
            }
        } else if (window->Kind == KindQuery && window->Name.compare(nick, Qt::CaseInsensitive) == 0) {
            window->AddLine(text, Settings.PartColor);
        }
    }
}

void CServerWnd::Inbound::OnNick()
{
    const QString oldNick = Sender();
    QString newNick = Trailing();
    if (newNick.isEmpty())
        newNick = Word(Words.CountSeparators(QLatin1Char(' ')));
    // Without a new nick there is nothing to follow, and no window may lose its name.
    if (newNick.isEmpty())
        return;
    const QString text = FormatNickChange(oldNick, newNick);
    for (int i = 0; i < Server.Windows.GetCount(); ++i) {
        CConversationWnd* window = Server.Windows.GetAt(i);
        if (window->Kind == KindChannel) {
            auto* channel = dynamic_cast<CChannelWnd*>(window);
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
        } else if (window->Kind == KindQuery && window->Name.compare(oldNick, Qt::CaseInsensitive) == 0) {
            window->AddLine(text, Settings.ModeColor);
            // Two windows must never share a name: a query already open under the new nick
            // keeps it, and this one keeps the old name.
            CConversationWnd* other = Server.FindConversation(newNick);
            if (!other || other == window)
                window->SetName(newNick);
        }
    }
    if (IsOwnNick(oldNick))
        Server.Nick = newNick;
}

void CServerWnd::Inbound::OnKick()
{
    const QString channelName = Word(0);
    const QString kicked = Word(1);
    CChannelWnd* channel = ChannelWindow(channelName);
    if (!channel)
        return;
    channel->AddLine(FormatKick(Sender(), kicked, Trailing()), Settings.ModeColor);
    channel->RemoveNick(kicked);
    if (IsOwnNick(kicked))
        Server.CloseWindowByName(channelName);
}

void CServerWnd::Inbound::OnMode()
{
    const QString target = Word(0);
    CConversationWnd* window = Server.FindConversation(target);
    if (!window) {
        ToStatus(FormatModeChange(Prefix.GetDisplayName(), Trailing()), Settings.ModeColor);
        return;
    }
    auto* channel = window->Kind == KindChannel ? dynamic_cast<CChannelWnd*>(window) : nullptr;
    if (!channel)
        return;
    const QString changes = Rest();
    channel->AddLine(FormatModeChange(Prefix.GetDisplayName(), changes), Settings.ModeColor);
    ApplyMemberModes(channel, changes);
}

void CServerWnd::Inbound::ApplyMemberModes(CChannelWnd* channel, const QString& changes) const
{
    const QStringList words = CTokenizer(changes).Tokens(QLatin1Char(' '));
    const QString letters = words.value(0);
    int argument = 1;
    // Missing arguments read as empty words and change nothing.
    auto nextArgument = [&] { return words.value(argument++); };
    bool adding = true;
    for (QChar letter : letters) {
        if (letter == QLatin1Char('+'))
            adding = true;
        else if (letter == QLatin1Char('-'))
            adding = false;
        // Ban, exception, key and limit take an argument in either direction.
        if (letter == QLatin1Char('b') || letter == QLatin1Char('e') || letter == QLatin1Char('k')
            || letter == QLatin1Char('l'))
            nextArgument();
        const qsizetype bit = Server.PrefixModes.indexOf(letter);
        if (bit < 0)
            continue;
        const QString nick = nextArgument();
        NickEntry* entry = channel->FindNickEntry(nick);
        if (!entry || bit >= 32)
            continue;
        const quint32 mask = quint32(1) << bit;
        channel->SetPrefixBits(entry, adding ? (entry->PrefixBits | mask) : (entry->PrefixBits & ~mask));
    }
}

void CServerWnd::Inbound::OnTopic()
{
    if (CChannelWnd* channel = ChannelWindow(Word(0)))
        channel->AddLine(FormatTopicChange(Sender(), Trailing()), Settings.ModeColor);
}

void CServerWnd::Inbound::OnInvite()
{
    // The channel word stays as sent, a leading ':' included; the client does not join by itself.
    ToStatus(FormatInvite(Sender(), Word(1)), Settings.ModeColor);
}

void CServerWnd::Inbound::OnPrivmsg()
{
    const QString target = Word(0);
    const QString text = Trailing();
    if (text.startsWith(CtcpDelimiter)) {
        Server.DispatchCtcp(Prefix, target, text);
        return;
    }
    const QString line = FormatPrivmsg(Sender(), text);
    if (ToConversation(target, line, Settings.ForegroundColor))
        return;
    // A message from no nick (a server, or no prefix at all) opens no nameless query.
    if (Sender().isEmpty()) {
        ToStatus(FormatPrivmsg(Prefix.GetDisplayName(), text), Settings.ForegroundColor);
        return;
    }
    // A private message, or one to a channel without a window: the sender's query window.
    CConversationWnd* query = Server.FindConversation(Sender());
    if (!query)
        query = Server.OpenWindow(KindQuery, Sender());
    if (query)
        query->AddLine(line, Settings.ForegroundColor);
}

void CServerWnd::Inbound::OnNotice()
{
    const QString target = Word(0);
    const QString text = Trailing();
    const QString from = Prefix.GetDisplayName();
    if (IsOwnNick(target)) {
        ToStatus(from.isEmpty() ? text : QLatin1Char('-') + from + QStringLiteral("- ") + text, Settings.NoticeColor);
        return;
    }
    const QString line = QLatin1Char('-') + from + QStringLiteral(" -> ") + target + QStringLiteral("- ") + text;
    if (!ToConversation(target, line, Settings.NoticeColor))
        ToStatus(line, Settings.NoticeColor);
}
