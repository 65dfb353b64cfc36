/*
 * Drives a real, shown CMainFrame and checks its layout, menu commands, server windows, title and
 * shutdown. Commands enter through a menu action, OnCommand or keys typed into InputLine, reach
 * the server windows through ServerStack, and the tests read the outcome back from the widgets.
 * Incoming IRC lines are fed in with DispatchLine or come from a ScriptedServer, and outgoing ones
 * are caught by a RecordingSink. Settings is shared state that layout, title and connect read when
 * they run, so a test sets it before the step that depends on it. A Yes must likewise be queued in
 * Dialogs before the command that asks.
 */
#include "display/LineLayout.h"
#include "ProgramDirTest.h"
#include "ServerFixture.h"
#include "ScriptedServer.h"
#include "WaitUntil.h"
#include "ui/OptionsSheet.h"
#include "ui/ServerWnd.h"
#include "display/ConversationWnd.h"
#include "display/TextWnd.h"
#include "ui/AboutWnd.h"
#include "ui/ChatApp.h"
#include "ui/InputEdit.h"
#include "ui/MainFrame.h"
#include "config/Resources.h"
#include "ui/ServerStack.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QResizeEvent>
#include <QSet>
#include <functional>
#include <QTest>
#include <memory>

namespace {

// Each test gets a fresh frame holding one server window, whose conversation windows start as
// Debug at index 0 and Status at index 1. A window opened later therefore gets index 2, and many
// expectations below count on that.
class MainFrame : public ProgramDirTest {
protected:
    void SetUp() override
    {
        ProgramDirTest::SetUp();
        Frame = std::make_unique<CMainFrame>();
        // Set before OnCreate, so a check requested at any point of the frame's life is recorded
        // in Checks instead of being run.
        Frame->UpdateChecker = [this](bool automatic) { Checks.append(automatic); };
        ASSERT_EQ(Frame->OnCreate(), 0);
        Frame->show();
        // Visibility and geometry are asserted right away in the tests, so the window must be on
        // screen first. A failed ASSERT here makes the test body be skipped.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Frame.get()));
    }
    void TearDown() override
    {
        // The frame goes first, while the base fixture's directory is still in place. Events left
        // over from its destruction are then run before the base cleans up.
        Frame.reset();
        QApplication::processEvents();
        ProgramDirTest::TearDown();
    }
    CServerStack* Stack() const { return Frame->ServerStack; }
    CServerWnd* Server(int i) const { return Stack()->Servers.GetAt(i); }
    CServerWnd* Visible() const { return Frame->GetVisibleServer(); }
    // Every conversation window of a server is hidden.
    static bool AllHidden(CServerWnd* server)
    {
        // The conversation windows lie above the server widget, which covers just the channel bar
        // strip, so each one is checked as well as the server itself.
        for (int i = 0; i < server->Windows.GetCount(); ++i)
            if (server->Windows.GetAt(i)->isVisible())
                return false;
        return !server->isVisible();
    }
    // Compares the widgets with the bookkeeping: exactly the window at index may be visible, and
    // VisibleIndex must name the same one. An index outside the list fails as soon as some window
    // is visible.
    static bool ShowsOnly(CServerWnd* server, int index)
    {
        if (!server->isVisible())
            return false;
        for (int i = 0; i < server->Windows.GetCount(); ++i)
            if (server->Windows.GetAt(i)->isVisible() != (i == index))
                return false;
        return server->VisibleIndex == index;
    }

    static QStringList LinesOf(CConversationWnd* window) { return LineTexts(window); }

