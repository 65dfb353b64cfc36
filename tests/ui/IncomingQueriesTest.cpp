// Windows that strangers' messages open: they wait behind the window the user is typing in,
// and only a few a minute open at all.
#include "ProgramDirTest.h"
#include "ServerFixture.h"
#include "core/SendingClock.h"
#include "ui/ServerWnd.h"
#include "display/ConversationWnd.h"
#include "ui/InputEdit.h"
#include "ui/MainFrame.h"
#include "ui/ServerStack.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <memory>

namespace {

// Runs the whole main window without a connection: Feed plays the server, Type and Enter play the
// user, and Sink catches what would be sent. The nick is "me", so a JOIN from "me" is the user's
// own and a PRIVMSG to "me" is private.
class IncomingQueries : public ProgramDirTest {
protected:
    void SetUp() override
    {
        ProgramDirTest::SetUp();
        // Time stands still unless a test advances it, so the limit per minute does not depend on
        // how fast the test runs. It is frozen before the frame exists, so nothing in the frame
        // sees the real time first.
        FreezeSendingClockForTests(1'000'000);
        Frame = std::make_unique<CMainFrame>();
        Frame->UpdateChecker = [](bool) {};
        ASSERT_EQ(Frame->OnCreate(), 0);
        Frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Frame.get()));
        Server()->Session.LineSink = &Sink;
        Server()->Session.Nick = QStringLiteral("me");
    }
    void TearDown() override
    {
        // The session holds a plain pointer to Sink, so it is taken back before the frame closes
        // and nothing sent while closing is recorded.
        Server()->Session.LineSink = nullptr;
        Frame.reset();
        QApplication::processEvents();
        UnfreezeSendingClockForTests();
        ProgramDirTest::TearDown();
    }
    CServerWnd* Server() const { return Frame->GetVisibleServer(); }
    void Feed(const QString& line) { Server()->DispatchLine(line); }
    // Typed into the input line key by key, as the user types.
    void Type(const QString& text) { QTest::keyClicks(Frame->InputLine, text); }
    void Enter() { QTest::keyClick(Frame->InputLine, Qt::Key_Return); }
    // Returns the lines sent since the last call, each without its two closing characters, the
    // line end, and empties the record.
    QStringList TakeSent()
    {
        QStringList out;
        for (const QString& line : Sink.Lines)
            out.append(line.chopped(2));
        Sink.Lines.clear();
        return out;
    }
    static QStringList LinesOf(CConversationWnd* window) { return LineTexts(window); }
    CConversationWnd* Window(const QString& name) const { return Server()->FindConversation(name); }
    // The colour of a button's text: its first strongly coloured pixel, or black when it has none.
    QColor InkOf(CConversationWnd* window) const
    {
        // Slots lists window indexes in the order of the buttons, so the position found there is
        // the button's place in the bar and not the window's index.
        const CServerWnd::BarLayout layout = Server()->ButtonLayout();
        const int j = int(layout.Slots.indexOf(Server()->Windows.IndexOf(window)));
        if (j < 0)
            return QColor();
        const QImage bar = Server()->grab().toImage();
        const QColor face = Server()->palette().color(QPalette::Button);
        // The margins keep the button's edges out of the search: with a width of 100, button 1 is
        // searched from x 103 to 196. Grey and black have no saturation and weakly tinted edge
        // pixels have little, so only real coloured text passes.
        for (int y = 2; y < bar.height() - 2; ++y)
            for (int x = j * layout.Width + 3; x < (j + 1) * layout.Width - 3; ++x) {
                const QColor c = bar.pixelColor(x, y);
                if (c != face && c.saturation() > 200 && c.value() > 150)
                    return c;
            }
        return QColor(Qt::black);
    }

    std::unique_ptr<CMainFrame> Frame;
    RecordingSink Sink;
};

