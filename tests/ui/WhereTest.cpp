// Where the user is and how they move: the frame's title, the connection shown in every window,
// the window keys, and the questions of Disconnect and Exit.
#include "ProgramDirTest.h"
#include "ScriptedServer.h"
#include "ServerFixture.h"
#include "WaitUntil.h"
#include "config/Resources.h"
#include "display/ConversationWnd.h"
#include "ui/ChannelWnd.h"
#include "ui/InputEdit.h"
#include "ui/MainFrame.h"
#include "ui/ServerStack.h"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <functional>
#include <memory>

namespace {

// Each test gets its own frame, already shown, active and with the focus in its input line. Tests
// reach a session in one of three ways: through a ScriptedServer on loopback, through
// DispatchLine, which hands over a line as if it had been received, or through a LineSink that
// records what would be sent.
class Where : public ProgramDirTest {
protected:
    void SetUp() override
    {
        ProgramDirTest::SetUp();
        // A dropped connection has to stay dropped: with reconnecting on, the "(not connected)"
        // texts that LostConnectionShowsInEveryWindow reads could change while it reads them.
        Settings.AutoReconnect = 0;
        Frame = std::make_unique<CMainFrame>();
        // The empty function goes in before OnCreate, so a check started during creation already
        // meets it.
        Frame->UpdateChecker = [](bool) {};
        // A fatal failure in SetUp skips the test body but not TearDown, which can still use Frame
        // because it was assigned above.
        ASSERT_EQ(Frame->OnCreate(), 0);
        Frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Frame.get()));
        // Window keys and typed text go to InputLine, so the frame is made active and the line
        // focused, in that order, once the window is exposed.
        QApplication::setActiveWindow(Frame.get());
        Frame->InputLine->setFocus();
    }
    void TearDown() override
    {
        // The sinks are locals of the test bodies and no longer exist here. They are detached
        // before the frame goes, so that nothing sent while it closes is written to a dead object.
        for (CServerWnd* server : Frame->ServerStack->ServerWindows())
            server->Session.LineSink = nullptr;
        Settings.ConfirmExit = 0; // the frame goes without a question
        Frame.reset();
        // Events still queued after the frame's end are handled while the base fixture is still
        // set up.
        QApplication::processEvents();
        ProgramDirTest::TearDown();
    }
    // Looked up at each call, so after NewServerWindow or a switch it gives the window now in
    // front. Tests that need one particular server keep the pointer.
    CServerWnd* Visible() const { return Frame->GetVisibleServer(); }
    QString Title() const { return Frame->windowTitle(); }
    // Goes through real key events, so commands and plain text take the way a user's would. The
    // line must be empty beforehand, or its old text is sent along.
    void Type(const QString& text)
    {
        QTest::keyClicks(Frame->InputLine, text);
        QTest::keyClick(Frame->InputLine, Qt::Key_Return);
    }
    // A server that welcomes "me" to TestNet and puts it in #a with bob and carol.
    void ConnectToTestNet(ScriptedServer& irc)
    {
        // Address and port must be in Settings before cmd::Connect, which starts the connection
        // from them.
        Settings.Server = QStringLiteral("127.0.0.1");
        Settings.ServerPort = irc.Port();
        // The replies hang on what the client sends: USER brings the welcome and the 005 that
        // names the network, JOIN brings the echo and the member list. Other lines get an empty
        // answer.
        irc.SetResponder([](const QByteArray& line) -> QByteArray {
            if (line.startsWith("USER "))
                return ":srv 001 me :Welcome\r\n:srv 005 me NETWORK=TestNet :are supported\r\n";
            if (line.startsWith("JOIN #a"))
                return ":me!u@h JOIN #a\r\n:srv 353 me = #a :me @bob carol\r\n:srv 366 me #a :End\r\n";
            return {};
        });
        Frame->OnCommand(cmd::Connect);
        ASSERT_TRUE(WaitUntil([&] { return Visible()->Session.Registered; })) << "welcomed";
        Type(QStringLiteral("/join #a"));
        // The channel can exist before all replies to the JOIN are handled, so its line count is
        // awaited too; otherwise a test could look at a half-filled member list.
        ASSERT_TRUE(WaitUntil([&] {
            CChannel* channel = Visible()->FindChannel(QStringLiteral("#a"));
            return channel && channel->LineCount() == 3;
        }));
        // Opens the query for bob without using the socket. The channel stays in front, which the
        // first title step relies on.
        Visible()->DispatchLine(QStringLiteral(":bob!b@h PRIVMSG me :psst"));
    }

    std::unique_ptr<CMainFrame> Frame;
};

