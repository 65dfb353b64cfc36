// The topic above a channel's text: shown from the network state, whole, and set by editing.
#include "ServerFixture.h"
#include "ui/ChannelWnd.h"
#include "ui/TopicBar.h"

#include <QApplication>
#include <QTest>

namespace {

class TopicBar : public ServerFixture {
protected:
    // Joins #a by the lines a server would send: the JOIN, the names, the end of names. The user's
    // nick is set before Create(), so "me" counts as the user and not as another member. By
    // default "me" has no prefix and only bob is an operator. The lines sent so far are dropped at
    // the end, and the result is null if no channel window came of it.
    CChannelWnd* Join(const char* names = "me @bob carol")
    {
        Settings.Nick[0] = QStringLiteral("me");
        Stack->show();
        Create();
        Server->show();
        Feed(QStringLiteral(":me!u@h JOIN #a"));
        Feed(QStringLiteral(":srv 353 me = #a :") + QString::fromLatin1(names));
        Feed(QStringLiteral(":srv 366 me #a :End of /NAMES list."));
        TakeSent();
        return qobject_cast<CChannelWnd*>(Server->FindConversation(QStringLiteral("#a")));
    }
};

TEST_F(TopicBar, ShowsTheTopicAsTheStateHoldsIt)
{
    CChannelWnd* channel = Join();
    ASSERT_NE(channel, nullptr);
    CTopicBar* topic = channel->Topic;
    EXPECT_TRUE(topic->isVisible());
    EXPECT_EQ(topic->text(), QString());
    EXPECT_EQ(topic->placeholderText(), CTopicBar::NoTopicText());

    // Shown is the whole text of the bar, TipHas only a part of its tool tip.
    struct Step {
        const char* Desc;
        QString Line;
        QString Shown;
        const char* TipHas;
    };
    // 910 characters in all: 6 in front, 900 in the middle, 4 behind. The tip is searched for
    // "end", so cutting it short would be noticed.
    const QString longTopic = QStringLiteral("start ") + QString(900, QLatin1Char('x')) + QStringLiteral(" end");
    // Each step starts from the topic the one before left: 333 changes only the tip. The literal
    // is split after \x03 because a hex escape would otherwise take the 4 as one more digit. The
    // time 1700000000 is 22:13:20 in UTC, shown without its seconds.
    const Step steps[] = {
        {"332 with colour codes: shown plain", ":srv 332 me #a :\x03" "4Welcome\x03 to \x02#a\x02", "Welcome to #a",
         "Welcome to #a"},
        {"333: who and when, on hover", ":srv 333 me #a bob!b@h 1700000000", "Welcome to #a",
         "Set by bob!b@h on 2023-11-14 22:13"},
        {"a TOPIC change", ":carol!c@h TOPIC #a :new things", "new things", "Set by carol!c@h"},
        {"a long topic is kept whole", ":carol!c@h TOPIC #a :" + longTopic, longTopic, "end"},
        {"cleared", ":carol!c@h TOPIC #a :", "", "(no topic)"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Desc);
        Feed(s.Line);
        EXPECT_EQ(topic->text(), s.Shown);
        EXPECT_TRUE(topic->toolTip().contains(QString::fromLatin1(s.TipHas))) << topic->toolTip().toStdString();
        // A line edit puts the cursor at the end of new text and scrolls to it, so a long topic
        // would show its tail unless the cursor is moved back.
        EXPECT_EQ(topic->cursorPosition(), 0) << "the start shows";
    }
}

TEST_F(TopicBar, EditableOnlyWhereTheUserMaySetIt)
{
    CChannelWnd* channel = Join();
    CTopicBar* topic = channel->Topic;
    struct Step {
        const char* Desc;
        const char* Line;
        bool May;
    };
    // The modes add up from step to step. A null Line sends nothing and checks the state right
    // after the join. Voice does not lift +t; operator status does, and after -t no status is
    // needed.
    const Step steps[] = {
        {"modes not told: the server decides", nullptr, true},
        {"+t, not an operator", ":bob!b@h MODE #a +t", false},
        {"given +v: still not", ":bob!b@h MODE #a +v me", false},
        {"given +o", ":bob!b@h MODE #a +o me", true},
        {"-o again", ":bob!b@h MODE #a -o me", false},
        {"-t: anyone", ":bob!b@h MODE #a -t", true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Desc);
        if (s.Line)
            Feed(QString::fromLatin1(s.Line));
        // The permission and the widget are checked apart, as the bar could know the right answer
        // and still accept typing.
        EXPECT_EQ(topic->MaySet(), s.May);
        EXPECT_EQ(topic->isReadOnly(), !s.May);
    }
    // Without a connection nobody may.
    Server->Session.LineSink = nullptr;
    // No server line announces the lost sink, so the bar has to be told to look again.
    channel->RefreshTopic();
    EXPECT_TRUE(topic->isReadOnly());
    Server->Session.LineSink = &Sink;
}

TEST_F(TopicBar, EditingSendsTopicOnEnterAndEscapeLeavesIt)
{
    CChannelWnd* channel = Join();
    CTopicBar* topic = channel->Topic;
    Feed(QStringLiteral(":srv 332 me #a :old topic"));
    ASSERT_EQ(topic->text(), QStringLiteral("old topic"));

    // Escape: nothing sent, the known topic back.
    QTest::mouseClick(topic, Qt::LeftButton);
    // With everything selected the typing replaces the old topic instead of being inserted into
    // it.
    topic->selectAll();
    QTest::keyClicks(topic, QStringLiteral("scratch"));
    QTest::keyClick(topic, Qt::Key_Escape);
    EXPECT_EQ(topic->text(), QStringLiteral("old topic"));
    EXPECT_TRUE(TakeSent().isEmpty());

    // A change from the server while the user types leaves the typing alone.
    QTest::mouseClick(topic, Qt::LeftButton);
    topic->setFocus();
    topic->selectAll();
    QTest::keyClicks(topic, QStringLiteral("brand new topic"));
    // The state takes bob's topic now, but the bar keeps the unfinished text until Enter or Escape
    // ends the editing.
    Feed(QStringLiteral(":bob!b@h TOPIC #a :bob's topic"));
    EXPECT_EQ(topic->text(), QStringLiteral("brand new topic"));
    QTest::keyClick(topic, Qt::Key_Return);
    // Enter sends what was typed and ends the editing, so the bar falls back to the topic the
    // state holds by then, which is bob's. The typed one appears only when the server repeats it.
    EXPECT_EQ(TakeSent(), QStringList({"TOPIC #a :brand new topic"}));
    // Shown once the server says so.
    EXPECT_EQ(topic->text(), QStringLiteral("bob's topic"));
    Feed(QStringLiteral(":me!u@h TOPIC #a :brand new topic"));
    EXPECT_EQ(topic->text(), QStringLiteral("brand new topic"));

    // Enter without a change sends nothing.
    topic->setFocus();
    // The text equals the known topic, so there is nothing to ask the server for.
    QTest::keyClick(topic, Qt::Key_Return);
    EXPECT_TRUE(TakeSent().isEmpty());

    // Read-only: typing changes nothing and Enter sends nothing.
    Feed(QStringLiteral(":bob!b@h MODE #a +t"));
    // "me" is no operator, so +t makes the bar read-only even while it has the focus.
    topic->setFocus();
    QTest::keyClicks(topic, QStringLiteral("zz"));
    QTest::keyClick(topic, Qt::Key_Return);
    EXPECT_EQ(topic->text(), QStringLiteral("brand new topic"));
    EXPECT_TRUE(TakeSent().isEmpty());
}

} // namespace
