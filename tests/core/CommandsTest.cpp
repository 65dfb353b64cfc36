/*
 * Types input lines into a server window and checks what is sent, which lines each window gains
 * and what state changes. The Commands fixture supports this in two steps: Show puts one of three
 * windows in front, because many commands take their target from it, and Watch runs an action and
 * returns the lines added meanwhile. Most tables build a new window per row, with settings that
 * matter assigned around Create and before the input. TearDown and SetUp then clear the state for
 * the next row.
 */
#include "ServerFixture.h"
#include "display/ConversationWnd.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// The 0x01 character that opens and closes a CTCP message such as ACTION.
const QString Ctcp(QChar(0x01));

// The window in front when a line is typed.
enum class Shown { Status, Channel, Query };

class Commands : public ServerFixture {
protected:
    // Opens channel "#c" and query "bob" and shows the one asked for.
    void Show(Shown which)
    {
        // Opens only what is missing, so calling this again after a window was closed brings back
        // the full set without duplicates.
        if (!Server->FindConversation(QStringLiteral("#c")))
            Server->OpenWindow(KindChannel, QStringLiteral("#c"));
        if (!Server->FindConversation(QStringLiteral("bob")))
            Server->OpenWindow(KindQuery, QStringLiteral("bob"));
        const char* name = which == Shown::Status ? "Status" : which == Shown::Channel ? "#c" : "bob";
        // Selecting comes last, so the result does not depend on which window opening leaves in
        // front. SelectWindow takes a position in the list, hence the detour through IndexOf.
        Server->SelectWindow(Server->Windows.IndexOf(Server->FindConversation(QString::fromLatin1(name))));
    }

    // The lines a window gained while fn ran.
    struct NewLines {
        QStringList Status, Channel, Query;
    };
    // Remembers the line counts, runs fn and returns what lies beyond them: with 3 lines before
    // and 5 after, the last two. This holds only while fn removes no lines. Tests that never open
    // "#c" or "bob" look at the Status part alone.
    template <typename Fn>
    NewLines Watch(Fn fn)
    {
        const qsizetype status = LinesOf(QStringLiteral("Status")).size();
        const qsizetype channel = LinesOf(QStringLiteral("#c")).size();
        const qsizetype query = LinesOf(QStringLiteral("bob")).size();
        fn();
        return {LinesOf(QStringLiteral("Status")).mid(status), LinesOf(QStringLiteral("#c")).mid(channel),
                LinesOf(QStringLiteral("bob")).mid(query)};
    }
};

