// The server window's side of the transport: what Server may hold, the port's range, time
// limits, the silent server, the automatic reconnect and the remembered certificate.
#include "WaitUntil.h"
#include "ScriptedServer.h"
#include "config/Networks.h"
#include "ServerFixture.h"
#include "TestCerts.h"
#include "core/StsPolicy.h"
#include "net/NetSocket.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <netdb.h>
#include <gtest/gtest.h>

namespace {

// Every piece the server sends after the client's USER line.
void AnswerRegistration(ScriptedServer& server, QList<ScriptedServer::Piece> pieces)
{
    // The pieces are copied into the responder, which stays on the server, so a reconnecting
    // client is answered with the same script again.
    server.SetScriptResponder([pieces](const QByteArray& line) {
        return line.startsWith("USER ") ? pieces : QList<ScriptedServer::Piece>();
    });
}

// Runs the window against local servers with time limits cut to fractions of a second. The limits
// and hooks are static in CSession and shared by all windows, so each test must leave them as it
// found them.
class ServerTransport : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        // Keep-alives every 100 ms fit several times into the ping timeout of 500, so a server
        // that answers has more than one chance before it counts as silent.
        CSession::SetKeepAliveIntervalForTests(100);
        CSession::TimeLimits limits;
        limits.PingTimeoutMs = 500;
        limits.ReconnectMs = 200;
        limits.HandshakeMs = 400;
        CSession::SetTimeLimitsForTests(limits);
    }
    void TearDown() override
    {
        // The fixture is torn down first, while the short limits still hold, and the shared values
        // are put back after it.
        ServerFixture::TearDown();
        CSession::SetKeepAliveIntervalForTests(0);
        CSession::SetTimeLimitsForTests({});
        CSession::SetConnectHookForTests({});
    }

    void Prepare(const QString& server, int port, int secure = 0)
    {
        // Create loads Kelvo.ini into Settings, so the values of the test are set after it; the
        // other way round they would be overwritten.
        Create(false);
        Settings.Server = server;
        Settings.ServerPort = port;
        Settings.ServerSecure = secure;
        // The window is the context object, so the connection goes away with it. Labels belongs to
        // the fixture and keeps growing over several windows.
        QObject::connect(Server, &CServerWnd::ConnectLabelChanged, Server,
                         [this](const QString& label) { Labels.append(label); });
    }

    QStringList Status() const { return LinesOf(QStringLiteral("Status")); }
    bool StatusHas(const QString& line) const { return Status().contains(line); }
    bool WaitStatus(const QString& line, int timeoutMs = 10000)
    {
        // WaitUntil keeps the event loop turning, which the reconnect timer and the lines from the
        // reader need in order to arrive.
        return WaitUntil([&] { return StatusHas(line); }, timeoutMs);
    }
    std::string StatusText() const { return Status().join(QLatin1Char('|')).toStdString(); }

    // The delays of the "Reconnecting in" lines, in seconds, with their attempt numbers.
    QList<std::pair<double, int>> Reconnects() const
    {
        // Anchored at both ends, so a changed wording gives no match and an empty list rather than
        // a wrong number.
        static const QRegularExpression pattern(QStringLiteral("^Reconnecting in ([0-9.]+) s \\(attempt ([0-9]+)\\)\\.\\.\\.$"));
        QList<std::pair<double, int>> out;
        for (const QString& line : Status()) {
            const QRegularExpressionMatch m = pattern.match(line);
            if (m.hasMatch())
                out.append({m.captured(1).toDouble(), m.captured(2).toInt()});
        }
        return out;
    }

    // A connection to server that is welcomed and then closed by it, with the reconnect
    // pending after reconnectMs; configure runs on the settings before the connect.
    void LoseAfterWelcome(ScriptedServer& server, const std::function<void()>& configure = {})
    {
        // This replaces the whole record: the short ping and handshake limits of SetUp no longer
        // apply, only the 300 ms wait set here.
        CSession::TimeLimits limits;
        limits.ReconnectMs = 300;
        CSession::SetTimeLimitsForTests(limits);
        // The empty second piece with true closes the connection right after the welcome. A
        // connection that was welcomed is one the window tries to get back.
        AnswerRegistration(server, {{":srv 001 kelvouser :Welcome\r\n"}, {QByteArray(), 0, true}});
        Prepare(QStringLiteral("127.0.0.1"), server.Port());
        // Runs after Prepare, which would overwrite what it sets, and before the connect, which
        // takes the settings over.
        if (configure)
            configure();
        Server->StartConnection();
        // Returns while the wait is still running, so the caller has about 240 to 300 ms to change
        // something before the reconnect.
        ASSERT_TRUE(WaitUntil([&] { return Server->IsReconnectPending(); })) << StatusText();
    }

    // Every label since the test began or since the last clear; the tests look at the last one,
    // which is what the button shows.
    QStringList Labels;
};

struct ReconnectDelayCase {
    int Attempt;
    // 0 takes nothing off the wait, 1 takes off the full fifth.
    double Spread;
    int Expected;
};

