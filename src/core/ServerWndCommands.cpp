// The user's input: messages to the visible conversation and the slash commands.
#include "core/ServerWnd.h"
#include "core/ServerWndInbound.h"

#include "core/OutgoingText.h"
#include "display/ConversationWnd.h"
#include "display/Formatters.h"
#include "config/Resources.h"
#include "net/NetSocket.h"
#include "util/Tokenizer.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QResizeEvent>

namespace {
// Turns what the user typed into IRC lines, connection changes or local settings. ExecuteInput
// splits pasted text into lines and gives each one either to SendMessageToVisible or, when it
// starts with a slash, to RunCommand, which parses it into CommandArgs and calls the handler that
// FindCommand returns. Handlers send through SendLine or SayTo and don't test the connection
// themselves, because SendLine answers "Not connected!" on its own. The server commands store a
// target of this window's own, which NextConnectionTarget reads when StartConnection asks where to
// go.
constexpr int DefaultPort = 6667;
const QChar Space(QLatin1Char(' '));
} // namespace

// One parsed command line: the word, the trimmed argument text and its tokens.
struct CServerWnd::CommandArgs {
    explicit CommandArgs(const QString& input);

    // Token n, or the empty text past the last token, so missing arguments come out empty.
    QString Token(int n) const { return n < Count ? Tokens.GetToken(Space, n) : QString(); }
    // After the first token, runs of spaces shortened to one.
    QString Rest() const { return Tokens.GetRest(Space); }

    QString Word; // lower-cased
    QString Text; // the argument text, trimmed
    CTokenizer Tokens;
    // One more than the separators in Text, so it is 1 both for a single argument and for none. A
    // missing argument therefore has to be detected with Token(0).isEmpty(), not with Count.
    int Count;
};

namespace {
// The word runs from after the '/' to the first space; the argument text is the rest, trimmed.
QString WordOf(const QString& input)
{
    const qsizetype space = input.indexOf(Space);
    // For "/Join #a" the space is at 5, so four characters from index 1 give "join". Without a
    // space the length -1 takes everything after the slash.
    return input.mid(1, space < 0 ? -1 : space - 1).toLower();
}

QString ArgumentsOf(const QString& input)
{
    const qsizetype space = input.indexOf(Space);
    return space < 0 ? QString() : input.mid(space + 1).trimmed();
}
} // namespace

// Members are initialised in the order the struct declares them: Tokens reads Text and Count reads
// Tokens, so moving one of these declarations would build it from a member that isn't set up yet.
CServerWnd::CommandArgs::CommandArgs(const QString& input)
    : Word(WordOf(input))
    , Text(ArgumentsOf(input))
    , Tokens(Text)
    , Count(Tokens.CountSeparators(Space) + 1)
{
}