TEST_F(Where, TitleSaysNickNetworkAndWindow)
{
    ScriptedServer irc;
    ASSERT_TRUE(irc.Listening());
    // Before a welcome the title can only use the configured nick and server. Afterwards "me"
    // comes from the 001 line and "TestNet" from the 005 line.
    EXPECT_EQ(Title(), QStringLiteral("kelvouser @ irc.libera.chat / Status (not connected)"));
    ConnectToTestNet(irc);
    struct Step {
        const char* Desc;
        std::function<void()> Act;
        const char* Title;
    };
    // The steps build on each other: each starts where the last one ended, so "me2" stays in the
    // titles after the nick change. Debug is window 0, Status 1 and #a 2; the query is found by
    // name.
    const Step steps[] = {
        {"the joined channel", [] {}, "me @ TestNet / #a"},
        {"a query: the nick", [&] { Visible()->SelectWindow(Visible()->Windows.IndexOf(Visible()->FindQuery(QStringLiteral("bob")))); },
         "me @ TestNet / bob"},
        {"Status", [&] { Visible()->SelectWindow(1); }, "me @ TestNet / Status"},
        {"Debug", [&] { Visible()->SelectWindow(0); }, "me @ TestNet / Debug"},
        {"a new nick", [&] {
             Visible()->SelectWindow(2);
             Visible()->DispatchLine(QStringLiteral(":me!u@h NICK :me2"));
         }, "me2 @ TestNet / #a"},
        {"a query renamed with its nick", [&] {
             Visible()->SelectWindow(Visible()->Windows.IndexOf(Visible()->FindQuery(QStringLiteral("bob"))));
             // The query is selected under its old name first, because after this line it is
             // called robert.
             Visible()->DispatchLine(QStringLiteral(":bob!b@h NICK :robert"));
         }, "me2 @ TestNet / robert"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Desc);
        s.Act();
        EXPECT_EQ(Title(), QString::fromLatin1(s.Title));
    }
    Settings.ConfirmExit = 0;
}