TEST(ReconnectDelay, DoublesFromTwoSecondsToAMinuteLessASpread)
{
    // The wait is 2000 doubled for each attempt after the first, held at 60000, and then shortened
    // by up to a fifth. Attempt 6 would be 64000 and is capped; attempt 9 with full spread gives
    // 60000 * 0.8 = 48000, so the spread comes off after the cap. Attempt 2 with half the spread
    // gives 4000 * 0.9 = 3600. Attempt 0 counts as the first, and attempt 1000 must not overflow
    // the doubling.
    const ReconnectDelayCase cases[] = {
        {1, 0.0, 2000},     {2, 0.0, 4000},      {3, 0.0, 8000},       {5, 0.0, 32000},
        {6, 0.0, 60000},    {1000, 0.0, 60000},  {1, 1.0, 1600},       {9, 1.0, 48000},
        {2, 0.5, 3600},     {0, 0.0, 2000},      {1, 7.0, 1600}, // spread kept within 0..1
    };
    for (const ReconnectDelayCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Attempt) + " " + std::to_string(c.Spread));
        EXPECT_EQ(CSession::ReconnectDelayMs(c.Attempt, c.Spread), c.Expected);
    }
}

// --- what Server may hold -----------------------------------------------------------------

struct ReachCase {
    const char* Description;
    QString Server; // %1: the port
    // When true, ServerPort is set to 6667, where the test server is not expected, so only the
    // port inside Server can lead to it.
    bool PortInServer;
    const char* Connecting; // %1: the port
};

TEST_F(ServerTransport, IPv6ServersAreReached)
{
    ScriptedServer::Options options;
    options.Ipv6 = true;
    ScriptedServer server(options);
    ASSERT_TRUE(server.Listening());
    const ReachCase cases[] = {
        {"::1 with ServerPort", QStringLiteral("::1"), false, "Connecting to [::1]:%1..."},
        {"[::1] with ServerPort", QStringLiteral("[::1]"), false, "Connecting to [::1]:%1..."},
        {"[::1]:port in Server", QStringLiteral("[::1]:%1"), true, "Connecting to [::1]:%1..."},
    };
    // The server counts connections over all cases, so each case waits for one more than the last.
    int connections = 0;
    for (const ReachCase& c : cases) {
        SCOPED_TRACE(c.Description);
        // A bare ::1 is full of colons and none of them may be read as the start of a port; only
        // the one after the closing bracket is.
        const QString host = c.PortInServer ? c.Server.arg(server.Port()) : c.Server;
        Prepare(host, c.PortInServer ? 6667 : server.Port());
        Server->StartConnection();
        ASSERT_TRUE(server.WaitForConnection(5000, ++connections));
        ASSERT_GE(server.WaitForLineMatching([&](const QByteArray& l) { return l.startsWith("USER "); }), 0);
        ASSERT_TRUE(WaitStatus(QStringLiteral("Connected."))) << StatusText();
        EXPECT_TRUE(StatusHas(QString::fromLatin1(c.Connecting).arg(server.Port()))) << StatusText();
        EXPECT_TRUE(StatusHas(QStringLiteral("Address is an IP, skipping resolve...")));
        // The USER line names the host, without brackets or port.
        EXPECT_TRUE(server.Lines().contains("USER kelvo \"dummy\" \"::1\" :This person is using Kelvo now, please tolerate."));
        Server->CloseConnection();
        // The old connection has to be gone before the received lines are cleared, or a late line
        // of this case could satisfy the waits of the next.
        ASSERT_TRUE(server.WaitForDisconnect());
        server.ClearReceived();
        // The window is ended before it is deleted, and the pointer is cleared so that nothing
        // uses it before the next Prepare.
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
    }
}

TEST_F(ServerTransport, NameWithADeadAddressFirstIsReachedAtTheSecond)
{
    ScriptedServer server; // 127.0.0.1 only
    // Stands in for the system's name lookup: irc.test gets two addresses, of which only the
    // second has a listener, and any other name fails as unknown.
    CNetSocket::SetResolverForTests([](const std::string& host, int port, std::vector<NetAddress>* found) {
        if (host != "irc.test")
            return EAI_NONAME;
        for (const char* text : {"::1", "127.0.0.1"}) {
            addrinfo hints{};
            // Only turns the text into an address, so no real lookup is made.
            hints.ai_flags = AI_NUMERICHOST;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* list = nullptr;
            if (getaddrinfo(text, std::to_string(port).c_str(), &hints, &list) != 0)
                return EAI_FAIL;
            NetAddress a;
            // Copied by value, because the list it comes from is freed two lines on.
            std::memcpy(&a.Storage, list->ai_addr, list->ai_addrlen);
            a.Length = list->ai_addrlen;
            freeaddrinfo(list);
            found->push_back(a);
        }
        return 0;
    });
    Prepare(QStringLiteral("irc.test"), server.Port());
    Server->StartConnection();
    ASSERT_TRUE(WaitStatus(QStringLiteral("Connected."))) << StatusText();
    // The resolver is shared by all sockets, so it is taken out as soon as this connection has its
    // addresses.
    CNetSocket::SetResolverForTests({});
    const QStringList status = Status();
    const qsizetype from = status.indexOf(QStringLiteral("Connecting to irc.test:%1...").arg(server.Port()));
    ASSERT_GE(from, 0) << StatusText();
    // The four lines must follow each other directly: a refused address is reported and the next
    // one tried in the same attempt, with no disconnect or reconnect between them.
    EXPECT_EQ(status.mid(from + 1, 4),
              QStringList({QStringLiteral("Resolved to ::1..."),
                           QStringLiteral("Unable to connect: Connection refused"),
                           QStringLiteral("Resolved to 127.0.0.1..."), QStringLiteral("Connected.")}));
    // USER carries the name from the settings, not the address that finally worked.
    EXPECT_GE(server.WaitForLine("USER kelvo \"dummy\" \"irc.test\""), 0);
}