    std::unique_ptr<CMainFrame> Frame;
    // One entry per requested check, in order: false for a manual run, true for an automatic one.
    QList<bool> Checks;
};

TEST_F(MainFrame, StartUpState)
{
    EXPECT_EQ(Frame->windowTitle(), QStringLiteral("kelvouser @ irc.libera.chat / Status (not connected)"));
    EXPECT_EQ(Stack()->size().width(), 800) << "a first start on a desktop opens a usable size";
    // The 800 by 600 are the stack's own area; the menu bar's height comes on top, which is why
    // each frame size here adds it.
    EXPECT_EQ(Frame->size().height(), 600 + Frame->menuBar()->sizeHint().height());
    // Made as small as a handheld, the classic layout holds.
    Frame->resize(240, 320 + Frame->menuBar()->sizeHint().height());
    ASSERT_EQ(Stack()->size(), QSize(240, 320)) << "the handheld's client size";
    ASSERT_EQ(Stack()->Servers.GetCount(), 1);
    CServerWnd* server = Visible();
    ASSERT_EQ(server, Server(0));
    EXPECT_TRUE(ShowsOnly(server, 1)) << "Status is the visible window";
    EXPECT_EQ(server->Windows.GetAt(1)->Name, QStringLiteral("Status"));
    // The bar's height is taken from the bottom of the stack and the rest goes to the
    // conversation. With a bar of 20 pixels the server widget would start at y = 300 and Status
    // would be 300 high.
    EXPECT_EQ(server->geometry(), QRect(0, 320 - ChannelBarPixelHeight(), 240, ChannelBarPixelHeight()));
    EXPECT_EQ(server->Windows.GetAt(1)->geometry(), QRect(0, 0, 240, 320 - ChannelBarPixelHeight()));

    // The input line floats over the top of the conversation area.
    const QRect input = Frame->InputLine->geometry().translated(-Stack()->pos());
    // InputLine is placed in frame coordinates, so the stack's position is subtracted first. Its
    // width leaves room for the nick list and 17 pixels more: with a NicklistWidth of 80 it would
    // be 240 - 80 - 17 = 143.
    EXPECT_EQ(input, QRect(2, 2, 240 - Settings.NicklistWidth - 17, 20));
    const QPoint inside = Frame->InputLine->geometry().center();
    // childAt gives the topmost and deepest widget at the point, which may be a child inside
    // InputLine, so an ancestor counts too.
    QWidget* top = Frame->childAt(inside);
    EXPECT_TRUE(top == Frame->InputLine || Frame->InputLine->isAncestorOf(top)) << "above its siblings";
    EXPECT_TRUE(Frame->InputLine->isVisible());
    EXPECT_TRUE(Frame->InputLine->isEnabled());
}

TEST_F(MainFrame, MenuBarOffersMenu128)
{
    const QList<QAction*> top = Frame->menuBar()->actions();
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0]->text(), QStringLiteral("&Menu"));
    ASSERT_NE(top[0]->menu(), nullptr);
    EXPECT_EQ(top[1]->text(), QStringLiteral("&Next chan"));
    EXPECT_EQ(top[1]->menu(), nullptr) << "a command of its own";
    // The command id travels in the action's data.
    EXPECT_EQ(top[1]->data().toInt(), cmd::NextChan);

    struct Item {
        int Id; // 0: separator
        const char* Text;
    };
    // Order counts: the loop compares entry by entry. The size is asserted before it, so i stays
    // inside both lists.
    const Item expected[] = {{cmd::About, "&About"},
                             {cmd::Options, "&Options"},
                             {cmd::CheckForUpdates, "Check for &Updates"},
                             {cmd::VisitHomepage, "&Visit homepage"},
                             {0, ""},
                             {cmd::Connect, "&Connect"},
                             {cmd::NewServerWindow, "&New server window"},
                             {0, ""},
                             {cmd::Exit, "E&xit"}};
    const QList<QAction*> items = top[0]->menu()->actions();
    ASSERT_EQ(items.size(), int(std::size(expected)));
    for (int i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i]->isSeparator(), expected[i].Id == 0);
        if (expected[i].Id) {
            EXPECT_EQ(items[i]->text(), QString::fromLatin1(expected[i].Text));
            EXPECT_EQ(items[i]->data().toInt(), expected[i].Id);
            // ActionFor must return the very action in the menu, not a twin; otherwise a label set
            // through it, such as Connect's, would not show there.
            EXPECT_EQ(Frame->ActionFor(expected[i].Id), items[i]);
        }
    }
}

