/*
 * Drives CNetSocket over the loopback interface against a scripted server, through plain TCP, TLS,
 * closing from another thread and time limits. A test connects, trades lines with the server and
 * compares return values, LastError and the messages gathered through Recorder(). Certificate
 * questions go to fake dialogs, whose answers are queued before the connect. Calls that are meant
 * to block run through std::async, so that the test's thread can close the socket or serve the
 * event loop meanwhile. Where a loop swaps in its own dialogs, it puts the fixture's back before
 * they go out of scope.
 */
#include "ClosedPort.h"
#include "ScriptedServer.h"
#include "SocketFixture.h"
#include "SocketReading.h"
#include "TestCerts.h"
#include "net/NetSocket.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <netinet/in.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Uses the steady clock, so a change of the system time during a test cannot stretch or shorten a
// wait.
long long ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Asks every 10 ms until the socket is readable or the time is up. It takes no data, so the next
// Read still gets everything, including the 0 that stands for the peer's close.
bool WaitReadable(CNetSocket& socket, int timeoutMs = 5000)
{
    const auto start = std::chrono::steady_clock::now();
    while (ElapsedMs(start) < timeoutMs) {
        if (socket.IsReadable())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class NetSocketTest : public SocketFixture {};

// --- plain TCP ---------------------------------------------------------------------------

struct ConnectCase {
    const char* Description;
    QByteArray Host;
    // Connects to a port nobody listens on instead of the server's.
    bool UseClosedPort;
    bool Succeeds;
    // Not the same as Succeeds: a refused connect leaves the socket open until Close, while a host
    // that gives no usable address leaves none.
    bool OpenAfter;
    // The whole list of messages in order, so an extra one fails the row as well.
    QStringList Expected;
};

TEST_F(NetSocketTest, PlainConnectMessages)
{
    ScriptedServer server;
    ASSERT_TRUE(server.Listening());
    const ConnectCase cases[] = {
        {"dotted address skips the lookup", "127.0.0.1", false, true, true, {"Address is an IP, skipping resolve..."}},
        {"name is looked up", "localhost", false, true, true, {"Resolved to 127.0.0.1..."}},
        {"name that cannot be resolved", "bad..host.invalid", false, false, false, {"Unable to resolve host: Name or service not known"}},
        {"255.255.255.255 is looked up like a name and refused", "255.255.255.255", false, false, false,
         {"Resolved to 255.255.255.255...", "Failed to create sensible address!"}},
        {"nothing listens on the port", "127.0.0.1", true, false, true,
         {"Address is an IP, skipping resolve...", "Unable to connect: Connection refused"}},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.Description);
        // The fixture gathers messages across connects, so each row starts from an empty list.
        Messages.clear();
        CNetSocket socket;
        const int port = c.UseClosedPort ? ClosedPort() : server.Port();
        EXPECT_EQ(socket.Connect(c.Host, port, Recorder(), false), c.Succeeds);
        EXPECT_EQ(socket.IsOpen(), c.OpenAfter);
        EXPECT_EQ(Reported(), c.Expected);
        // The row ending in "Failed to create sensible address!" is passed over here: it is not
        // held to an error code.
        if (!c.Succeeds && c.Expected.last().startsWith(QStringLiteral("Unable to"))) {
            EXPECT_NE(socket.LastError(), 0);
        }
        socket.Close();
        EXPECT_FALSE(socket.IsOpen());
    }
}

// The code and the words must tell of the same failure: ECONNREFUSED in LastError, its text in the
// last message.
TEST_F(NetSocketTest, RefusedConnectIsToldInWords)
{
    CNetSocket socket;
    EXPECT_FALSE(socket.Connect("127.0.0.1", ClosedPort(), Recorder(), false));
    EXPECT_EQ(socket.LastError(), ECONNREFUSED);
    EXPECT_EQ(Reported().last(), QStringLiteral("Unable to connect: Connection refused"));
    socket.Close();
}

TEST_F(NetSocketTest, PlainExchangeAndPeerClose)
{
    ScriptedServer server;
    CNetSocket socket;
    // A connect without a recorder is allowed; the messages are simply not passed on.
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port(), nullptr, false));
    ASSERT_TRUE(server.WaitForConnection());

    const QByteArray line = "NICK kelvo\r\n";
    EXPECT_EQ(socket.Write(line.constData(), int(line.size())), int(line.size()));
    EXPECT_GE(server.WaitForLine("NICK kelvo"), 0);

    // Must be false on an open but idle connection, or a caller that trusts it would block in
    // Read.
    EXPECT_FALSE(socket.IsReadable()) << "nothing sent yet";
    server.Send(":irc 001 kelvo :Welcome\r\n");
    EXPECT_EQ(ReadUntil(socket, "\r\n"), QByteArray(":irc 001 kelvo :Welcome\r\n"));

    server.CloseConnection();
    ASSERT_TRUE(server.WaitForDisconnect());
    EXPECT_TRUE(WaitReadable(socket)) << "the peer's close counts as readable";
    char buffer[64];
    // 0 means the peer has closed, as opposed to -1 for an error.
    EXPECT_EQ(socket.Read(buffer, sizeof buffer), 0);
    socket.Close();
}