// The server goes: every window says so once, the member list empties, title and bar say so,
// and text typed then is not shown as said.
TEST_F(Where, LostConnectionShowsInEveryWindow)
{
    ScriptedServer irc;
    ASSERT_TRUE(irc.Listening());
    ConnectToTestNet(irc);
    CServerWnd* server = Visible();
    CConversationWnd* channel = server->FindConversation(QStringLiteral("#a"));
    CConversationWnd* query = server->FindQuery(QStringLiteral("bob"));
    ASSERT_TRUE(channel && query);
    server->SelectWindow(server->Windows.IndexOf(channel));
    auto* channelWnd = qobject_cast<CChannelWnd*>(channel);
    // The three are me, bob and carol from the 353 reply. Without this starting point the later
    // count of 0 would prove nothing.
    ASSERT_EQ(channelWnd->NickList->Count(), 3);
    // One pixel past the first button's width lies in the second button. Status has the first,
    // since Debug has none, so this is #a.
    EXPECT_EQ(server->ToolTipAt(server->ButtonWidth() + 1), QStringLiteral("#a"));

    irc.CloseConnection();
    // The close reaches the client through its connection thread, so nothing below can be checked
    // until that thread has ended.
    ASSERT_TRUE(WaitUntil([&] { return !server->IsThreadAlive(); }));
    const QString told = QStringLiteral("* Disconnected: Connection closed by the server.");
    // Counting to exactly 1 also catches a notice shown twice, which a plain contains would let
    // through.
    EXPECT_EQ(LineTexts(channel).count(told), 1);
    EXPECT_EQ(LineTexts(query).count(told), 1);
    EXPECT_EQ(LineTexts(server->StatusWnd).count(QStringLiteral("Connection closed by the server.")), 1);
    EXPECT_EQ(channelWnd->NickList->Count(), 0) << "nobody is known to be there any more";
    // Nick and network stay in the title after the loss; just the suffix is added.
    EXPECT_EQ(Title(), QStringLiteral("me @ TestNet / #a (not connected)"));
    EXPECT_EQ(server->ToolTipAt(server->ButtonWidth() + 1), QStringLiteral("#a (not connected)"));
    // One command serves both directions, and its text tells which one comes next.
    EXPECT_EQ(Frame->ActionFor(cmd::Connect)->text(), QStringLiteral("&Connect"));

    // Typed now: said nowhere, and the window says so.
    const int before = int(LineTexts(channel).size());
    Type(QStringLiteral("hello there"));
    // Taking only the lines added since the count was read makes this exact: one notice and
    // nothing else, so an echo of the text would fail it.
    EXPECT_EQ(LineTexts(channel).mid(before), QStringList({"Not sent (not connected): hello there"}));
    EXPECT_FALSE(LineTexts(channel).contains(QStringLiteral("<me> hello there")));
    EXPECT_FALSE(irc.Received().contains("hello there"));
}

TEST_F(Where, DisconnectAsksWhenConnected)
{
    ScriptedServer irc;
    ASSERT_TRUE(irc.Listening());
    ConnectToTestNet(irc);
    CServerWnd* server = Visible();
    CConversationWnd* channel = server->FindConversation(QStringLiteral("#a"));

    // No keeps the connection; the question names the network.
    Frame->OnCommand(cmd::Connect);
    // No answer was queued, and the question then counts as No, as the connection still standing
    // below shows.
    ASSERT_EQ(Dialogs.QuestionCount(), 1);
    EXPECT_EQ(Dialogs.Boxes().back().Text, QStringLiteral("Disconnect from TestNet?"));
    EXPECT_TRUE(server->IsConnected());

    // The answer is queued before the command, because the question is asked and answered within
    // OnCommand.
    Dialogs.QueueAnswer(true);
    Frame->OnCommand(cmd::Connect);
    // No waiting here, unlike after a loss: when OnCommand returns, the disconnect is complete.
    EXPECT_FALSE(server->IsThreadAlive());
    // A disconnect by the user gives no reason, while a lost connection adds one after a colon.
    EXPECT_EQ(LineTexts(channel).count(QStringLiteral("* Disconnected.")), 1);
    EXPECT_EQ(qobject_cast<CChannelWnd*>(channel)->NickList->Count(), 0);
    EXPECT_TRUE(Title().endsWith(QStringLiteral("(not connected)")));

    // Not connected: Connect just connects, nothing asked.
    Frame->OnCommand(cmd::Connect);
    // The count runs over the whole test: one No and one Yes so far, and no third question.
    EXPECT_EQ(Dialogs.QuestionCount(), 2);
    EXPECT_TRUE(server->IsThreadAlive());
    // This is the second connection to the same scripted server; the first ended with the Yes
    // above.
    ASSERT_TRUE(irc.WaitForConnection(5000, 2));
    Settings.ConfirmExit = 0;
}

