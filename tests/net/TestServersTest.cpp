// The loopback servers and the raw peer that end-to-end tests build on.
#include "IrcPeer.h"
#include "NgircdServer.h"
#include "ProgramDirTest.h"
#include "ScriptedServer.h"
#include "SocketReading.h"
#include "TestCerts.h"
#include "net/NetSocket.h"

#include <arpa/inet.h>
#include <chrono>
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
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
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
    while (!got.contains(needle) && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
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

TEST(IrcPeerTest, AnswersServerPing)
{
    ScriptedServer server;
    IrcPeer peer;
    ASSERT_TRUE(peer.Connect(server.Port()));
    ASSERT_TRUE(server.WaitForConnection());
    server.Send("PING :token123\r\n");
    EXPECT_GE(server.WaitForLine("PONG :token123"), 0);
}

TEST(ScriptedServerTest, PiecesPausesCloseAndAcceptAgain)
{
    ScriptedServer server;
    server.SetGreeting("hello\r\n");
    server.SendPieces({{"a", 150}, {"b\r\n", 0}});
    server.CloseConnection();

    const auto start = std::chrono::steady_clock::now();
    const int fd = RawConnect(server.Port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(RawReadUntil(fd, "b\r\n", 2000), QByteArray("hello\r\nab\r\n"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms) << "the pause lies between the pieces";
    EXPECT_EQ(RawReadUntil(fd, "never", 2000), QByteArray()) << "closed after the script";
    ASSERT_TRUE(server.WaitForDisconnect());
    ::close(fd);

    // The next client gets the greeting again; lines are recorded across connections.
    const int second = RawConnect(server.Port());
    ASSERT_GE(second, 0);
    EXPECT_EQ(RawReadUntil(second, "\n", 2000), QByteArray("hello\r\n"));
    ::send(second, "one\r\ntw", 7, MSG_NOSIGNAL);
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
    CNetSocket::AddTrustedCaFile(TestCerts::Get().CaCert);
    CNetSocket socket;
    EXPECT_FALSE(socket.Connect("localhost", server.Port(), nullptr, true));
    socket.Close();
    CNetSocket::ClearTrustedCaFiles();
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (server.HandshakeFailures() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.HandshakeFailures(), 1);
    EXPECT_EQ(server.Connections(), 0);
}

} // namespace
