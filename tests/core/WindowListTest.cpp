/*
 * Checks how a server window keeps its list of conversation windows: what it holds at the start,
 * how windows are opened, found, ordered, selected and closed, and which one is shown after each
 * step. Each test calls Create() for a new server window, whose list begins with Debug at index 0
 * and Status at index 1, so the first conversation lands at 2. VisibleIndex has to follow the list
 * as windows come and go. Tests that go through cases call TearDown() and SetUp() after each one,
 * so that no window or setting carries over.
 */
#include "ServerFixture.h"
#include "display/ConversationWnd.h"
#include "config/Resources.h"

#include <gtest/gtest.h>

namespace {

class WindowList : public ServerFixture {};

TEST_F(WindowList, StartUpState)
{
    Settings.NotifyList = QStringLiteral("  alice   bob ");
    WriteFile(QStringLiteral("Kelvo.ini"), "NotifyList =   alice   bob \r\nNick1 = me\r\n");
    Create(false);
    ASSERT_EQ(Server->Windows.GetCount(), 2);
    EXPECT_EQ(Server->Windows.GetAt(0)->Name, QStringLiteral("Debug"));
    EXPECT_EQ(Server->Windows.GetAt(1)->Name, QStringLiteral("Status"));
    EXPECT_EQ(Server->VisibleIndex, 1);
    EXPECT_EQ(Server->Session.Nick, QStringLiteral("me"));
    // No server has spoken yet, so these are the values a session starts with.
    EXPECT_EQ(Server->Session.ChanTypes, QStringLiteral("#"));
    EXPECT_EQ(Server->Session.PrefixChars, QStringLiteral("@+"));
    EXPECT_EQ(Server->Session.PrefixModes, QStringLiteral("ov"));
    EXPECT_EQ(Server->Session.NetworkName, QStringLiteral("[not connected]"));
    EXPECT_EQ(LinesOf(QStringLiteral("Status")),
              QStringList({QStringLiteral("*** Welcome to Kelvo, version 2009.12.26 ***"),
                           QStringLiteral("*** Feel free to report bugs!"),
                           QString::fromUtf8("*** To connect to irc.libera.chat:6667 as me: Menu \u2192 Connect "
                                             "(Ctrl+Shift+O)"),
                           QStringLiteral("*** Elsewhere: /server host [port], or /serversecure host [port] for TLS"),
                           QStringLiteral("*** Then /nick name, /join #channel; /help lists every command")}));
    EXPECT_EQ(LinesOf(QStringLiteral("Debug")), QStringList({QStringLiteral("Debug console open for business")}));
    // Leading, repeated and trailing spaces make no empty entries: "  alice   bob " gives two.
    ASSERT_EQ(Server->Session.NotifyEntries.GetCount(), 2);
    EXPECT_EQ(Server->Session.NotifyEntries.GetAt(0)->Nick, QStringLiteral("alice"));
    EXPECT_EQ(Server->Session.NotifyEntries.GetAt(1)->Nick, QStringLiteral("bob"));
    EXPECT_EQ(Server->Session.NotifyEntries.GetAt(1)->Online, 0);
}

TEST_F(WindowList, OpenFindSelect)
{
    Create();
    ASSERT_NE(Server->OpenWindow(KindChannel, QStringLiteral("#A")), nullptr);
    // A name that is already open, in whatever case, gives null and not the existing window; that
    // one comes from FindConversation().
    EXPECT_EQ(Server->OpenWindow(KindChannel, QStringLiteral("#a")), nullptr);
    EXPECT_EQ(Server->Windows.GetCount(), 3);
    EXPECT_EQ(Server->VisibleIndex, 2);
    EXPECT_EQ(Server->FindConversation(QStringLiteral("#a")), Server->Windows.GetAt(2));
    EXPECT_EQ(Server->FindConversation(QStringLiteral("#b")), nullptr);
    // The two ends differ: a negative index is raised to 0, while one past the end leaves the
    // selection as it was.
    Server->SelectWindow(-5);
    EXPECT_EQ(Server->VisibleIndex, 0);
    Server->SelectWindow(7); // beyond the last: ignored
    EXPECT_EQ(Server->VisibleIndex, 0);
    // A name is kept whole, and one that differs only past its 49th character is another window.
    CConversationWnd* longName = Server->OpenWindow(KindQuery, QString(80, QLatin1Char('x')));
    ASSERT_NE(longName, nullptr);
    EXPECT_EQ(longName->Name.size(), 80);
    EXPECT_EQ(Server->FindConversation(QString(80, QLatin1Char('X'))), longName);
    EXPECT_EQ(Server->FindConversation(QString(49, QLatin1Char('x'))), nullptr);
}

// The windows belong to their Qt parent: one deleted there leaves no trace in the server window,
// which deletes nothing twice when it goes.
TEST_F(WindowList, AWindowDeletedByItsOwnerIsForgotten)
{
    Create();
    ASSERT_NE(Server->OpenWindow(KindChannel, QStringLiteral("#a")), nullptr);
    CConversationWnd* bob = Server->OpenWindow(KindQuery, QStringLiteral("bob"));
    CConversationWnd* carol = Server->OpenWindow(KindQuery, QStringLiteral("carol"));
    ASSERT_NE(bob, nullptr);
    ASSERT_EQ(Server->VisibleWindow(), carol);

    // Five windows become four and those after #a move down by one, so VisibleIndex has to go from
    // 4 to 3 to stay on carol.
    delete Server->FindConversation(QStringLiteral("#a"));
    EXPECT_EQ(Server->Windows.GetCount(), 4);
    EXPECT_EQ(Server->FindConversation(QStringLiteral("#a")), nullptr);
    EXPECT_EQ(Server->FindChannel(QStringLiteral("#a")), nullptr);
    EXPECT_EQ(Server->VisibleWindow(), carol) << "a window before the shown one goes";

    delete carol;
    EXPECT_EQ(Server->VisibleWindow(), bob) << "the shown one goes: the one before it";

    // StatusWnd is a second way to reach this window besides the list, so it has to be cleared
    // too. Debug and bob remain.
    delete Server->StatusWnd;
    EXPECT_EQ(Server->StatusWnd, nullptr);
    EXPECT_EQ(Server->Windows.GetCount(), 2);
    EXPECT_EQ(Server->FindConversation(QStringLiteral("bob")), bob);
}

TEST_F(WindowList, SortButtonsOrder)
{
    struct Case {
        int Sort;
        QStringList Expected;
    };
    // Debug and Status stay in front either way. With 1 the others are put in order behind them;
    // with 0 they stand as they were opened.
    const Case cases[] = {
        {1, {"Debug", "Status", "#alpha", "#zeta", "bob"}},
        {0, {"Debug", "Status", "#zeta", "bob", "#alpha"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sort);
        Create();
        // Set before the windows open, since nothing later in the case would put them in order
        // again.
        Settings.SortButtons = c.Sort;
        Server->OpenWindow(KindChannel, QStringLiteral("#zeta"));
        Server->OpenWindow(KindQuery, QStringLiteral("bob"));
        Server->OpenWindow(KindChannel, QStringLiteral("#alpha"));
        QStringList names;
        for (int i = 0; i < Server->Windows.GetCount(); ++i)
            names.append(Server->Windows.GetAt(i)->Name);
        EXPECT_EQ(names, c.Expected);
        // The newest window is the visible one, wherever sorting put it.
        EXPECT_EQ(Server->VisibleWindow()->Name, QStringLiteral("#alpha"));
        // Each case needs an empty list, so the fixture is renewed by hand. The last SetUp() is
        // matched by the TearDown() that the test framework calls.
        TearDown();
        SetUp();
    }
}

TEST_F(WindowList, CloseShowsThePreviousWindow)
{
    Create();
    Server->OpenWindow(KindChannel, QStringLiteral("#a"));
    Server->OpenWindow(KindQuery, QStringLiteral("bob"));
    Server->CloseWindowByName(QStringLiteral("BOB"));
    EXPECT_EQ(Server->Windows.GetCount(), 3);
    // bob was at index 3; closing it shows #a, the window before it.
    EXPECT_EQ(Server->VisibleIndex, 2);
    Server->CloseWindowByName(QStringLiteral("nobody"));
    EXPECT_EQ(Server->Windows.GetCount(), 3);
}

TEST_F(WindowList, CloseCommandByVisibleWindow)
{
    Create();
    Server->OpenWindow(KindChannel, QStringLiteral("#a"));
    // For a channel on a live connection, closing only sends the PART. The window stays until the
    // server answers, so a PART that fails does not lose it.
    Server->OnCommand(cmd::Close);
    EXPECT_EQ(TakeSent(), QStringList({QStringLiteral("PART #a")}));
    EXPECT_NE(Server->FindConversation(QStringLiteral("#a")), nullptr);

    Server->OpenWindow(KindQuery, QStringLiteral("bob"));
    // A query has nothing to leave on the server, so its window goes at once.
    Server->OnCommand(cmd::Close);
    EXPECT_EQ(Server->FindConversation(QStringLiteral("bob")), nullptr);

    // Debug cannot be closed: the command does nothing and asks nothing. Debug, Status and #a
    // remain.
    Server->SelectWindow(0);
    Server->OnCommand(cmd::Close);
    EXPECT_EQ(Server->Windows.GetCount(), 3);
    EXPECT_TRUE(Dialogs.Boxes().empty());

    Server->SelectWindow(1);
    Server->OnCommand(cmd::Close);
    EXPECT_TRUE(Dialogs.Boxes().empty()) << "the last server window is not offered for closing";
    EXPECT_EQ(LastLineOf(QStringLiteral("Status")), QStringLiteral("This is the last server window: it stays open."));
    // A second entry, even a null one, means that this is no longer the last server window, so the
    // question is asked.
    Host.Servers = {Server, nullptr};
    // The answer is queued first, because the question is asked and answered inside OnCommand().
    Dialogs.QueueAnswer(false);
    Server->OnCommand(cmd::Close);
    ASSERT_EQ(Dialogs.QuestionCount(), 1);
    EXPECT_EQ(Dialogs.Boxes()[0].Caption, QStringLiteral("Kelvo"));
    EXPECT_EQ(Dialogs.Boxes()[0].Text, QStringLiteral("Are you sure you want to close and disconnect this server window?"));
    EXPECT_EQ(Host.ClosedServers, 0);
    Dialogs.QueueAnswer(true);
    Server->OnCommand(cmd::Close);
    EXPECT_EQ(Host.ClosedServers, 1);
}

TEST_F(WindowList, FirstStepsShownUnlessConnectingAtOnce)
{
    struct Case {
        const char* Desc;
        const char* Ini; // null: no settings file
        bool Hints;
    };
    // A settings file alone does not silence the hints; AutoConnect does. The address and port in
    // that case keep any attempt to connect on this machine.
    const Case cases[] = {
        {"no settings file", nullptr, true},
        {"settings without AutoConnect", "Nick1 = me\r\n", true},
        {"AutoConnect set", "AutoConnect = 1\r\nServer = 127.0.0.1\r\nServerPort = 1\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desc);
        // The file has to be there before Create(), whose start-up lines depend on it.
        if (c.Ini)
            WriteFile(QStringLiteral("Kelvo.ini"), c.Ini);
        Create(false);
        const QStringList status = LinesOf(QStringLiteral("Status"));
        EXPECT_EQ(status.filter(QStringLiteral("/help lists every command")).size(), c.Hints ? 1 : 0)
            << status.join(QLatin1Char('|')).toStdString();
        TearDown();
        SetUp();
    }
}

TEST_F(WindowList, CloseChannelWhileDisconnected)
{
    struct Case {
        const char* Desc;
        bool Connected;
        QStringList Sent;
        bool StillOpen;
    };
    const Case cases[] = {
        {"connected: parts and waits for the server", true, {"PART #a"}, true},
        {"disconnected: closes at once and sends nothing", false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desc);
        Settings.RejoinOnConnect = 1; // the channel window outlives the connection
        Create(c.Connected);
        Server->OpenWindow(KindChannel, QStringLiteral("#a"));
        // Status already holds the welcome lines; mid(before) leaves only what closing added.
        const qsizetype before = LinesOf(QStringLiteral("Status")).size();
        Server->OnCommand(cmd::Close);
        EXPECT_EQ(TakeSent(), c.Sent);
        EXPECT_EQ(Server->FindConversation(QStringLiteral("#a")) != nullptr, c.StillOpen);
        EXPECT_EQ(LinesOf(QStringLiteral("Status")).mid(before), QStringList()) << "no \"Not connected!\"";
        // With its only conversation gone, the list falls back to Status, the window before it.
        if (!c.StillOpen) {
            EXPECT_EQ(Server->VisibleWindow(), Server->StatusWnd);
        }
        TearDown();
        SetUp();
    }
}

TEST_F(WindowList, HiddenServerKeepsNewWindowsHidden)
{
    Create();
    // Qt calls a widget visible only when its parents are shown too, so without this the last
    // check could not pass.
    Stack->show();
    Server->show();
    Server->hide();
    Server->HideAllWindows();
    CConversationWnd* query = Server->OpenWindow(KindQuery, QStringLiteral("bob"));
    ASSERT_NE(query, nullptr);
    EXPECT_FALSE(query->isVisible());
    Server->show();
    // bob became the current window while hidden, so this selects an index that has not changed;
    // the window must be visible afterwards all the same.
    Server->SelectWindow(Server->VisibleIndex);
    EXPECT_TRUE(query->isVisible());
}

} // namespace