// Returns null for an unknown word, which RunCommand takes as the sign to fall back. The lookup is
// exact, so keys must be lower case like CommandArgs::Word. A command added here also needs a line
// in HelpLines before /help can show it.
CServerWnd::CommandHandler CServerWnd::FindCommand(const QString& word)
{
    static const QHash<QString, CommandHandler> table = {
        {QStringLiteral("raw"), &CServerWnd::CmdRaw},
        {QStringLiteral("quote"), &CServerWnd::CmdRaw},
        {QStringLiteral("connect"), &CServerWnd::CmdConnect},
        {QStringLiteral("disconnect"), &CServerWnd::CmdDisconnect},
        {QStringLiteral("server"), &CServerWnd::CmdServer},
        {QStringLiteral("serversecure"), &CServerWnd::CmdServerSecure},
        {QStringLiteral("newserver"), &CServerWnd::CmdNewServer},
        {QStringLiteral("join"), &CServerWnd::CmdJoin},
        {QStringLiteral("j"), &CServerWnd::CmdJoin},
        {QStringLiteral("query"), &CServerWnd::CmdQuery},
        {QStringLiteral("q"), &CServerWnd::CmdQuery},
        {QStringLiteral("nick"), &CServerWnd::CmdNick},
        {QStringLiteral("me"), &CServerWnd::CmdMe},
        {QStringLiteral("debug"), &CServerWnd::CmdDebug},
        {QStringLiteral("wintitle"), &CServerWnd::CmdWinTitle},
        {QStringLiteral("hallo"), &CServerWnd::CmdHallo},
        {QStringLiteral("mode"), &CServerWnd::CmdMode},
        {QStringLiteral("part"), &CServerWnd::CmdPart},
        {QStringLiteral("whois"), &CServerWnd::CmdWhois},
        {QStringLiteral("w"), &CServerWnd::CmdWhois},
        {QStringLiteral("msg"), &CServerWnd::CmdMsg},
        {QStringLiteral("set"), &CServerWnd::CmdSet},
        {QStringLiteral("quit"), &CServerWnd::CmdQuit},
        {QStringLiteral("notify"), &CServerWnd::CmdNotify},
        {QStringLiteral("unnotify"), &CServerWnd::CmdUnnotify},
        {QStringLiteral("invite"), &CServerWnd::CmdInvite},
        {QStringLiteral("help"), &CServerWnd::CmdHelp},
    };
    return table.value(word, nullptr);
}

// With Literal set, a leading slash is plain text and a single empty text still goes through to
// the conversation; otherwise empty input is ignored.
void CServerWnd::ExecuteInput(const QString& text, int Literal)
{
    // A line break inside would reach the wire as a second command: each line runs on its own.
    if (HasLineBreakOrNul(text)) {
        // A line can run any command, including one that leads to this window being deleted. The
        // guarded pointer turns null then, and the loop stops before it touches a member again.
        const QPointer<CServerWnd> self(this);
        for (const QString& line : SplitUserLines(text)) {
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty())
                ExecuteInput(trimmed, Literal);
            if (!self)
                return;
        }
        return;
    }
    if (text.isEmpty() && !Literal)
        return;
    if (Literal || !text.startsWith(QLatin1Char('/')))
        SendMessageToVisible(text);
    else
        RunCommand(text);
    // The visible window may have changed on the way (a new query, a closed channel).
    if (CConversationWnd* visible = VisibleWindow())
        visible->Activity = 0;
}

void CServerWnd::SendMessageToVisible(const QString& text)
{
    CConversationWnd* window = VisibleWindow();
    if (!window || window->Kind == KindPlain) {
        // Typed into Status before connecting: say why nothing happens.
        if (window && !IsConnected())
            ShowInStatus(QStringLiteral("Not connected!"), Settings.ForegroundColor);
        // A plain window has no one to talk to, so text typed there while connected is dropped
        // without a message.
        return;
    }
    SayTo(window->Name, text, false, window);
}

void CServerWnd::RunCommand(const QString& text)
{
    const CommandArgs args(text);
    if (CommandHandler handler = FindCommand(args.Word)) {
        (this->*handler)(args);
        return;
    }
    // Only words missing from the table get here. The raw form comes from the original text, not
    // from Word, so "/Foo Bar" is sent as "Foo Bar" with its case kept.
    if (Settings.PassCommandsRaw)
        SendLine(text.mid(1));
    else
        ShowInStatus(QStringLiteral("Command not found: ") + args.Word, Settings.ForegroundColor);
}

void CServerWnd::ShowInStatus(const QString& text, ColorRef color)
{
    if (StatusWnd)
        StatusWnd->AddLine(text, color);
}

void CServerWnd::CmdRaw(const CommandArgs& args)
{
    SendLine(args.Text);
}

void CServerWnd::CmdConnect(const CommandArgs&)
{
    StartConnection();
}

void CServerWnd::CmdDisconnect(const CommandArgs&)
{
    CloseConnection();
}