TEST_F(IncomingQueries, TypedTextStaysInTheWindowBeingTypedIn)
{
    struct Case {
        const char* Desc;
        const char* Line;
        int Activity;
    };
    const Case cases[] = {
        {"a private message", ":stranger!s@h PRIVMSG me :psst, what are you typing?", 3},
        {"a private action", ":stranger!s@h PRIVMSG me :\001ACTION waves\001", 3},
        {"a message to a channel without a window", ":stranger!s@h PRIVMSG #elsewhere :hi", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desc);
        Feed(QStringLiteral(":me!u@h JOIN #team"));
        CConversationWnd* team = Window(QStringLiteral("#team"));
        ASSERT_NE(team, nullptr);
        ASSERT_EQ(Server()->VisibleWindow(), team) << "the user's own join comes to the front";
        // Drops whatever the join itself sent, so that the next TakeSent holds only what the user
        // typed.
        TakeSent();

        // The stranger's line arrives in the middle of a sentence. If its window came to the
        // front, "1234" and the Enter would go to the stranger.
        Type(QStringLiteral("the deploy key is "));
        Feed(QString::fromUtf8(c.Line));
        Type(QStringLiteral("1234"));
        Enter();

        EXPECT_EQ(TakeSent(), QStringList({QStringLiteral("PRIVMSG #team :the deploy key is 1234")}));
        EXPECT_EQ(Server()->VisibleWindow(), team);
        EXPECT_TRUE(team->isVisible());
        // In all three cases the window is named after the sender, even for the message to
        // #elsewhere.
        CConversationWnd* query = Window(QStringLiteral("stranger"));
        ASSERT_NE(query, nullptr);
        EXPECT_EQ(query->Kind, int(KindQuery));
        EXPECT_FALSE(query->isVisible());
        EXPECT_EQ(query->Activity, c.Activity);
        EXPECT_NE(InkOf(query), QColor(Qt::black)) << "its button shows the new activity";
        EXPECT_EQ(InkOf(team), QColor(Qt::black));

        // A tap on its button is the user's choice: then it comes to the front.
        const CServerWnd::BarLayout layout = Server()->ButtonLayout();
        // Clicks the middle of the button: with a width of 100, position 2 gives x 250.
        const int j = int(layout.Slots.indexOf(Server()->Windows.IndexOf(query)));
        QTest::mouseClick(Server(), Qt::LeftButton, {}, QPoint(j * layout.Width + layout.Width / 2, Server()->height() / 2));
        EXPECT_EQ(Server()->VisibleWindow(), query);
        EXPECT_EQ(query->Activity, 0);
        Type(QStringLiteral("hello"));
        Enter();
        EXPECT_EQ(TakeSent(), QStringList({QStringLiteral("PRIVMSG stranger :hello")}));

        // Both windows go, so that the next case opens them anew.
        Server()->CloseWindowByName(QStringLiteral("stranger"));
        Server()->CloseWindowByName(QStringLiteral("#team"));
    }
}

TEST_F(IncomingQueries, WhatTheUserOpensComesToTheFront)
{
    Feed(QStringLiteral(":bob!b@h PRIVMSG me :hi"));
    CConversationWnd* bob = Window(QStringLiteral("bob"));
    ASSERT_NE(bob, nullptr);
    // The message opened a window for bob, but Status stays in front.
    EXPECT_EQ(Server()->VisibleWindow(), Server()->StatusWnd);

    Type(QStringLiteral("/query carol"));
    Enter();
    EXPECT_EQ(Server()->VisibleWindow(), Window(QStringLiteral("carol")));
    // The query a message opened is shown by /query, not opened twice.
    Type(QStringLiteral("/query BOB"));
    Enter();
    EXPECT_EQ(Server()->VisibleWindow(), bob);
    // bob, carol and the two windows that were there before; "BOB" matched bob in another letter
    // case and added none.
    EXPECT_EQ(Server()->Windows.GetCount(), 4);

    Type(QStringLiteral("/join #x"));
    Enter();
    EXPECT_EQ(TakeSent(), QStringList({QStringLiteral("JOIN #x")}));
    // Typing /join only sends the request. The window in front is checked once the server's
    // answer, a JOIN from the user's own nick, has come in.
    Feed(QStringLiteral(":me!u@h JOIN #x"));
    EXPECT_EQ(Server()->VisibleWindow(), Window(QStringLiteral("#x")));
}

TEST_F(IncomingQueries, AWindowClosedBehindTheUserLeavesTheShownOne)
{
    Feed(QStringLiteral(":me!u@h JOIN #a"));
    Feed(QStringLiteral(":me!u@h JOIN #b"));
    Feed(QStringLiteral(":me!u@h JOIN #c"));
    // The shown window is kept as an index. #a and #b were opened before #c, so closing them moves
    // #c to a lower index, and the shown index has to move with it.
    Server()->SelectWindow(Server()->Windows.IndexOf(Window(QStringLiteral("#c"))));
    Feed(QStringLiteral(":op!o@h KICK #a me :out"));
    EXPECT_EQ(Server()->VisibleWindow(), Window(QStringLiteral("#c")));
    Feed(QStringLiteral(":me!u@h PART #b"));
    EXPECT_EQ(Server()->VisibleWindow(), Window(QStringLiteral("#c")));
    // #a and #b are gone by now, so the window before #c is Status.
    Feed(QStringLiteral(":me!u@h PART #c"));
    EXPECT_EQ(Server()->VisibleWindow(), Server()->StatusWnd) << "the shown one closed: the one before it";
}