TEST_F(NetSocketTest, PlainConnectSendsNothingOfTls)
{
    // A TLS server sees no handshake from a plain connect, and no question comes up: the first
    // bytes the server gets are the ones written.
    ScriptedServer server;
    CNetSocket socket;
    ASSERT_TRUE(socket.Connect("localhost", server.Port(), Recorder(), false));
    ASSERT_TRUE(server.WaitForConnection());
    const QByteArray text = "abc";
    EXPECT_EQ(socket.Write(text.constData(), 3), 3);
    const auto start = std::chrono::steady_clock::now();
    // The text has no line end, so the raw bytes are polled. TCP may deliver them in pieces, hence
    // the wait for all three.
    while (server.Received().size() < 3 && ElapsedMs(start) < 2000)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(server.Received(), text);
    EXPECT_EQ(Dialogs.QuestionCount(), 0);
    socket.Close();
}

// Close on a socket that was never connected succeeds and sets no error. Read and Write must give
// -1 here, since a 0 from Read would pass for a peer that closed.
TEST_F(NetSocketTest, CloseWithoutSocketOnlyClears)
{
    CNetSocket socket;
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_TRUE(socket.Close());
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_EQ(socket.LastError(), 0);
    char buffer[8];
    EXPECT_EQ(socket.Read(buffer, sizeof buffer), -1);
    EXPECT_EQ(socket.Write("x", 1), -1);
    EXPECT_FALSE(socket.IsReadable());
}

// One CNetSocket object is used three times over, so whatever Close leaves behind would show in
// the next round.
TEST_F(NetSocketTest, ConnectsAgainAfterClose)
{
    ScriptedServer server;
    CNetSocket socket;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port(), nullptr, false));
        // The server counts connections across rounds; passing the round number keeps round 2 from
        // being satisfied by the connection of round 1.
        ASSERT_TRUE(server.WaitForConnection(5000, round));
        const QByteArray line = "PING " + QByteArray::number(round) + "\r\n";
        EXPECT_EQ(socket.Write(line.constData(), int(line.size())), int(line.size()));
        EXPECT_GE(server.WaitForLine("PING " + QByteArray::number(round)), 0);
        socket.Close();
        EXPECT_FALSE(socket.IsOpen());
        ASSERT_TRUE(server.WaitForDisconnect());
    }
}

struct WriteAfterCloseCase {
    const char* Description;
    bool Secure;
};

