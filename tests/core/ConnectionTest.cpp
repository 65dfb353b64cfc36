// The connection against a scripted loopback server: framing and decoding of received bytes,
// the hand-off to the UI thread, registration, SendLine, keep-alive and every way of ending.
#include "WaitUntil.h"
#include "ScriptedServer.h"
#include "ServerFixture.h"
#include "TestCerts.h"
#include "display/ConversationWnd.h"
#include "net/NetSocket.h"
#include "platform/Codepage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Drives a server window through whole connections and checks three things: the text in its Debug
// and Status windows, the connect label, and the bytes a loopback peer received. Prepare builds
// the window and settings, Start connects and waits for registration, and Open does both; a test
// that changes a setting before the connect calls Prepare and Start apart. Received bytes come
// back to the tests as Debug lines marked "[<<] ", so most checks first wait for a line count and
// then compare text. Table tests build a new server and window per round, and end the round with
// OnDestroy, delete, a null pointer and default settings.
QByteArray Utf8(const QString& text)
{
    return text.toUtf8();
}

class Connection : public ServerFixture {
protected:
    // The hooks, limits and certificate list are static state of CSession and CNetSocket, so a
    // value set by one test would otherwise still hold in the next. The base class tears down
    // first, before the values are put back.
    void TearDown() override
    {
        ServerFixture::TearDown();
        CSession::SetKeepAliveIntervalForTests(0);
        CSession::SetConnectHookForTests({});
        CSession::SetTimeLimitsForTests({});
        CNetSocket::ClearTrustedCaFiles();
    }

    // Creates the window and points the settings at the scripted server.
    void Prepare(const ScriptedServer& server, int secure = 0)
    {
        // An ASSERT in a helper returns from that helper alone, not from the test that called it.
        // A caller that must not go on after a failure asks HasFatalFailure() itself.
        ASSERT_TRUE(server.Listening());
        Create(false);
        Settings.Server = QStringLiteral("127.0.0.1");
        Settings.ServerPort = server.Port();
        Settings.ServerSecure = secure;
        // These tests look at the end of a connection; the reconnect has tests of its own.
        Settings.AutoReconnect = 0;
        // Table tests call this once per round on the same fixture object. Without the clearing, a
        // later round would still hold the labels and sizes of the earlier one, and comparisons
        // with a full list would fail.
        Labels.clear();
        QueueSizes.clear();
        // The window is also the context object of the connection, so Qt drops the lambda when a
        // round deletes the window.
        QObject::connect(Server, &CServerWnd::ConnectLabelChanged, Server,
                         [this](const QString& label) { Labels.append(label); });
        // How many lines the queue holds as each received line reaches the dispatcher: one
        // hand-off of n lines shows n, n-1, ..., 1.
        QObject::connect(Server->DebugWnd, &CConversationWnd::ActivityRaised, Server, [this] {
            // The Debug window also carries sent lines, marked "[>>] ", and the prefix test keeps
            // those out of the count. The line being dispatched is still in the queue at this
            // moment, which is why a hand-off of two lines gives 2 and 1, not 1 and 0.
            if (LastLineOf(QStringLiteral("Debug")).startsWith(QStringLiteral("[<<] ")))
                QueueSizes.append(int(Server->Session.LineQueue.size()));
        });
    }

    // Connects and waits for the registration to reach the server.
    void Open(ScriptedServer& server, int secure = 0)
    {
        Prepare(server, secure);
        Start(server);
    }

    // Waits for both ends: "Connected." shows that the UI side has heard of the connection, and
    // USER is the last line of the registration, so the server has the lines before it as well.
    void Start(ScriptedServer& server)
    {
        Server->StartConnection();
        ASSERT_TRUE(WaitUntil([&] { return LinesOf(QStringLiteral("Status")).contains(QStringLiteral("Connected.")); }))
            << LinesOf(QStringLiteral("Status")).join(QLatin1Char('|')).toStdString();
        ASSERT_GE(server.WaitForLine("USER "), 0);
        // Sizes noted up to here are dropped, so that a test compares those of its own lines.
        QueueSizes.clear();
    }

    // The received lines as the dispatcher saw them.
    QStringList Received() const
    {
        // Rebuilt from the Debug window on each call. The marker is five characters long, so a
        // received empty line, logged as the bare marker, comes back as an empty string and still
        // counts as a line.
        QStringList out;
        for (const QString& line : LinesOf(QStringLiteral("Debug")))
            if (line.startsWith(QStringLiteral("[<<] ")))
                out.append(line.mid(5));
        return out;
    }

    // The count is the total since the window was created, not the number of new lines. A caller
    // that wants n more adds the size it saw before. The result is false when the time runs out.
    bool WaitReceived(int count, int timeoutMs = 5000)
    {
        return WaitUntil([&] { return Received().size() >= count; }, timeoutMs);
    }

    // Counts whole lines equal to the text; a line that merely contains it does not count.
    int CountIn(const QString& window, const QString& text) const
    {
        return int(LinesOf(window).count(text));
    }

    QStringList Labels;
    QList<int> QueueSizes;
};

// ------------------------------------------------------------------ framing and decoding