struct BadPortCase {
    const char* Description;
    QString Server;
    int Port;
    QString Expected;
};

TEST_F(ServerTransport, PortOutsideTheRangeIsRefusedWithAClearLine)
{
    ScriptedServer server;
    // 65536 plus the listening port has that port in its low 16 bits, so a port cut down to 16
    // bits would connect after all. In the fourth case ServerPort is fine and the port inside
    // Server is the one judged.
    const BadPortCase cases[] = {
        {"ServerPort 0", QStringLiteral("127.0.0.1"), 0, QStringLiteral("Unable to connect: port 0 is not between 1 and 65535.")},
        {"ServerPort past 16 bits, which would wrap onto the listening port", QStringLiteral("127.0.0.1"),
         65536 + server.Port(),
         QStringLiteral("Unable to connect: port %1 is not between 1 and 65535.").arg(65536 + server.Port())},
        {"negative", QStringLiteral("127.0.0.1"), -6667, QStringLiteral("Unable to connect: port -6667 is not between 1 and 65535.")},
        {"port in Server", QStringLiteral("[::1]:99999"), 6667,
         QStringLiteral("Unable to connect: port 99999 is not between 1 and 65535.")},
        {"port in Server not a number", QStringLiteral("irc.test:x"), 6667,
         QStringLiteral("Unable to connect: the port in \"irc.test:x\" is not a number.")},
    };
    for (const BadPortCase& c : cases) {
        SCOPED_TRACE(c.Description);
        Prepare(c.Server, c.Port);
        // The last label of the case before is also Connect and would hide a missing one.
        Labels.clear();
        Server->StartConnection();
        // Read without waiting: the port is checked inside StartConnection, before any thread is
        // started.
        EXPECT_EQ(Status().last(), c.Expected);
        EXPECT_EQ(LinesOf(QStringLiteral("Debug")).last(), c.Expected);
        EXPECT_FALSE(Server->IsThreadAlive());
        EXPECT_EQ(Labels.last(), QStringLiteral("Connect"));
        // A refused start must leave the window as unconnected as before, so a line sent now is
        // turned down.
        Server->SendLine(QStringLiteral("NICK x"));
        EXPECT_EQ(Status().last(), QStringLiteral("Not connected!"));
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
    }
    // Checked once for all cases; above all the port past 16 bits must not have reached the
    // listener.
    EXPECT_EQ(server.Connections(), 0);
}

// --- time limits ---------------------------------------------------------------------------

TEST_F(ServerTransport, TlsSilentServerEndsWithinTheHandshakeLimit)
{
    ScriptedServer silent; // takes TCP, says nothing
    // With TLS on, the TCP connect succeeds and the client then waits for a handshake answer that
    // does not come. The 400 ms limit of SetUp is what ends it.
    Prepare(QStringLiteral("127.0.0.1"), silent.Port(), 1);
    Server->StartConnection();
    ASSERT_TRUE(WaitUntil([&] { return !Server->IsThreadAlive(); })) << StatusText();
    const QStringList status = Status();
    const qsizetype failed = status.indexOf(QStringLiteral("Unable to connect: Connection timed out"));
    ASSERT_GE(failed, 0) << StatusText();
    // Takes everything after the failure up to the end, so a "Reconnecting in" line would show up
    // here as well.
    EXPECT_EQ(status.mid(failed + 1), QStringList({QStringLiteral("Disconnecting..."), QStringLiteral("Disconnected.")}))
        << "a first connect that fails is not retried";
    EXPECT_FALSE(Server->IsReconnectPending());
}

TEST_F(ServerTransport, SilentRegisteredServerIsDroppedThenReconnected)
{
    ScriptedServer server;
    AnswerRegistration(server, {{":srv 001 kelvouser :Welcome\r\n"}});
    Prepare(QStringLiteral("127.0.0.1"), server.Port());
    Server->StartConnection();
    // The limit is 500 ms, which the line gives as 1 seconds.
    const QString lost = QStringLiteral("Connection lost: the server has not answered for 1 seconds.");
    ASSERT_TRUE(WaitStatus(lost)) << StatusText();
    EXPECT_GE(server.WaitForLine("PING :127.0.0.1"), 0) << "the keep-alive went out unanswered";
    const QStringList status = Status();
    const qsizetype at = status.indexOf(lost);
    // Line at + 3 is read below, so the list must hold at least at + 4 lines.
    ASSERT_GE(status.size(), at + 4) << StatusText();
    // The loss goes through the same closing lines as any other disconnect, and only then is the
    // reconnect announced.
    EXPECT_EQ(status.mid(at + 1, 2), QStringList({QStringLiteral("Disconnecting..."), QStringLiteral("Disconnected.")}));
    EXPECT_TRUE(status.at(at + 3).startsWith(QStringLiteral("Reconnecting in "))) << StatusText();
    // The reconnect registers again, with the nick of the last connection.
    ASSERT_TRUE(WaitUntil([&] { return server.Lines().count("NICK kelvouser") >= 2; })) << StatusText();
    // The count shows that the second NICK came over a new connection and was not repeated on the
    // old one.
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(Labels.last(), QStringLiteral("Disconnect"));
    Server->CloseConnection();
}

