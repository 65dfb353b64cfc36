// The loopback servers and the raw peer that end-to-end tests build on.
#include "InspircdServer.h"
#include "IrcPeer.h"
#include "LoopbackPorts.h"
#include "NgircdServer.h"
#include "ProgramDirTest.h"
#include "ScriptedServer.h"
#include "SocketReading.h"
#include "TestCerts.h"
#include "net/NetSocket.h"

#include <arpa/inet.h>
#include <QDir>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A raw blocking client socket to 127.0.0.1.
int RawConnect(int port)
{
    // SOCK_CLOEXEC keeps this descriptor out of programs started later by exec. A child server
    // that inherited it would hold the connection open after the test had closed its own end.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    // A refused connect closes the descriptor before -1 goes back, so the caller owns something to
    // close just when the result is 0 or more. If socket() itself failed, connect fails on the bad
    // descriptor and the result is -1 as well.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until needle appears, the peer closes, or the time is up.
QByteArray RawReadUntil(int fd, const QByteArray& needle, int timeoutMs = 5000)
{
    QByteArray got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The whole of what was collected is searched on each round, so a needle split over two reads
    // is still found. Bytes that came along after the needle stay in the result. When the time
    // runs out the caller gets what has arrived so far, not an error.
    while (!got.contains(needle) && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // A short wait of 20 ms brings the loop back to look at the deadline. Nothing to read and
        // an interrupted poll both just go round again, and the blocking recv below is reached
        // once poll has reported something.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative value an error such as a reset; both end the
        // reading and keep what came before.
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

TEST(NgircdServerTest, RawClientRegistersAndIsWelcomed)
{
    NgircdServer server;
    ASSERT_TRUE(server.Started()) << server.Log().toStdString();
    const int fd = RawConnect(server.Port());
    ASSERT_GE(fd, 0);
    const QByteArray hello = "NICK rawclient\r\nUSER raw 0 * :Raw client\r\n";
    ASSERT_EQ(::send(fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL), hello.size());
    // Numeric 376 ends the message of the day, which a server sends after 001 and the 005 lines,
    // so one read up to it holds everything checked below. The spaces around it keep other digits
    // from matching.
    const QByteArray got = RawReadUntil(fd, " 376 ");
    EXPECT_TRUE(got.contains(":" + server.ServerName() + " 001 rawclient :")) << got.toStdString();
    EXPECT_TRUE(got.contains("NETWORK=KelvoNet")) << "the network name is announced";
    ::close(fd);
}

TEST(NgircdServerTest, TlsPortWithSelfSignedCertificate)
{
    NgircdServer::Options options;
    options.Tls = true;
    NgircdServer server(options);
    ASSERT_TRUE(server.Started()) << server.Log().toStdString();
    ASSERT_NE(server.TlsPort(), 0);

    // Trusting the server's own certificate makes it a known issuer.
    CNetSocket::AddTrustedCaFile(server.TlsCertFile());
    CNetSocket socket;
    QStringList messages;
    // The result is stored rather than asserted at once. The list of trusted files is shared by
    // the whole process, and a failing ASSERT leaves the test immediately, so the list is cleared
    // first and a failure here can't change what later tests trust.
    const bool connected = socket.Connect("localhost", server.TlsPort(), [&](const QString& m) { messages.append(m); }, true);
    CNetSocket::ClearTrustedCaFiles();
    ASSERT_TRUE(connected) << messages.join('\n').toStdString();
    const QByteArray hello = "NICK tlsclient\r\nUSER tls 0 * :TLS client\r\n";
    ASSERT_EQ(socket.Write(hello.constData(), int(hello.size())), int(hello.size()));
    const QByteArray got = ReadUntil(socket, " 001 tlsclient ");
    EXPECT_TRUE(got.contains(" 001 tlsclient ")) << got.toStdString();
    socket.Close();
}

TEST(IrcPeerTest, TwoPeersTalkInAChannel)
{
    NgircdServer server;
    ASSERT_TRUE(server.Started()) << server.Log().toStdString();
    IrcPeer alice, bob;
    ASSERT_TRUE(alice.Connect(server.Port()));
    ASSERT_TRUE(bob.Connect(server.Port()));
    ASSERT_TRUE(alice.Register("alice"));
    ASSERT_TRUE(bob.Register("bob"));
    ASSERT_TRUE(alice.Join("#kelvo"));
    // The count is taken before bob joins, and the waits below start from it. WaitForLine gives
    // back the index of the line it found, or a negative number when the time is up, so a result
    // can serve as the next starting point.
    const int from = alice.LineCount();
    ASSERT_TRUE(bob.Join("#kelvo"));
    EXPECT_GE(alice.WaitForLine(":bob!", 5000, from), 0) << "alice sees bob join";
    ASSERT_TRUE(bob.Send("PRIVMSG #kelvo :hello from bob"));
    const int at = alice.WaitForLine("PRIVMSG #kelvo :hello from bob", 5000, from);
    ASSERT_GE(at, 0);
    EXPECT_TRUE(alice.Lines()[at].startsWith(":bob!"));
    bob.Quit("done");
    EXPECT_GE(alice.WaitForLine("QUIT :", 5000, at), 0);
    EXPECT_TRUE(alice.IsConnected());
}

// Both real servers as the live tests use them: announced traits, a peer from ::1, the operator.
class RealServerTest : public ::testing::TestWithParam<IrcProduct> {
protected:
    void SetUp() override
    {
        QString why;
        // A null pointer means this product can't be run here and the test is skipped with the
        // reason in why. A server that was created but did not start is a failure, with its log
        // shown.
        Server = StartRealIrcServer(GetParam(), &why);
        if (!Server)
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(Server->Started()) << Server->Log().toStdString();
    }
    // Held by pointer so that a test can end the server in its own body with reset(); otherwise it
    // goes with the fixture.
    std::unique_ptr<RealIrcServer> Server;
};

// Returns the value of one KEY=value word from the 005 lines. From ":srv 005 traits PREFIX=(ov)@+
// NETWORK=KelvoNet" the key NETWORK gives "KelvoNet". A key that is absent, or that stands without
// "=", gives an empty array, which toInt() turns into 0.
QByteArray Isupport(const QList<QByteArray>& lines, const QByteArray& key)
{
    for (const QByteArray& line : lines) {
        const QList<QByteArray> words = line.split(' ');
        // The first word is the sender and the second the numeric, so a shorter line is passed
        // over before words[1] is read.
        if (words.size() < 3 || words[1] != "005")
            continue;
        for (const QByteArray& word : words)
            if (word.startsWith(key + "="))
                return word.mid(key.size() + 1);
    }
    return QByteArray();
}

TEST_P(RealServerTest, AnnouncesPrefixesNetworkAndLongChannels)
{
    IrcPeer peer;
    ASSERT_TRUE(peer.Connect(Server->Port()));
    ASSERT_TRUE(peer.Register("traits")) << Server->Log().toStdString();
    // Either numeric ends the welcome: 376 after a message of the day, 422 when there is none. The
    // 005 lines come before both, so the copy taken below has them.
    ASSERT_GE(peer.WaitForLineMatching([](const QByteArray& l) { return l.contains(" 376 ") || l.contains(" 422 "); }),
              0);
    const QList<QByteArray> lines = peer.Lines();
    // Letters and signs pair up by position: q with ~, a with &, o with @, h with % and v with +.
    EXPECT_EQ(Isupport(lines, "PREFIX"), QByteArray("(qaohv)~&@%+"));
    EXPECT_EQ(Isupport(lines, "NETWORK"), QByteArray("KelvoNet"));
    EXPECT_GE(Isupport(lines, "CHANNELLEN").toInt(), 50);
    // A 50-character channel is accepted whole.
    const QByteArray channel = "#" + QByteArray(49, 'c');
    EXPECT_TRUE(peer.Join(channel));
}

TEST_P(RealServerTest, APeerFromIpv6LoopbackAndAnOperatorWhoGivesEveryPrefix)
{
    IrcPeer op, bob;
    ASSERT_TRUE(op.Connect(Server->Port()));
    ASSERT_TRUE(op.Register("op"));
    ASSERT_TRUE(op.Send(QByteArray("OPER ") + RealIrcServer::OperName + " " + RealIrcServer::OperPassword));
    EXPECT_GE(op.WaitForLine(" 381 "), 0) << "the operator is accepted";
    ASSERT_TRUE(op.Join("#k"));
    ASSERT_TRUE(bob.Connect(Server->Port(), 5000, "::1"));
    ASSERT_TRUE(bob.Register("bob"));
    const int from = op.LineCount();
    ASSERT_TRUE(bob.Join("#k"));
    const int joined = op.WaitForLine(" JOIN ", 5000, from);
    ASSERT_GE(joined, 0);
    EXPECT_TRUE(op.Lines()[joined].startsWith(":bob!")) << op.Lines()[joined].toStdString();
    EXPECT_TRUE(op.Lines()[joined].contains("::1")) << "bob's host is the IPv6 loopback: "
                                                     << op.Lines()[joined].toStdString();
    // Each of the five mode letters takes one name, in order, so bob is given five times.
    ASSERT_TRUE(op.Send("MODE #k +qaohv bob bob bob bob bob"));
    // The expected text stops after the fourth bob and a space. It so matches whether the server
    // writes the last parameter as "bob" or as ":bob".
    EXPECT_GE(op.WaitForLine(" MODE #k +qaohv bob bob bob bob ", 5000, joined), 0)
        << Server->Log().toStdString();
}

TEST_P(RealServerTest, StopEndsTheProcessAndFreesThePort)
{
    // The port is read and seen to accept while the server lives. After reset() the pointer is
    // null, and without the first two checks the refusals at the end would prove nothing.
    const int port = Server->Port();
    EXPECT_TRUE(loopback::Accepts(port));
    EXPECT_TRUE(loopback::Accepts(port, true));
    Server.reset();
    EXPECT_FALSE(loopback::Accepts(port));
    EXPECT_FALSE(loopback::Accepts(port, true));
}

INSTANTIATE_TEST_SUITE_P(Both, RealServerTest, ::testing::Values(IrcProduct::Ngircd, IrcProduct::Inspircd),
                         [](const ::testing::TestParamInfo<IrcProduct>& info) {
                             // The product's name becomes the end of the test's name, so it must
                             // be made of characters that GoogleTest allows there.
                             return std::string(ProductName(info.param));
                         });

TEST(InspircdServerTest, KeepsEverythingInItsOwnDirectory)
{
    if (!InspircdServer::CannotRun().isEmpty())
        GTEST_SKIP() << InspircdServer::CannotRun().toStdString();
    // Both values are copied out of the inner block because the server is destroyed at its closing
    // brace, and the checks after it are about what is left behind.
    QString dir;
    pid_t pid = -1;
    {
        InspircdServer server;
        ASSERT_TRUE(server.Started()) << server.Log().toStdString();
        dir = server.Directory();
        pid = server.ProcessId();
        EXPECT_TRUE(QFile::exists(QDir(dir).filePath(QStringLiteral("inspircd.pid"))));
        EXPECT_TRUE(server.Log().contains("is now running")) << server.Log().toStdString();
    }
    EXPECT_FALSE(QDir(dir).exists()) << "the temporary directory is removed";
    // Signal 0 delivers nothing and just asks whether the process exists. An ended child that
    // nobody has waited for would still count as existing, so this also shows that it was
    // collected.
    EXPECT_NE(::kill(pid, 0), 0) << "the server process has ended";
}

TEST(IrcPeerTest, AnswersServerPing)
{
    ScriptedServer server;
    IrcPeer peer;
    ASSERT_TRUE(peer.Connect(server.Port()));
    ASSERT_TRUE(server.WaitForConnection());
    server.Send("PING :token123\r\n");
    // The test sends nothing through the peer itself: the PONG with the same token has to come
    // from the peer's own handling of incoming lines.
    EXPECT_GE(server.WaitForLine("PONG :token123"), 0);
}

TEST(ScriptedServerTest, PiecesPausesCloseAndAcceptAgain)
{
    ScriptedServer server;
    server.SetGreeting("hello\r\n");
    // Each piece is a text and the pause in milliseconds after it. The script is set up before a
    // client exists and is played once one connects, following the greeting.
    server.SendPieces({{"a", 150}, {"b\r\n", 0}});
    server.CloseConnection();

    const auto start = std::chrono::steady_clock::now();
    const int fd = RawConnect(server.Port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(RawReadUntil(fd, "b\r\n", 2000), QByteArray("hello\r\nab\r\n"));
    // The clock starts before the connect, so the measured time can only be longer than the pause.
    // The bound is 140 and not 150 to leave room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms) << "the pause lies between the pieces";
    // This text is not sent, so the read ends when the peer closes. An empty result could also
    // come from a timeout, which is why WaitForDisconnect is asked next.
    EXPECT_EQ(RawReadUntil(fd, "never", 2000), QByteArray()) << "closed after the script";
    ASSERT_TRUE(server.WaitForDisconnect());
    ::close(fd);

    // The next client gets the greeting again; lines are recorded across connections.
    const int second = RawConnect(server.Port());
    ASSERT_GE(second, 0);
    EXPECT_EQ(RawReadUntil(second, "\n", 2000), QByteArray("hello\r\n"));
    ::send(second, "one\r\ntw", 7, MSG_NOSIGNAL);
    // The pause lets "tw" reach the server as a piece of its own. The recorder has to join it with
    // "o", and to take a bare newline as a line end as well as the CR LF after "one".
    std::this_thread::sleep_for(50ms);
    ::send(second, "o\n", 2, MSG_NOSIGNAL);
    EXPECT_GE(server.WaitForLine("two"), 0);
    EXPECT_EQ(server.Lines(), (QList<QByteArray>{"one", "two"}));
    EXPECT_EQ(server.Connections(), 2);
    ::close(second);
}

TEST(ScriptedServerTest, TlsHandshakeFailureIsCounted)
{
    // A client that refuses the certificate leaves the server ready for the next one.
    const TestCertFiles& cert = TestCerts::Get().OtherHost;
    ScriptedServer server(cert.Cert, cert.Key);
    // With the issuer trusted, the host name is what remains wrong with this certificate.
    CNetSocket::AddTrustedCaFile(TestCerts::Get().CaCert);
    CNetSocket socket;
    TlsOptions never;
    never.SecureBehaviour = 2; // refused without a question
    socket.SetTlsOptions(never);
    EXPECT_FALSE(socket.Connect("localhost", server.Port(), nullptr, true));
    socket.Close();
    CNetSocket::ClearTrustedCaFiles();
    // The server notes the failure on its own side, possibly after the client's Connect has
    // returned, so the count is polled for up to two seconds.
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (server.HandshakeFailures() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.HandshakeFailures(), 1);
    EXPECT_EQ(server.Connections(), 0);
}

} // namespace