TEST_F(NetSocketTest, WriteAfterPeerClosedFailsWithoutSignal)
{
    // The default action of SIGPIPE would end this process.
    std::signal(SIGPIPE, SIG_DFL);
    const TestCertFiles& cert = TestCerts::Get().Trusted;
    const WriteAfterCloseCase cases[] = {{"plain", false}, {"TLS", true}};
    for (const WriteAfterCloseCase& c : cases) {
        SCOPED_TRACE(c.Description);
        auto server = c.Secure ? std::make_unique<ScriptedServer>(cert.Cert, cert.Key) : std::make_unique<ScriptedServer>();
        CNetSocket socket;
        ASSERT_TRUE(socket.Connect("localhost", server->Port(), Recorder(), c.Secure)) << Reported().join('\n').toStdString();
        ASSERT_TRUE(server->WaitForConnection());
        server->CloseConnection();
        ASSERT_TRUE(server->WaitForDisconnect());
        // The first writes may still be taken before the peer's reset comes back.
        int result = 0;
        // Up to 20 tries with 20 ms between them give the reset about 400 ms to arrive. The loop
        // ends at the first failed write, so LastError still belongs to that one.
        for (int i = 0; i < 20 && result >= 0; ++i) {
            result = socket.Write("PRIVMSG #a :x\r\n", 15);
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(result, -1);
        // Which of the two comes up depends on timing: ECONNRESET if the write meets the reset
        // itself, EPIPE if the connection is already known to be broken.
        EXPECT_TRUE(socket.LastError() == EPIPE || socket.LastError() == ECONNRESET) << socket.LastError();
        socket.Close();
    }
}

TEST_F(NetSocketTest, ReadAndWriteFromTwoThreads)
{
    // The reader thread reads while the UI thread writes; an echo server sends every line back.
    const TestCertFiles& cert = TestCerts::Get().Trusted;
    // Over TLS both directions share one OpenSSL connection, so reading and writing at once is the
    // harder case there; the plain round runs the same traffic without it.
    for (bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "TLS" : "plain");
        auto server = secure ? std::make_unique<ScriptedServer>(cert.Cert, cert.Key) : std::make_unique<ScriptedServer>();
        server->SetResponder([](const QByteArray& line) { return "echo " + line + "\r\n"; });
        CNetSocket socket;
        ASSERT_TRUE(socket.Connect("127.0.0.1", server->Port(), nullptr, secure));
        constexpr int Count = 300;
        std::thread writer([&] {
            for (int i = 0; i < Count; ++i) {
                const QByteArray line = "line " + QByteArray::number(i) + "\r\n";
                ASSERT_EQ(socket.Write(line.constData(), int(line.size())), int(line.size()));
            }
        });
        const QByteArray got = ReadUntil(socket, "echo line " + QByteArray::number(Count - 1) + "\r\n", 10000);
        writer.join();
        QByteArray expected;
        for (int i = 0; i < Count; ++i)
            expected += "echo line " + QByteArray::number(i) + "\r\n";
        // Comparing the whole stream catches a lost, doubled or torn line, which a count of lines
        // could miss.
        EXPECT_EQ(got, expected);
        socket.Close();
    }
}

// --- TLS -----------------------------------------------------------------------------------

TEST_F(NetSocketTest, TrustedCertificateConnectsWithoutQuestion)
{
    const TestCertFiles& cert = TestCerts::Get().Trusted;
    ScriptedServer server(cert.Cert, cert.Key);
    // The same certificate has to match once by host name and once by IP address.
    for (const QByteArray& host : {QByteArray("localhost"), QByteArray("127.0.0.1")}) {
        SCOPED_TRACE(host.constData());
        Messages.clear();
        CNetSocket socket;
        ASSERT_TRUE(socket.Connect(host, server.Port(), Recorder(), true)) << Reported().join('\n').toStdString();
        // Just the line about the lookup: a certificate that passes adds no message.
        EXPECT_EQ(Reported().size(), 1);
        const QByteArray line = "USER a 0 * :b\r\n";
        EXPECT_EQ(socket.Write(line.constData(), int(line.size())), int(line.size()));
        EXPECT_GE(server.WaitForLine("USER a 0 * :b"), 0);
        socket.Close();
        ASSERT_TRUE(server.WaitForDisconnect());
    }
    EXPECT_EQ(Dialogs.QuestionCount(), 0);
}