TEST_F(ServerTransport, AServerThatAnswersIsKept)
{
    // Every keep-alive is answered: the connection outlives many ping timeouts.
    ScriptedServer server;
    AnswerRegistration(server, {{":srv 001 kelvouser :Welcome\r\n"}});
    server.SetResponder([](const QByteArray& line) {
        // Dropping the six characters of "PING :" leaves the token, which goes back in the PONG.
        return line.startsWith("PING ") ? QByteArray(":srv PONG srv :") + line.mid(6) + "\r\n" : QByteArray();
    });
    Prepare(QStringLiteral("127.0.0.1"), server.Port());
    Server->StartConnection();
    // Many keep-alives, each answered, span several ping timeouts.
    ASSERT_TRUE(WaitUntil([&] { return server.Lines().count("PING :127.0.0.1") >= 25; }, 20000));
    EXPECT_TRUE(Server->IsThreadAlive());
    EXPECT_EQ(Status().filter(QStringLiteral("Connection lost")).size(), 0) << StatusText();
    // 25 keep-alives at 100 ms take some 2500 ms, five times the ping timeout. One connection for
    // all of them means there was no drop and reconnect between two checks.
    EXPECT_EQ(server.Connections(), 1);
}

// --- reconnecting ---------------------------------------------------------------------------

TEST_F(ServerTransport, AWelcomeThatIsDroppedAtOnceDoesNotResetTheBackoff)
{
    // A server that welcomes and closes right away: the waits grow as for failed attempts.
    ScriptedServer server;
    // The server closes directly after the welcome, far too soon for the connection to count as
    // settled. If the welcome alone reset the series, a client would knock at such a server at the
    // shortest wait forever.
    AnswerRegistration(server, {{":srv 001 kelvouser :Welcome\r\n"}, {QByteArray(), 0, true}});
    Prepare(QStringLiteral("127.0.0.1"), server.Port());
    Server->StartConnection();
    ASSERT_TRUE(WaitUntil([&] { return Reconnects().size() >= 3; }, 20000)) << StatusText();
    const QList<std::pair<double, int>> waits = Reconnects();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(waits[i].second, i + 1) << StatusText();
        // The least wait for the attempt: 200 ms doubled each time, less a fifth, less 0.051 for
        // the rounding of the printed seconds. The third is 0.8 * 0.8 - 0.051 = 0.589.
        EXPECT_GE(waits[i].first, 0.2 * (1 << i) * 0.8 - 0.051);
    }
    Server->CloseConnection();
}

TEST_F(ServerTransport, FailedReconnectsBackOffAndASettledWelcomeStartsAgain)
{
    CSession::TimeLimits limits;
    limits.ReconnectMs = 200;
    // A welcomed connection that lasts 150 ms counts as settled; the server below holds it for
    // 400, well past that.
    limits.SettledMs = 150;
    // This server answers no keep-alive, so the ping timeout is set far beyond the 400 ms and the
    // server's close is what ends each connection.
    limits.PingTimeoutMs = 5000;
    CSession::SetTimeLimitsForTests(limits);
    // Held by pointer, so that the test can stop listening halfway and turn every later attempt
    // into a refused one.
    auto server = std::make_unique<ScriptedServer>();
    // Taken now, since the server is gone when the failing attempts begin.
    const int port = server->Port();
    // Welcomed, kept past the settled time, then closed.
    AnswerRegistration(*server, {{":srv 001 kelvouser :Welcome\r\n", 400}, {QByteArray(), 0, true}});
    Prepare(QStringLiteral("127.0.0.1"), port);
    Server->StartConnection();
    // Each lost connection had settled after its welcome: every wait is the first one again.
    ASSERT_TRUE(WaitUntil([&] { return server->Connections() >= 3; })) << StatusText();
    ASSERT_TRUE(WaitUntil([&] { return Reconnects().size() >= 2; })) << StatusText();
    for (const auto& [delay, attempt] : Reconnects())
        EXPECT_EQ(attempt, 1) << StatusText();

    // Now nothing listens: each attempt fails and the wait doubles.
    server.reset();
    // Two waits are there already and may be followed by more first waits; six in all leave room
    // for a rising series of four.
    ASSERT_TRUE(WaitUntil([&] { return Reconnects().size() >= 6; }, 20000)) << StatusText();
    QList<std::pair<double, int>> waits = Reconnects();
    // Drops the first waits of the settled connections but keeps the last of them, which opens the
    // failing series: 1, 1, 1, 2, 3, 4 becomes 1, 2, 3, 4.
    while (waits.first().second == 1 && waits.size() > 1 && waits.at(1).second == 1)
        waits.removeFirst();
    ASSERT_GE(waits.size(), 4) << StatusText();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(waits[i].second, i + 1);
        // 0.2, 0.4, 0.8 and 1.6 s. The spread only shortens, so the upper bound needs no more than
        // the rounding; the fourth wait lies between 1.28 and 1.6.
        const double full = 0.2 * (1 << i);
        EXPECT_GE(waits[i].first, full * 0.8 - 0.051);
        EXPECT_LE(waits[i].first, full + 0.051);
    }
    EXPECT_TRUE(StatusHas(QStringLiteral("Unable to connect: Connection refused")));
    Server->CloseConnection();
    // Closing by hand also ends a series that is between two attempts.
    EXPECT_FALSE(Server->IsReconnectPending());
}