struct FramingCase {
    const char* Description;
    uint32_t Codepage;
    // Each piece is its bytes and a pause in milliseconds before the next piece goes out. A pause
    // of 150 makes the reader see the first part on its own.
    QList<ScriptedServer::Piece> Pieces;
    QStringList Expected;
    QList<int> QueueSizes; // empty: not checked
};

// Each case sends its pieces over a fresh connection and compares both the decoded lines and,
// where given, how they were grouped: {2, 1} means that two lines came in one hand-off, while two
// separate ones would show {1, 1}.
TEST_F(Connection, FramesAndDecodesReceivedBytes)
{
    const QString e = QString(QChar(0xE9));
    const QByteArray longBody(1023 - 16 - 2, 'x'); // ":srv NOTICE me :" + body + CR LF = 1023 bytes
    // A line whose two-byte character straddles the first 1023-byte read.
    const QByteArray straddle = ":srv NOTICE me :" + QByteArray(1023 - 16 - 1, 'y') + "\xC3\xA9z\r\n";
    const FramingCase cases[] = {
        {"two lines in one piece are handed off once", cp::Acp,
         {{"PING :abc\r\n:srv 001 me :Welcome\r\n", 0}},
         {QStringLiteral("PING :abc"), QStringLiteral(":srv 001 me :Welcome")},
         {2, 1}},
        {"a line split over two pieces is one line, handed off when complete", cp::Acp,
         {{":srv NOTICE me :hel", 150}, {"lo\r\n", 0}},
         {QStringLiteral(":srv NOTICE me :hello")},
         {1}},
        {"CR LF CR LF gives two empty lines", cp::Acp, {{"\r\n\r\n", 0}}, {QString(), QString()}, {2, 1}},
        {"white space at both ends is trimmed", cp::Acp,
         {{"  PRIVMSG #a :hi \t \r\n", 0}},
         {QStringLiteral("PRIVMSG #a :hi")},
         {}},
        {"a bare LF ends a line too", cp::Acp,
         {{"PING :a\nPING :b\n", 0}},
         {QStringLiteral("PING :a"), QStringLiteral("PING :b")},
         {}},
        {"exactly 1023 bytes", cp::Acp,
         {{":srv NOTICE me :" + longBody + "\r\n", 0}},
         {QStringLiteral(":srv NOTICE me :") + QString::fromLatin1(longBody)},
         {1}},
        {"utf8: C3 A9 is one character", cp::Utf8,
         {{":srv NOTICE me :caf\xC3\xA9\r\n", 0}},
         {QStringLiteral(":srv NOTICE me :caf") + e},
         {}},
        {"utf8: a lone E9 is read with code page 0", cp::Utf8,
         {{":srv NOTICE me :caf\xE9\r\n", 0}},
         {QStringLiteral(":srv NOTICE me :caf") + e},
         {}},
        {"code page 0: one legacy byte in the text leaves the UTF-8 nick as it is", cp::Acp,
         {{":J\xC3\xBCrgen!j@h PRIVMSG #a :caf\xE9 \xC3\xBC\r\n", 0}},
         {QStringLiteral(":J") + QChar(0xFC) + QStringLiteral("rgen!j@h PRIVMSG #a :caf") + e + QLatin1Char(' ')
          + QChar(0xFC)},
         {}},
        {"utf8: a legacy line does not spoil its neighbour in the same piece", cp::Utf8,
         {{":srv NOTICE me :\xE9t\xE9\r\n:srv NOTICE me :\xE2\x82\xAC\r\n", 0}},
         {QStringLiteral(":srv NOTICE me :") + e + QLatin1Char('t') + e,
          QStringLiteral(":srv NOTICE me :") + QChar(0x20AC)},
         {2, 1}},
        {"utf8: a character split across two pieces", cp::Utf8,
         {{":srv NOTICE me :caf\xC3", 150}, {"\xA9!\r\n", 0}},
         {QStringLiteral(":srv NOTICE me :caf") + e + QLatin1Char('!')},
         {}},
        {"utf8: a character split by the read size", cp::Utf8,
         {{straddle, 0}},
         {QString::fromUtf8(straddle.chopped(2))},
         {}},
        {"a NUL byte cuts its line; the next line is whole", cp::Acp,
         {{QByteArray(":srv NOTICE me :ab\0cd\r\nPING :x\r\n", 32), 0}},
         {QStringLiteral(":srv NOTICE me :ab"), QStringLiteral("PING :x")},
         {2, 1}},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.Description);
        ScriptedServer server;
        Prepare(server);
        // Set between Prepare and Start because the connection works from a copy of the settings;
        // a change after the connect could come too late.
        Settings.Codepage = c.Codepage;
        Start(server);
        ASSERT_FALSE(HasFatalFailure());
        // Lines received earlier on this connection are skipped by position, so the comparison
        // below covers just what the pieces produced.
        const int before = int(Received().size());
        server.SendPieces(c.Pieces);
        ASSERT_TRUE(WaitReceived(before + int(c.Expected.size())));
        // The expected number of lines is already there. The extra time lets a surplus line show
        // up, which the comparison of the whole tail would then catch.
        Pump(100);
        EXPECT_EQ(Received().mid(before), c.Expected);
        if (!c.QueueSizes.isEmpty()) {
            EXPECT_EQ(QueueSizes, c.QueueSizes);
        }
        // The window is closed before it is deleted, and both happen while the round's server
        // still exists. The settings go back to their defaults because Prepare fills in just a few
        // of them, so a code page or password would carry over.
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
        Settings = CSettings();
    }
}

