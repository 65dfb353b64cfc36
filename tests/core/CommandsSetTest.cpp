/*
 * Types /set commands into a server window and checks the settings, the lines added to Status and
 * the resulting layout. The first two tests run one fresh window per row: Create builds it,
 * ExecuteInput handles the command, and TearDown followed by SetUp restores the defaults for the
 * next row. The last test keeps a single channel window instead, so its rows build on each other.
 * All of them share the global Settings, which is why a row must not see what an earlier one
 * stored.
 */
#include "ServerFixture.h"
#include "display/ConversationWnd.h"
#include "display/TextWnd.h"
#include "ui/ChannelWnd.h"

#include <QEvent>
#include <QObject>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace {

class CommandsSet : public ServerFixture {};

TEST_F(CommandsSet, StoresByTypeAndConfirms)
{
    struct Case {
        const char* Desc;
        QString Input;
        // Reads the global Settings when it is called, so it sees the values after the command and
        // not those from when the table was built.
        std::function<bool()> Check; // the record after the command
        // The exact lines the command must add to Status; an empty list means it must add none.
        QStringList Status;
    };
    // Keys match in any case, but the confirmation repeats key and text as typed, even when the
    // value could not be read. "7000x" stores 7000, while "abc" leaves the port at 6667. Colours
    // are read as hexadecimal. The long text is stored as 1023 of its 1100 characters, yet
    // confirmed in full.
    const Case cases[] = {
        {"integer", "/set NicklistWidth 80", [] { return Settings.NicklistWidth == 80; },
         {"Value 'NicklistWidth' set to '80'"}},
        {"key shown as typed", "/set nicklistwidth 80", [] { return Settings.NicklistWidth == 80; },
         {"Value 'nicklistwidth' set to '80'"}},
        {"unreadable number keeps the value", "/set ServerPort abc", [] { return Settings.ServerPort == 6667; },
         {"Value 'ServerPort' set to 'abc'"}},
        {"number with trailing text", "/SET ServerPort 7000x", [] { return Settings.ServerPort == 7000; },
         {"Value 'ServerPort' set to '7000x'"}},
        {"unknown key shows nothing", "/set NoSuchKey 1", [] { return Settings.NicklistWidth == 50; }, {}},
        {"no key at all", "/set", [] { return Settings.NicklistWidth == 50; }, {}},
        {"hexadecimal colour", "/set ForegroundColor FF0000", [] { return Settings.ForegroundColor == 0xFF0000u; },
         {"Value 'ForegroundColor' set to 'FF0000'"}},
        {"unreadable colour keeps it", "/set JoinColor xyz", [] { return Settings.JoinColor == 0x008000u; },
         {"Value 'JoinColor' set to 'xyz'"}},
        {"string value shrinks runs of spaces", "/set Realname  Jane   Q  Doe ",
         [] { return Settings.Realname == QStringLiteral("Jane Q Doe"); }, {"Value 'Realname' set to 'Jane Q Doe'"}},
        {"string value is cut", "/set QuitMessage " + QString(1100, QLatin1Char('q')),
         [] { return Settings.QuitMessage == QString(1023, QLatin1Char('q')); },
         {"Value 'QuitMessage' set to '" + QString(1100, QLatin1Char('q')) + "'"}},
        {"the server password is stored but never shown", "/set ServerPass hunter2",
         [] { return Settings.ServerPass == QStringLiteral("hunter2"); }, {"Value 'ServerPass' set to '********'"}},
        {"so is the SASL password", "/set saslpass hunter3",
         [] { return Settings.SaslPass == QStringLiteral("hunter3"); }, {"Value 'saslpass' set to '********'"}},
        {"code page by name", "/set Codepage utf8", [] { return Settings.Codepage == 65001u; },
         {"Value 'Codepage' set to 'utf8'"}},
        {"code page name in capitals", "/set codepage UTF7", [] { return Settings.Codepage == 65000u; },
         {"Value 'codepage' set to 'UTF7'"}},
        {"code page not in the table", "/set Codepage latin1", [] { return Settings.Codepage == 0u; },
         {"Value 'Codepage' set to 'latin1'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desc);
        // A colour set apart for this test, so the check below can tell a confirmation from a line
        // drawn in another colour.
        Settings.ModeColor = 0x000033;
        Create();
        // Lines already in Status are skipped by this count, so only what the command adds is
        // compared.
        const qsizetype before = LinesOf(QStringLiteral("Status")).size();
        Server->ExecuteInput(c.Input, 0);
        EXPECT_TRUE(c.Check());
        EXPECT_EQ(LinesOf(QStringLiteral("Status")).mid(before), c.Status);
        // Without a confirmation the last line is not the command's, so its colour would prove
        // nothing.
        if (!c.Status.isEmpty()) {
            EXPECT_EQ(LastColorOf(QStringLiteral("Status")), 0x000033u);
        }
        EXPECT_EQ(TakeSent(), QStringList()) << "set sends nothing";
        EXPECT_FALSE(Exists(QStringLiteral("Kelvo.ini"))) << "set does not write the settings file";
        // The framework calls SetUp before the test and TearDown after it, so this order keeps the
        // calls paired.
        TearDown();
        SetUp();
    }
}

// Counts the resize events each watched widget receives.
class ResizeCounter : public QObject {
public:
    // Returning false passes the event on to the widget, so counting does not disturb the layout
    // being measured.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            ++Count[watched];
        return false;
    }
    // Looking up a widget that got no event yields 0, so a window left out of the layout fails the
    // comparison with 1.
    std::map<QObject*, int> Count;
};

// Counts events because the sizes come out unchanged and could not show whether a layout ran.
TEST_F(CommandsSet, LaysOutEveryWindowAndTheStackAgain)
{
    struct Case {
        const char* Desc;
        QString Input;
    };
    // Whether a row matched or not, everything is laid out again.
    const Case cases[] = {{"known key", "/set NicklistWidth 80"}, {"unknown key", "/set NoSuchKey 80"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desc);
        Create();
        Server->OpenWindow(KindChannel, QStringLiteral("#c"));
        Server->OpenWindow(KindQuery, QStringLiteral("bob"));
        ResizeCounter counter;
        QList<QWidget*> watched{Stack.get()};
        for (int i = 0; i < Server->Windows.GetCount(); ++i)
            watched.append(Server->Windows.GetAt(i));
        // Installed only after the windows are open, so resizes caused by opening them are not
        // counted.
        for (QWidget* w : watched)
            w->installEventFilter(&counter);
        const QSize stackSize = Stack->size();
        Server->ExecuteInput(c.Input, 0);
        for (QWidget* w : watched) {
            SCOPED_TRACE(w->windowTitle().toStdString());
            // Exactly one: a second layout pass fails here just as a missing one does.
            EXPECT_EQ(counter.Count[w], 1);
            w->removeEventFilter(&counter);
        }
        EXPECT_EQ(Stack->size(), stackSize) << "the sizes stay as they were";
        TearDown();
        SetUp();
    }
}

TEST_F(CommandsSet, NicklistWidthTakesEffectAtOnce)
{
    // One window serves all rows, so "abc" has to keep the 80 set by the row before it. The text
    // area takes what the list leaves of 240: 160 at first, then 210.
    Create();
    auto* channel = dynamic_cast<CChannelWnd*>(Server->OpenWindow(KindChannel, QStringLiteral("#c")));
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(channel->width(), 240);
    ASSERT_EQ(channel->NickList->width(), 50);
    struct Case {
        QString Input;
        int NickList;
    };
    const Case cases[] = {
        {"/set NicklistWidth 80", 80},
        {"/set nicklistwidth abc", 80},
        {"/set NICKLISTWIDTH 30", 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Input.toStdString());
        Server->ExecuteInput(c.Input, 0);
        EXPECT_EQ(channel->NickList->width(), c.NickList);
        EXPECT_EQ(channel->TextArea->width(), 240 - c.NickList);
        EXPECT_EQ(channel->width(), 240);
    }
}

} // namespace