TEST_F(ServerTransport, ReconnectRejoinsTheChannels)
{
    ScriptedServer server;
    // The first connection is welcomed into #a and then dropped; the next is only welcomed.
    server.SetScriptResponder([&server](const QByteArray& line) {
        if (!line.startsWith("USER "))
            return QList<ScriptedServer::Piece>();
        // The connection count tells the two apart: the first is put into #a, held for 200 ms so
        // the JOIN is taken in, and then closed.
        if (server.Connections() == 1)
            return QList<ScriptedServer::Piece>{{":srv 001 kelvouser :Welcome\r\n:kelvouser!u@h JOIN :#a\r\n", 200},
                                                {QByteArray(), 0, true}};
        return QList<ScriptedServer::Piece>{{":srv 001 kelvouser :Welcome\r\n"}};
    });
    Prepare(QStringLiteral("127.0.0.1"), server.Port());
    Server->StartConnection();
    // The test sends no JOIN itself, and on the first connection the server does it unasked, so
    // this line can only come from the rejoin.
    ASSERT_TRUE(WaitUntil([&] { return server.Lines().contains("JOIN #a"); })) << StatusText();
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_NE(Server->FindConversation(QStringLiteral("#a")), nullptr) << "the channel window stayed";
    Server->CloseConnection();
}

struct NoReconnectCase {
    const char* Description;
    // Ends the connection in the way of the case. It runs when the welcome has arrived, so the
    // connection is one that would otherwise be taken up again.
    std::function<void(CServerWnd*, ScriptedServer&)> End;
    int AutoReconnect;
};

TEST_F(ServerTransport, NoReconnectAfterTheUsersOwnEnd)
{
    // In the two quit cases it is the server that closes, as it does after a real QUIT, so the
    // window has to remember that the user asked for it. The lower-case line goes out as typed and
    // must be recognised all the same.
    const NoReconnectCase cases[] = {
        {"QUIT, then the server closes",
         [](CServerWnd* window, ScriptedServer& server) {
             window->SendLine(QStringLiteral("QUIT :bye"));
             ASSERT_GE(server.WaitForLine("QUIT :bye"), 0);
             server.Send("ERROR :Closing Link: kelvouser (Quit: bye)\r\n");
             server.CloseConnection();
         },
         1},
        {"quit typed in lower case", [](CServerWnd* window, ScriptedServer& server) {
             window->SendLine(QStringLiteral("quit"));
             ASSERT_GE(server.WaitForLine("quit"), 0);
             server.CloseConnection();
         },
         1},
        {"AutoReconnect 0 and the server closes",
         [](CServerWnd*, ScriptedServer& server) { server.CloseConnection(); }, 0},
    };
    for (const NoReconnectCase& c : cases) {
        SCOPED_TRACE(c.Description);
        ScriptedServer server;
        AnswerRegistration(server, {{":srv 001 kelvouser :Welcome\r\n"}});
        // Answers the keep-alives, so the ping timeout of 500 ms cannot end the connection before
        // the case does.
        server.SetResponder([](const QByteArray& line) {
            return line.startsWith("PING ") ? QByteArray(":srv PONG srv :x\r\n") : QByteArray();
        });
        Prepare(QStringLiteral("127.0.0.1"), server.Port());
        Settings.AutoReconnect = c.AutoReconnect;
        Server->StartConnection();
        // The Debug window shows the line once the client has received it, a surer sign than the
        // server having sent it.
        ASSERT_TRUE(WaitUntil([&] {
            return LinesOf(QStringLiteral("Debug")).contains(QStringLiteral("[<<] :srv 001 kelvouser :Welcome"));
        }));
        c.End(Server, server);
        ASSERT_TRUE(WaitUntil([&] { return !Server->IsThreadAlive(); })) << StatusText();
        EXPECT_EQ(Status().last(), QStringLiteral("Disconnected."));
        EXPECT_FALSE(Server->IsReconnectPending());
        // IsReconnectPending shows only this moment; the empty list shows that no wait was
        // announced earlier either.
        EXPECT_TRUE(Reconnects().isEmpty()) << StatusText();
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
        // The settings are one shared record, so the AutoReconnect 0 of a case is cleared before
        // anything else reads it.
        Settings = CSettings();
    }
}

TEST_F(ServerTransport, UserDisconnectOrConnectEndsAPendingReconnect)
{
    CSession::TimeLimits limits;
    limits.ReconnectMs = 60000; // stays pending for the whole test
    CSession::SetTimeLimitsForTests(limits);
    // Both ways to end the wait: false closes, true connects by hand.
    for (bool connect : {false, true}) {
        SCOPED_TRACE(connect ? "connect" : "disconnect");
        ScriptedServer server;
        AnswerRegistration(server, {{":srv 001 kelvouser :Welcome\r\n"}, {QByteArray(), 0, true}});
        Prepare(QStringLiteral("127.0.0.1"), server.Port());
        Server->StartConnection();
        ASSERT_TRUE(WaitUntil([&] { return Server->IsReconnectPending(); })) << StatusText();
        if (connect) {
            // Must drop the waiting timer as well as connect, or the old series would fire into
            // the new connection.
            Server->StartConnection(); // at once, and a new series
            EXPECT_FALSE(Server->IsReconnectPending());
            // With a wait of 60000 ms the timer cannot have made the second connection in time, so
            // it came from the call above.
            ASSERT_TRUE(WaitUntil([&] { return server.Connections() >= 2; }));
        } else {
            Server->CloseConnection();
            EXPECT_FALSE(Server->IsReconnectPending());
            EXPECT_EQ(Labels.last(), QStringLiteral("Connect"));
        }
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
    }
}