TEST_F(IncomingQueries, TheEleventhInAMinuteGoesToStatusUntilTheUserOpensIt)
{
    CConversationWnd* status = Server()->StatusWnd;
    // Ten different nicks at the same frozen moment use up the whole allowance.
    for (int i = 1; i <= 10; ++i)
        Feed(QStringLiteral(":n%1!u@h PRIVMSG me :hello %1").arg(i));
    for (int i = 1; i <= 10; ++i)
        EXPECT_NE(Window(QStringLiteral("n%1").arg(i)), nullptr) << i;
    // Counted after the ten, so that mid(before) gives only the lines added from here on.
    const qsizetype before = LinesOf(status).size();

    // Still inside the minute: 59,000 ms after the ten queries opened.
    AdvanceSendingClockForTests(59'000);
    Feed(QStringLiteral(":n11!u@h PRIVMSG me :eleven"));
    Feed(QStringLiteral(":n12!u@h PRIVMSG me :\001ACTION knocks\001"));
    Feed(QStringLiteral(":n11!u@h PRIVMSG me :still here"));
    Feed(QStringLiteral(":n3!u@h PRIVMSG me :an open query takes its lines"));
    EXPECT_EQ(Window(QStringLiteral("n11")), nullptr);
    EXPECT_EQ(Window(QStringLiteral("n12")), nullptr);
    const QStringList shown = LinesOf(status).mid(before);
    // Four lines were fed, but n3 has a window and takes its own. Status gets the other three and,
    // before them, one hint that is not repeated for n12 or for the second line of n11.
    ASSERT_EQ(shown.size(), 4);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("/query"))) << "said once: " << shown[0].toStdString();
    EXPECT_EQ(shown.mid(1), QStringList({QStringLiteral("<n11> eleven"), QStringLiteral("* n12 knocks"),
                                         QStringLiteral("<n11> still here")}));
    EXPECT_EQ(LinesOf(Window(QStringLiteral("n3"))).last(), QStringLiteral("<n3> an open query takes its lines"));
    EXPECT_EQ(Server()->VisibleWindow(), status);

    // The user opens it: from then on it is an ordinary query.
    Type(QStringLiteral("/query n11"));
    Enter();
    CConversationWnd* n11 = Window(QStringLiteral("n11"));
    ASSERT_NE(n11, nullptr);
    EXPECT_EQ(Server()->VisibleWindow(), n11);
    Feed(QStringLiteral(":n11!u@h PRIVMSG me :there you are"));
    EXPECT_EQ(LinesOf(n11).last(), QStringLiteral("<n11> there you are"));
    // Unchanged since the hint and the three lines: the new line of n11 went to its own window
    // only.
    EXPECT_EQ(LinesOf(status).size(), before + 4);

    // A minute after the first ten, strangers open queries again.
    AdvanceSendingClockForTests(1'000);
    // 59,000 and 1,000 make exactly 60,000 ms, and at that point the first ten no longer count.
    // The new window still opens behind the one in front.
    Feed(QStringLiteral(":n13!u@h PRIVMSG me :later"));
    ASSERT_NE(Window(QStringLiteral("n13")), nullptr);
    EXPECT_EQ(Server()->VisibleWindow(), n11);
}

TEST_F(IncomingQueries, AFloodOfStrangersOpensTenWindows)
{
    const int before = Server()->Windows.GetCount();
    // Every line has a new nick, so none finds an open query, and the clock stands still, so no
    // allowance comes back during the loop.
    for (int i = 0; i < 20000; ++i)
        Feed(QStringLiteral(":s%1!u@h PRIVMSG me :spam").arg(i));
    EXPECT_EQ(Server()->Windows.GetCount(), before + CSession::IncomingQueriesPerMinute);
    EXPECT_EQ(Server()->VisibleWindow(), Server()->StatusWnd);
}

} // namespace