TEST_F(Connection, PartialLineIsHeldUntilItsLineFeed)
{
    ScriptedServer server;
    Open(server);
    server.Send(":srv NOTICE me :hel", 400);
    server.Send("lo\r\n");
    // These 250 ms lie inside the 400 ms pause after the first piece, so the first half has had
    // time to arrive and the empty result shows that it is held back.
    Pump(250);
    EXPECT_EQ(Received(), QStringList());
    ASSERT_TRUE(WaitReceived(1));
    EXPECT_EQ(Received(), QStringList({QStringLiteral(":srv NOTICE me :hello")}));
}

TEST_F(Connection, LineEndingAtTheReadSizeIsHandedOffWithoutWaitingForMore)
{
    ScriptedServer server;
    Open(server);
    // One whole read of the reader (16384 bytes), line feed last.
    const QByteArray body(16384 - 16 - 2, 'x');
    // 16 bytes of prefix, 16366 of body and CR LF make 16384. The 3000 ms pause after them is
    // longer than the 2500 ms wait below, so the line can pass only if it is handed off before the
    // next bytes come.
    server.Send(":srv NOTICE me :" + body + "\r\n", 3000);
    server.Send("PING :later\r\n");
    ASSERT_TRUE(WaitReceived(1, 2500));
    EXPECT_EQ(Received(), QStringList({QStringLiteral(":srv NOTICE me :") + QString::fromLatin1(body)}));
    ASSERT_TRUE(WaitReceived(2));
    EXPECT_EQ(Received().last(), QStringLiteral("PING :later"));
}

TEST_F(Connection, EndlessLineStaysBoundedAndIsDroppedOnce)
{
    ScriptedServer server;
    Open(server);
    // 100 MB without a line feed, in pieces that share one buffer.
    const QByteArray megabyte(1 << 20, 'a');
    QList<ScriptedServer::Piece> pieces;
    for (int i = 0; i < 100; ++i)
        pieces.append({megabyte, 0});
    // The CR LF at the front ends the endless line, so the PING is the first line after the
    // dropped one. It must come through whole, with nothing of the 'a' bytes in front of it.
    pieces.append({"\r\nPING :after\r\n", 0});
    server.SendPieces(pieces);
    ASSERT_TRUE(server.WaitSent(180000));
    ASSERT_TRUE(WaitReceived(1, 60000));
    Pump(100);
    EXPECT_EQ(Received(), QStringList({QStringLiteral("PING :after")}));
    const QString dropped = QStringLiteral("Received a line longer than 16384 bytes: dropped it.");
    // 100 MB is 6400 times the bound of 16384 bytes, yet the drop is reported once for the line,
    // not once for each filled buffer. The message belongs in Debug and stays out of Status.
    EXPECT_EQ(CountIn(QStringLiteral("Debug"), dropped), 1);
    EXPECT_EQ(CountIn(QStringLiteral("Status"), dropped), 0);
    // The connection goes on.
    Server->SendLine(QStringLiteral("PRIVMSG #a :still here"));
    EXPECT_GE(server.WaitForLine("PRIVMSG #a :still here"), 0);
    EXPECT_TRUE(Server->IsThreadAlive());
}

TEST_F(Connection, LongLinesUnderTheBoundAreKept)
{
    ScriptedServer server;
    Open(server);
    // With the 16 bytes of prefix this is a line of 12016 characters, below the bound of 16384, so
    // nothing may be cut.
    const QByteArray body(12000, 'q');
    server.Send(":srv NOTICE me :" + body + "\r\n");
    ASSERT_TRUE(WaitReceived(1));
    EXPECT_EQ(Received().first().size(), 16 + 12000);
}

// ------------------------------------------------------------------------ registration

struct RegistrationCase {
    const char* Description;
    QString Pass;
    // Compared as a full list, so the order counts and an extra line fails the case.
    QList<QByteArray> Expected;
};