// What one input line sends and shows, with "#c", "bob" and Status open.
TEST_F(Commands, InputSendsAndShows)
{
    struct Case {
        const char* Desc;
        Shown Visible;
        QString Input;
        // Passed on as the second argument of ExecuteInput. With 1 the text is a message whatever
        // it looks like, so "/join #a" goes to the channel and even an empty text is sent.
        int Literal;
        // Expected lines to the server, in order; an empty list means the input must send nothing.
        QStringList Sent;
        QStringList Status, Channel, Query; // lines added to each window
    };
    // The prefix in front of the user's own messages, built from the nick the fixture connects
    // with.
    const QString own = QStringLiteral("<kelvouser> ");
    // Spacing depends on the command: /join, /msg, /part and /whois shrink runs of spaces, while
    // /raw, /me, /quit and plain messages keep the inner ones. The front window supplies a missing
    // target: "/mode +m" becomes "MODE #c +m" in the channel but stays "MODE +m" in the query, and
    // "/part" sends nothing outside a channel.
    const Case cases[] = {
        {"upper-case word", Shown::Status, "/JOIN #a", 0, {"JOIN #a"}, {}, {}, {}},
        {"join keeps one key, drops the rest", Shown::Status, "/join   #a    key  more", 0, {"JOIN #a key"}, {}, {}, {}},
        {"short join", Shown::Status, "/j #a", 0, {"JOIN #a"}, {}, {}, {}},
        {"join without channel", Shown::Status, "/join", 0, {"JOIN "}, {}, {}, {}},
        {"msg shrinks runs of spaces, shows nothing", Shown::Channel, "/msg bob hello   world", 0,
         {"PRIVMSG bob :hello world"}, {}, {}, {}},
        {"msg without text", Shown::Status, "/msg bob", 0, {"PRIVMSG bob :"}, {}, {}, {}},
        {"raw keeps its spaces", Shown::Status, "/raw PRIVMSG bob :a   b", 0, {"PRIVMSG bob :a   b"}, {}, {}, {}},
        {"me in a channel", Shown::Channel, "/me waves", 0,
         {"PRIVMSG #c :" + Ctcp + "ACTION waves" + Ctcp}, {}, {"* kelvouser waves"}, {}},
        {"me in a query keeps spaces", Shown::Query, "/me  waves   twice", 0,
         {"PRIVMSG bob :" + Ctcp + "ACTION waves   twice" + Ctcp}, {}, {}, {"* kelvouser waves   twice"}},
        {"me in Status does nothing", Shown::Status, "/me waves", 0, {}, {}, {}, {}},
        {"message to the channel", Shown::Channel, "hello  there", 0, {"PRIVMSG #c :hello  there"}, {},
         {own + "hello  there"}, {}},
        {"message to the query", Shown::Query, "hi", 0, {"PRIVMSG bob :hi"}, {}, {}, {own + "hi"}},
        {"Ctrl+Enter sends a slash line as text", Shown::Channel, "/join #a", 1, {"PRIVMSG #c :/join #a"}, {},
         {own + "/join #a"}, {}},
        {"Ctrl+Enter on empty text", Shown::Channel, "", 1, {"PRIVMSG #c :"}, {}, {own}, {}},
        {"plain text in Status is not sent, and says why", Shown::Status, "hello", 0, {},
         {"Not sent: this window talks to no one. Type in a channel or a query (/join #channel, /query nick), or /msg "
          "nick text."},
         {}, {}},
        {"empty text does nothing", Shown::Channel, "", 0, {}, {}, {}, {}},
        {"mode change on the channel", Shown::Channel, "/mode +m", 0, {"MODE #c +m"}, {}, {}, {}},
        {"mode on a nick", Shown::Channel, "/mode bob +i", 0, {"MODE bob +i"}, {}, {}, {}},
        {"mode change in a query", Shown::Query, "/mode +m", 0, {"MODE +m"}, {}, {}, {}},
        {"mode without arguments", Shown::Channel, "/mode", 0, {}, {}, {}, {}},
        {"part the visible channel", Shown::Channel, "/part", 0, {"PART #c"}, {}, {}, {}},
        {"part with a reason", Shown::Channel, "/part bye now", 0, {"PART #c :bye now"}, {}, {}, {}},
        {"part a named channel", Shown::Query, "/part #a see  you", 0, {"PART #a :see you"}, {}, {}, {}},
        {"part in a query", Shown::Query, "/part", 0, {}, {}, {}, {}},
        {"part in Status", Shown::Status, "/part", 0, {}, {}, {}, {}},
        {"whois", Shown::Status, "/whois bob  alice", 0, {"WHOIS bob alice"}, {}, {}, {}},
        {"short whois", Shown::Status, "/W bob", 0, {"WHOIS bob"}, {}, {}, {}},
        {"nick", Shown::Status, "/nick other extra", 0, {"NICK other"}, {}, {}, {}},
        {"nick without argument", Shown::Status, "/nick", 0, {"NICK "}, {}, {}, {}},
        {"quit with a message", Shown::Status, "/quit see  you", 0, {"QUIT :see  you"}, {}, {}, {}},
        {"quit alone", Shown::Status, "/quit", 0, {"QUIT :"}, {}, {}, {}},
        {"invite", Shown::Status, "/invite bob #a", 0, {"INVITE bob #a"}, {}, {}, {}},
        {"invite without channel in Status asks for one", Shown::Status, "/invite bob", 0, {},
         {"Usage: /invite nick [#channel] - invite someone to this or another channel"}, {}, {}},
        {"invite without channel in a channel invites there", Shown::Channel, "/invite bob", 0, {"INVITE bob #c"}, {},
         {}, {}},
        {"hallo answers where it was typed", Shown::Channel, "/hallo", 0, {}, {}, {"was?"}, {}},
        {"unknown word answers where it was typed", Shown::Channel, "/Frobnicate now", 0, {}, {},
         {"Command not found: frobnicate"}, {}},
        {"slash and space is the empty word", Shown::Status, "/ join #a", 0, {}, {"Command not found: "}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desc);
        Create();
        Show(c.Visible);
        // Empties the record of sent lines, so nothing from before the command counts as its
        // output.
        TakeSent();
        const NewLines added = Watch([&] { Server->ExecuteInput(c.Input, c.Literal); });
        EXPECT_EQ(TakeSent(), c.Sent);
        // All three windows are compared in each row, so a line that lands in the wrong window
        // fails twice: once where it is missing and once where it is extra.
        EXPECT_EQ(added.Status, c.Status);
        EXPECT_EQ(added.Channel, c.Channel);
        EXPECT_EQ(added.Query, c.Query);
        TearDown();
        SetUp();
    }
}