TEST_F(MainFrame, NewServerWindowTwice)
{
    CServerWnd* first = Visible();
    // Two routes to one command, the menu action and OnCommand, must both add a window: 1 + 2 = 3,
    // with the newest shown at index 2.
    Frame->ActionFor(cmd::NewServerWindow)->trigger();
    Frame->OnCommand(cmd::NewServerWindow);
    ASSERT_EQ(Stack()->Servers.GetCount(), 3);
    EXPECT_EQ(Stack()->VisibleServerIndex, 2);
    EXPECT_EQ(Server(0), first);
    EXPECT_TRUE(ShowsOnly(Server(2), 1));
    EXPECT_TRUE(AllHidden(Server(0)));
    EXPECT_TRUE(AllHidden(Server(1)));
    EXPECT_EQ(Stack()->ServerWindows(), QList<CServerWnd*>({Server(0), Server(1), Server(2)}));

    // Showing an earlier one brings back its own visible window.
    Server(0)->OpenWindow(KindQuery, QStringLiteral("bob"));
    EXPECT_TRUE(AllHidden(Server(0))) << "a hidden server's new window stays hidden";
    Stack()->ShowServerWindow(0);
    EXPECT_TRUE(ShowsOnly(Server(0), 2));
    EXPECT_TRUE(AllHidden(Server(2)));
    // With three servers the valid indexes are 0 to 2. Both calls are ignored, and index 0 stays
    // visible.
    Stack()->ShowServerWindow(3); // out of range
    Stack()->ShowServerWindow(-1);
    EXPECT_EQ(Stack()->VisibleServerIndex, 0);
}

TEST_F(MainFrame, ClosingServerWindows)
{
    Frame->OnCommand(cmd::NewServerWindow);
    Frame->OnCommand(cmd::NewServerWindow);
    CServerWnd* s0 = Server(0);
    CServerWnd* s1 = Server(1);
    // A QPointer turns null when its object is deleted, which lets the test see the deletion. The
    // other two are used as plain pointers for comparison.
    QPointer<CServerWnd> s2 = Server(2);

    // Index 2 closes through its Status "Close" with Yes: index 1 shows.
    Dialogs.QueueAnswer(true);
    // The question takes the queued Yes. Without it the close would be declined, as the unanswered
    // Exit in ExitQuitsEveryServerThenCloses shows.
    s2->OnCommand(cmd::Close);
    ASSERT_EQ(Stack()->Servers.GetCount(), 2);
    EXPECT_EQ(Stack()->VisibleServerIndex, 1);
    EXPECT_EQ(Visible(), s1);
    EXPECT_TRUE(ShowsOnly(s1, 1));
    QApplication::processEvents();
    // The deletion is deferred. Outside a running event loop processEvents leaves such events
    // pending, so they are asked for by type.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(s2.isNull()) << "the closed window is deleted";

    // Index 0 closes: the new index 0 shows.
    Stack()->ShowServerWindow(0);
    // After the first window is removed, s1 moves from index 1 to 0, so the visible index must be
    // matched to a window anew. This call does not go through the question.
    Stack()->CloseVisibleServerWindow();
    ASSERT_EQ(Stack()->Servers.GetCount(), 1);
    EXPECT_EQ(Visible(), s1);
    EXPECT_TRUE(ShowsOnly(s1, 1));
    (void)s0;

    // The last one stays, and is not even asked about.
    s1->OnCommand(cmd::Close);
    Stack()->CloseVisibleServerWindow();
    EXPECT_EQ(Stack()->Servers.GetCount(), 1);
    // The single question is the one from closing s2; neither attempt on the last window added
    // another.
    EXPECT_EQ(Dialogs.QuestionCount(), 1);
}