TEST_F(Connection, RegistersWithAndWithoutPassword)
{
    const RegistrationCase cases[] = {
        {"no password", QString(),
         {"CAP LS 302", "NICK kelvouser",
          "USER kelvo \"dummy\" \"127.0.0.1\" :This person is using Kelvo now, please tolerate."}},
        {"a password goes first after the capability list and is not shown", QStringLiteral("s3cret"),
         {"CAP LS 302", "PASS s3cret", "NICK kelvouser",
          "USER kelvo \"dummy\" \"127.0.0.1\" :This person is using Kelvo now, please tolerate."}},
    };
    for (const RegistrationCase& c : cases) {
        SCOPED_TRACE(c.Description);
        ScriptedServer server;
        Prepare(server);
        Settings.ServerPass = c.Pass;
        // A value other than zero, so that the zero awaited below proves a reset by the new
        // connection and is not just the starting value.
        Server->Session.NickAttempt = 4;
        Server->StartConnection();
        ASSERT_GE(server.WaitForLine("USER "), 0);
        // The server may have the USER line before the UI thread has dealt with the connect, so
        // the reset is waited for, not read at once.
        ASSERT_TRUE(WaitUntil([&] { return Server->Session.NickAttempt == 0; }));
        EXPECT_EQ(server.Lines(), c.Expected);
        const QStringList status = LinesOf(QStringLiteral("Status"));
        // The positions are compared to check the order of the messages. A missing message gives
        // -1, which fails the chain of comparisons.
        const qsizetype connecting =
            status.indexOf(QStringLiteral("Connecting to 127.0.0.1:%1...").arg(server.Port()));
        const qsizetype isIp = status.indexOf(QStringLiteral("Address is an IP, skipping resolve..."));
        const qsizetype connected = status.indexOf(QStringLiteral("Connected."));
        EXPECT_GE(connecting, 0);
        EXPECT_GT(isIp, connecting);
        EXPECT_GT(connected, isIp);
        const QStringList debug = LinesOf(QStringLiteral("Debug"));
        // Looks for a whole line that ends right after "PASS ": the command is echoed without the
        // password, and there is no such line when no password is set. The filters below search
        // for the password as a substring, so a partial leak in a longer line would be found too.
        EXPECT_EQ(debug.contains(QStringLiteral("[>>] PASS ")), !c.Pass.isEmpty());
        EXPECT_EQ(debug.filter(QStringLiteral("s3cret")), QStringList());
        EXPECT_EQ(status.filter(QStringLiteral("s3cret")), QStringList());
        EXPECT_TRUE(debug.contains(QStringLiteral("[>>] NICK kelvouser")));
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
        Settings = CSettings();
    }
}

TEST_F(Connection, ReconnectRegistersWithTheCurrentNick)
{
    ScriptedServer server;
    Open(server);
    Server->CloseConnection();
    // Changed while no connection is open. The first registration sent "NICK kelvouser", so the
    // awaited line can come only from the second one.
    Server->Session.Nick = QStringLiteral("renamed");
    Server->StartConnection();
    EXPECT_GE(server.WaitForLine("NICK renamed"), 0);
}

TEST_F(Connection, StartWhileRunningDoesNothing)
{
    ScriptedServer server;
    Open(server);
    Server->StartConnection();
    // Gives a wrongly started second connection time to reach the server. The label names what the
    // button would do next, so one start leaves exactly one "Disconnect".
    Pump(300);
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(Labels, QStringList({QStringLiteral("Disconnect")}));
}

// ----------------------------------------------------------------------------- sending

struct SendCase {
    const char* Description;
    QString Text;
    QByteArray Wire; // exactly what the server receives
    // Empty means that the echo is not checked.
    QString Echo;
};

TEST_F(Connection, SendLineTerminatesEveryLine)
{
    const QString e = QString(QChar(0xE9));
    // For the long message, the source takes 82 bytes: 18 for ":kelvouser!~kelvo@", 63 for the
    // host and a space. Of 512 that leaves 430, and less CR LF and the 12 bytes of "PRIVMSG #a :"
    // it is 416, or 208 characters of two bytes. 3000 characters thus become 14 full lines (2912)
    // and one of 88.
    const SendCase cases[] = {
        {"CR LF is appended", QStringLiteral("PRIVMSG #a :hi"), "PRIVMSG #a :hi\r\n",
         QStringLiteral("[>>] PRIVMSG #a :hi")},
        {"a line with CR LF is sent unchanged", QStringLiteral("PRIVMSG #a :hi\r\n"), "PRIVMSG #a :hi\r\n",
         QStringLiteral("[>>] PRIVMSG #a :hi")},
        {"a zero character cuts the line, which stays terminated", QStringLiteral("PRIVMSG #a :x") + QChar(0)
                                                                      + QStringLiteral("QUIT"),
         "PRIVMSG #a :x\r\n", QString()},
        // 512 - CR LF - ":kelvouser!~kelvo@" and a 63-byte host - "PRIVMSG #a :" leaves 416 bytes.
        {"a long message goes out as lines that fit with the source, cut between characters",
         QStringLiteral("PRIVMSG #a :") + QString(3000, QChar(0xE9)),
         QByteArray("PRIVMSG #a :" + Utf8(QString(208, QChar(0xE9))) + "\r\n").repeated(14) + "PRIVMSG #a :"
             + Utf8(QString(88, QChar(0xE9))) + "\r\n",
         QString()},
        {"code page 0 writes UTF-8", QStringLiteral("PRIVMSG #a :caf") + e, "PRIVMSG #a :caf\xC3\xA9\r\n", QString()},
    };
    // Framing only: nothing is held back for the pace.
    CSession::SetPacingForTests(0, 0);
    ScriptedServer server;
    Open(server);
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.Description);
        // One connection serves the whole table, so what earlier cases and the registration sent
        // must be cleared before the exact comparison.
        server.ClearReceived();
        Server->SendLine(c.Text);
        // Waits for at least the expected size, then a little longer, so that bytes sent beyond it
        // also fail the comparison.
        ASSERT_TRUE(WaitUntil([&] { return server.Received().size() >= c.Wire.size(); }));
        Pump(50);
        EXPECT_EQ(server.Received(), c.Wire);
        // The split takes away the line feed and the added one puts it back, so the limit of 512
        // covers the complete line with CR LF.
        for (const QByteArray& line : server.Received().split('\n'))
            EXPECT_LE(line.size() + 1, 512);
        if (!c.Echo.isEmpty()) {
            EXPECT_EQ(LastLineOf(QStringLiteral("Debug")), c.Echo);
        }
    }
}