TEST_F(Commands, LineColours)
{
    struct Case {
        const char* Desc;
        Shown Visible;
        QString Input;
        QString Window;
        // Points to the setting instead of holding its value, because the table is built before
        // the rows assign their colours. It is resolved only in the final comparison.
        ColorRef CSettings::*Colour;
    };
    const Case cases[] = {
        {"own message", Shown::Channel, "hi", "#c", &CSettings::ForegroundColor},
        {"own action", Shown::Query, "/me waves", "bob", &CSettings::ActionColor},
        {"hallo", Shown::Status, "/hallo", "Status", &CSettings::ForegroundColor},
        {"unknown command", Shown::Status, "/frobnicate", "Status", &CSettings::ForegroundColor},
        {"notify", Shown::Status, "/notify bob", "Status", &CSettings::ModeColor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desc);
        // Distinct colours, so a line in the wrong one shows.
        Settings.ForegroundColor = 0x000011;
        Settings.ActionColor = 0x000022;
        Settings.ModeColor = 0x000033;
        Create();
        Show(c.Visible);
        Server->ExecuteInput(c.Input, 0);
        // Looks at the last line of the window, so the command's own output has to be the latest
        // one there.
        EXPECT_EQ(LastColorOf(c.Window), Settings.*c.Colour);
        TearDown();
        SetUp();
    }
}

TEST_F(Commands, NotConnected)
{
    struct Case {
        const char* Desc;
        Shown Visible;
        QString Input;
        QStringList Status;
        // Lines expected in "#c", the window in front for the message rows.
        QStringList Channel; // never the own line as if said
    };
    // Commands report the missing connection in Status, whereas a message or action is repeated in
    // the window it was typed in. The 600 characters are more than one IRC line of 512 bytes can
    // carry, yet the failure must appear once, with the whole text.
    const Case cases[] = {
        {"join", Shown::Channel, "/join #a", {"Not connected!"}, {}},
        {"message", Shown::Channel, "hi", {}, {"Not sent (not connected): hi"}},
        {"action", Shown::Channel, "/me waves", {}, {"Not sent (not connected): /me waves"}},
        {"a long message says it once", Shown::Channel, QString(600, QLatin1Char('x')), {},
         {"Not sent (not connected): " + QString(600, QLatin1Char('x'))}},
        {"unknown word passed raw", Shown::Status, "/knock #a", {"Not connected!"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desc);
        // Makes "/knock" an attempt to send. With 0 it would be answered as an unknown command and
        // never meet the missing connection.
        Settings.PassCommandsRaw = 1;
        // False creates the window without a connection.
        Create(false);
        Show(c.Visible);
        const NewLines added = Watch([&] { Server->ExecuteInput(c.Input, 0); });
        EXPECT_EQ(added.Status, c.Status);
        EXPECT_EQ(added.Channel, c.Channel);
        // Nothing may reach the record of sent lines, not even for the rows that show their text
        // again.
        EXPECT_EQ(TakeSent(), QStringList());
        TearDown();
        SetUp();
    }
}

TEST_F(Commands, UnknownWordsWithAndWithoutRawPassing)
{
    struct Case {
        int PassRaw;
        QString Input;
        QStringList Sent, Status;
    };
    // With raw passing off, the answer names the word in lower case whatever was typed. With it
    // on, only the slash is removed: "/knock   #a  please" goes out with its case and spaces
    // intact.
    const Case cases[] = {
        {0, "/knock #a", {}, {"Command not found: knock"}},
        {0, "/KNOCK #a", {}, {"Command not found: knock"}},
        {1, "/knock #a", {"knock #a"}, {}},
        {1, "/KNOCK #a", {"KNOCK #a"}, {}},
        {1, "/knock   #a  please", {"knock   #a  please"}, {}},
        {1, "/JOIN #a", {"JOIN #a"}, {}}, // a known word is never passed raw
    };
    for (const Case& c : cases) {
        // The same input appears with both settings, so the trace needs the flag to identify the
        // row.
        SCOPED_TRACE(c.Input.toStdString() + " raw " + std::to_string(c.PassRaw));
        Settings.PassCommandsRaw = c.PassRaw;
        Create();
        TakeSent();
        // No other windows are opened here, so only the Status part of the result is used.
        const NewLines added = Watch([&] { Server->ExecuteInput(c.Input, 0); });
        EXPECT_EQ(TakeSent(), c.Sent);
        EXPECT_EQ(added.Status, c.Status);
        TearDown();
        SetUp();
    }
}

TEST_F(Commands, ActivityOfTheVisibleWindowIsCleared)
{
    Create();
    Show(Shown::Channel);
    CConversationWnd* channel = Server->FindConversation(QStringLiteral("#c"));
    // A nonzero value placed by hand, so that a later 0 can only come from handling the input.
    channel->Activity = 2;
    Server->ExecuteInput(QString(), 0);
    EXPECT_EQ(channel->Activity, 2) << "empty input touches nothing";
    // This command prints into the same channel, so the mark must still be 0 after a new line was
    // added.
    Server->ExecuteInput(QStringLiteral("/hallo"), 0);
    EXPECT_EQ(channel->Activity, 0);
    // Marked again, because plain text takes another route than a command and has to clear it as
    // well.
    channel->Activity = 1;
    Server->ExecuteInput(QStringLiteral("text"), 0);
    EXPECT_EQ(channel->Activity, 0);
}

TEST_F(Commands, QueryOpensOneWindow)
{
    Create();
    Server->ExecuteInput(QStringLiteral("/query Carol"), 0);
    // Found in lower case although it was opened as "Carol": names are compared without regard to
    // case.
    CConversationWnd* query = Server->FindConversation(QStringLiteral("carol"));
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->Kind, KindQuery);
    EXPECT_EQ(Server->VisibleWindow(), query);
    // Taken once the query exists, so a second window for "carol" would show as a higher count.
    const int count = Server->Windows.GetCount();
    Server->SelectWindow(1);
    Server->ExecuteInput(QStringLiteral("/q carol"), 0);
    EXPECT_EQ(Server->Windows.GetCount(), count);
    EXPECT_EQ(Server->VisibleWindow(), query) << "an existing query comes to the front";
}

