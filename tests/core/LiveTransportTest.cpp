// The transport against both real servers, ngircd and InspIRCd, started for the test: the
// client reaches them over IPv6 by every way Server may name ::1, and a server that hangs is
// given up after the ping timeout and reconnected, with its channels rejoined.
#include "LiveFixture.h"
#include "ServerFixture.h"
#include "WaitUntil.h"

#include <csignal>
#include <gtest/gtest.h>

namespace {

// Connect starts a client against the real server, and Freeze and Resume stop and continue that
// server's process. The Frozen flag lets TearDown undo a freeze that a failed assertion left
// behind.
class LiveTransport : public LiveFixture<ServerFixture> {
protected:
    void TearDown() override
    {
        // The server has to run again before the base class quits the client and stops the
        // process, as a stopped process answers nothing. It must also happen while Irc still
        // exists.
        Resume();
        LiveFixture::TearDown();
        // The interval and the limits are static and would carry over into later tests, so both
        // are put back to their defaults here.
        CSession::SetKeepAliveIntervalForTests(0);
        CSession::SetTimeLimitsForTests({});
    }

    void Connect(const QString& server, int port)
    {
        Create(false);
        Settings.Server = server;
        Settings.ServerPort = port;
        Settings.ServerSecure = 0;
        Settings.RejoinOnConnect = 1;
        Settings.CheckForUpdates = 0;
        Server->StartConnection();
    }
    // Counts the registrations in the Debug window, which keeps its lines over a reconnect: 1
    // after the first connect, 2 after the next.
    int Welcomes() const { return int(LinesOf(QStringLiteral("Debug")).filter(QStringLiteral(" 001 ")).size()); }
    void Freeze()
    {
        // SIGSTOP leaves the server's sockets open, so the client sees no close and can notice the
        // hang by the missing answers alone.
        ASSERT_EQ(::kill(Irc->ProcessId(), SIGSTOP), 0);
        Frozen = true;
    }
    void Resume()
    {
        // Calling this twice does no harm, as the flag is cleared. Irc is null when SetUp skipped
        // the test.
        if (Frozen && Irc)
            ::kill(Irc->ProcessId(), SIGCONT);
        Frozen = false;
    }

    bool Frozen = false;
};

struct V6Case {
    const char* What;
    QString Server; // %1: the port
    bool PortInServer;
};

TEST_P(LiveTransport, ReachedAtIPv6LoopbackHoweverServerNamesIt)
{
    // For a port of 6667 the last case gives "[::1]:6667" as Server and 1 as ServerPort, so it
    // connects only if the port inside Server takes precedence.
    const V6Case cases[] = {
        {"::1 and ServerPort", QStringLiteral("::1"), false},
        {"[::1] and ServerPort", QStringLiteral("[::1]"), false},
        {"[::1]:port", QStringLiteral("[::1]:%1"), true},
    };
    for (const V6Case& c : cases) {
        SCOPED_TRACE(c.What);
        Connect(c.PortInServer ? c.Server.arg(Irc->Port()) : c.Server, c.PortInServer ? 1 : Irc->Port());
        ASSERT_TRUE(WaitUntil([&] { return Welcomes() == 1; })) << Debug();
        EXPECT_TRUE(LinesOf(Server->StatusWnd).contains(QStringLiteral("Connecting to [::1]:%1...").arg(Irc->Port())))
            << Debug();
        // The server saw the client come from ::1.
        Server->SendLine(QStringLiteral("JOIN #v6"));
        // The own host is learned from the server's echo of the JOIN, so it has to be waited for.
        ASSERT_TRUE(WaitUntil([&] { return !Server->Session.OwnHost().isEmpty(); })) << Debug();
        EXPECT_TRUE(Server->Session.OwnHost().contains(QStringLiteral("::1"))) << Server->Session.OwnHost().toStdString();
        Server->SendLine(QStringLiteral("QUIT :next"));
        // The connection's thread must have ended before the window is destroyed and deleted. The
        // pointer is then cleared, so that the next Connect or the fixture's TearDown does not
        // meet a deleted object.
        ASSERT_TRUE(WaitUntil([&] { return !Server->IsThreadAlive(); })) << Debug();
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
    }
}

TEST_P(LiveTransport, AHungServerIsGivenUpThenReconnectedAndRejoined)
{
    // These values have to be set before connecting. With a keep-alive each 100 ms and a timeout
    // of 600 ms, the 15 PONG lines awaited below take about 1.5 seconds, more than two timeouts.
    CSession::SetKeepAliveIntervalForTests(100);
    CSession::TimeLimits limits;
    limits.PingTimeoutMs = 600;
    limits.ReconnectMs = 200;
    CSession::SetTimeLimitsForTests(limits);
    Connect(QStringLiteral("127.0.0.1"), Irc->Port());
    ASSERT_TRUE(WaitUntil([&] { return Welcomes() == 1; })) << Debug();
    Server->SendLine(QStringLiteral("JOIN #hang"));
    ASSERT_TRUE(WaitUntil([&] { return Server->FindChannel(QStringLiteral("#hang")) != nullptr; })) << Debug();
    // Answered keep-alives over several ping timeouts keep the connection.
    ASSERT_TRUE(WaitUntil([&] { return LinesOf(QStringLiteral("Debug")).filter(QStringLiteral(" PONG ")).size() >= 15; }))
        << Debug();
    EXPECT_EQ(LinesOf(Server->StatusWnd).filter(QStringLiteral("Connection lost")).size(), 0) << Debug();

    Freeze();
    // The limit of 600 ms appears in the message as whole seconds, here 1.
    const QString lost = QStringLiteral("Connection lost: the server has not answered for 1 seconds.");
    ASSERT_TRUE(WaitUntil([&] { return LinesOf(Server->StatusWnd).contains(lost); })) << Debug();
    // Until the process continues it cannot send a second 001, so the reconnect would not
    // complete.
    Resume();
    ASSERT_TRUE(WaitUntil([&] { return Welcomes() >= 2; }, 15000)) << Debug() << Irc->Log().toStdString();
    EXPECT_FALSE(LinesOf(Server->StatusWnd).filter(QStringLiteral("Reconnecting in ")).isEmpty());
    // The rejoin of a manual connect: the window stayed and the server's echo is shown in it.
    EXPECT_TRUE(WaitUntil([&] { return LinesOf(QStringLiteral("#hang")).contains(QStringLiteral("Rejoined channel.")); }))
        << Debug();
    EXPECT_TRUE(Server->Session.Registered);
}

INSTANTIATE_TEST_SUITE_P(BothServers, LiveTransport, ::testing::Values(IrcProduct::Ngircd, IrcProduct::Inspircd),
                         [](const ::testing::TestParamInfo<IrcProduct>& info) {
                             return std::string(info.param == IrcProduct::Ngircd ? "ngircd" : "InspIRCd");
                         });

} // namespace
