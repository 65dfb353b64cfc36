// The user's input: messages to the conversation typed into and the slash commands.
#include "core/SessionCommands.h"
#include "core/SessionInbound.h"

#include "core/OutgoingText.h"
#include "core/Formatters.h"
#include "config/Resources.h"
#include "config/SettingsChange.h"
#include "net/NetSocket.h"
#include "util/Tokenizer.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>

#include "core/SendingClock.h"

namespace {
constexpr int DefaultPort = 6667;
const QChar Space(QLatin1Char(' '));

// The word runs from after the '/' to the first space; the argument text is the rest, trimmed.
QString WordOf(const QString& input)
{
    const qsizetype space = input.indexOf(Space);
    return input.mid(1, space < 0 ? -1 : space - 1).toLower();
}

QString ArgumentsOf(const QString& input)
{
    const qsizetype space = input.indexOf(Space);
    return space < 0 ? QString() : input.mid(space + 1).trimmed();
}
} // namespace

CSession::CommandArgs::CommandArgs(const QString& input)
    : Word(WordOf(input))
    , Text(ArgumentsOf(input))
    , Tokens(Text)
    , Count(Tokens.CountSeparators(Space) + 1)
{
}

QString CSession::CommandArgs::TextAfter(int n) const
{
    qsizetype at = 0;
    for (int i = 0; i < n; ++i) {
        while (at < Text.size() && Text[at] == Space)
            ++at;
        while (at < Text.size() && Text[at] != Space)
            ++at;
    }
    while (at < Text.size() && Text[at] == Space)
        ++at;
    return Text.mid(at);
}

QStringList CSession::CommandArgs::TokensFrom(int n) const
{
    return TextAfter(n).split(Space, Qt::SkipEmptyParts);
}

CSession::CommandHandler CSession::FindCommand(const QString& word)
{
    static const QHash<QString, CommandHandler> table = {
        {QStringLiteral("raw"), &CSession::CmdRaw},
        {QStringLiteral("quote"), &CSession::CmdRaw},
        {QStringLiteral("connect"), &CSession::CmdConnect},
        {QStringLiteral("disconnect"), &CSession::CmdDisconnect},
        {QStringLiteral("server"), &CSession::CmdServer},
        {QStringLiteral("serversecure"), &CSession::CmdServerSecure},
        {QStringLiteral("newserver"), &CSession::CmdNewServer},
        {QStringLiteral("join"), &CSession::CmdJoin},
        {QStringLiteral("j"), &CSession::CmdJoin},
        {QStringLiteral("query"), &CSession::CmdQuery},
        {QStringLiteral("q"), &CSession::CmdQuery},
        {QStringLiteral("nick"), &CSession::CmdNick},
        {QStringLiteral("me"), &CSession::CmdMe},
        {QStringLiteral("debug"), &CSession::CmdDebug},
        {QStringLiteral("wintitle"), &CSession::CmdWinTitle},
        {QStringLiteral("hallo"), &CSession::CmdHallo},
        {QStringLiteral("mode"), &CSession::CmdMode},
        {QStringLiteral("part"), &CSession::CmdPart},
        {QStringLiteral("whois"), &CSession::CmdWhois},
        {QStringLiteral("w"), &CSession::CmdWhois},
        {QStringLiteral("msg"), &CSession::CmdMsg},
        {QStringLiteral("set"), &CSession::CmdSet},
        {QStringLiteral("quit"), &CSession::CmdQuit},
        {QStringLiteral("notify"), &CSession::CmdNotify},
        {QStringLiteral("unnotify"), &CSession::CmdUnnotify},
        {QStringLiteral("invite"), &CSession::CmdInvite},
        {QStringLiteral("help"), &CSession::CmdHelp},
        {QStringLiteral("away"), &CSession::CmdAway},
        {QStringLiteral("back"), &CSession::CmdBack},
        {QStringLiteral("topic"), &CSession::CmdTopic},
        {QStringLiteral("names"), &CSession::CmdNames},
        {QStringLiteral("notice"), &CSession::CmdNotice},
        {QStringLiteral("ctcp"), &CSession::CmdCtcp},
        {QStringLiteral("kick"), &CSession::CmdKick},
        {QStringLiteral("ban"), &CSession::CmdBan},
        {QStringLiteral("unban"), &CSession::CmdUnban},
        {QStringLiteral("op"), &CSession::CmdOp},
        {QStringLiteral("deop"), &CSession::CmdDeop},
        {QStringLiteral("voice"), &CSession::CmdVoice},
        {QStringLiteral("devoice"), &CSession::CmdDevoice},
        {QStringLiteral("close"), &CSession::CmdClose},
        {QStringLiteral("clear"), &CSession::CmdClear},
        {QStringLiteral("list"), &CSession::CmdList},
        {QStringLiteral("ignore"), &CSession::CmdIgnore},
        {QStringLiteral("unignore"), &CSession::CmdUnignore},
    };
    return table.value(word, nullptr);
}

