// The pace of a real connection on a clock the test moves by hand: a burst goes at once, the
// rest is held back and follows in order, a PING is answered while lines are held, automatic
// replies never queue in front of the user's lines, and a code page change applies to the next
// received line.
#include "ScriptedServer.h"
#include "ServerFixture.h"
#include "WaitUntil.h"
#include "core/SendingClock.h"
#include "display/ConversationWnd.h"

#include <gtest/gtest.h>

namespace {

class Pacing : public ServerFixture {
protected:
    void Open(ScriptedServer& server)
    {
        ASSERT_TRUE(server.Listening());
        Create(false);
        Settings.Server = QStringLiteral("127.0.0.1");
        Settings.ServerPort = server.Port();
        Settings.ServerSecure = 0;
        Server->StartConnection();
        ASSERT_GE(server.WaitForLine("USER "), 0);
        ASSERT_TRUE(WaitUntil([&] { return LinesOf(QStringLiteral("Debug")).contains(QStringLiteral("[>>] USER kelvo \"dummy\" \"127.0.0.1\" :") + Settings.Realname); }));
        Server->OpenWindow(KindChannel, QStringLiteral("#c"));
        Server->SelectWindow(Server->Windows.IndexOf(Server->FindConversation(QStringLiteral("#c"))));
    }

    // The texts of the messages to "#c" the server received, in order.
    static QList<QByteArray> Messages(const ScriptedServer& server)
    {
        QList<QByteArray> out;
        for (const QByteArray& line : server.Lines())
            if (line.startsWith("PRIVMSG #c :"))
                out.append(line.mid(12));
        return out;
    }
};

TEST_F(Pacing, APasteIsHeldBackInOrderWhileAPingIsAnsweredAtOnce)
{
    FreezeSendingClockForTests(0);
    ScriptedServer server;
    Open(server);
    ASSERT_FALSE(HasFatalFailure());
    QStringList paste;
    for (int i = 0; i < 50; ++i)
        paste.append(QStringLiteral("line %1").arg(i));
    const qsizetype shownBefore = LinesOf(QStringLiteral("#c")).size();
    Server->ExecuteInput(paste.join(QLatin1Char('\n')), 0);
    // The window shows the whole paste at once; the wire gets the burst.
    EXPECT_EQ(LinesOf(QStringLiteral("#c")).size() - shownBefore, 50);
    ASSERT_TRUE(WaitUntil([&] { return Messages(server).size() == 5; }));
    EXPECT_EQ(LinesOf(QStringLiteral("Status")).filter(QStringLiteral("held back")).size(), 1);

    // A PING in the middle of the paste is answered ahead of the held lines.
    server.Send("PING :mid-paste\r\n");
    ASSERT_TRUE(WaitUntil([&] { return server.WaitForLine("PONG mid-paste", 0) >= 0; }))
        << LinesOf(QStringLiteral("Debug")).join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Messages(server).size(), 5) << "nothing but the burst went before the PONG";

    // One more line for each interval.
    AdvanceSendingClockForTests(2000);
    ASSERT_TRUE(WaitUntil([&] { return Messages(server).size() == 6; }));
    // An idle spell saves up no more than the burst.
    AdvanceSendingClockForTests(60000);
    ASSERT_TRUE(WaitUntil([&] { return Messages(server).size() == 11; }));
    for (int sent = 12; sent <= 50; ++sent) {
        AdvanceSendingClockForTests(2000);
        ASSERT_TRUE(WaitUntil([&] { return Messages(server).size() == sent; }));
    }
    const QList<QByteArray> messages = Messages(server);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(messages.at(i), QByteArray("line ") + QByteArray::number(i));
    EXPECT_EQ(LinesOf(QStringLiteral("Status")).filter(QStringLiteral("held back")).size(), 1) << "said once";
    EXPECT_TRUE(Server->IsThreadAlive());
}