TEST_F(MainFrame, NextChanCycles)
{
    CServerWnd* server = Visible();
    server->OpenWindow(KindChannel, QStringLiteral("#a"));
    // Fixes the starting point at Status, whatever window opening #a left visible.
    server->SelectWindow(1);
    // Debug has no button: Next chan passes it by.
    const char* expected[] = {"#a", "Status", "#a"};
    for (const char* name : expected) {
        Frame->ActionFor(cmd::NextChan)->trigger();
        EXPECT_EQ(server->VisibleWindow()->Name, QString::fromLatin1(name));
        EXPECT_TRUE(server->VisibleWindow()->isVisible());
    }
    // Shown all the same (/debug), Debug is left as if it were Status.
    server->SelectWindow(0);
    Frame->OnCommand(cmd::NextChan);
    EXPECT_EQ(server->VisibleWindow()->Name, QStringLiteral("#a"));
    // It never moves to another server window.
    Frame->OnCommand(cmd::NewServerWindow);
    // The new server has just Debug and Status, so the cycle has one stop and Status stays at
    // index 1.
    Frame->OnCommand(cmd::NextChan);
    EXPECT_EQ(Stack()->VisibleServerIndex, 1);
    EXPECT_EQ(Visible()->VisibleIndex, 1);
}

TEST_F(MainFrame, InputLineFollowsNicklistWidthAndSize)
{
    // Changed before the resize because layout reads it: the input line becomes 300 - (80 + 17) =
    // 203 wide.
    Settings.NicklistWidth = 80;
    Frame->resize(300, Frame->height() + 40);
    // A resize may arrive late from the window system, so the sizes are polled rather than read at
    // once.
    QTRY_COMPARE(Stack()->width(), 300);
    QTRY_COMPARE(Frame->InputLine->width(), 300 - 97);
    EXPECT_EQ(Frame->InputLine->geometry().topLeft() - Stack()->pos(), QPoint(2, 2));
    EXPECT_EQ(Frame->InputLine->height(), 20);
    EXPECT_EQ(Visible()->geometry(), QRect(0, Stack()->height() - ChannelBarPixelHeight(), 300, ChannelBarPixelHeight()));

    // A changed setting takes effect at the next layout, as a /set does.
    Settings.NicklistWidth = 20;
    Settings.ChannelBarHeight = 40;
    // Resizing to the same size would produce no event, so one with equal old and new sizes is
    // sent to the stack directly to force a layout. The new widths then give 300 - (20 + 17) =
    // 263.
    QResizeEvent same(Stack()->size(), Stack()->size());
    QApplication::sendEvent(Stack(), &same);
    EXPECT_EQ(Frame->InputLine->width(), 300 - 37);
    EXPECT_EQ(Visible()->height(), 40);
    // The channel bar and the conversation share the stack's height, so raising one must shrink
    // the other by the same amount.
    EXPECT_EQ(Visible()->VisibleWindow()->height(), Stack()->height() - 40);
}

TEST_F(MainFrame, FocusGoesToTheInputLineOnActivation)
{
    QApplication::setActiveWindow(Frame.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(Frame.get()));
    // Moves focus away first. Deactivating and activating again then has to bring it back, so a
    // focus left over from start-up cannot pass the test.
    Visible()->setFocus();
    QApplication::setActiveWindow(nullptr);
    QApplication::setActiveWindow(Frame.get());
    QTRY_VERIFY(Frame->InputLine->hasFocus());
}