void CSession::ExecuteInput(const QString& text, int Literal)
{
    ExecuteInputFor(Front ? Front : StatusConv, text, Literal);
}

void CSession::ExecuteInputFor(CConversation* target, const QString& text, int Literal)
{
    // A line break inside would reach the wire as a second command: each line runs on its own,
    // each in the conversation in front by then (a line may open or close one).
    if (HasLineBreakOrNul(text)) {
        const QPointer<CSession> self(this);
        const qint64 unsent = Unsent;
        bool first = true;
        for (const QString& line : SplitUserLines(text)) {
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty())
                ExecuteInputFor(first ? target : (Front ? Front : StatusConv), trimmed, Literal);
            first = false;
            if (!self)
                return;
        }
        ReportUnsent(unsent);
        return;
    }
    if (text.isEmpty() && !Literal)
        return;
    CConversation* const outer = InputTarget;
    InputTarget = target;
    if (Literal || !text.startsWith(QLatin1Char('/')))
        SendMessageTo(target, text);
    else
        RunCommand(text);
    InputTarget = outer;
    if (View)
        View->LineHandled();
}

void CSession::SendMessageTo(CConversation* target, const QString& text)
{
    if (!target || target->Kind == KindPlain) {
        // Typed into Status or Debug: say why nothing happens, where it was typed.
        if (!target)
            return;
        if (!IsConnected())
            target->AddLine(QStringLiteral("Not connected!"), LineKind::Feedback);
        else
            target->AddLine(QStringLiteral("Not sent: this window talks to no one. Type in a channel or a query "
                                           "(/join #channel, /query nick), or /msg nick text."),
                            LineKind::Feedback);
        return;
    }
    SayTo(target->Name, text, false, target);
}

void CSession::RunCommand(const QString& text)
{
    const CommandArgs args(text);
    if (CommandHandler handler = FindCommand(args.Word)) {
        (this->*handler)(args);
        return;
    }
    if (Settings.PassCommandsRaw) {
        // The server's error about it (421, 461) names the command word.
        ExpectReplies({args.Word});
        SendLine(text.mid(1));
    } else {
        ShowHere(QStringLiteral("Command not found: ") + args.Word);
    }
}

void CSession::ShowHere(const QString& text, LineKind kind)
{
    if (InputTarget)
        InputTarget->AddLine(text, kind);
    else
        ShowInStatus(text, kind);
}

void CSession::ExpectReplies(const QStringList& keys)
{
    Asked.Expect(keys, InputTarget ? InputTarget : StatusConv, SendingClockMs(), CaseMap);
}

void CSession::ShowInStatus(const QString& text, LineKind kind)
{
    if (StatusConv)
        StatusConv->AddLine(text, kind);
}

void CSession::CmdRaw(const CommandArgs& args)
{
    SendLine(args.Text);
}

void CSession::CmdConnect(const CommandArgs&)
{
    StartConnection();
}

void CSession::CmdDisconnect(const CommandArgs&)
{
    CloseConnection();
}

void CSession::ConnectTo(const CommandArgs& args, int secure)
{
    if (args.Token(0).isEmpty()) {
        CmdHelp(CommandArgs(QLatin1Char('/') + QStringLiteral("help ") + args.Word));
        return;
    }
    CloseConnection();
    // This session's own target: the Server setting and other sessions keep theirs.
    const bool had = !OwnServer.isEmpty();
    int port = had ? OwnPort : Net().ServerPort;
    if (args.Count == 1) {
        port = DefaultPort;
    } else if (const SettingsRow* row = FindSetting(QStringLiteral("ServerPort"))) {
        CSettings scratch;
        scratch.ServerPort = port;
        StoreSettingValue(*row, scratch, args.Token(1)); // unreadable: the port stays
        port = scratch.ServerPort;
    }
    OwnServer = args.Token(0).left(SettingStringLimit);
    OwnPort = port;
    OwnSecure = secure;
    StartConnection();
}