TEST_F(Connection, SinkGetsTheSameFraming)
{
    // Here the window writes into the fixture's Sink instead of a socket, so the lines can be
    // checked right after the call, without waiting.
    Create(true);
    Server->SendLine(QStringLiteral("PRIVMSG #a :") + QString(3000, QLatin1Char('z')));
    // 416 letters a line, as on the socket.
    ASSERT_EQ(Sink.Lines.size(), 8);
    QString text;
    for (const QString& line : Sink.Lines) {
        ASSERT_TRUE(line.startsWith(QStringLiteral("PRIVMSG #a :")) && line.endsWith(QStringLiteral("z\r\n")));
        // 82 bytes stay free for the source that a server puts in front when it passes the line
        // on.
        EXPECT_LE(line.toUtf8().size(), 512 - 82);
        // Takes off the 12 characters of "PRIVMSG #a :" and the CR LF (14 in total). The joined
        // rest must equal the original text, so no letter is lost or doubled at a cut: seven lines
        // of 416 and one of 88 give 3000.
        text += line.mid(12, line.size() - 14);
    }
    EXPECT_EQ(text, QString(3000, QLatin1Char('z')));
    EXPECT_EQ(LastColorOf(QStringLiteral("Debug")), ColorRef(0x808080));
}

// Nothing has been started, so the line is refused with a message in the plain text colour, and no
// echo may suggest that it was sent.
TEST_F(Connection, NotConnectedSendsNothing)
{
    Create(false);
    Server->SendLine(QStringLiteral("PRIVMSG #a :hi"));
    EXPECT_EQ(LastLineOf(QStringLiteral("Status")), QStringLiteral("Not connected!"));
    EXPECT_EQ(LastColorOf(QStringLiteral("Status")), Settings.ForegroundColor);
    EXPECT_FALSE(LinesOf(QStringLiteral("Debug")).contains(QStringLiteral("[>>] PRIVMSG #a :hi")));
}

TEST_F(Connection, FailedWriteOnTheUiThreadCloses)
{
    Create(true);
    QObject::connect(Server, &CServerWnd::ConnectLabelChanged, Server,
                     [this](const QString& label) { Labels.append(label); });
    // The write fails inside SendLine and the close runs in the same call, so the checks need no
    // waiting. No connection was started here, which is why "Connect" is the sole label.
    Sink.FailWrites = true;
    Server->SendLine(QStringLiteral("PRIVMSG #a :hi"));
    EXPECT_TRUE(LinesOf(QStringLiteral("Status")).contains(QStringLiteral("Connection lost while writing: 0")));
    EXPECT_EQ(Labels, QStringList({QStringLiteral("Connect")}));
}

// -------------------------------------------------------------------------- keep-alive

TEST_F(Connection, KeepAlivePollsTheNotifyListOrPingsTheServer)
{
    struct Case {
        const char* Description;
        QStringList Notify;
        QByteArray Expected;
    };
    const Case cases[] = {
        {"empty notify list: PING to the server of the connection", {}, "PING :127.0.0.1"},
        {"notify list: ISON with every nick", {QStringLiteral("alice"), QStringLiteral("bob")}, "ISON alice bob"},
    };
    // Set before the connections of the table are opened; TearDown puts 0 back.
    CSession::SetKeepAliveIntervalForTests(150);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Description);
        ScriptedServer server;
        Open(server);
        {
            // The connection is already running, so the list is changed under its lock. The
            // entries are handed over to the list and not deleted here.
            std::lock_guard lock(Server->Session.NotifyLock);
            for (const QString& nick : c.Notify) {
                auto* entry = new NotifyEntry;
                entry->Nick = nick;
                Server->Session.NotifyEntries.Add(entry);
            }
        }
        // The connection works from its own copy of the settings.
        Settings.Server = QStringLiteral("changed.example");
        // Takes whichever keep-alive line comes first and compares it afterwards, so a wrong kind
        // fails with its text instead of running into the timeout.
        const int at = server.WaitForLineMatching([](const QByteArray& l) { return l.startsWith("PING") || l.startsWith("ISON"); });
        ASSERT_GE(at, 0);
        EXPECT_EQ(server.Lines().at(at), c.Expected);
        // And again after the next interval.
        EXPECT_GE(server.WaitForLine(c.Expected, 5000, at + 1), 0);
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
        Settings = CSettings();
    }
}

// No interval is set here, so the usual one applies, and half a second must pass without a PING.
TEST_F(Connection, KeepAliveWaitsItsInterval)
{
    ScriptedServer server;
    Open(server);
    Pump(500);
    for (const QByteArray& line : server.Lines())
        EXPECT_FALSE(line.startsWith("PING")) << line.toStdString();
}