TEST_F(Commands, DebugTwiceRestoresTheFlag)
{
    // Both starting values are needed to see the switch work in each direction: 0 to 1 to 0, and 1
    // to 0 to 1.
    for (int start : {0, 1}) {
        SCOPED_TRACE(start);
        Create();
        // Assigned after Create, so the start value holds whatever creating the window did to the
        // flag.
        Settings.DebugVisible = start;
        Server->ExecuteInput(QStringLiteral("/debug"), 0);
        EXPECT_EQ(Settings.DebugVisible, start ? 0 : 1);
        Server->ExecuteInput(QStringLiteral("/DEBUG"), 0);
        EXPECT_EQ(Settings.DebugVisible, start);
        TearDown();
        SetUp();
    }
}

TEST_F(Commands, HostCommands)
{
    Create();
    Server->ExecuteInput(QStringLiteral("/newserver"), 0);
    EXPECT_EQ(Host.AddedServers, 1);
    // Spaces around the title are dropped but those inside it stay, unlike the shrinking that
    // other commands do.
    Server->ExecuteInput(QStringLiteral("/wintitle  My   title "), 0);
    EXPECT_EQ(Host.Title, QStringLiteral("My   title"));
    // Without a main frame both are quietly ignored.
    Server->Host = nullptr;
    Server->ExecuteInput(QStringLiteral("/newserver"), 0);
    Server->ExecuteInput(QStringLiteral("/wintitle x"), 0);
    // Count and title still hold the values from the first half, which shows that neither later
    // command reached the host object.
    EXPECT_EQ(Host.AddedServers, 1);
    EXPECT_EQ(Host.Title, QStringLiteral("My   title"));
    EXPECT_EQ(TakeSent(), QStringList());
}