TEST_F(NetSocketTest, TlsDataAlreadyDecryptedCountsAsReadable)
{
    const TestCertFiles& cert = TestCerts::Get().Trusted;
    ScriptedServer server(cert.Cert, cert.Key);
    CNetSocket socket;
    ASSERT_TRUE(socket.Connect("localhost", server.Port(), nullptr, true));
    ASSERT_TRUE(server.WaitForConnection());

    // Session tickets and other housekeeping that arrive after the handshake are no data.
    std::this_thread::sleep_for(200ms);
    // Records that carry no application data still make the TCP socket readable. If they counted,
    // the caller would go into Read and block there.
    EXPECT_FALSE(socket.IsReadable());

    server.Send(":irc NOTICE * :one\r\n:irc NOTICE * :two\r\n");
    ASSERT_TRUE(WaitReadable(socket));
    char small[10];
    // The two lines make 40 bytes, so a read of 10 leaves 30 behind. A check of the TCP socket
    // alone would miss those, and the reader would sit on them until the server sent more.
    ASSERT_EQ(socket.Read(small, sizeof small), int(sizeof small));
    // The rest of the record sits decrypted inside OpenSSL; no more bytes are on the socket.
    EXPECT_TRUE(socket.IsReadable());
    const QByteArray rest = ReadUntil(socket, ":two\r\n", 1000);
    EXPECT_EQ(QByteArray(small, sizeof small) + rest, QByteArray(":irc NOTICE * :one\r\n:irc NOTICE * :two\r\n"));
    // With everything taken it must turn false again, or the next Read would block.
    EXPECT_FALSE(socket.IsReadable());

    server.CloseConnection();
    EXPECT_TRUE(WaitReadable(socket));
    char buffer[16];
    EXPECT_EQ(socket.Read(buffer, sizeof buffer), 0);
    socket.Close();
}

TEST_F(NetSocketTest, TlsPeerDroppingTcpReadsAsClosed)
{
    // A server that goes away without a close alert.
    const TestCertFiles& cert = TestCerts::Get().Trusted;
    auto server = std::make_unique<ScriptedServer>(cert.Cert, cert.Key);
    CNetSocket socket;
    ASSERT_TRUE(socket.Connect("localhost", server->Port(), nullptr, true));
    ASSERT_TRUE(server->WaitForConnection());
    // Destroying the server drops the connection. OpenSSL may treat an end without a close alert
    // as an error, yet Read has to give 0 as it does for an orderly close.
    server.reset();
    EXPECT_TRUE(WaitReadable(socket));
    char buffer[16];
    EXPECT_EQ(socket.Read(buffer, sizeof buffer), 0);
    socket.Close();
}

struct UntrustedCase {
    const char* Description;
    // The value for SecureBehaviour: 0 asks, 1 accepts an unknown issuer, 2 refuses it, and a
    // value outside these, such as 7, asks as well.
    int Behaviour;
    // 1 queues a Yes and 0 a No.
    int Answer; // -1 none queued
    bool Connects;
    int Questions;
};