TEST_F(ServerTransport, ReconnectGoesToTheLostServerWhateverTheSettingsSayNow)
{
    ScriptedServer server;
    LoseAfterWelcome(server);
    // Another window's /server, or the options dialog, changes the one Settings record.
    Settings.Server = QStringLiteral("elsewhere.invalid");
    Settings.ServerPort = 1;
    // The event loop runs the reconnect timer.
    ASSERT_TRUE(WaitUntil([&] { return server.Lines().count("NICK kelvouser") >= 2; })) << StatusText();
    // Both registrations name the first host: the reconnect uses what the lost connection was
    // started with, not the record as it is now.
    EXPECT_EQ(server.Lines().count("USER kelvo \"dummy\" \"127.0.0.1\" :This person is using Kelvo now, please tolerate."), 2);
    EXPECT_FALSE(StatusHas(QStringLiteral("Connecting to elsewhere.invalid:1...")));
    Server->CloseConnection();
}

TEST_F(ServerTransport, AutoReconnectTurnedOffEndsAPendingSeries)
{
    ScriptedServer server;
    // The 300 ms wait leaves time to change the setting before the reconnect is due.
    LoseAfterWelcome(server);
    // Unticked in Options while the wait runs: the reconnect stands down.
    Settings.AutoReconnect = 0;
    ASSERT_TRUE(WaitStatus(QStringLiteral("Not reconnecting: AutoReconnect is off."))) << StatusText();
    EXPECT_FALSE(Server->IsReconnectPending());
    // The series ends without one more attempt: no reader runs, and the server still counts the
    // single connection from before.
    EXPECT_FALSE(Server->IsThreadAlive());
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(Labels.last(), QStringLiteral("Connect"));
}

TEST_F(ServerTransport, AReconnectFollowsATlsOnlyPolicyLearnedMeanwhile)
{
    const TestCertFiles& cert = TestCerts::Get().SelfSigned;
    // Two servers on ports of their own, so the counts show which one the reconnect went to.
    ScriptedServer plain, secure(cert.Cert, cert.Key);
    // Set before the first connect, because the reconnect keeps the settings of that start. With
    // this value the self-signed certificate raises no question.
    LoseAfterWelcome(plain, [] { Settings.ServerSecureBehaviour = 1; });
    // Another window, over TLS to the same host, was told the policy.
    CStsStore store;
    // Loaded first, so that saving keeps the policies already stored.
    store.Load();
    // Valid for 3600 seconds from now, long past the end of the test, and naming the TLS port the
    // reconnect must switch to.
    store.Set(QStringLiteral("127.0.0.1"), secure.Port(), 3600, QDateTime::currentSecsSinceEpoch());
    ASSERT_TRUE(store.Save());
    // A timeout of 0 makes WaitForLine look once and return, so the waiting is done by WaitUntil
    // and the reconnect timer can fire.
    ASSERT_TRUE(WaitUntil([&] { return secure.WaitForLine("USER ", 0) >= 0; })) << StatusText();
    // Still only the first connection: the policy was applied before connecting, not after another
    // plain attempt.
    EXPECT_EQ(plain.Connections(), 1);
    EXPECT_TRUE(StatusHas(QStringLiteral("127.0.0.1 accepts only secure connections: connecting over TLS to port %1.")
                              .arg(secure.Port())))
        << StatusText();
    Server->CloseConnection();
}

TEST_F(ServerTransport, AnotherServerIsNotJudgedByTheConfiguredServersCertificates)
{
    // Pins, client certificate and login of the configured server stay with it, as its password does.
    const TestCerts& certs = TestCerts::Get();
    const TestCertFiles& cert = certs.SelfSigned;
    const QString fingerprint = CNetSocket::FormatFingerprint(TestCerts::Fingerprint(cert.Cert));
    // A real client certificate with its key, so that one could be sent if the window chose to.
    const TestCertFiles client = certs.MakeLeaf(QStringLiteral("mine"), {QStringLiteral("DNS:kelvouser")}, true);
    ScriptedServer::Options options;
    options.CertFile = cert.Cert;
    options.KeyFile = cert.Key;
    // The server has to ask for a certificate; otherwise the empty fingerprint below would prove
    // nothing.
    options.RequestClientCertificate = true;
    ScriptedServer server(options);
    Prepare(QStringLiteral("irc.default.example"), 6697, 1);
    // Has the length of a fingerprint but does not match the test certificate, so applying it to
    // localhost would be reported as a changed certificate.
    const QString pinned = QString(64, QLatin1Char('A'));
    Settings.ServerFingerprints = pinned;
    Settings.ClientCertificate = certs.Combined(client, QStringLiteral("mine.pem"));
    Settings.ServerSecureBehaviour = 0;
    Dialogs.QueueAnswer(true);
    // The command goes to localhost while Settings keeps naming irc.default.example, which is what
    // separates the two servers.
    Server->ExecuteInput(QStringLiteral("/serversecure localhost %1").arg(server.Port()), 0);
    ASSERT_TRUE(WaitUntil([&] { return server.WaitForLine("USER ", 0) >= 0; })) << StatusText();
    EXPECT_EQ(Dialogs.QuestionCount(), 1) << "asked, as for any server without pins";
    EXPECT_TRUE(Status().filter(QStringLiteral("has changed")).isEmpty()) << StatusText();
    // Empty means that no client certificate arrived, although the server asked and one is
    // configured.
    EXPECT_EQ(server.ClientCertificateFingerprint(), QString());
    ASSERT_TRUE(WaitStatus(QStringLiteral("The certificate %1 is trusted for this connection only: ServerFingerprints belongs to irc.default.example.")
                               .arg(fingerprint)))
        << StatusText();
    // The user accepted the certificate, yet nothing is added to the pins, which belong to the
    // other server.
    EXPECT_EQ(Settings.ServerFingerprints, pinned);
    Server->CloseConnection();
}