// Each key moves as other clients do and types nothing into the input line.
TEST_F(Where, WindowKeys)
{
    CServerWnd* server = Visible();
    RecordingSink sink;
    // The sink stands in for a server, so what Ctrl+W sends can be read without a socket.
    server->Session.LineSink = &sink;
    for (const char* name : {"#a", "#b", "#c"})
        server->OpenWindow(KindChannel, QString::fromLatin1(name));
    server->OpenWindow(KindQuery, QStringLiteral("bob"));
    // Bar: Status #a #b #c bob (Debug has no button).
    server->SelectWindow(1);
    struct Step {
        const char* Desc;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        const char* Shown;
    };
    // Each row starts from the window the row before it left in front, so their order matters. Qt
    // reports Shift+Tab as Key_Backtab, hence that key in the last Tab row.
    const Step steps[] = {
        {"Alt+3: the third button", Qt::Key_3, Qt::AltModifier, "#b"},
        {"Alt+1: Status", Qt::Key_1, Qt::AltModifier, "Status"},
        {"Alt+9 beyond the last: stays", Qt::Key_9, Qt::AltModifier, "Status"},
        {"Ctrl+PgDn: next", Qt::Key_PageDown, Qt::ControlModifier, "#a"},
        {"Ctrl+PgUp: previous", Qt::Key_PageUp, Qt::ControlModifier, "Status"},
        {"Ctrl+PgUp round the start, past Debug", Qt::Key_PageUp, Qt::ControlModifier, "bob"},
        {"Ctrl+Tab: next, round the end", Qt::Key_Tab, Qt::ControlModifier, "Status"},
        {"Ctrl+Shift+Tab: previous", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, "bob"},
        {"Alt+5", Qt::Key_5, Qt::AltModifier, "bob"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Desc);
        // The keys go to the input line because it holds the focus in use; it has to pass them on
        // instead of taking them as text.
        QTest::keyClick(Frame->InputLine, s.Key, s.Modifiers);
        EXPECT_EQ(server->VisibleWindow()->Name, QString::fromLatin1(s.Shown));
        EXPECT_EQ(Frame->InputLine->text(), QString()) << "nothing typed";
    }

    // Alt+0 is the tenth window.
    for (int i = 0; i < 6; ++i)
        server->OpenWindow(KindChannel, QStringLiteral("#z%1").arg(i));
    QTest::keyClick(Frame->InputLine, Qt::Key_0, Qt::AltModifier);
    // The bar now reads Status #a #b #c bob #z0 to #z5, eleven buttons. The tenth is #z4, so
    // picking the last one instead would fail.
    EXPECT_EQ(server->VisibleIndex, server->FirstBarWindow() + 9);
    EXPECT_EQ(server->VisibleWindow()->Name, QStringLiteral("#z4"));

    // Alt+A: the liveliest activity first, then the next; none left, it stays.
    server->SelectWindow(1);
    // Three hidden windows get different ranks: a join in #a is lowest, talk in #c is higher, and
    // bob is raised to 3 to stand on top.
    server->FindConversation(QStringLiteral("#a"))->AddLine(QStringLiteral("* x joined"), LineKind::Join);
    server->FindConversation(QStringLiteral("#c"))->AddLine(QStringLiteral("<x> hi"), LineKind::Talk);
    server->FindConversation(QStringLiteral("bob"))->ShowLine(QStringLiteral("<bob> psst"), LineKind::Talk,
                                                              nullptr);
    server->FindConversation(QStringLiteral("bob"))->RaiseActivity(3);
    server->DebugWnd->RaiseActivity(3); // never picked: it has no button
    // Showing a window uses up its activity, so each press finds the next lower one. The second #a
    // is the press with nothing left.
    for (const char* name : {"bob", "#c", "#a", "#a"}) {
        QTest::keyClick(Frame->InputLine, Qt::Key_A, Qt::AltModifier);
        EXPECT_EQ(server->VisibleWindow()->Name, QString::fromLatin1(name));
    }
    EXPECT_EQ(Frame->InputLine->text(), QString());

    // Ctrl+W parts the channel (its PART echo closes it) and closes a query at once.
    server->SelectWindow(server->Windows.IndexOf(server->FindConversation(QStringLiteral("#b"))));
    // Anything sent earlier would spoil the exact comparison below.
    sink.Lines.clear();
    QTest::keyClick(Frame->InputLine, Qt::Key_W, Qt::ControlModifier);
    // Only the request is checked, as no server is there to echo the PART.
    EXPECT_EQ(sink.Lines, QStringList({"PART #b\r\n"}));
    server->SelectWindow(server->Windows.IndexOf(server->FindQuery(QStringLiteral("bob"))));
    QTest::keyClick(Frame->InputLine, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(server->FindQuery(QStringLiteral("bob")), nullptr);
    EXPECT_EQ(Frame->InputLine->text(), QString());
}

TEST_F(Where, ExitAsksOnceWhileConnected)
{
    RecordingSink one, two, three;
    Visible()->Session.LineSink = &one;
    // The welcome alone makes this session count as connected, with no socket behind it.
    Visible()->DispatchLine(QStringLiteral(":srv 001 kelvouser :Welcome"));
    // The new window comes to the front, so the next Visible() is a different server.
    Frame->OnCommand(cmd::NewServerWindow);
    Visible()->Session.LineSink = &two;
    Visible()->DispatchLine(QStringLiteral(":srv 001 kelvouser :Welcome"));
    Frame->OnCommand(cmd::NewServerWindow);
    Visible()->Session.LineSink = &three; // registering, not welcomed: not counted
    Frame->OnCommand(cmd::NewServerWindow); // not connected: not counted

    // The window's close button asks too; No leaves everything as it was.
    Frame->close();
    ASSERT_EQ(Dialogs.QuestionCount(), 1);
    EXPECT_TRUE(Dialogs.Boxes().back().OptOut);
    // Four server windows are open, but just the two that were welcomed are counted.
    EXPECT_EQ(Dialogs.Boxes().back().Text, QStringLiteral("You are connected to 2 networks. Exit Kelvo?"));
    EXPECT_TRUE(Frame->isVisible());
    EXPECT_EQ(Frame->ServerStack->Servers.GetCount(), 4);

    // "Don't ask again" is kept in the settings file; Yes exits with one question.
    Dialogs.QueueOptOut();
    Dialogs.QueueAnswer(true);
    Frame->OnCommand(cmd::Exit);
    // One question for the No and one for the Yes, not one for each connected network.
    EXPECT_EQ(Dialogs.QuestionCount(), 2);
    EXPECT_FALSE(Frame->isVisible());
    EXPECT_TRUE(one.Lines.contains(QStringLiteral("QUIT :") + Settings.QuitMessage + QStringLiteral("\r\n")));
    EXPECT_EQ(Settings.ConfirmExit, 0);
    // Reading the file shows that the choice was saved, not merely changed in memory.
    EXPECT_TRUE(ReadFile(QStringLiteral("Kelvo.ini")).contains("ConfirmExit = 0"));
}

TEST_F(Where, ExitWithoutConnectionsOrAfterOptingOutAsksNothing)
{
    Frame->OnCommand(cmd::Exit);
    EXPECT_EQ(Dialogs.QuestionCount(), 0);
    EXPECT_FALSE(Frame->isVisible());

    // The new frame is built before the assignment destroys the old one, so for a moment both
    // exist.
    Frame = std::make_unique<CMainFrame>();
    Frame->UpdateChecker = [](bool) {};
    ASSERT_EQ(Frame->OnCreate(), 0);
    RecordingSink sink;
    Visible()->Session.LineSink = &sink;
    // A welcomed session would normally bring up the question, so the silence below is due to
    // ConfirmExit alone.
    Visible()->DispatchLine(QStringLiteral(":srv 001 kelvouser :Welcome"));
    Settings.ConfirmExit = 0;
    Frame->OnCommand(cmd::Exit);
    EXPECT_EQ(Dialogs.QuestionCount(), 0);
    // Skipping the question does not skip the goodbye: QUIT is still sent.
    EXPECT_TRUE(sink.Lines.contains(QStringLiteral("QUIT :") + Settings.QuitMessage + QStringLiteral("\r\n")));
}

} // namespace