TEST_F(NetSocketTest, UnknownIssuerDecidedBySetting)
{
    const TestCertFiles& cert = TestCerts::Get().SelfSigned;
    ScriptedServer server(cert.Cert, cert.Key);
    const UntrustedCase cases[] = {
        {"prompt, Yes", 0, 1, true, 1},
        {"prompt, No", 0, 0, false, 1},
        {"unknown value prompts too", 7, 1, true, 1},
        {"always accept", 1, -1, true, 0},
        {"never accept", 2, -1, false, 0},
    };
    for (const UntrustedCase& c : cases) {
        SCOPED_TRACE(c.Description);
        FakeDialogs dialogs;
        SetMessageBoxes(&dialogs);
        // Rows that expect no question queue nothing; a question that came up all the same would
        // show in the count below.
        if (c.Answer >= 0)
            dialogs.QueueAnswer(c.Answer == 1);
        Messages.clear();
        CNetSocket socket;
        TlsOptions options;
        options.SecureBehaviour = c.Behaviour;
        socket.SetTlsOptions(options);
        EXPECT_EQ(socket.Connect("localhost", server.Port(), Recorder(), true), c.Connects);
        EXPECT_EQ(dialogs.QuestionCount(), c.Questions);
        if (c.Questions) {
            const FakeDialogs::Shown shown = dialogs.Boxes().at(0);
            EXPECT_EQ(shown.Caption, QStringLiteral("Kelvo SSL"));
            EXPECT_TRUE(shown.Text.startsWith(QStringLiteral("This server's certificate cannot be trusted as it is:\n"
                                                             "- It is self-signed: no known authority vouches for it.\n\n")))
                << shown.Text.toStdString();
        }
        if (c.Connects) {
            // An accepted certificate reports nothing beyond the lookup, whether the user or the
            // setting accepted it.
            EXPECT_EQ(Reported(), QStringList{QStringLiteral("Resolved to 127.0.0.1...")});
            EXPECT_EQ(socket.Write("x\n", 2), 2);
            EXPECT_GE(server.WaitForLine("x"), 0);
        } else {
            EXPECT_EQ(Reported().last(), QStringLiteral("Unable to connect: Self-signed certificate"));
            EXPECT_TRUE(socket.IsOpen()) << "the owner closes a failed attempt";
        }
        socket.Close();
        // The rows share one server, so the next connect waits until this one is gone.
        server.WaitForDisconnect();
        SetMessageBoxes(&Dialogs);
    }
}

TEST_F(NetSocketTest, QuestionAskedFromConnectingThread)
{
    // The reader thread connects; the question is answered on the UI thread while it waits.
    const TestCertFiles& cert = TestCerts::Get().SelfSigned;
    ScriptedServer server(cert.Cert, cert.Key);
    Dialogs.QueueAnswer(true);
    CNetSocket socket;
    auto result = std::async(std::launch::async, [&] { return socket.Connect("127.0.0.1", server.Port(), nullptr, true); });
    // The question needs this thread's event loop. Waiting on the result without processing events
    // would hang both sides: the connect waits for the answer, and the answer waits for the loop.
    while (result.wait_for(10ms) != std::future_status::ready)
        QCoreApplication::processEvents();
    EXPECT_TRUE(result.get());
    EXPECT_EQ(Dialogs.QuestionCount(), 1);
    socket.Close();
}

TEST_F(NetSocketTest, TlsToPlainServerFails)
{
    ScriptedServer server;
    // The client takes these bytes for the start of the TLS reply, so the handshake fails at once
    // instead of waiting for a server that has nothing to say.
    server.SetGreeting(":irc NOTICE * :*** Looking up your hostname\r\n");
    CNetSocket socket;
    EXPECT_FALSE(socket.Connect("127.0.0.1", server.Port(), Recorder(), true));
    // Only the beginning is compared, which leaves room for further detail after the error text.
    EXPECT_TRUE(Reported().last().startsWith(QStringLiteral("Unable to connect: ") + socket.LastErrorText()))
        << Reported().last().toStdString();
    EXPECT_NE(socket.LastError(), 0);
    socket.Close();
}

// --- cutting short from another thread ------------------------------------------------------

TEST_F(NetSocketTest, CloseCutsBlockedRead)
{
    for (bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "TLS" : "plain");
        const TestCertFiles& cert = TestCerts::Get().Trusted;
        auto server = secure ? std::make_unique<ScriptedServer>(cert.Cert, cert.Key) : std::make_unique<ScriptedServer>();
        CNetSocket socket;
        ASSERT_TRUE(socket.Connect("127.0.0.1", server->Port(), nullptr, secure));
        auto read = std::async(std::launch::async, [&] {
            char buffer[64];
            return socket.Read(buffer, sizeof buffer);
        });
        // Shows that Read is really blocked before Close is called; otherwise a Read that returned
        // early would pass as one that was cut.
        EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout) << "Read waits for data";
        const auto start = std::chrono::steady_clock::now();
        socket.Close();
        ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
        // Either result will do, 0 as for a closed peer or -1 as for an error, as long as no data
        // is claimed.
        EXPECT_LE(read.get(), 0);
        EXPECT_LT(ElapsedMs(start), 5000);
        EXPECT_FALSE(socket.IsOpen());
    }
}