CSession::ConnectionTarget CSession::NextConnectionTarget()
{
    ConnectionTarget target;
    const CSettings& net = Net();
    const bool own = !OwnServer.isEmpty();
    const QStringList servers = NetworkServers(net);
    target.Server = own ? OwnServer : servers.value(std::clamp(ServerTry, 0, int(servers.size()) - 1));
    target.Port = own ? OwnPort : net.ServerPort;
    target.Secure = (own ? OwnSecure : net.ServerSecure) > 0;
    // The password belongs to the configured server; another network never sees it.
    // The configured server is known by its host, however /server writes it ("[::1]:6697", "::1").
    QString ownHost, configuredHost;
    int unused = 0;
    // Every server of the network is the network's own: its login and pins go with it.
    const bool configured = !own
        || (CNetSocket::SplitServer(OwnServer, &ownHost, &unused)
            && CNetSocket::SplitServer(net.Server, &configuredHost, &unused)
            && ownHost.compare(configuredHost, Qt::CaseInsensitive) == 0);
    if (configured) {
        target.Configured = true;
        target.Pass = net.ServerPass;
        target.Fingerprints = net.ServerFingerprints;
        target.ClientCertificate = net.ClientCertificate.trimmed();
        target.Sasl = {net.SaslMechanism, net.SaslUser, net.SaslPass, net.SaslRequired != 0, net.SaslKeyFile, {}};
    }
    target.Ident = net.Ident;
    target.Realname = net.Realname;
    // A first nick changed in Options is used at once; otherwise a reconnect keeps the last nick.
    const QString first = FirstNickSetting(net);
    if (first != RegisteredNick1) {
        RegisteredNick1 = first;
        Nick = first;
    }
    target.Nick = Nick;
    return target;
}

void CSession::CmdServer(const CommandArgs& args)
{
    ConnectTo(args, 0);
}

void CSession::CmdServerSecure(const CommandArgs& args)
{
    ConnectTo(args, 1);
}

void CSession::CmdNewServer(const CommandArgs&)
{
    if (View)
        View->NewServerRequested();
}

void CSession::CmdJoin(const CommandArgs& args)
{
    // Without a channel the line goes as it always did, and the server says what is missing.
    if (args.Token(0).isEmpty()) {
        Send(CIrcCommand::Raw(QStringLiteral("JOIN ")));
        return;
    }
    // A refusal (banned, +k, full) names the channel.
    ExpectReplies(args.Token(0).split(QLatin1Char(','), Qt::SkipEmptyParts) << QStringLiteral("JOIN"));
    Send(irc::Join({args.Token(0)}, args.Count >= 2 ? QStringList{args.Token(1)} : QStringList()));
}

void CSession::CmdQuery(const CommandArgs& args)
{
    // A nameless window would send "PRIVMSG  :text" and log to ".log".
    const QString nick = args.Token(0);
    if (nick.isEmpty()) {
        ShowUsage(args.Word);
        return;
    }
    ShowQuery(nick);
    const QString text = args.Rest();
    if (!text.isEmpty())
        SayTo(nick, text, false, FindQuery(nick));
}

void CSession::CmdNick(const CommandArgs& args)
{
    if (args.Token(0).isEmpty())
        Send(CIrcCommand::Raw(QStringLiteral("NICK ")));
    else
        Send(irc::Nick(args.Token(0)));
}

void CSession::CmdMe(const CommandArgs& args)
{
    CConversation* target = InputTarget;
    if (!target || target->Kind == KindPlain)
        return;
    SayTo(target->Name, args.Text, true, target);
}

void CSession::CmdDebug(const CommandArgs&)
{
    Settings.DebugVisible = Settings.DebugVisible ? 0 : 1;
    // The channel bar shows or hides the Debug button.
    if (View)
        View->LayoutSettingsChanged();
}

void CSession::CmdWinTitle(const CommandArgs& args)
{
    if (View)
        View->TitleRequested(args.Text);
}