TEST_F(Pacing, HeldLinesAreToldOfWhenTheConnectionCloses)
{
    FreezeSendingClockForTests(0);
    ScriptedServer server;
    Open(server);
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 8; ++i)
        Server->ExecuteInput(QStringLiteral("m%1").arg(i), 0);
    ASSERT_TRUE(WaitUntil([&] { return Messages(server).size() == 5; }));
    Server->ExecuteInput(QStringLiteral("/quit bye"), 0);
    ASSERT_GE(server.WaitForLine("QUIT :bye"), 0) << "the QUIT goes ahead of held lines";
    Server->CloseConnection();
    EXPECT_TRUE(LinesOf(QStringLiteral("Status")).contains(QStringLiteral("3 lines held back were not sent.")));
}

TEST_F(Pacing, AutomaticRepliesNeverQueueInFrontOfTheUsersLines)
{
    FreezeSendingClockForTests(0);
    ScriptedServer server;
    Open(server);
    ASSERT_FALSE(HasFatalFailure());
    const auto replies = [&] {
        int count = 0;
        for (const QByteArray& line : server.Lines())
            count += line.startsWith("NOTICE n") ? 1 : 0;
        return count;
    };
    // Twenty nicks ask at once: the budget would answer ten, the burst sends five.
    for (int i = 0; i < 20; ++i)
        server.Send(":n" + QByteArray::number(i) + "!u@h PRIVMSG kelvouser :\x01VERSION\x01\r\n");
    server.Send("PING :asked\r\n");
    ASSERT_TRUE(WaitUntil([&] { return server.WaitForLine("PONG asked", 0) >= 0; }));
    EXPECT_EQ(replies(), 5);
    EXPECT_EQ(LinesOf(QStringLiteral("Debug")).filter(QStringLiteral("Too many CTCP requests")).size(), 1);

    // The user's line is the next to go, one interval on, not after the replies.
    Server->ExecuteInput(QStringLiteral("mine"), 0);
    AdvanceSendingClockForTests(2000);
    ASSERT_TRUE(WaitUntil([&] { return Messages(server).size() == 1; }))
        << server.Lines().join('|').toStdString();
    // A request while the user's lines are held gets no reply either.
    for (int i = 0; i < 8; ++i)
        Server->ExecuteInput(QStringLiteral("more %1").arg(i), 0);
    server.Send(":late!u@h PRIVMSG kelvouser :\x01VERSION\x01\r\nPING :later\r\n");
    ASSERT_TRUE(WaitUntil([&] { return server.WaitForLine("PONG later", 0) >= 0; }));
    AdvanceSendingClockForTests(60000);
    ASSERT_TRUE(WaitUntil([&] { return Messages(server).size() == 6; }));
    AdvanceSendingClockForTests(60000);
    ASSERT_TRUE(WaitUntil([&] { return Messages(server).size() == 9; }));
    EXPECT_EQ(replies(), 5) << "no reply waited behind the held lines";
}

TEST_F(Pacing, ACodePageChangeAppliesToTheNextReceivedLine)
{
    ScriptedServer server;
    Open(server);
    ASSERT_FALSE(HasFatalFailure());
    // 0x8E is a Z with caron in the default code page, an e with acute in Mac Roman.
    server.Send(":bob!b@h PRIVMSG #c :caf\x8E\r\n");
    ASSERT_TRUE(WaitUntil([&] { return LinesOf(QStringLiteral("#c")).contains(QStringLiteral("<bob> caf") + QChar(0x17D)); }));
    Server->ExecuteInput(QStringLiteral("/set Codepage mac"), 0);
    server.Send(":bob!b@h PRIVMSG #c :caf\x8E\r\n");
    EXPECT_TRUE(WaitUntil([&] { return LinesOf(QStringLiteral("#c")).contains(QStringLiteral("<bob> caf") + QChar(0xE9)); }))
        << LinesOf(QStringLiteral("#c")).join(QLatin1Char('|')).toStdString()
        << LinesOf(QStringLiteral("Debug")).join(QLatin1Char('|')).toStdString();
}

} // namespace