TEST_F(NetSocketTest, CloseCutsBlockedHandshake)
{
    // A server that accepts and never answers the handshake.
    ScriptedServer server;
    CNetSocket socket;
    auto connect = std::async(std::launch::async, [&] { return socket.Connect("127.0.0.1", server.Port(), Recorder(), true); });
    // Once the server has the connection, the TCP part is over, so the wait that follows falls
    // into the handshake.
    ASSERT_TRUE(server.WaitForConnection());
    EXPECT_EQ(connect.wait_for(200ms), std::future_status::timeout);
    socket.Close();
    ASSERT_EQ(connect.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(connect.get());
    EXPECT_TRUE(Reported().last().startsWith(QStringLiteral("Unable to connect: ")));
    EXPECT_FALSE(socket.IsOpen());
}

TEST_F(NetSocketTest, CloseCutsBlockedTcpConnect)
{
    // A listener with a full accept queue leaves further connects hanging.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still 0, so the kernel picks a free one; getsockname reads it
    // back after the bind.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    std::vector<std::unique_ptr<CNetSocket>> fillers;
    std::unique_ptr<CNetSocket> hanging;
    // Nothing here calls accept, so each connect that succeeds takes up room in the queue and is
    // kept open to hold it. The first to run into its 300 ms limit shows that the queue is full.
    // Eight tries bound the search to about 2.4 seconds.
    for (int i = 0; i < 8 && !hanging; ++i) {
        auto socket = std::make_unique<CNetSocket>();
        socket->SetConnectTimeout(300);
        if (socket->Connect("127.0.0.1", port, nullptr, false))
            fillers.push_back(std::move(socket));
        else if (socket->LastError() == ETIMEDOUT)
            hanging = std::move(socket);
    }
    // GTEST_SKIP leaves the test at once, so the sockets and the listener are closed before it.
    if (!hanging) {
        for (auto& s : fillers)
            s->Close();
        ::close(fd);
        GTEST_SKIP() << "this kernel does not leave a connect hanging";
    }
    EXPECT_EQ(hanging->LastError(), ETIMEDOUT);
    hanging->Close();

    // This socket is not given the short limit, so it is still connecting after 300 ms and Close
    // is what ends it.
    CNetSocket socket;
    auto connect = std::async(std::launch::async, [&] { return socket.Connect("127.0.0.1", port, Recorder(), false); });
    EXPECT_EQ(connect.wait_for(300ms), std::future_status::timeout);
    socket.Close();
    ASSERT_EQ(connect.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(connect.get());
    // A connect cut by Close reports a cancellation, which sets it apart from the timeout seen
    // above.
    EXPECT_EQ(Reported().last(), QStringLiteral("Unable to connect: Operation canceled"));
    for (auto& s : fillers)
        s->Close();
    ::close(fd);
}

TEST_F(NetSocketTest, CloseAnswersPendingQuestionNo)
{
    // The UI thread does not get round to the question; closing must not wait for it.
    const TestCertFiles& cert = TestCerts::Get().SelfSigned;
    ScriptedServer server(cert.Cert, cert.Key);
    // A Yes lies ready, so a connect that still took its answer from the dialog would succeed and
    // fail the test.
    Dialogs.QueueAnswer(true);
    CNetSocket socket;
    auto connect = std::async(std::launch::async, [&] { return socket.Connect("localhost", server.Port(), nullptr, true); });
    // Unlike in QuestionAskedFromConnectingThread, no events are processed during this wait, so
    // the question stays unanswered.
    EXPECT_EQ(connect.wait_for(300ms), std::future_status::timeout) << "waiting on the question";
    socket.Close();
    ASSERT_EQ(connect.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(connect.get());
    EXPECT_EQ(server.Connections(), 0);
    // The question, shown late, changes nothing.
    QCoreApplication::processEvents();
    // The Yes that comes too late must not bring the closed socket back to life.
    EXPECT_FALSE(socket.IsOpen());
}

// --- bounds -------------------------------------------------------------------------------------

TEST_F(NetSocketTest, ReadTimeout)
{
    ScriptedServer server;
    CNetSocket socket;
    // Set before the connect. The server sends nothing, so the Read below can only end by this
    // limit.
    socket.SetReadTimeout(200);
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port(), nullptr, false));
    const auto start = std::chrono::steady_clock::now();
    char buffer[16];
    EXPECT_EQ(socket.Read(buffer, sizeof buffer), -1);
    // A timeout gives -1 with ETIMEDOUT and not 0, so a silent server is not mistaken for one that
    // closed.
    EXPECT_EQ(socket.LastError(), ETIMEDOUT);
    // Set below the 200 ms limit to leave room for coarse timers; it rules out a Read that gives
    // up at once.
    EXPECT_GE(ElapsedMs(start), 150);
    socket.Close();
}

// The plain server takes the TCP connection but does not answer the handshake, so the 300 ms have
// to run out in the TLS part. The upper bound is loose to allow for a slow machine.
TEST_F(NetSocketTest, ConnectTimeoutCoversTheHandshake)
{
    ScriptedServer server;
    CNetSocket socket;
    socket.SetConnectTimeout(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(socket.Connect("127.0.0.1", server.Port(), Recorder(), true));
    EXPECT_LT(ElapsedMs(start), 8000) << "without the bound it would wait for ever";
    EXPECT_EQ(Reported().last(), QStringLiteral("Unable to connect: Connection timed out"));
    socket.Close();
}

TEST_F(NetSocketTest, ReportErrorFormatsAndCuts)
{
    // Without a recorder the message is dropped, which is why only two of the three calls are
    // counted below.
    CNetSocket::ReportError(nullptr, "dropped %d", 1);
    CNetSocket::ReportError(Recorder(), "Resolved to %d.%d.%d.%d...", 10, 0, 0, 1);
    const std::string longText(3000, 'x');
    CNetSocket::ReportError(Recorder(), "%s", longText.c_str());
    const QStringList got = Reported();
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0], QStringLiteral("Resolved to 10.0.0.1..."));
    // The text of 3000 characters is cut to 1999 and still reported, not dropped.
    EXPECT_EQ(got[1].size(), 1999);
}

} // namespace