void CSession::CmdHallo(const CommandArgs&)
{
    ShowHere(QStringLiteral("was?"));
}

void CSession::CmdMode(const CommandArgs& args)
{
    if (args.Text.isEmpty())
        return;
    QStringList words = args.Text.split(Space, Qt::SkipEmptyParts);
    const CConversation* window = InputTarget;
    const bool change = args.Text.startsWith(QLatin1Char('+')) || args.Text.startsWith(QLatin1Char('-'));
    // "+o bob" in a channel is for that channel.
    const QString target = change && window && window->Kind == KindChannel ? window->Name : words.takeFirst();
    ExpectReplies({target, QStringLiteral("MODE")});
    Send(irc::Mode(target, words));
}

void CSession::CmdPart(const CommandArgs& args)
{
    if (!args.Text.isEmpty() && ChanTypes.contains(args.Text[0])) {
        Send(irc::Part(args.Token(0), args.Rest()));
        return;
    }
    const CConversation* window = InputTarget;
    if (window && window->Kind == KindChannel)
        Send(irc::Part(window->Name, args.Text));
}

void CSession::PartChannel(const QString& channel)
{
    Send(irc::Part(channel));
}

void CSession::CmdWhois(const CommandArgs& args)
{
    // "/whois server nick" asks that server; "/whois nick nick" the nick's own (idle time).
    if (args.Token(0).isEmpty()) {
        ShowUsage(args.Word);
        return;
    }
    const QString nicks = args.Count >= 2 ? args.Token(1) : args.Token(0);
    ExpectReplies(nicks.split(QLatin1Char(','), Qt::SkipEmptyParts) << QStringLiteral("WHOIS"));
    Send(irc::Whois(nicks.split(QLatin1Char(','), Qt::SkipEmptyParts), args.Count >= 2 ? args.Token(0) : QString()));
}

void CSession::CmdMsg(const CommandArgs& args)
{
    // Without a target the line would be "PRIVMSG  :".
    if (args.Token(0).isEmpty()) {
        ShowUsage(args.Word);
        return;
    }
    SayTo(args.Token(0), args.Rest(), false, nullptr);
}

void CSession::CmdSet(const CommandArgs& args)
{
    const QString key = args.Token(0);
    const QString value = args.Rest();
    const CSettings before = Settings;
    if (const SettingsRow* row = FindSetting(key)) {
        // A value that cannot be read leaves the field; the line is shown all the same.
        StoreSettingValue(*row, Settings, value);
        // Status is logged: no password ever appears in it.
        const bool secret = IsSecretSetting(*row);
        const QString shown = secret ? QStringLiteral("********") : value;
        ShowInStatus(QStringLiteral("Value '") + key + QStringLiteral("' set to '") + shown + QLatin1Char('\''),
                     LineKind::Status);
    }
    // Every session's view lays itself out again, as after OK in the options; this one does even
    // when nothing changed, as /set always has.
    if (TellSettingsChanged(before).IsEmpty() && View)
        View->LayoutSettingsChanged();
}

void CSession::CmdQuit(const CommandArgs& args)
{
    Send(irc::Quit(args.Text));
}

void CSession::CmdNotify(const CommandArgs& args)
{
    const QString nick = args.Token(0);
    auto* entry = new NotifyEntry;
    entry->Nick = nick.left(NotifyEntry::NickLimit);
    {
        std::lock_guard lock(NotifyLock);
        NotifyEntries.Add(entry);
    }
    MonitorAdded(entry);
    ShowInStatus(QStringLiteral("* Added ") + nick + QStringLiteral(" to notify list"), LineKind::Status);
}

void CSession::CmdUnnotify(const CommandArgs& args)
{
    const QString nick = args.Token(0);
    bool removed = false;
    NotifyEntry gone;
    {
        std::lock_guard lock(NotifyLock);
        for (int i = 0; i < NotifyEntries.GetCount(); ++i)
            if (SameName(NotifyEntries.GetAt(i)->Nick, nick, CaseMap)) {
                gone = *NotifyEntries.GetAt(i);
                NotifyEntries.RemoveAt(i);
                removed = true;
                break;
            }
    }
    if (!removed)
        return;
    MonitorRemoved(gone);
    ShowInStatus(QStringLiteral("* Removed ") + nick + QStringLiteral(" from notify list"), LineKind::Status);
}