TEST_F(ServerTransport, AReconnectTouchesOnlyItsOwnWindow)
{
    ScriptedServer lost, kept;
    AnswerRegistration(lost, {{":srv 001 kelvouser :Welcome\r\n"}, {QByteArray(), 0, true}});
    AnswerRegistration(kept, {{":srv 001 kelvouser :Welcome\r\n"}});
    // Keep-alives are answered here only, so this window has no reason of its own to reconnect.
    kept.SetResponder([](const QByteArray& line) {
        return line.startsWith("PING ") ? QByteArray(":srv PONG srv :x\r\n") : QByteArray();
    });
    Prepare(QStringLiteral("127.0.0.1"), kept.Port());
    // The second Prepare overwrites Server, so the first window is kept under another name. Both
    // windows share the one Settings record, whose port then changes under the connected one.
    CServerWnd* other = Server;
    Server->StartConnection();
    ASSERT_TRUE(WaitStatus(QStringLiteral("Connected.")));
    Server = nullptr;
    Prepare(QStringLiteral("127.0.0.1"), lost.Port());
    Server->StartConnection();
    // The lost window comes back twice; the other keeps its one connection all along.
    ASSERT_TRUE(WaitUntil([&] { return lost.Connections() >= 3; })) << StatusText();
    EXPECT_EQ(kept.Connections(), 1);
    EXPECT_TRUE(other->IsThreadAlive());
    EXPECT_FALSE(other->IsReconnectPending());
    // The fixture knows only the window in Server, so this one is ended and deleted by hand.
    other->OnDestroy();
    delete other;
}

// --- certificates ------------------------------------------------------------------------------

TEST_F(ServerTransport, FingerprintThatCannotBeSavedIsKeptForTheRunAndSaysSo)
{
    const TestCertFiles& cert = TestCerts::Get().SelfSigned;
    const QString fingerprint = CNetSocket::FormatFingerprint(TestCerts::Fingerprint(cert.Cert));
    ScriptedServer server(cert.Cert, cert.Key);
    // A Kelvo.ini that is no file: the load refuses it, so no save may touch it.
    ASSERT_TRUE(QDir(Dir()).mkdir(QStringLiteral("Kelvo.ini")));
    // Create does the loading, so the directory has to be in its place before this call.
    Prepare(QStringLiteral("localhost"), server.Port(), 1);
    Settings.ServerSecureBehaviour = 0;
    // Queued before the connect, as the question comes up while the handshake runs.
    Dialogs.QueueAnswer(true);
    Server->StartConnection();
    const QString line = QStringLiteral("Remembered the certificate %1 for localhost until Kelvo exits: "
                                        "the settings file was not saved.").arg(fingerprint);
    ASSERT_TRUE(WaitUntil([&] { return StatusHas(line); })) << StatusText();
    // The pin is in memory under host and port, in the form without colons, so another connection
    // in the same run would know the certificate.
    EXPECT_EQ(PinsAt(Settings.ServerPins, QStringLiteral("localhost:%1").arg(server.Port())),
              QStringList{QString(fingerprint).remove(QLatin1Char(':'))});
    // The save must leave the path alone and not put a file in place of what it could not read.
    EXPECT_TRUE(QFileInfo(PathOf(QStringLiteral("Kelvo.ini"))).isDir());
    Server->CloseConnection();
}