TEST_F(Commands, ServerStoresHostPortAndSecurity)
{
    struct Case {
        const char* Desc;
        QString Input;
        QString Host;
        // Expected values for the window's own target, not for the global settings.
        int Port, Secure;
    };
    // Addresses on this machine with closed ports, so the connection attempt fails at once.
    const Case cases[] = {
        {"host alone", "/server 127.0.0.1", "127.0.0.1", 6667, 0},
        {"host and port", "/server 127.0.0.1 7001", "127.0.0.1", 7001, 0},
        {"unreadable port keeps the port", "/server 127.0.0.1 abc", "127.0.0.1", 7000, 0},
        {"secure with port", "/serversecure 127.0.0.1 6697", "127.0.0.1", 6697, 1},
        {"secure host alone", "/SERVERSECURE   127.0.0.2", "127.0.0.2", 6667, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desc);
        Create(false);
        // Differs from 6667 so that two outcomes can be told apart: a host alone resets the port
        // to 6667, while the unreadable "abc" keeps this 7000.
        Settings.ServerPort = 7000;
        // The opposite of what the row expects, so a target that merely copied the global flag
        // would fail.
        Settings.ServerSecure = c.Secure ? 0 : 1;
        Settings.Server = QStringLiteral("old.example");
        Server->ExecuteInput(c.Input, 0);
        // The window keeps its own server; the global setting changes only through Options.
        const CSession::ConnectionTarget target = Server->Session.NextConnectionTarget();
        EXPECT_EQ(target.Server, c.Host);
        EXPECT_EQ(target.Port, c.Port);
        EXPECT_EQ(target.Secure, c.Secure == 1);
        EXPECT_EQ(Settings.Server, QStringLiteral("old.example"));
        EXPECT_EQ(Settings.ServerPort, 7000);
        // The same expression as before the command, so the global flag must be unchanged.
        EXPECT_EQ(Settings.ServerSecure, c.Secure ? 0 : 1);
        TearDown();
        SetUp();
    }
}

TEST_F(Commands, Help)
{
    struct Case {
        const char* Input;
        QStringList Status; // the lines it adds; empty: see the full list below
    };
    // The word is looked up in any case, with or without its slash, and a short form leads to the
    // full entry: "j" and "/Join" both give the line for /join.
    const Case cases[] = {
        {"/help join", {"/join #channel [key] - join a channel (also /j)"}},
        {"/HELP /Join", {"/join #channel [key] - join a channel (also /j)"}},
        {"/help j", {"/join #channel [key] - join a channel (also /j)"}},
        {"/help serversecure", {"/serversecure host [port] - the same over TLS"}},
        {"/help nosuch", {"Command not found: nosuch"}},
    };
    // Created without a connection, since help has to work offline. One window is enough for all
    // rows because Watch returns only the new lines.
    Create(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Input);
        const NewLines added = Watch([&] { Server->ExecuteInput(QString::fromLatin1(c.Input), 0); });
        EXPECT_EQ(added.Status, c.Status);
    }
    EXPECT_EQ(TakeSent(), QStringList());

    // The full list names every command word the interpreter knows, one line each.
    const NewLines all = Watch([&] { Server->ExecuteInput(QStringLiteral("/help"), 0); });
    // Full words only; short forms such as "j" have no line of their own. A command that gains a
    // help line must be added here too, or the size check below fails.
    const char* const words[] = {"raw",  "connect", "disconnect", "server",  "serversecure", "newserver", "join",
                                 "query", "nick",   "me",         "debug",   "wintitle",     "hallo",     "mode",
                                 "part", "whois",   "msg",        "set",     "quit",         "notify",    "unnotify",
                                 "invite", "help",  "close",   "notice",     "ctcp",    "away",         "back",
                                 "topic", "names",  "list",       "kick",    "ban",          "unban",     "op",
                                 "deop",  "voice",  "devoice",    "ignore",  "unignore",     "clear"};
    for (const char* word : words) {
        // The closing space keeps "/server" from also matching the line of "/serversecure".
        const QString start = QLatin1Char('/') + QLatin1String(word) + QLatin1Char(' ');
        EXPECT_EQ(std::count_if(all.Status.begin(), all.Status.end(),
                                [&](const QString& line) { return line.startsWith(start); }),
                  1)
            << word;
    }
    // Together with one match per word, equal sizes rule out lines for words not listed here.
    EXPECT_EQ(all.Status.size(), qsizetype(std::size(words)));
    for (const QString& line : all.Status)
        EXPECT_FALSE(line.contains(QLatin1Char('\n')));
}