namespace {

// Accepts one connection and never reads from it, so the client's send buffer fills up.
class DeafListener {
public:
    // It does not call accept: the kernel completes the handshake for a connection waiting in the
    // queue, so the client's Connect succeeds all the same. Binding to port 0 lets the kernel
    // choose, and Port holds the number it chose.
    DeafListener()
    {
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&addr), &len);
        Port = ntohs(addr.sin_port);
        ::listen(Fd, 1);
    }
    // The descriptor belongs to this object and is closed with it, so a listener has to outlive
    // the exchange it is used for.
    ~DeafListener() { ::close(Fd); }
    int Fd = -1;
    int Port = 0;
};

} // namespace

TEST_F(NetSocketTest, WriteToAPeerThatStopsReadingTimesOut)
{
    DeafListener deaf;
    CNetSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", deaf.Port, nullptr, false));
    socket.SetWriteTimeout(300);
    // Chunks of 1 MiB, at most 256 of them: the loop ends after 256 MiB even if no write fails,
    // and the check of the result then reports it.
    const QByteArray chunk(1 << 20, 'x');
    int result = 0;
    // The kernel takes a few megabytes first; a write then has to wait and gives up.
    for (int i = 0; i < 256 && result >= 0; ++i)
        result = socket.Write(chunk.constData(), int(chunk.size()));
    EXPECT_EQ(result, -1);
    // The limit must show as a timeout, not as a broken connection, since the peer is still there.
    EXPECT_EQ(socket.LastError(), ETIMEDOUT);
    socket.Close();
}