TEST_F(MainFrame, EscapeNeverLeaves)
{
    QApplication::setActiveWindow(Frame.get());
    Frame->InputLine->setText(QStringLiteral("abc"));
    // Escape is sent to the input line and to the frame itself, since either could be given the
    // key. Neither may close the window or clear the typed text.
    QTest::keyClick(Frame->InputLine, Qt::Key_Escape);
    QTest::keyClick(Frame.get(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(Frame->isVisible());
    EXPECT_EQ(Frame->InputLine->text(), QStringLiteral("abc"));
    EXPECT_EQ(Stack()->Servers.GetCount(), 1);
}

TEST_F(MainFrame, UpdateCheckWiring)
{
    Frame->ActionFor(cmd::CheckForUpdates)->trigger();
    EXPECT_EQ(Checks, QList<bool>({false})) << "the menu runs a manual check";

    // The welcome reply starts an automatic run only while CheckForUpdates is set.
    Settings.CheckForUpdates = 0;
    // 001 is the server's welcome reply. Fed in directly, it takes the session through
    // registration without a network connection.
    Visible()->DispatchLine(QStringLiteral(":irc.test 001 kelvouser :Welcome"));
    EXPECT_EQ(Checks, QList<bool>({false}));
    Settings.CheckForUpdates = 1;
    Visible()->Session.Registered = false; // automatic work runs once per connection: a new one
    Visible()->DispatchLine(QStringLiteral(":irc.test 001 kelvouser :Welcome"));
    // The check is started later from the event loop, not from within DispatchLine, so Checks is
    // still unchanged here and the wait below has to run events.
    EXPECT_EQ(Checks, QList<bool>({false})) << "not inside the welcome's handling";
    EXPECT_TRUE(WaitUntil([&] { return Checks.size() == 2; }));
    EXPECT_EQ(Checks, QList<bool>({false, true}));
}

TEST_F(MainFrame, ConnectItemFollowsTheServerWindow)
{
    // The signal is emitted by hand, so no real connection is needed to change the label. The
    // frame adds the mnemonic: "Disconnect" becomes "&Disconnect".
    emit Visible()->ConnectLabelChanged(QStringLiteral("Disconnect"));
    EXPECT_EQ(Frame->ActionFor(cmd::Connect)->text(), QStringLiteral("&Disconnect"));
    Frame->OnCommand(cmd::NewServerWindow);
    EXPECT_EQ(Frame->ActionFor(cmd::Connect)->text(), QStringLiteral("&Connect")) << "the new window is not connected";
    emit Server(0)->ConnectLabelChanged(QStringLiteral("Connect"));
    // Both signals come from a window that is not shown, so the item keeps the visible window's
    // label. The last one, Disconnect, is picked up when window 0 is shown again.
    emit Server(0)->ConnectLabelChanged(QStringLiteral("Disconnect"));
    EXPECT_EQ(Frame->ActionFor(cmd::Connect)->text(), QStringLiteral("&Connect")) << "a hidden window's label waits";
    Stack()->ShowServerWindow(0);
    EXPECT_EQ(Frame->ActionFor(cmd::Connect)->text(), QStringLiteral("&Disconnect"));
    Stack()->ShowServerWindow(1);
    EXPECT_EQ(Frame->ActionFor(cmd::Connect)->text(), QStringLiteral("&Connect"));
}

// Typed /server gives that window its own server; Connect in another window still goes to the
// Server setting, and the first window keeps its own across a disconnect.
TEST_F(MainFrame, TypedServerBelongsToItsWindowOnly)
{
    ScriptedServer own;
    ScriptedServer home;
    ASSERT_TRUE(own.Listening() && home.Listening());
    // The setting points to home while the typed command names own, so a mix-up of the two shows
    // in which server is contacted.
    Settings.Server = QStringLiteral("127.0.0.1");
    Settings.ServerPort = home.Port();
    Settings.ServerSecure = 0;
    // Goes through real key events, so the command takes the same path as a user's typing, ending
    // with Return.
    auto typeLine = [&](const QString& text) {
        QTest::keyClicks(Frame->InputLine, text);
        QTest::keyClick(Frame->InputLine, Qt::Key_Return);
    };
    typeLine(QStringLiteral("/server 127.0.0.1 %1").arg(own.Port()));
    // The USER line proves that the client connected and began to register. The scripted server
    // sends no welcome in this test, so the session stays short of online.
    ASSERT_TRUE(own.WaitForLine("USER "));
    EXPECT_EQ(Settings.ServerPort, home.Port()) << "the setting changes only through Options";

    Frame->ActionFor(cmd::NewServerWindow)->trigger();
    ASSERT_EQ(Visible(), Server(1));
    Frame->ActionFor(cmd::Connect)->trigger();
    ASSERT_TRUE(home.WaitForLine("USER "));
    // Still one connection, so the second window's Connect did not pick up the address typed in
    // the first.
    EXPECT_EQ(own.Connections(), 1);

    // Back in the first window: Disconnect (not asked: no welcome came), Connect goes to its own
    // server again.
    Stack()->ShowServerWindow(0);
    // IsConnected is the client's own view, which can lag behind what the server has seen, so it
    // is waited for before Connect is used to disconnect.
    ASSERT_TRUE(WaitUntil([&] { return Server(0)->IsConnected(); }));
    EXPECT_FALSE(Server(0)->IsOnline()) << "never welcomed: a cancel is not asked about";
    Frame->ActionFor(cmd::Connect)->trigger();
    EXPECT_FALSE(Server(0)->IsThreadAlive());
    Frame->ActionFor(cmd::Connect)->trigger();
    // Waits for the second connection to own, the first being the one from /server. That home
    // still has one shows that the setting was not used.
    ASSERT_TRUE(own.WaitForConnection(5000, 2));
    EXPECT_EQ(home.Connections(), 1);
}

TEST_F(MainFrame, MenuMnemonicsAndConnectShortcut)
{
    QMenu* menu = Frame->menuBar()->actions().at(0)->menu();
    ASSERT_NE(menu, nullptr);
    QSet<QChar> seen;
    for (QAction* item : menu->actions()) {
        if (item->isSeparator())
            continue;
        const QString text = item->text();
        // The letter after the ampersand is the mnemonic: "E&xit" gives x and "Check for &Updates"
        // gives u. Lower-casing makes &C and &c count as the same key.
        const qsizetype amp = text.indexOf(QLatin1Char('&'));
        ASSERT_GE(amp, 0) << text.toStdString();
        const QChar key = text.at(amp + 1).toLower();
        EXPECT_FALSE(seen.contains(key)) << "shared mnemonic: " << text.toStdString();
        seen.insert(key);
    }
    QAction* connectItem = Frame->ActionFor(cmd::Connect);
    // Not the terminal's copy key.
    EXPECT_EQ(connectItem->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+O")));
    // The shortcut works from the input line, where the user types.
    Frame->InputLine->setFocus();
    QApplication::setActiveWindow(Frame.get());
    Settings.Server = QStringLiteral("127.0.0.1");
    Settings.ServerPort = 1; // refused at once
    QTest::keyClick(Frame->InputLine, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(WaitUntil([&] {
        // Exactly one such line is expected, so the shortcut must start one attempt, not two.
        return Visible()->StatusWnd && LinesOf(Visible()->StatusWnd).filter(QStringLiteral("Connecting to 127.0.0.1:1")).size() == 1;
    }));
}

TEST_F(MainFrame, DebugShownTitlesTheFrame)
{
    struct Step {
        const char* Desc;
        std::function<void(CMainFrame&)> Act;
        const char* Title;
    };
    // The steps build on each other: every title is the result of all actions so far, so their
    // order matters. The pattern is an optional own title, then nick @ server / window and the
    // connection state.
    const Step steps[] = {
        {"Status", [](CMainFrame&) {}, "kelvouser @ irc.libera.chat / Status (not connected)"},
        {"Debug", [](CMainFrame& f) { f.GetVisibleServer()->SelectWindow(0); },
         "kelvouser @ irc.libera.chat / Debug (not connected)"},
        {"and back", [](CMainFrame& f) { f.GetVisibleServer()->SelectWindow(1); },
         "kelvouser @ irc.libera.chat / Status (not connected)"},
        {"a title of the user's own", [](CMainFrame& f) { f.GetVisibleServer()->ExecuteInput(QStringLiteral("/wintitle Mine"), 0); },
         "Mine - kelvouser @ irc.libera.chat / Status (not connected)"},
        {"Debug under it", [](CMainFrame& f) { f.GetVisibleServer()->SelectWindow(0); },
         "Mine - kelvouser @ irc.libera.chat / Debug (not connected)"},
        {"Debug, then another server window, its own server", [](CMainFrame& f) {
             // The first window has no server of its own, so its title follows this setting too:
             // the last step expects irc.example.org there. "Mine" also stays, as the own title
             // belongs to the frame and not to one server window.
             Settings.Server = QStringLiteral("irc.example.org");
             f.OnCommand(cmd::NewServerWindow);
         }, "Mine - kelvouser @ irc.example.org / Status (not connected)"},
        {"back to the first, which shows Debug", [](CMainFrame& f) { f.ServerStack->ShowServerWindow(0); },
         "Mine - kelvouser @ irc.example.org / Debug (not connected)"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Desc);
        s.Act(*Frame);
        EXPECT_EQ(Frame->windowTitle(), QString::fromLatin1(s.Title));
    }
}

TEST_F(MainFrame, HomepageTitleAndIgnoredCommands)
{
    EXPECT_TRUE(Frame->OnCommand(cmd::VisitHomepage));
    // The address is recorded by Dialogs, so the test can compare it with the constant.
    EXPECT_EQ(Dialogs.Urls(), QStringList({QString::fromLatin1(CMainFrame::HomepageUrl)}));
    EXPECT_TRUE(QString::fromLatin1(CMainFrame::HomepageUrl).startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(Frame->OnCommand(cmd::AppAbout));
    // The return value tells whether the command was handled; an id the frame does not know gives
    // false.
    EXPECT_FALSE(Frame->OnCommand(12));
    // The text is put in front of the usual title and does not replace it.
    Stack()->SetFrameTitle(QStringLiteral("my title"));
    EXPECT_EQ(Frame->windowTitle(), QStringLiteral("my title - kelvouser @ irc.libera.chat / Status (not connected)"));
}

TEST_F(MainFrame, AboutOpensWithoutBlocking)
{
    Frame->OnCommand(cmd::About);
    CAboutWnd* about = Frame->findChild<CAboutWnd*>();
    // Getting here at all shows that the command returned with the dialog still open, although it
    // is modal.
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(about->isModal());
    QPointer<CAboutWnd> guard(about);
    about->accept();
    // The closed dialog deletes itself through a deferred deletion, which must be run explicitly
    // before the guard can turn null.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST_F(MainFrame, OptionsOpenWithoutBlocking)
{
    Frame->ActionFor(cmd::Options)->trigger();
    auto* sheet = Frame->findChild<COptionsSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->isModal());
    QPointer<COptionsSheet> guard(sheet);
    // Closed as a window rather than by a button; the sheet must delete itself on this path too.
    sheet->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST_F(MainFrame, ExitQuitsEveryServerThenCloses)
{
    RecordingSink sink;
    Visible()->Session.LineSink = &sink;
    // The welcome makes this session online, which is what causes the question on Exit. The second
    // window, opened next, never connects, so the online one is hidden when Exit is chosen.
    Visible()->DispatchLine(QStringLiteral(":irc.test 001 kelvouser :Welcome"));
    Frame->OnCommand(cmd::NewServerWindow);
    QPointer<CServerWnd> first = Server(0);
    // Connected: asked first, and No stays.
    Frame->ActionFor(cmd::Exit)->trigger();
    EXPECT_EQ(Stack()->Servers.GetCount(), 2);
    EXPECT_TRUE(sink.Lines.filter(QStringLiteral("QUIT")).isEmpty());
    EXPECT_TRUE(Frame->isVisible());
    Dialogs.QueueAnswer(true);
    Frame->ActionFor(cmd::Exit)->trigger();
    EXPECT_EQ(Dialogs.QuestionCount(), 2) << "once per Exit, not again as the frame closes";
    EXPECT_EQ(Stack()->Servers.GetCount(), 0);
    EXPECT_TRUE(first.isNull());
    // The hidden server's session must send its QUIT, with the configured message and line end,
    // before its window is gone.
    EXPECT_TRUE(sink.Lines.contains(QStringLiteral("QUIT :") + Settings.QuitMessage + QStringLiteral("\r\n")));
    EXPECT_FALSE(Frame->isVisible());
    // From here on the visible server is null, so code that uses it has to check first.
    EXPECT_EQ(Frame->GetVisibleServer(), nullptr);
    // Commands after the end find no server window and do nothing.
    EXPECT_TRUE(Frame->OnCommand(cmd::NextChan));
    Frame->InputLine->setText(QStringLiteral("late"));
    QTest::keyClick(Frame->InputLine, Qt::Key_Return);
}

TEST_F(MainFrame, InputLineRunsOnTheVisibleServer)
{
    RecordingSink sink;
    Frame->OnCommand(cmd::NewServerWindow);
    // Attached to the new, visible window, so the line is found in the sink if that server ran the
    // input and not the hidden first one.
    Visible()->Session.LineSink = &sink;
    Frame->InputLine->setText(QStringLiteral("/raw PING :x"));
    QTest::keyClick(Frame->InputLine, Qt::Key_Return);
    EXPECT_TRUE(sink.Lines.contains(QStringLiteral("PING :x\r\n")));
    // The sink is a local and is destroyed before TearDown deletes the frame, so the session must
    // not keep pointing to it.
    Visible()->Session.LineSink = nullptr;
}

// Has no frame of its own, unlike MainFrame, because the settings file must be written before the
// frame is created.
class AutoConnectFrame : public ProgramDirTest {};

TEST_F(AutoConnectFrame, ConnectItemIsRightFromTheStart)
{
    ScriptedServer irc;
    ASSERT_TRUE(irc.Listening());
    WriteFile(QStringLiteral("Kelvo.ini"),
              QStringLiteral("AutoConnect = 1\r\nServer = 127.0.0.1\r\nServerPort = %1\r\n").arg(irc.Port()).toLatin1());
    auto frame = std::make_unique<CMainFrame>();
    frame->UpdateChecker = [](bool) {};
    ASSERT_EQ(frame->OnCreate(), 0);
    // Before the first paint: the window connected while the stack was being built.
    EXPECT_EQ(frame->ActionFor(cmd::Connect)->text(), QStringLiteral("&Disconnect"));
    ASSERT_TRUE(irc.WaitForConnection());
    ASSERT_TRUE(WaitUntil([&] { return frame->GetVisibleServer()->IsConnected(); }));
    // The connection is waited for on both sides above, so this command meets a live connection
    // and has to act as a disconnect.
    frame->OnCommand(cmd::Connect);
    EXPECT_EQ(frame->ActionFor(cmd::Connect)->text(), QStringLiteral("&Connect"));
    EXPECT_FALSE(frame->GetVisibleServer()->IsThreadAlive()) << "the item disconnected, as its label said";
    // Destroyed here rather than at the end of scope, so that its remaining events can be run
    // while irc still exists.
    frame.reset();
    QApplication::processEvents();
}

class ChatApp : public ProgramDirTest {};

TEST_F(ChatApp, InitInstanceShowsTheFrame)
{
    // The application object creates and shows the frame itself, so this test covers the start-up
    // path that the MainFrame fixture replaces with its own.
    CChatApp app;
    ASSERT_TRUE(app.InitInstance());
    ASSERT_NE(app.MainFrame(), nullptr);
    EXPECT_TRUE(app.MainFrame()->isVisible());
    EXPECT_EQ(app.MainFrame()->windowTitle(), QStringLiteral("kelvouser @ irc.libera.chat / Status (not connected)"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Kelvo"));
    EXPECT_TRUE(app.OnCommand(cmd::AppAbout));
    EXPECT_NE(app.MainFrame()->GetVisibleServer(), nullptr);
}

} // namespace
