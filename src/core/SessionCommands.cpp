// The user's input: messages to the conversation typed into and the slash commands.
#include "core/Session.h"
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

namespace {
constexpr int DefaultPort = 6667;
const QChar Space(QLatin1Char(' '));
} // namespace

// One parsed command line: the word, the trimmed argument text and its tokens.
struct CSession::CommandArgs {
    explicit CommandArgs(const QString& input);

    // Token n, or the empty text past the last token, so missing arguments come out empty.
    QString Token(int n) const { return n < Count ? Tokens.GetToken(Space, n) : QString(); }
    // After the first token, runs of spaces shortened to one.
    QString Rest() const { return Tokens.GetRest(Space); }

    QString Word; // lower-cased
    QString Text; // the argument text, trimmed
    CTokenizer Tokens;
    int Count;
};

namespace {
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
        bool first = true;
        for (const QString& line : SplitUserLines(text)) {
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty())
                ExecuteInputFor(first ? target : (Front ? Front : StatusConv), trimmed, Literal);
            first = false;
            if (!self)
                return;
        }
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
        // Typed into Status before connecting: say why nothing happens.
        if (target && !IsConnected())
            ShowInStatus(QStringLiteral("Not connected!"), LineKind::Feedback);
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
    if (Settings.PassCommandsRaw)
        SendLine(text.mid(1));
    else
        ShowInStatus(QStringLiteral("Command not found: ") + args.Word, LineKind::Feedback);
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
    Send(irc::Join({args.Token(0)}, args.Count >= 2 ? QStringList{args.Token(1)} : QStringList()));
}

void CSession::CmdQuery(const CommandArgs& args)
{
    // A nameless window would send "PRIVMSG  :text" and log to ".log".
    const QString nick = args.Token(0);
    if (nick.isEmpty()) {
        ShowInStatus(QStringLiteral("/query nick [text]"), LineKind::Feedback);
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
    ShowInStatus(QStringLiteral("was?"), LineKind::Feedback);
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
    // As typed: "/whois server nick" asks that server.
    Send(CIrcCommand(QStringLiteral("WHOIS"), args.Text.split(Space, Qt::SkipEmptyParts)));
}

void CSession::CmdMsg(const CommandArgs& args)
{
    // Without a target the line would be "PRIVMSG  :".
    if (args.Token(0).isEmpty()) {
        ShowInStatus(QStringLiteral("/msg nick text"), LineKind::Feedback);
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
    ShowInStatus(QStringLiteral("* Added ") + nick + QStringLiteral(" to notify list"), LineKind::Status);
}

void CSession::CmdUnnotify(const CommandArgs& args)
{
    const QString nick = args.Token(0);
    bool removed = false;
    {
        std::lock_guard lock(NotifyLock);
        for (int i = 0; i < NotifyEntries.GetCount(); ++i)
            if (SameName(NotifyEntries.GetAt(i)->Nick, nick, CaseMap)) {
                NotifyEntries.RemoveAt(i);
                removed = true;
                break;
            }
    }
    if (removed)
        ShowInStatus(QStringLiteral("* Removed ") + nick + QStringLiteral(" from notify list"), LineKind::Status);
}

void CSession::CmdInvite(const CommandArgs& args)
{
    // Without a nick the line would be "INVITE  ".
    if (args.Token(0).isEmpty()) {
        ShowInStatus(QStringLiteral("/invite nick channel"), LineKind::Feedback);
        return;
    }
    Send(irc::Invite(args.Token(0), args.Token(1)));
}

namespace {
struct HelpEntry {
    const char* Word;
    const char* Line;
};
// One line per command: what to type and what it does.
const HelpEntry HelpLines[] = {
    {"connect", "/connect - connect to the server"},
    {"disconnect", "/disconnect - close the connection"},
    {"server", "/server host [port] - connect this server window to another server"},
    {"serversecure", "/serversecure host [port] - the same over TLS"},
    {"newserver", "/newserver - open another server window"},
    {"join", "/join #channel [key] - join a channel (also /j)"},
    {"part", "/part [#channel] [reason] - leave a channel"},
    {"query", "/query nick - open a private conversation (also /q)"},
    {"msg", "/msg target text - send a message without opening a window"},
    {"me", "/me text - an action in this channel or query"},
    {"nick", "/nick name - change your nick"},
    {"whois", "/whois nick - who is that (also /w)"},
    {"mode", "/mode [target] modes - set modes; +x or -x applies to this channel"},
    {"invite", "/invite nick #channel - invite someone"},
    {"notify", "/notify nick - watch for a nick coming online"},
    {"unnotify", "/unnotify nick - stop watching a nick"},
    {"quit", "/quit [message] - leave the server"},
    {"raw", "/raw line - send a line to the server as it is"},
    {"set", "/set key value - change a setting until the program ends"},
    {"debug", "/debug - show or hide the Debug button"},
    {"wintitle", "/wintitle text - set the window title"},
    {"hallo", "/hallo - say hello to the program"},
    {"help", "/help [command] - this list, or one command"},
};

const HelpEntry* FindHelp(QString word)
{
    if (word.startsWith(QLatin1Char('/')))
        word.remove(0, 1);
    static const struct {
        const char* Alias;
        const char* Word;
    } aliases[] = {{"j", "join"}, {"q", "query"}, {"w", "whois"}};
    for (const auto& a : aliases)
        if (word == QLatin1String(a.Alias))
            word = QLatin1String(a.Word);
    for (const HelpEntry& entry : HelpLines)
        if (word == QLatin1String(entry.Word))
            return &entry;
    return nullptr;
}
} // namespace

void CSession::CmdHelp(const CommandArgs& args)
{
    const QString word = args.Token(0).toLower();
    if (word.isEmpty()) {
        for (const HelpEntry& entry : HelpLines)
            ShowInStatus(QString::fromLatin1(entry.Line), LineKind::Feedback);
        return;
    }
    if (const HelpEntry* entry = FindHelp(word))
        ShowInStatus(QString::fromLatin1(entry->Line), LineKind::Feedback);
    else
        ShowInStatus(QStringLiteral("Command not found: ") + word.left(SettingStringLimit), LineKind::Feedback);
}