// Shared by /server and /serversecure, which differ only in secure (0 or 1). The target stays with
// the window, so a later /connect goes to the same place.
void CServerWnd::ConnectTo(const CommandArgs& args, int secure)
{
    if (args.Token(0).isEmpty()) {
        // Builds the input "/help server" or "/help serversecure" from the word typed, so the
        // usage line comes from HelpLines and isn't written twice.
        CmdHelp(CommandArgs(QLatin1Char('/') + QStringLiteral("help ") + args.Word));
        return;
    }
    // This has to come before StartConnection, which returns at once while a reader thread is
    // still marked alive. It also cancels a waiting reconnect to the old server.
    CloseConnection();
    // This window's own target: the Server setting and other windows keep theirs.
    const bool had = !OwnServer.isEmpty();
    // The port to fall back on when a second argument can't be read. After "/server a 7000",
    // "/server b x" keeps 7000, while "/server b" alone goes to 6667.
    int port = had ? OwnPort : Settings.ServerPort;
    if (args.Count == 1) {
        port = DefaultPort;
    } else if (const SettingsRow* row = FindSetting(QStringLiteral("ServerPort"))) {
        // A scratch settings object lets the port be parsed by the same rules as /set without
        // changing the real ServerPort. The range 1 to 65535 is checked later, in StartConnection.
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

// More than a getter: it can also change Nick and RegisteredNick1, so call it only when a
// connection is really about to start.
CServerWnd::ConnectionTarget CServerWnd::NextConnectionTarget()
{
    ConnectionTarget target;
    const bool own = !OwnServer.isEmpty();
    target.Server = own ? OwnServer : Settings.Server;
    target.Port = own ? OwnPort : Settings.ServerPort;
    target.Secure = (own ? OwnSecure : Settings.ServerSecure) > 0;
    // The password belongs to the configured server; another network never sees it.
    // The configured server is known by its host, however /server writes it ("[::1]:6697", "::1").
    QString ownHost, configuredHost;
    int unused = 0;
    // Only the host counts, not the port or the case: "HOST:7000" matches a configured
    // "host:6697". If either text can't be split, the target counts as foreign and the credentials
    // below stay empty, so no PASS line is sent.
    const bool configured = !own
        || (CNetSocket::SplitServer(OwnServer, &ownHost, &unused)
            && CNetSocket::SplitServer(Settings.Server, &configuredHost, &unused)
            && ownHost.compare(configuredHost, Qt::CaseInsensitive) == 0);
    if (configured) {
        target.Pass = Settings.ServerPass;
        target.Fingerprints = Settings.ServerFingerprints;
        target.ClientCertificate = Settings.ClientCertificate.trimmed();
        target.Sasl = {Settings.SaslMechanism, Settings.SaslUser, Settings.SaslPass, Settings.SaslRequired != 0};
    }
    target.Ident = Settings.Ident;
    target.Realname = Settings.Realname;
    // A first nick changed in Options is used at once; otherwise a reconnect keeps the last nick.
    const QString first = FirstNickSetting();
    // RegisteredNick1 holds the first-nick setting that was last applied. With "Ann" applied and
    // Nick now "Ann_", an unchanged setting connects as "Ann_"; a setting changed to "Bob" makes
    // both "Bob".
    if (first != RegisteredNick1) {
        RegisteredNick1 = first;
        Nick = first;
    }
    target.Nick = Nick;
    return target;
}

void CServerWnd::CmdServer(const CommandArgs& args)
{
    ConnectTo(args, 0);
}

void CServerWnd::CmdServerSecure(const CommandArgs& args)
{
    ConnectTo(args, 1);
}

void CServerWnd::CmdNewServer(const CommandArgs&)
{
    if (Host)
        Host->AddServerWindow();
}

void CServerWnd::CmdJoin(const CommandArgs& args)
{
    QString line = QStringLiteral("JOIN ") + args.Token(0);
    // The second token is the channel key; further tokens are ignored.
    if (args.Count >= 2)
        line += Space + args.Token(1);
    SendLine(line);
}

void CServerWnd::CmdQuery(const CommandArgs& args)
{
    // A nameless window would send "PRIVMSG  :text" and log to ".log".
    const QString nick = args.Token(0);
    if (nick.isEmpty()) {
        ShowInStatus(QStringLiteral("/query nick [text]"), Settings.ForegroundColor);
        return;
    }
    // Comes before SayTo so that FindQuery has a window to find for the text that follows.
    ShowQuery(nick);
    const QString text = args.Rest();
    if (!text.isEmpty())
        SayTo(nick, text, false, FindQuery(nick));
}

void CServerWnd::CmdNick(const CommandArgs& args)
{
    SendLine(QStringLiteral("NICK ") + args.Token(0));
}

void CServerWnd::CmdMe(const CommandArgs& args)
{
    CConversationWnd* window = VisibleWindow();
    if (!window || window->Kind == KindPlain)
        return;
    // Uses Text, not Rest(), because the first word belongs to the action. The flag true marks it
    // as an action.
    SayTo(window->Name, args.Text, true, window);
}

void CServerWnd::CmdDebug(const CommandArgs&)
{
    Settings.DebugVisible = Settings.DebugVisible ? 0 : 1;
    update(); // the channel bar shows or hides the Debug button
}

void CServerWnd::CmdWinTitle(const CommandArgs& args)
{
    if (Host)
        Host->SetFrameTitle(args.Text);
}

void CServerWnd::CmdHallo(const CommandArgs&)
{
    ShowInStatus(QStringLiteral("was?"), Settings.ForegroundColor);
}

void CServerWnd::CmdMode(const CommandArgs& args)
{
    if (args.Text.isEmpty())
        return;
    QString line = QStringLiteral("MODE ");
    const CConversationWnd* window = VisibleWindow();
    // In channel #a, "+o ann" becomes "MODE #a +o ann". Text with no leading sign already names
    // its target and goes out as typed, as does a change typed outside a channel.
    const bool change = args.Text.startsWith(QLatin1Char('+')) || args.Text.startsWith(QLatin1Char('-'));
    if (change && window && window->Kind == KindChannel)
        line += window->Name + Space;
    SendLine(line + args.Text);
}

void CServerWnd::CmdPart(const CommandArgs& args)
{
    // The empty test must come first, since it guards the access to character 0. "/part #a bye"
    // names its channel; "/part bye" typed in #a leaves #a with "bye" as the reason. Outside a
    // channel the second form sends nothing.
    if (!args.Text.isEmpty() && ChanTypes.contains(args.Text[0])) {
        SendLine(QStringLiteral("PART ") + args.Token(0) + QStringLiteral(" :") + args.Rest());
        return;
    }
    const CConversationWnd* window = VisibleWindow();
    if (window && window->Kind == KindChannel)
        SendLine(QStringLiteral("PART ") + window->Name + QStringLiteral(" :") + args.Text);
}

void CServerWnd::CmdWhois(const CommandArgs& args)
{
    SendLine(QStringLiteral("WHOIS ") + args.Text);
}

void CServerWnd::CmdMsg(const CommandArgs& args)
{
    // Without a target the line would be "PRIVMSG  :".
    if (args.Token(0).isEmpty()) {
        ShowInStatus(QStringLiteral("/msg nick text"), Settings.ForegroundColor);
        return;
    }
    // The null window means there is no conversation window to hand over, unlike in /query, which
    // opens one first.
    SayTo(args.Token(0), args.Rest(), false, nullptr);
}

void CServerWnd::CmdSet(const CommandArgs& args)
{
    const QString key = args.Token(0);
    const QString value = args.Rest();
    if (const SettingsRow* row = FindSetting(key)) {
        // A value that cannot be read leaves the field; the line is shown all the same.
        StoreSettingValue(*row, Settings, value);
        // Status is logged: no password ever appears in it.
        const bool secret = IsSecretSetting(*row);
        const QString shown = secret ? QStringLiteral("********") : value;
        ShowInStatus(QStringLiteral("Value '") + key + QStringLiteral("' set to '") + shown + QLatin1Char('\''),
                     Settings.ModeColor);
    }
    // Runs for an unknown key too, which otherwise gets no message.
    RelayoutAfterSet();
}

void CServerWnd::RelayoutAfterSet()
{
    // A resize event of the current size makes each window lay itself out with the new values.
    auto relayout = [](QWidget* widget) {
        // sendEvent delivers before it returns and doesn't take ownership, so the event can live
        // on the stack. A posted event would have to be allocated on the heap.
        QResizeEvent event(widget->size(), widget->size());
        QCoreApplication::sendEvent(widget, &event);
    };
    for (int i = 0; i < Windows.GetCount(); ++i)
        relayout(Windows.GetAt(i));
    if (QWidget* stack = parentWidget())
        relayout(stack);
}

void CServerWnd::CmdQuit(const CommandArgs& args)
{
    // SendLine recognises the QUIT and sets QuitSent on the connection, which keeps
    // ConnectionEnded from starting a reconnect. The connection isn't closed here.
    SendLine(QStringLiteral("QUIT :") + args.Text);
}

void CServerWnd::CmdNotify(const CommandArgs& args)
{
    const QString nick = args.Token(0);
    auto* entry = new NotifyEntry;
    entry->Nick = nick.left(NotifyEntry::NickLimit);
    {
        // The reader thread walks this list in KeepAlive to build its ISON line, so each change
        // needs the lock. It is released before the status line is written.
        std::lock_guard lock(NotifyLock);
        NotifyEntries.Add(entry);
    }
    ShowInStatus(QStringLiteral("* Added ") + nick + QStringLiteral(" to notify list"), Settings.ModeColor);
}

void CServerWnd::CmdUnnotify(const CommandArgs& args)
{
    const QString nick = args.Token(0);
    bool removed = false;
    {
        std::lock_guard lock(NotifyLock);
        for (int i = 0; i < NotifyEntries.GetCount(); ++i)
            if (SameName(NotifyEntries.GetAt(i)->Nick, nick, CaseMap)) {
                // The index is not used again after the removal, because the loop ends here. Only
                // the first match goes: a nick added twice is still watched once.
                NotifyEntries.RemoveAt(i);
                removed = true;
                break;
            }
    }
    if (removed)
        ShowInStatus(QStringLiteral("* Removed ") + nick + QStringLiteral(" from notify list"), Settings.ModeColor);
}

void CServerWnd::CmdInvite(const CommandArgs& args)
{
    // Without a nick the line would be "INVITE  ".
    if (args.Token(0).isEmpty()) {
        ShowInStatus(QStringLiteral("/invite nick channel"), Settings.ForegroundColor);
        return;
    }
    SendLine(QStringLiteral("INVITE ") + args.Token(0) + Space + args.Token(1));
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

// Expects lower-case input, which CmdHelp provides, and takes the word by value because it edits
// it. "/j" loses its slash, becomes "join" through the alias table and finds that entry. The
// result points into the static HelpLines, or is null when nothing matches.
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

void CServerWnd::CmdHelp(const CommandArgs& args)
{
    const QString word = args.Token(0).toLower();
    if (word.isEmpty()) {
        for (const HelpEntry& entry : HelpLines)
            ShowInStatus(QString::fromLatin1(entry.Line), Settings.ForegroundColor);
        return;
    }
    if (const HelpEntry* entry = FindHelp(word))
        ShowInStatus(QString::fromLatin1(entry->Line), Settings.ForegroundColor);
    else
        ShowInStatus(QStringLiteral("Command not found: ") + word.left(SettingStringLimit), Settings.ForegroundColor);
}
