// The user's input: messages to the visible conversation and the slash commands.
#include "core/ServerWnd.h"

#include "display/ConversationWnd.h"
#include "display/Formatters.h"
#include "util/Tokenizer.h"

#include <QCoreApplication>
#include <QHash>
#include <QResizeEvent>

namespace {
constexpr int NotifyNickLimit = 255;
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

    QString Word;  // lower-cased
    QString Text;  // the argument text, trimmed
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

CServerWnd::CommandArgs::CommandArgs(const QString& input)
    : Word(WordOf(input))
    , Text(ArgumentsOf(input))
    , Tokens(Text)
    , Count(Tokens.CountSeparators(Space) + 1)
{
}

CServerWnd::CommandHandler CServerWnd::FindCommand(const QString& word)
{
    static const QHash<QString, CommandHandler> table = {
        {QStringLiteral("raw"), &CServerWnd::CmdRaw},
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
    };
    return table.value(word, nullptr);
}

void CServerWnd::ExecuteInput(const QString& text, int Literal)
{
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
    if (!window || window->Kind == KindPlain)
        return;
    SendLine(QStringLiteral("PRIVMSG ") + window->Name + QStringLiteral(" :") + text);
    // Shown even when SendLine could only say "Not connected!".
    window->AddLine(FormatPrivmsg(Nick, text), Settings.ForegroundColor);
}

void CServerWnd::RunCommand(const QString& text)
{
    const CommandArgs args(text);
    if (CommandHandler handler = FindCommand(args.Word)) {
        (this->*handler)(args);
        return;
    }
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

void CServerWnd::ConnectTo(const CommandArgs& args, int secure)
{
    CloseConnection();
    Settings.Server = args.Token(0).left(SettingStringLimit);
    if (args.Count == 1)
        Settings.ServerPort = DefaultPort;
    else if (const SettingsRow* port = FindSetting(QStringLiteral("ServerPort")))
        StoreSettingValue(*port, Settings, args.Token(1)); // unreadable: the port stays
    Settings.ServerSecure = secure;
    StartConnection();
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
    if (args.Count >= 2)
        line += Space + args.Token(1);
    SendLine(line);
}

void CServerWnd::CmdQuery(const CommandArgs& args)
{
    OpenWindow(KindQuery, args.Token(0));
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
    const QChar ctcp(0x01);
    SendLine(QStringLiteral("PRIVMSG ") + window->Name + QStringLiteral(" :") + ctcp + QStringLiteral("ACTION ")
             + args.Text + ctcp);
    window->AddLine(FormatAction(Nick, args.Text), Settings.ActionColor);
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
    const bool change = args.Text.startsWith(QLatin1Char('+')) || args.Text.startsWith(QLatin1Char('-'));
    if (change && window && window->Kind == KindChannel)
        line += window->Name + Space;
    SendLine(line + args.Text);
}

void CServerWnd::CmdPart(const CommandArgs& args)
{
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
    SendLine(QStringLiteral("PRIVMSG ") + args.Token(0) + QStringLiteral(" :") + args.Rest());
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
    RelayoutAfterSet();
}

void CServerWnd::RelayoutAfterSet()
{
    // A resize event of the current size makes each window lay itself out with the new values.
    auto relayout = [](QWidget* widget) {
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
    SendLine(QStringLiteral("QUIT :") + args.Text);
}

void CServerWnd::CmdNotify(const CommandArgs& args)
{
    const QString nick = args.Token(0);
    auto* entry = new NotifyEntry;
    entry->Nick = nick.left(NotifyNickLimit);
    {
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
            if (NotifyEntries.GetAt(i)->Nick.compare(nick, Qt::CaseInsensitive) == 0) {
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
    SendLine(QStringLiteral("INVITE ") + args.Token(0) + Space + args.Token(1));
}