TEST_F(Commands, NotifyAndUnnotify)
{
    Create();
    // Adding does not check for duplicates: "bob" twice gives two confirmations and two entries,
    // which makes three with "alice".
    const NewLines added = Watch([&] {
        Server->ExecuteInput(QStringLiteral("/notify bob"), 0);
        Server->ExecuteInput(QStringLiteral("/notify bob"), 0);
        Server->ExecuteInput(QStringLiteral("/notify alice"), 0);
    });
    EXPECT_EQ(added.Status, QStringList({"* Added bob to notify list", "* Added bob to notify list",
                                         "* Added alice to notify list"}));
    // Stops the test here if entries are missing, because the next line uses the one at index 1.
    ASSERT_EQ(Server->Session.NotifyEntries.GetCount(), 3);
    Server->Session.NotifyEntries.GetAt(1)->Online = 1; // marks the second "bob"

    // The nick matches without regard to case, while the confirmation repeats it as typed. One
    // call removes one entry, so the marked "bob" moves from index 1 to 0.
    const NewLines removed = Watch([&] { Server->ExecuteInput(QStringLiteral("/unnotify BOB"), 0); });
    EXPECT_EQ(removed.Status, QStringList({"* Removed BOB from notify list"}));
    ASSERT_EQ(Server->Session.NotifyEntries.GetCount(), 2);
    EXPECT_EQ(Server->Session.NotifyEntries.GetAt(0)->Nick, QStringLiteral("bob"));
    EXPECT_EQ(Server->Session.NotifyEntries.GetAt(0)->Online, 1) << "the first match goes, the second stays";
    EXPECT_EQ(Server->Session.NotifyEntries.GetAt(1)->Nick, QStringLiteral("alice"));

    // A nick that is not on the list is passed over silently, with no line and no change.
    const NewLines none = Watch([&] { Server->ExecuteInput(QStringLiteral("/unnotify carol"), 0); });
    EXPECT_EQ(none.Status, QStringList());
    EXPECT_EQ(Server->Session.NotifyEntries.GetCount(), 2);
    EXPECT_TRUE(Settings.NotifyList.isEmpty()) << "the setting is not touched";
    EXPECT_EQ(TakeSent(), QStringList());
}

TEST_F(Commands, NotifyNickIsCut)
{
    Create();
    const QString longNick(300, QLatin1Char('n'));
    Server->ExecuteInput(QStringLiteral("/notify ") + longNick, 0);
    ASSERT_EQ(Server->Session.NotifyEntries.GetCount(), 1);
    // Of the 300 characters typed, the first 255 are kept.
    EXPECT_EQ(Server->Session.NotifyEntries.GetAt(0)->Nick, longNick.left(255));
    EXPECT_EQ(Server->Session.NotifyEntries.GetAt(0)->Online, 0);
}

} // namespace

namespace {

// Adds nothing to Commands except a suite name of its own, while Show and TakeSent stay available.
class CloseCommand : public Commands {};

TEST_F(CloseCommand, ClosesTheQueryTypedInAndPartsAChannel)
{
    Create();
    Show(Shown::Query);
    Server->ExecuteInput(QStringLiteral("/close"), 0);
    EXPECT_EQ(Server->FindConversation(QStringLiteral("bob")), nullptr);
    // Some other window has to take over the front once the visible one is gone.
    EXPECT_NE(Server->VisibleWindow(), nullptr);
    // A query exists only on this side, so closing it tells the server nothing.
    EXPECT_EQ(TakeSent(), QStringList());

    // Opens "bob" again as well, since the step above closed it.
    Show(Shown::Channel);
    Server->ExecuteInput(QStringLiteral("/close"), 0);
    EXPECT_EQ(TakeSent(), QStringList({"PART #c"}));
    // Plays the server's echo of the PART, with the user's own nick as sender. The window is
    // checked only after this.
    Feed({":kelvouser!u@h PART #c"});
    EXPECT_EQ(Server->FindConversation(QStringLiteral("#c")), nullptr);
}

// Offline no echo of a PART could ever arrive, so the window has to go directly and nothing is
// sent.
TEST_F(CloseCommand, WithoutAConnectionAChannelClosesAtOnce)
{
    Create(false);
    Show(Shown::Channel);
    Server->ExecuteInput(QStringLiteral("/close"), 0);
    EXPECT_EQ(Server->FindConversation(QStringLiteral("#c")), nullptr);
    EXPECT_EQ(TakeSent(), QStringList());
}

} // namespace