TEST_F(ServerTransport, FirstUseStoresTheFingerprintAndTheNextStartAsksNothing)
{
    const TestCertFiles& cert = TestCerts::Get().SelfSigned;
    const QString fingerprint = CNetSocket::FormatFingerprint(TestCerts::Fingerprint(cert.Cert));
    ScriptedServer server(cert.Cert, cert.Key);
    Prepare(QStringLiteral("localhost"), server.Port(), 1);
    Settings.ServerSecureBehaviour = 0;
    Dialogs.QueueAnswer(true);
    Server->StartConnection();
    // The question is answered on the UI thread, so the wait keeps its event loop turning.
    ASSERT_TRUE(WaitUntil([&] { return server.WaitForLine("USER ", 0) >= 0; })) << StatusText();
    // Pinned for this server, its host and port.
    const QString pin = QStringLiteral("localhost:%1=%2").arg(server.Port()).arg(QString(fingerprint).remove(QLatin1Char(':')));
    // The pin may be stored a little later than the server sees USER, so this is waited for and
    // not read at once.
    ASSERT_TRUE(WaitUntil([&] { return !Settings.ServerPins.isEmpty(); })) << StatusText();
    EXPECT_EQ(Settings.ServerPins, pin);
    // The pin goes to ServerPins only; ServerFingerprints, the list for the configured server, is
    // not filled by an accepted question.
    EXPECT_TRUE(Settings.ServerFingerprints.isEmpty());
    EXPECT_TRUE(QString::fromLatin1(ReadFile(QStringLiteral("Kelvo.ini"))).contains(QStringLiteral("ServerPins = ") + pin));
    EXPECT_EQ(Dialogs.QuestionCount(), 1);
    Server->CloseConnection();
    Server->OnDestroy();
    delete Server;
    Server = nullptr;

    // A new start reads the file: the certificate is known, nothing is asked.
    Settings = CSettings();
    Create(false);
    EXPECT_EQ(Settings.ServerPins, pin);
    Settings.Server = QStringLiteral("localhost");
    Settings.ServerPort = server.Port();
    Settings.ServerSecure = 1;
    Server->StartConnection();
    ASSERT_TRUE(WaitStatus(QStringLiteral("Connected."))) << StatusText();
    // Waits for the second connection, so the question count below covers a complete handshake
    // with the known certificate.
    ASSERT_TRUE(WaitUntil([&] { return server.Connections() >= 2; }));
    // Still the one question of the first start, and no second answer was queued.
    EXPECT_EQ(Dialogs.QuestionCount(), 1);
}

TEST_F(ServerTransport, AChangedCertificateEndsTheReconnects)
{
    const TestCerts& certs = TestCerts::Get();
    // A certificate of its own, different from the SelfSigned one that takes its place later.
    const TestCertFiles first = certs.MakeLeaf(QStringLiteral("first"), {QStringLiteral("IP:127.0.0.1")}, true);
    auto server = std::make_unique<ScriptedServer>(first.Cert, first.Key);
    const int port = server->Port();
    server->SetScriptResponder([](const QByteArray& line) {
        // The welcome is held for 100 ms before the close, and because the connection was welcomed
        // a reconnect follows.
        return line.startsWith("USER ") ? QList<ScriptedServer::Piece>{{":srv 001 kelvouser :Welcome\r\n", 100},
                                                                       {QByteArray(), 0, true}}
                                        : QList<ScriptedServer::Piece>();
    });
    Prepare(QStringLiteral("127.0.0.1"), port, 1);
    // Pins exactly the first certificate, so the second one counts as changed rather than as
    // unknown.
    Settings.ServerFingerprints = TestCerts::Fingerprint(first.Cert);
    Server->StartConnection();
    ASSERT_TRUE(WaitUntil([&] { return Server->IsReconnectPending(); })) << StatusText();
    // The server comes back on the same port with another self-made certificate.
    server.reset();
    ScriptedServer::Options options;
    options.CertFile = certs.SelfSigned.Cert;
    options.KeyFile = certs.SelfSigned.Key;
    // The same port, or the reconnect would find nobody. Attempts made before this server listens
    // are merely refused and the series goes on.
    options.Port = port;
    ScriptedServer other(options);
    ASSERT_TRUE(other.Listening());
    ASSERT_TRUE(WaitStatus(QStringLiteral("Not reconnecting: the server's certificate was refused."))) << StatusText();
    EXPECT_FALSE(Server->IsReconnectPending());
    // Reported once, as the series ends at the first refusal and does not run into the same
    // certificate again.
    EXPECT_EQ(Status().filter(QStringLiteral("has changed")).size(), 1) << StatusText();
    // With a pin set the user is not offered the new certificate; it is refused outright.
    EXPECT_EQ(Dialogs.QuestionCount(), 0);
}

TEST_F(ServerTransport, ReaderUsesTheSettingsOfItsStart)
{
    const TestCertFiles& cert = TestCerts::Get().SelfSigned;
    ScriptedServer server(cert.Cert, cert.Key);
    Prepare(QStringLiteral("127.0.0.1"), server.Port(), 1);
    Settings.ServerSecureBehaviour = 1;
    std::promise<void> changed;
    // A shared future can be copied, which the stored hook needs, and waited on more than once.
    std::shared_future<void> ready = changed.get_future().share();
    // Holds the connecting thread until the settings have been changed. StartConnection has to
    // return meanwhile, so the hook runs on the reader's side and not on this thread.
    CSession::SetConnectHookForTests([ready] { ready.wait(); });
    Server->StartConnection();
    // Changed after the start, before the handshake: the connection keeps what it started with.
    Settings.ServerSecureBehaviour = 2;
    // A pin that does not match: read now instead of at the start, it would make the handshake
    // fail.
    Settings.ServerFingerprints = QString(64, QLatin1Char('A'));
    // Set only after both changes, so the reader goes on when the shared record already differs
    // from what it started with.
    changed.set_value();
    ASSERT_TRUE(WaitStatus(QStringLiteral("Connected."))) << StatusText();
    EXPECT_EQ(Dialogs.QuestionCount(), 0);
    Server->CloseConnection();
}

} // namespace