// ---------------------------------------------------------------------------- endings

TEST_F(Connection, RejoinOnConnectDecidesWhichWindowsStay)
{
    struct Case {
        int Rejoin;
        QStringList Expected;
    };
    const Case cases[] = {
        {0, {QStringLiteral("Debug"), QStringLiteral("Status"), QStringLiteral("bob")}},
        {1, {QStringLiteral("Debug"), QStringLiteral("Status"), QStringLiteral("#a"), QStringLiteral("bob"),
             QStringLiteral("#b")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Rejoin);
        ScriptedServer server;
        Open(server);
        Server->OpenWindow(KindChannel, QStringLiteral("#a"));
        Server->OpenWindow(KindQuery, QStringLiteral("bob"));
        Server->OpenWindow(KindChannel, QStringLiteral("#b"));
        // Set after the connect and still obeyed, so it is the value at the time of the close that
        // decides.
        Settings.RejoinOnConnect = c.Rejoin;
        // The close is complete when this returns: the windows, the thread state and the labels
        // are checked without a wait in between.
        Server->CloseConnection();
        QStringList names;
        for (int i = 0; i < Server->Windows.GetCount(); ++i)
            names.append(Server->Windows.GetAt(i)->Name);
        EXPECT_EQ(names, c.Expected);
        EXPECT_FALSE(Server->IsThreadAlive());
        EXPECT_EQ(Labels, QStringList({QStringLiteral("Disconnect"), QStringLiteral("Connect")}));
        const QStringList status = LinesOf(QStringLiteral("Status"));
        EXPECT_EQ(status.mid(status.size() - 2),
                  QStringList({QStringLiteral("Disconnecting..."), QStringLiteral("Disconnected.")}));
        EXPECT_TRUE(server.WaitForDisconnect());
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
        Settings = CSettings();
    }
}

TEST_F(Connection, FailedLookupShowsNoDisconnect)
{
    Create(false);
    QObject::connect(Server, &CServerWnd::ConnectLabelChanged, Server,
                     [this](const QString& label) { Labels.append(label); });
    // The .invalid domain is reserved and never resolves. The long limit below allows for a
    // resolver that is slow to give up.
    Settings.Server = QStringLiteral("no-such-host.invalid");
    Server->StartConnection();
    ASSERT_TRUE(WaitUntil([&] { return !Server->IsThreadAlive(); }, 60000));
    const QStringList status = LinesOf(QStringLiteral("Status"));
    EXPECT_EQ(status.filter(QStringLiteral("Unable to resolve host: ")).size(), 1) << status.join('|').toStdString();
    EXPECT_FALSE(status.contains(QStringLiteral("Disconnecting...")));
    EXPECT_FALSE(status.contains(QStringLiteral("Disconnected.")));
    // The labels go through the same change as for a real connection, although no disconnect
    // messages are shown.
    EXPECT_EQ(Labels, QStringList({QStringLiteral("Disconnect"), QStringLiteral("Connect")}));
}

TEST_F(Connection, RefusedConnectClosesWithItsMessages)
{
    int port;
    {
        // The server is destroyed at the end of this block, so nothing listens on its port any
        // more and the connect is refused. Unlike a failed lookup, this ending does show
        // "Disconnected."
        ScriptedServer gone; // a port that was just free
        port = gone.Port();
    }
    Create(false);
    Settings.Server = QStringLiteral("127.0.0.1");
    Settings.ServerPort = port;
    Server->StartConnection();
    ASSERT_TRUE(WaitUntil([&] { return !Server->IsThreadAlive(); }));
    const QStringList status = LinesOf(QStringLiteral("Status"));
    EXPECT_EQ(status.filter(QStringLiteral("Unable to connect: ")).size(), 1);
    EXPECT_EQ(status.last(), QStringLiteral("Disconnected."));
}

struct ServerEndCase {
    const char* Description;
    bool Tls;
};

TEST_F(Connection, ServerClosingIsNoticedAtOnce)
{
    const ServerEndCase cases[] = {{"plain", false}, {"TLS", true}};
    for (const ServerEndCase& c : cases) {
        SCOPED_TRACE(c.Description);
        const TestCertFiles& cert = TestCerts::Get().SelfSigned;
        std::unique_ptr<ScriptedServer> server =
            c.Tls ? std::make_unique<ScriptedServer>(cert.Cert, cert.Key) : std::make_unique<ScriptedServer>();
        Prepare(*server, c.Tls ? 1 : 0);
        // With this setting the self-signed certificate of the TLS case is accepted; the plain
        // case makes no use of it.
        Settings.ServerSecureBehaviour = 1;
        Start(*server);
        ASSERT_FALSE(HasFatalFailure());
        // The line and the close follow each other directly. The line must still be dispatched
        // before the end of the connection is reported.
        server->Send("ERROR :Closing Link: kelvouser (Bye)\r\n");
        server->CloseConnection();
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(WaitUntil([&] { return !Server->IsThreadAlive(); }, 3000));
        EXPECT_LT(timer.elapsed(), 2000);
        EXPECT_EQ(Received().last(), QStringLiteral("ERROR :Closing Link: kelvouser (Bye)"));
        const QStringList status = LinesOf(QStringLiteral("Status"));
        const qsizetype closed = status.indexOf(QStringLiteral("Connection closed by the server."));
        ASSERT_GE(closed, 0) << status.join('|').toStdString();
        // Everything from the closing message on is compared, so a repeated message or a second
        // disconnect sequence would fail.
        EXPECT_EQ(status.mid(closed), QStringList({QStringLiteral("Connection closed by the server."),
                                                   QStringLiteral("Disconnecting..."),
                                                   QStringLiteral("Disconnected.")}));
        EXPECT_EQ(CountIn(QStringLiteral("Debug"), QStringLiteral("Connection closed by the server.")), 1);
        EXPECT_TRUE(Labels.endsWith(QStringLiteral("Connect")));
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
        Labels.clear();
        Settings = CSettings();
    }
}

// A peer that resets the connection: the read fails, after what came before it is dispatched.
TEST_F(Connection, ResetIsALostRead)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // The port was left at zero for the bind, so the system picked one; this call reads it back
    // for the settings.
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    Create(false);
    Settings.Server = QStringLiteral("127.0.0.1");
    Settings.ServerPort = ntohs(address.sin_port);
    Settings.AutoReconnect = 0;
    Server->StartConnection();
    // Waiting with a limit first means that a connect that never comes fails the test instead of
    // blocking it in accept.
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    const int peer = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ASSERT_GE(peer, 0);
    const char line[] = ":srv NOTICE me :last words\r\n";
    ASSERT_EQ(::send(peer, line, sizeof line - 1, MSG_NOSIGNAL), ssize_t(sizeof line - 1));
    // The reset follows only after the line has been shown, so the two cannot race.
    ASSERT_TRUE(WaitUntil([&] { return Received().contains(QStringLiteral(":srv NOTICE me :last words")); }));
    // Lingering switched on with a time of zero makes close() send a reset instead of an orderly
    // end, so the client's read fails with ECONNRESET and does not see a normal close.
    const linger reset{1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(peer);
    ASSERT_TRUE(WaitUntil([&] { return !Server->IsThreadAlive(); }));
    const QStringList status = LinesOf(QStringLiteral("Status"));
    const qsizetype lost = status.indexOf(QStringLiteral("Connection lost while reading: %1 (Connection reset by peer)").arg(ECONNRESET));
    ASSERT_GE(lost, 0) << status.join('|').toStdString();
    EXPECT_EQ(status.mid(lost + 1),
              QStringList({QStringLiteral("Disconnecting..."), QStringLiteral("Disconnected.")}));
}

TEST_F(Connection, SecureConnectAcceptsSelfSignedWithAlwaysAccept)
{
    const TestCertFiles& cert = TestCerts::Get().SelfSigned;
    ScriptedServer server(cert.Cert, cert.Key);
    Prepare(server, 1);
    Settings.ServerSecureBehaviour = 1;
    Server->StartConnection();
    ASSERT_GE(server.WaitForLine("USER "), 0);
    server.Send(":srv NOTICE me :over TLS\r\n");
    ASSERT_TRUE(WaitReceived(1));
    EXPECT_TRUE(LinesOf(QStringLiteral("Status"))
                    .contains(QStringLiteral("Connecting to 127.0.0.1:%1 (secure)...").arg(server.Port())));
    EXPECT_EQ(Received(), QStringList({QStringLiteral(":srv NOTICE me :over TLS")}));
    // The certificate is accepted without asking the user.
    EXPECT_EQ(Dialogs.QuestionCount(), 0);
}

// A disconnect that starts from a dispatched line (as /disconnect or /server run by the events
// script): the reader waits in the hand-off of that very line, and must let go at once.
TEST_F(Connection, DisconnectFromADispatchedLineIsQuick)
{
    struct Case {
        const char* Description;
        bool Reconnect;
        QStringList Expected;
    };
    const Case cases[] = {
        {"disconnect: the rest of the batch is still dispatched", false,
         {QStringLiteral(":srv NOTICE me :first"), QStringLiteral(":srv NOTICE me :bye"),
          QStringLiteral(":srv NOTICE me :after")}},
        {"disconnect and connect: the new connection empties the queue", true,
         {QStringLiteral(":srv NOTICE me :first"), QStringLiteral(":srv NOTICE me :bye")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Description);
        ScriptedServer server;
        Open(server);
        ASSERT_FALSE(HasFatalFailure());
        qint64 closeTook = -1;
        bool closed = false;
        QObject::connect(Server->DebugWnd, &CConversationWnd::ActivityRaised, Server, [&] {
            // Acts on the middle one of the three lines. The flag is set before the close, so more
            // activity raised while the close runs cannot start it again. The locals captured by
            // reference outlive the lambda, because the window is deleted before the round ends.
            if (closed || LastLineOf(QStringLiteral("Debug")) != QStringLiteral("[<<] :srv NOTICE me :bye"))
                return;
            closed = true;
            QElapsedTimer timer;
            timer.start();
            Server->CloseConnection();
            closeTook = timer.elapsed();
            if (c.Reconnect)
                Server->StartConnection();
        });
        // Sent as one block so that the three lines form one batch, and ":after" is still queued
        // when the close begins.
        server.Send(":srv NOTICE me :first\r\n:srv NOTICE me :bye\r\n:srv NOTICE me :after\r\n");
        ASSERT_TRUE(WaitUntil([&] { return closed; }));
        EXPECT_GE(closeTook, 0);
        // Far below the five seconds a close waits for a reader that hangs, so passing means the
        // reader let go by itself.
        EXPECT_LT(closeTook, 500);
        EXPECT_EQ(Server->IsThreadAlive(), c.Reconnect);
        // The server counts connections from its start, so 2 stands for the one opened from inside
        // the handler.
        if (c.Reconnect)
            EXPECT_TRUE(server.WaitForConnection(5000, 2));
        else
            EXPECT_TRUE(server.WaitForDisconnect());
        Pump(100);
        EXPECT_EQ(CountIn(QStringLiteral("Debug"), QStringLiteral("Thread stuck, terminating...")), 0);
        EXPECT_EQ(Received(), c.Expected);
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
        Settings = CSettings();
    }
}

TEST_F(Connection, DisconnectWhileTheHandshakeWaitsIsQuick)
{
    // A plain server never answers the TLS hello: the connect waits.
    ScriptedServer server;
    Prepare(server, 1);
    Server->StartConnection();
    ASSERT_TRUE(server.WaitForConnection());
    // The server has accepted the connection; this short wait lets the client get into its
    // handshake before the close.
    Pump(100);
    QElapsedTimer timer;
    timer.start();
    Server->CloseConnection();
    EXPECT_LT(timer.elapsed(), 1000);
    const QStringList status = LinesOf(QStringLiteral("Status"));
    EXPECT_FALSE(status.contains(QStringLiteral("Thread stuck, terminating...")));
    EXPECT_EQ(status.last(), QStringLiteral("Disconnected."));
    // A connect broken off by the user's own close is not reported as a failure.
    EXPECT_EQ(status.filter(QStringLiteral("Unable to connect")), QStringList());
    EXPECT_FALSE(Server->IsThreadAlive());
}

// A reader that really hangs (here in a step before its connect) is given up after the close's
// wait (five seconds, a second here); when it returns it touches nothing of the window, which
// is long gone by then.
TEST_F(Connection, HangingReaderIsAbandoned)
{
    ScriptedServer server;
    // The hook uses these locals by reference from the reader's thread, so the test must not end
    // while that thread runs. The wait for the thread count near the end makes sure of it.
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> entered{false};
    CSession::SetConnectHookForTests([&] {
        entered = true;
        std::unique_lock hold(lock);
        // The condition is checked again after each wake-up, so a spurious one does not let the
        // reader go early.
        released.wait(hold, [&] { return release; });
    });
    const int readersBefore = CSession::ReaderThreadsRunning();
    CSession::TimeLimits limits;
    limits.StopWaitMs = 1000;
    CSession::SetTimeLimitsForTests(limits);
    Prepare(server);
    Server->StartConnection();
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    QElapsedTimer timer;
    timer.start();
    Server->CloseConnection();
    const qint64 took = timer.elapsed();
    // The lower bound, 950 ms, shows that the close really waited for the reader, with 50 ms
    // allowed for timer inaccuracy. The upper one, 5000 ms, shows that it did not wait for the
    // hook to return.
    EXPECT_GE(took, limits.StopWaitMs - 50) << "the close waits before it gives the reader up";
    EXPECT_LT(took, limits.StopWaitMs + 4000);
    const QStringList status = LinesOf(QStringLiteral("Status"));
    EXPECT_EQ(status.mid(status.size() - 3),
              QStringList({QStringLiteral("Disconnecting..."), QStringLiteral("Thread stuck, terminating..."),
                           QStringLiteral("Disconnected.")}));
    EXPECT_FALSE(Server->IsThreadAlive());
    EXPECT_EQ(Labels.last(), QStringLiteral("Connect"));
    // The window no longer counts the reader as its own, but the thread itself is still running
    // inside the hook.
    EXPECT_EQ(CSession::ReaderThreadsRunning(), readersBefore + 1);

    // A new connection is independent of the abandoned one.
    CSession::SetConnectHookForTests({});
    Server->StartConnection();
    ASSERT_GE(server.WaitForLine("USER "), 0);
    // The window goes before the reader is released, so the reader returns when there is no window
    // left to touch.
    Server->OnDestroy();
    delete Server;
    Server = nullptr;

    {
        // Set under the mutex so that the change cannot fall between the reader's check and its
        // wait, where the notification would be missed.
        std::lock_guard hold(lock);
        release = true;
    }
    released.notify_all();
    // Back at the earlier count, the abandoned thread has ended, and the locals it refers to may
    // go out of scope.
    ASSERT_TRUE(WaitUntil([&] { return CSession::ReaderThreadsRunning() == readersBefore; }));
    Pump(100);
    // It never connected.
    EXPECT_EQ(server.Connections(), 1);
}

} // namespace
