// A 005 that changes the prefixes asks each channel's member list again, but on a paced
// connection that request never goes out ahead of the user's own held lines.
#include "ScriptedServer.h"
#include "ServerFixture.h"
#include "WaitUntil.h"
#include "core/SendingClock.h"
#include "display/ConversationWnd.h"

#include <gtest/gtest.h>

namespace {

class PrefixStormPacing : public ServerFixture {
protected:
    void TearDown() override
    {
        UnfreezeSendingClockForTests();
        ServerFixture::TearDown();
    }
};

TEST_F(PrefixStormPacing, NamesWaitBehindTheUsersLines)
{
    FreezeSendingClockForTests(0);
    ScriptedServer server;
    ASSERT_TRUE(server.Listening());
    Create(false);
    Settings.Server = QStringLiteral("127.0.0.1");
    Settings.ServerPort = server.Port();
    Settings.ServerSecure = 0;
    Server->StartConnection();
    ASSERT_GE(server.WaitForLine("USER "), 0);
    server.Send(":srv 001 kelvouser :Welcome\r\n:kelvouser!u@h JOIN #c\r\n");
    ASSERT_TRUE(WaitUntil([&] { return Server->FindConversation(QStringLiteral("#c")) != nullptr; }));
    Server->SelectWindow(Server->Windows.IndexOf(Server->FindConversation(QStringLiteral("#c"))));
    // The burst is spent: the next line waits for its turn.
    QStringList paste;
    for (int i = 0; i < 5; ++i)
        paste.append(QStringLiteral("line %1").arg(i));
    Server->ExecuteInput(paste.join(QLatin1Char('\n')), 0);
    ASSERT_TRUE(WaitUntil([&] { return server.Lines().contains("PRIVMSG #c :line 4"); }));
    // A storm of prefix changes, then the user types.
    QByteArray storm;
    for (int i = 0; i < 20; ++i)
        storm += i % 2 ? ":srv 005 kelvouser PREFIX=(ov)@+ :ok\r\n" : ":srv 005 kelvouser PREFIX=(qov)~@+ :ok\r\n";
    server.Send(storm);
    ASSERT_TRUE(WaitUntil([&] {
        return LinesOf(QStringLiteral("Status")).filter(QStringLiteral("PREFIX=(ov)@+")).size() >= 10;
    }));
    Pump(100);
    Server->ExecuteInput(QStringLiteral("hello"), 0);
    for (int step = 0; step < 25; ++step) {
        AdvanceSendingClockForTests(2000);
        Pump(40);
    }
    ASSERT_TRUE(WaitUntil([&] { return server.Lines().contains("NAMES #c"); }, 5000))
        << LinesOf(QStringLiteral("Debug")).join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(WaitUntil([&] { return server.Lines().contains("PRIVMSG #c :hello"); }, 5000));
    const QList<QByteArray> lines = server.Lines();
    EXPECT_LT(lines.indexOf("PRIVMSG #c :hello"), lines.indexOf("NAMES #c")) << "never ahead of the user's line";
    EXPECT_EQ(lines.count("NAMES #c"), 1) << "once for the storm";
}

} // namespace
