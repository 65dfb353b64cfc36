// Writing to a server that stops reading: the UI thread never waits for the peer, the connection
// is reported lost (queue past its bound, or nothing taken for the write timeout), and a close
// still lets the QUIT out when the peer reads again.
#include "ServerFixture.h"
#include "TestCerts.h"
#include "WaitUntil.h"
#include "display/ConversationWnd.h"
#include "net/NetSocket.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <cstring>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

// A loopback server that accepts one client, reads its registration, welcomes it and then
// reads nothing more until told to.
class StallingPeer {
public:
    explicit StallingPeer(bool tls)
        : Tls(tls)
    {
        Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A small receive window, inherited by the accepted socket.
        const int small = 4096;
        ::setsockopt(Listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(Listener, 1) == 0
            && ::getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            ListenPort = ntohs(address.sin_port);
    }

    ~StallingPeer()
    {
        if (Drainer.joinable())
            Drainer.join();
        if (Ssl)
            SSL_free(Ssl);
        if (Ctx)
            SSL_CTX_free(Ctx);
        if (Peer >= 0)
            ::close(Peer);
        if (Listener >= 0)
            ::close(Listener);
    }

    int Port() const { return ListenPort; }

    // Accepts (and with TLS completes the handshake) and reads up to the USER line.
    bool Accept()
    {
        pollfd p{Listener, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return false;
        Peer = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (Peer < 0)
            return false;
        const timeval limit{5, 0};
        ::setsockopt(Peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(Peer, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (Tls) {
            const TestCertFiles& cert = TestCerts::Get().SelfSigned;
            Ctx = SSL_CTX_new(TLS_server_method());
            if (!Ctx || SSL_CTX_use_certificate_chain_file(Ctx, QFile::encodeName(cert.Cert).constData()) != 1
                || SSL_CTX_use_PrivateKey_file(Ctx, QFile::encodeName(cert.Key).constData(), SSL_FILETYPE_PEM) != 1)
                return false;
            Ssl = SSL_new(Ctx);
            SSL_set_fd(Ssl, Peer);
            if (SSL_accept(Ssl) != 1) {
                ERR_clear_error();
                return false;
            }
        }
        while (!Bytes.contains("\nUSER ") || !Bytes.endsWith("\n")) {
            if (!ReadSome())
                return false;
        }
        return true;
    }

    bool Send(const QByteArray& bytes)
    {
        if (Ssl)
            return SSL_write(Ssl, bytes.constData(), int(bytes.size())) == int(bytes.size());
        return ::send(Peer, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    // Reads again after delayMs, on a thread of its own, up to the client's close.
    void ResumeReadingAfter(int delayMs)
    {
        Drainer = std::thread([this, delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            const timeval limit{10, 0};
            ::setsockopt(Peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            while (ReadSome()) {
            }
        });
    }

    // After ResumeReadingAfter: waits for the client's close and gives everything received.
    QByteArray Finish()
    {
        if (Drainer.joinable())
            Drainer.join();
        return Bytes;
    }

    // Waits until the client has closed, reading nothing (a close shows as POLLIN/POLLHUP with
    // data left unread, so the peer's own view is its own socket's state).
    bool WaitForClientClose(int timeoutMs)
    {
        return WaitUntil([&] { return ClientFd() < 0; }, timeoutMs);
    }

    // Bytes that have reached the peer's socket and wait there unread.
    int Unread() const
    {
        int n = 0;
        return ::ioctl(Peer, FIONREAD, &n) == 0 ? n : -1;
    }

    // The client's end of the connection in this process, found by its address: the loopback
    // would otherwise take megabytes before the client's queue has anything to do.
    int ClientFd() const
    {
        sockaddr_in remote{};
        socklen_t length = sizeof remote;
        if (::getpeername(Peer, reinterpret_cast<sockaddr*>(&remote), &length) != 0)
            return -1;
        const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
        for (const QString& name : fds) {
            const int fd = name.toInt();
            if (fd == Peer || fd == Listener)
                continue;
            sockaddr_in local{};
            socklen_t localLength = sizeof local;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 && local.sin_family == AF_INET
                && local.sin_port == remote.sin_port && local.sin_addr.s_addr == remote.sin_addr.s_addr)
                return fd;
        }
        return -1;
    }

    // Holds the client's send buffer to a few kilobytes.
    bool ShrinkClientSendBuffer()
    {
        const int fd = ClientFd();
        const int small = 4096;
        return fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) == 0;
    }

private:
    bool ReadSome()
    {
        char buffer[16384];
        int n;
        if (Ssl) {
            n = SSL_read(Ssl, buffer, sizeof buffer);
            if (n <= 0)
                ERR_clear_error();
        } else {
            n = int(::recv(Peer, buffer, sizeof buffer, 0));
        }
        if (n <= 0)
            return false;
        Bytes.append(buffer, n);
        return true;
    }

    bool Tls;
    int Listener = -1;
    int ListenPort = 0;
    int Peer = -1;
    SSL_CTX* Ctx = nullptr;
    SSL* Ssl = nullptr;
    QByteArray Bytes;
    std::thread Drainer;
};

class ConnectionWrite : public ServerFixture {
protected:
    // These cases are about the socket's queue: nothing is held back for the pace.
    void SetUp() override
    {
        ServerFixture::SetUp();
        CSession::SetPacingForTests(0, 0);
    }

    void TearDown() override
    {
        ServerFixture::TearDown();
        CSession::SetTimeLimitsForTests({});
    }

    // A window registered with the peer, which has welcomed it and now reads nothing.
    void Open(StallingPeer& peer, bool tls, bool shrink)
    {
        ASSERT_GT(peer.Port(), 0);
        Create(false);
        Settings.Server = QStringLiteral("127.0.0.1");
        Settings.ServerPort = peer.Port();
        Settings.ServerSecure = tls ? 1 : 0;
        Settings.ServerSecureBehaviour = 1;
        Settings.AutoReconnect = 0; // the end of the connection is what is looked at
        QObject::connect(Server, &CServerWnd::ConnectLabelChanged, Server,
                         [this](const QString& label) { Labels.append(label); });
        Server->StartConnection();
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(peer.Send(":srv 001 kelvouser :Welcome\r\n"));
        ASSERT_TRUE(WaitUntil([&] {
            return LinesOf(QStringLiteral("Debug")).contains(QStringLiteral("[<<] :srv 001 kelvouser :Welcome"));
        }));
        if (shrink) {
            ASSERT_TRUE(peer.ShrinkClientSendBuffer());
        }
    }

    // Sends count numbered texts of about 2000 bytes (each goes out as several lines, the number
    // first); the slowest call in milliseconds.
    double SendNumbered(int count)
    {
        const QString filler(1960, QLatin1Char('x'));
        double slowest = 0;
        QElapsedTimer timer;
        for (int i = 0; i < count; ++i) {
            timer.start();
            Server->SendLine(QStringLiteral("PRIVMSG #a :%1 ").arg(i, 6, 10, QLatin1Char('0')) + filler);
            slowest = std::max(slowest, timer.nsecsElapsed() / 1e6);
        }
        return slowest;
    }

    QStringList Labels;
};

TEST_F(ConnectionWrite, PeerThatStopsReadingIsLostWithoutFreezing)
{
    struct Case {
        const char* Description;
        bool Tls;
        bool Shrink; // the client's socket buffer held small
        int Lines;   // of 2000 bytes
        int Error;
        int StallMs;   // the write timeout (0: the usual 5 s)
        int MinLossMs; // from the first SendLine to the report
        int MaxLossMs; // from the last SendLine to the report
    };
    // The bound's cases keep the usual timeout, so that losing them at once is told apart from
    // losing them to the timeout; the timeout's cases shorten it.
    const Case cases[] = {
        {"plain, 8 MB at once: lost at the queue's bound", false, false, 4000, ENOBUFS, 0, 0, 1000},
        {"TLS, 8 MB at once: lost at the queue's bound", true, false, 4000, ENOBUFS, 0, 0, 1000},
        {"plain, 2 MB into a small socket buffer: lost at the bound", false, true, 1000, ENOBUFS, 0, 0, 1000},
        {"plain, 200 kB never taken: lost after the write timeout", false, true, 100, ETIMEDOUT, 1000, 950, 4000},
        {"TLS, 200 kB never taken: lost after the write timeout", true, true, 100, ETIMEDOUT, 1000, 950, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Description);
        CSession::TimeLimits limits;
        limits.WriteStallMs = c.StallMs;
        CSession::SetTimeLimitsForTests(limits);
        StallingPeer peer(c.Tls);
        Open(peer, c.Tls, c.Shrink);
        ASSERT_FALSE(HasFatalFailure());

        // The write timeout cannot start before the first line: the lower bound counts from there,
        // the upper one from the last line, so a slow machine does not move either.
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        const double slowest = SendNumbered(c.Lines);
        // Far below the 5 s a wait for the peer would take.
        EXPECT_LT(slowest, 1000.0) << "the slowest SendLine took " << slowest << " ms";
        QElapsedTimer sinceSent;
        sinceSent.start();
        qint64 lossFromFirstMs = -1;

        // The event loop keeps turning until the loss is reported and the window has closed.
        const QString lost = QStringLiteral("Connection lost while writing: ")
            + CNetSocket::ErrorText(c.Error, NetErrorKind::System);
        QElapsedTimer turn;
        turn.start();
        qint64 longestTurn = 0;
        qint64 lossMs = -1;
        ASSERT_TRUE(WaitUntil(
            [&] {
                longestTurn = std::max(longestTurn, turn.restart());
                if (lossMs < 0 && LinesOf(QStringLiteral("Status")).contains(lost)) {
                    lossMs = sinceSent.elapsed();
                    lossFromFirstMs = sinceFirst.elapsed();
                }
                return lossMs >= 0 && !Server->IsThreadAlive();
            },
            12000))
            << LinesOf(QStringLiteral("Status")).join(QLatin1Char('|')).toStdString();
        EXPECT_GE(lossFromFirstMs, c.MinLossMs);
        EXPECT_LE(lossMs, c.MaxLossMs);
        EXPECT_LT(longestTurn, 1000) << "the UI thread stood still for " << longestTurn << " ms";

        const QStringList status = LinesOf(QStringLiteral("Status"));
        EXPECT_EQ(status.count(lost), 1);
        EXPECT_EQ(LinesOf(QStringLiteral("Debug")).count(lost), 1);
        EXPECT_EQ(LastColorOf(QStringLiteral("Debug")), Settings.ModeColor);
        QStringList after = status.mid(status.indexOf(lost) + 1);
        after.removeAll(QStringLiteral("Not connected!"));
        EXPECT_EQ(after, QStringList({QStringLiteral("Disconnecting..."), QStringLiteral("Disconnected.")}));
        EXPECT_EQ(Labels.last(), QStringLiteral("Connect"));
        EXPECT_TRUE(peer.WaitForClientClose(3000));

        // Lines sent now are refused at once.
        Server->SendLine(QStringLiteral("PRIVMSG #a :later"));
        EXPECT_EQ(LastLineOf(QStringLiteral("Status")), QStringLiteral("Not connected!"));
        RecordProperty(c.Error == ENOBUFS ? "SlowestSendLineAtBoundUs" : "SlowestSendLineStalledUs",
                       int(slowest * 1000));
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
        Labels.clear();
        Settings = CSettings();
    }
}

// The QUIT of a closing window goes out behind what is still queued, in order, when the peer
// reads again; a peer that never does holds the close for a second at most.
TEST_F(ConnectionWrite, CloseLetsTheQueuedLinesOutWithinASecond)
{
    struct Case {
        const char* Description;
        bool Tls;
        int ResumeAfterMs; // -1: never
    };
    const Case cases[] = {
        {"plain: the peer reads again", false, 200},
        {"TLS: the peer reads again", true, 200},
        {"plain: the peer never reads again", false, -1},
    };
    const int count = 150; // 300 kB, far more than the socket takes
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Description);
        StallingPeer peer(c.Tls);
        Open(peer, c.Tls, true);
        ASSERT_FALSE(HasFatalFailure());
        Settings.QuitMessage = QStringLiteral("gone");
        // Far below the 5 s a wait for the peer would take.
        EXPECT_LT(SendNumbered(count), 1000.0);
        // The reader has begun writing: the close finds the queue part sent, part held.
        ASSERT_TRUE(WaitUntil([&] { return peer.Unread() > 0; }));
        if (c.ResumeAfterMs >= 0)
            peer.ResumeReadingAfter(c.ResumeAfterMs);

        QElapsedTimer timer;
        timer.start();
        Server->OnDestroy();
        const qint64 closeMs = timer.elapsed();
        EXPECT_LT(closeMs, 1500) << "closing took " << closeMs << " ms";
        EXPECT_FALSE(Server->IsThreadAlive());
        EXPECT_FALSE(LinesOf(QStringLiteral("Status")).contains(QStringLiteral("Thread stuck, terminating...")));
        if (c.ResumeAfterMs >= 0) {
            const QList<QByteArray> lines = peer.Finish().split('\n');
            QList<QByteArray> numbered;
            for (const QByteArray& line : lines)
                if (line.startsWith("PRIVMSG #a :") && !line.startsWith("PRIVMSG #a :x"))
                    numbered.append(line.mid(12, 6));
            ASSERT_EQ(numbered.size(), count);
            for (int i = 0; i < count; ++i)
                EXPECT_EQ(numbered.at(i).toInt(), i) << "line " << i;
            ASSERT_GE(lines.size(), 2);
            EXPECT_EQ(lines.at(lines.size() - 2), QByteArray("QUIT :gone\r"));
            EXPECT_TRUE(lines.last().isEmpty());
        } else {
            EXPECT_TRUE(peer.WaitForClientClose(3000));
        }
        RecordProperty(c.ResumeAfterMs >= 0 ? "CloseWithReaderMs" : "CloseWithoutReaderMs", int(closeMs));
        delete Server;
        Server = nullptr;
        Settings = CSettings();
    }
}

} // namespace
