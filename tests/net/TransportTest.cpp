// Addresses of both families, every address of a name, time limits, certificates by
// fingerprint, client certificates and the texts of failures.
#include "ClosedPort.h"
#include "ScriptedServer.h"
#include "SocketFixture.h"
#include "SocketReading.h"
#include "TestCerts.h"
#include "net/NetSocket.h"

#include <QFile>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <thread>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds what a resolver would deliver from a literal address. A colon in the text selects IPv6,
// anything else is taken as IPv4, so names don't belong here. The port has to be within 16 bits,
// since the cast would cut a larger one down.
NetAddress Address(const char* text, int port)
{
    NetAddress a;
    if (std::strchr(text, ':')) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&a.Storage);
        a6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a6->sin6_addr);
        a6->sin6_port = htons(uint16_t(port));
        // The length goes with the family: the storage is big enough for both, and the length
        // tells how much of it is the address.
        a.Length = sizeof(sockaddr_in6);
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&a.Storage);
        a4->sin_family = AF_INET;
        inet_pton(AF_INET, text, &a4->sin_addr);
        a4->sin_port = htons(uint16_t(port));
        a.Length = sizeof(sockaddr_in);
    }
    return a;
}

// Resolvers set by these tests capture locals of the test by reference. That holds because the
// connects happen inside the test body and TearDown replaces the resolver before the next test
// begins.
class Transport : public SocketFixture {
protected:
    // Sends a line and waits for the server to see it: the connection carries data.
    static bool Carries(CNetSocket& socket, ScriptedServer& server, const QByteArray& line)
    {
        const QByteArray bytes = line + "\r\n";
        // The wait is entered just when every byte was taken by Write; a short or failed write
        // gives false at once instead of after a timeout.
        return socket.Write(bytes.constData(), int(bytes.size())) == int(bytes.size()) && server.WaitForLine(line) >= 0;
    }
};

// --- what Server may hold ---------------------------------------------------------------

struct SplitCase {
    const char* Server;
    // When this is false the text must be refused, and the fields after it are not compared.
    bool Ok;
    const char* Host;
    int Port; // the default port is 6667
    const char* Shown; // as "Connecting to" shows host and port
};

TEST(ServerText, HostAndPortOfEveryForm)
{
    const SplitCase cases[] = {
        {"irc.example.net", true, "irc.example.net", 6667, "irc.example.net:6667"},
        {"irc.example.net:6697", true, "irc.example.net", 6697, "irc.example.net:6697"},
        {"  irc.example.net  ", true, "irc.example.net", 6667, "irc.example.net:6667"},
        {"127.0.0.1:7000", true, "127.0.0.1", 7000, "127.0.0.1:7000"},
        {"::1", true, "::1", 6667, "[::1]:6667"},
        {"[::1]", true, "::1", 6667, "[::1]:6667"},
        {"[2001:db8::1]:6697", true, "2001:db8::1", 6697, "[2001:db8::1]:6697"},
        {"2001:db8::1", true, "2001:db8::1", 6667, "[2001:db8::1]:6667"},
        {"[::1]:99999", true, "::1", 99999, "[::1]:99999"}, // refused later, never wrapped
        {"irc.example.net:abc", false, "", 0, ""},
        {"irc.example.net:", false, "", 0, ""},
        {"[::1]x", false, "", 0, ""},
        {"[::1]:", false, "", 0, ""},
        {"[::1]:12345678901", false, "", 0, ""},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.Server);
        QString host;
        // The port starts at the default because SplitServer leaves it alone when the text names
        // none: "[::1]" keeps 6667, while "[::1]:99999" overwrites it. A number too big for an
        // int, such as 12345678901, is refused instead.
        int port = 6667;
        ASSERT_EQ(CNetSocket::SplitServer(QString::fromLatin1(c.Server), &host, &port), c.Ok);
        if (!c.Ok)
            continue;
        EXPECT_EQ(host, QString::fromLatin1(c.Host));
        EXPECT_EQ(port, c.Port);
        // The way back must be unambiguous, so a host with colons regains its brackets: "::1" and
        // 6667 give "[::1]:6667".
        EXPECT_EQ(CNetSocket::HostAndPort(host, port), QString::fromLatin1(c.Shown));
    }
}

struct FingerprintListCase {
    const char* Description;
    QString List;
    QStringList Expected;
};

TEST(ServerText, FingerprintLists)
{
    const QString hex = QStringLiteral("00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF");
    const QString colons = CNetSocket::FormatFingerprint(hex);
    // Turning each 0 into 1 gives a second value that is still 64 hex digits but differs from the
    // first.
    const QString other = QString(hex).replace(QLatin1Char('0'), QLatin1Char('1'));
    // 32 bytes make 64 digits, and 31 colons between the pairs bring that to 95 characters.
    ASSERT_EQ(colons.size(), 95);
    // The parsed form is upper case without colons, in the order of first appearance. Comparing in
    // that form is what makes the colon and plain spellings of one fingerprint count as a
    // duplicate. An entry that isn't 64 hex digits is dropped by itself and the others in the list
    // still count.
    const FingerprintListCase cases[] = {
        {"empty", QString(), {}},
        {"hex without colons", hex, {hex}},
        {"with colons and lower case", colons.toLower(), {hex}},
        {"two, spaces around the comma", colons + QStringLiteral(" , ") + other, {hex, other}},
        {"a duplicate counts once", hex + QLatin1Char(',') + colons, {hex}},
        {"too short and not hex are left out", QStringLiteral("ABCD,") + QString(64, QLatin1Char('G')) + QLatin1Char(',') + other,
         {other}},
        {"a SHA-1 fingerprint is not taken for one", QString(40, QLatin1Char('A')), {}},
    };
    for (const FingerprintListCase& c : cases) {
        SCOPED_TRACE(c.Description);
        EXPECT_EQ(CNetSocket::ParseFingerprints(c.List), c.Expected);
    }
}

struct ErrorTextCase {
    int Error;
    NetErrorKind Kind;
    const char* Expected;
};

TEST(ServerText, ErrorsReadInTheirOwnTable)
{
    // The same number means different things in each table.
    const ErrorTextCase cases[] = {
        {ECONNRESET, NetErrorKind::System, "104 (Connection reset by peer)"},
        {EAI_NONAME, NetErrorKind::Lookup, "-2 (Name or service not known)"},
        {EAI_AGAIN, NetErrorKind::Lookup, "-3 (Temporary failure in name resolution)"},
        {X509_V_ERR_CERT_HAS_EXPIRED, NetErrorKind::Certificate, "10 (certificate has expired)"},
        {10, NetErrorKind::System, "10 (No child processes)"},
    };
    for (const ErrorTextCase& c : cases) {
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(CNetSocket::ErrorText(c.Error, c.Kind), QString::fromLatin1(c.Expected));
    }
}

// --- addresses ---------------------------------------------------------------------------

struct LiteralCase {
    const char* Description;
    QByteArray Host;
    bool Ipv6;
    bool Secure;
};

TEST_F(Transport, AddressLiteralsOfBothFamilies)
{
    // The entry is OpenSSL's notation: the type "IP:" followed by the address "::1". The last
    // argument is false for a certificate issued by the test CA and true for a self-signed one, so
    // this one passes on both issuer and address.
    const TestCertFiles v6 = TestCerts::Get().MakeLeaf(QStringLiteral("v6"), {QStringLiteral("IP:::1")}, false);
    ASSERT_FALSE(v6.Cert.isEmpty());
    const LiteralCase cases[] = {
        {"IPv6 written plain", "::1", true, false},
        {"IPv6 in brackets", "[::1]", true, false},
        {"IPv6 over TLS, checked against the certificate's address", "::1", true, true},
        {"IPv4 still works", "127.0.0.1", false, false},
    };
    for (const LiteralCase& c : cases) {
        SCOPED_TRACE(c.Description);
        ScriptedServer::Options options;
        options.Ipv6 = c.Ipv6;
        if (c.Secure) {
            options.CertFile = v6.Cert;
            options.KeyFile = v6.Key;
        }
        ScriptedServer server(options);
        // Checked apart from the connect, so that a machine without an IPv6 loopback shows up as
        // such.
        ASSERT_TRUE(server.Listening());
        // Reports are collected for the whole test, so without this the second case would find the
        // first case's line too and the exact comparison below would fail.
        Forget();
        CNetSocket socket;
        ASSERT_TRUE(socket.Connect(c.Host, server.Port(), Recorder(), c.Secure)) << Reported().join('|').toStdString();
        // Exactly one report: no lookup is made for a literal, with or without brackets, and the
        // TLS case adds no complaint about the certificate.
        EXPECT_EQ(Reported(), QStringList{QStringLiteral("Address is an IP, skipping resolve...")});
        EXPECT_TRUE(Carries(socket, server, "NICK a"));
        socket.Close();
    }
}

TEST_F(Transport, IPv6AddressMustBeInTheCertificate)
{
    // Issued for 127.0.0.1 and localhost only.
    ScriptedServer::Options options;
    options.Ipv6 = true;
    // The issuer is trusted, which leaves the missing address as the reason for the refusal.
    options.CertFile = TestCerts::Get().Trusted.Cert;
    options.KeyFile = TestCerts::Get().Trusted.Key;
    ScriptedServer server(options);
    CNetSocket socket;
    // The brackets belong to the way the address is written. What is checked against the
    // certificate is ::1, hence an address mismatch and not a host name mismatch.
    EXPECT_FALSE(socket.Connect("[::1]", server.Port(), Recorder(), true));
    EXPECT_EQ(socket.LastError(), X509_V_ERR_IP_ADDRESS_MISMATCH);
    EXPECT_EQ(Reported().last(), QStringLiteral("Unable to connect: %1 (IP address mismatch)").arg(X509_V_ERR_IP_ADDRESS_MISMATCH));
    socket.Close();
}

TEST_F(Transport, NameWithOnlyAnIPv6Address)
{
    ScriptedServer::Options options;
    options.Ipv6 = true;
    ScriptedServer server(options);
    CNetSocket::SetResolverForTests([&](const std::string& host, int port, std::vector<NetAddress>* found) {
        // Any other name fails the lookup, so the test also shows that the name reaches the
        // resolver unchanged. A resolver returns 0 or an EAI code and adds its addresses to the
        // list.
        if (host != "six.test")
            return EAI_NONAME;
        // The port passed to Connect comes through the resolver and has to be put into each
        // address.
        found->push_back(Address("::1", port));
        return 0;
    });
    CNetSocket socket;
    ASSERT_TRUE(socket.Connect("six.test", server.Port(), Recorder(), false));
    EXPECT_EQ(Reported(), QStringList{QStringLiteral("Resolved to ::1...")});
    EXPECT_TRUE(Carries(socket, server, "NICK a"));
    socket.Close();
}

TEST_F(Transport, EveryAddressTriedInOrder)
{
    ScriptedServer live; // 127.0.0.1 only: the same port on ::1 refuses
    const int closed = ClosedPort();
    CNetSocket::SetResolverForTests([&](const std::string&, int port, std::vector<NetAddress>* found) {
        found->push_back(Address("::1", port));
        found->push_back(Address("127.0.0.1", closed));
        found->push_back(Address("127.0.0.1", port));
        found->push_back(Address("127.0.0.2", port)); // never reached
        return 0;
    });
    CNetSocket socket;
    ASSERT_TRUE(socket.Connect("many.test", live.Port(), Recorder(), false)) << Reported().join('|').toStdString();
    const QString refused = QStringLiteral("Unable to connect: %1 (Connection refused)").arg(ECONNREFUSED);
    EXPECT_EQ(Reported(), QStringList({QStringLiteral("Resolved to ::1..."), refused,
                                       QStringLiteral("Resolved to 127.0.0.1..."), refused,
                                       QStringLiteral("Resolved to 127.0.0.1...")}));
    EXPECT_TRUE(Carries(socket, live, "NICK a"));
    socket.Close();
}

TEST_F(Transport, EveryAddressFailingEndsWithTheLastReason)
{
    CNetSocket::SetResolverForTests([&](const std::string&, int port, std::vector<NetAddress>* found) {
        found->push_back(Address("::1", port));
        found->push_back(Address("127.0.0.1", port));
        return 0;
    });
    CNetSocket socket;
    EXPECT_FALSE(socket.Connect("dead.test", ClosedPort(), Recorder(), false));
    // Two addresses with two reports each, "Resolved to" and the refusal.
    EXPECT_EQ(Reported().size(), 4);
    EXPECT_EQ(Reported().last(), QStringLiteral("Unable to connect: %1 (Connection refused)").arg(ECONNREFUSED));
    EXPECT_TRUE(socket.IsOpen()) << "a socket was made: the owner closes it";
    socket.Close();
}

TEST_F(Transport, LookupFailureShowsTheResolversText)
{
    // The lookup fails before there is an address to make a socket for. So IsOpen is false at the
    // end and there is nothing to close, unlike after a refused connect.
    CNetSocket::SetResolverForTests([](const std::string&, int, std::vector<NetAddress>*) { return EAI_AGAIN; });
    CNetSocket socket;
    EXPECT_FALSE(socket.Connect("flaky.test", 6667, Recorder(), false));
    EXPECT_EQ(Reported(), QStringList{QStringLiteral("Unable to resolve host: -3 (Temporary failure in name resolution)")});
    EXPECT_FALSE(socket.IsOpen());
}

// A listener whose accept queue is full: a further connect to it hangs (on kernels that do so).
class HangingListener {
public:
    HangingListener()
    {
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        // The port stays 0 from the initialiser, so bind picks a free one and getsockname reads it
        // back afterwards.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(Fd, 0);
        getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &length);
        Port = ntohs(address.sin_port);
        // Nobody accepts, so each connection that succeeds uses up a place in the queue. The loop
        // ends at the first attempt that runs into its limit. Should all eight connect, or fail
        // for another reason, Hangs stays false and the test using this is skipped.
        for (int i = 0; i < 8 && !Hangs; ++i) {
            auto socket = std::make_unique<CNetSocket>();
            // Eight attempts of 300 ms keep the set-up below about two and a half seconds at
            // worst.
            socket->SetAttemptTimeout(300);
            if (socket->Connect("127.0.0.1", Port, nullptr, false))
                Fillers.push_back(std::move(socket));
            else
                Hangs = socket->LastError() == ETIMEDOUT;
        }
    }
    ~HangingListener()
    {
        for (auto& s : Fillers)
            s->Close();
        ::close(Fd);
    }
    int Fd = -1;
    int Port = 0;
    // True once an attempt has ended with ETIMEDOUT. It is to be asked before Port is used as an
    // address that doesn't answer.
    bool Hangs = false;
    std::vector<std::unique_ptr<CNetSocket>> Fillers;
};

TEST_F(Transport, AnAddressThatNeverAnswersIsGivenUpAtItsLimit)
{
    HangingListener hanging;
    if (!hanging.Hangs)
        GTEST_SKIP() << "this kernel does not leave a connect hanging";
    ScriptedServer live;
    CNetSocket::SetResolverForTests([&](const std::string&, int port, std::vector<NetAddress>* found) {
        // The port given to the resolver is passed over here: this address must lead to the full
        // listener, and the next one to the live server.
        found->push_back(Address("127.0.0.1", hanging.Port));
        found->push_back(Address("127.0.0.1", port));
        return 0;
    });
    CNetSocket socket;
    // The limit counts for each address by itself. The first one uses up its 300 ms and the second
    // still gets an attempt of its own.
    socket.SetAttemptTimeout(300);
    ASSERT_TRUE(socket.Connect("slow.test", live.Port(), Recorder(), false));
    EXPECT_EQ(Reported(), QStringList({QStringLiteral("Resolved to 127.0.0.1..."),
                                       QStringLiteral("Unable to connect: %1 (Connection timed out)").arg(ETIMEDOUT),
                                       QStringLiteral("Resolved to 127.0.0.1...")}));
    EXPECT_TRUE(Carries(socket, live, "NICK a"));
    socket.Close();
}

TEST_F(Transport, SilentTlsServerEndsAtTheHandshakeLimit)
{
    ScriptedServer silent; // takes the connection, never answers the handshake
    CNetSocket socket;
    // The TCP connect succeeds at once, so the limit on an attempt doesn't come into play here.
    // What ends the wait for the server's first TLS answer is this separate limit.
    socket.SetHandshakeTimeout(300);
    EXPECT_FALSE(socket.Connect("127.0.0.1", silent.Port(), Recorder(), true));
    // Running out of time is reported as the system's ETIMEDOUT, the same as for a connect that
    // hangs, and not as a TLS or certificate error.
    EXPECT_EQ(socket.LastError(), ETIMEDOUT);
    EXPECT_EQ(Reported().last(), QStringLiteral("Unable to connect: %1 (Connection timed out)").arg(ETIMEDOUT));
    socket.Close();
}

TEST_F(Transport, PortOutsideTheRangeIsRefusedNotWrapped)
{
    ScriptedServer server;
    // The third value is the telling one. Cut to 16 bits, 65536 plus the server's port is that
    // port again: with 40000 it is 105536, which wraps to 40000. A wrapped port would thus reach
    // the running server, and the connection count at the end would not be 0.
    for (const int port : {0, -1, 65536 + server.Port(), 70000}) {
        SCOPED_TRACE(port);
        Forget();
        CNetSocket socket;
        EXPECT_FALSE(socket.Connect("127.0.0.1", port, Recorder(), false));
        EXPECT_EQ(Reported(), QStringList{QStringLiteral("Unable to connect: port %1 is not between 1 and 65535.").arg(port)});
        // The port is checked before a socket is made, so there is nothing to close.
        EXPECT_FALSE(socket.IsOpen());
    }
    EXPECT_EQ(server.Connections(), 0);
}

// --- certificates --------------------------------------------------------------------------

struct PinCase {
    const char* Description;
    TestCertFiles Cert;
    // Becomes SecureBehaviour, which governs a certificate that fails verification: 0 asks the
    // user, 2 refuses without asking.
    int Behaviour;
};

TEST_F(Transport, PinnedCertificateIsAcceptedWithoutQuestion)
{
    const TestCerts& certs = TestCerts::Get();
    const PinCase cases[] = {
        {"self-signed, never accept otherwise", certs.SelfSigned, 2},
        {"self-signed, asking otherwise", certs.SelfSigned, 0},
        {"self-made for another name, as a bouncer's is",
         certs.MakeLeaf(QStringLiteral("bouncer"), {QStringLiteral("DNS:znc.local")}, true), 2},
        {"issued by the trusted CA for another host", certs.OtherHost, 2},
    };
    for (const PinCase& c : cases) {
        SCOPED_TRACE(c.Description);
        ASSERT_FALSE(c.Cert.Cert.isEmpty());
        ScriptedServer server(c.Cert.Cert, c.Cert.Key);
        TlsOptions options;
        options.SecureBehaviour = c.Behaviour;
        // Written as a user pastes it: with colons, lower case.
        options.Fingerprints =
            CNetSocket::ParseFingerprints(CNetSocket::FormatFingerprint(TestCerts::Fingerprint(c.Cert.Cert)).toLower());
        Forget();
        CNetSocket socket;
        socket.SetTlsOptions(options);
        // A match with the stored fingerprint outweighs an unknown issuer, a wrong host name and
        // the setting to refuse.
        ASSERT_TRUE(socket.Connect("localhost", server.Port(), Recorder(), true)) << Reported().join('|').toStdString();
        EXPECT_TRUE(Carries(socket, server, "NICK a"));
        socket.Close();
    }
    // The count covers all the cases together. No answer was queued, as none may be needed.
    EXPECT_EQ(Dialogs.QuestionCount(), 0);
}

TEST_F(Transport, ChangedCertificateIsRefusedWithBothFingerprints)
{
    const TestCerts& certs = TestCerts::Get();
    // Like the certificate the server presents, this one is self-signed and made for localhost.
    // The two differ in their fingerprints, as when a server has renewed its certificate.
    const TestCertFiles before = certs.MakeLeaf(QStringLiteral("before"), {QStringLiteral("DNS:localhost")}, true);
    const QString stored = CNetSocket::FormatFingerprint(TestCerts::Fingerprint(before.Cert));
    const QString presented = CNetSocket::FormatFingerprint(TestCerts::Fingerprint(certs.SelfSigned.Cert));
    ScriptedServer server(certs.SelfSigned.Cert, certs.SelfSigned.Key);
    for (int behaviour : {0, 1, 2}) {
        SCOPED_TRACE(behaviour);
        // The answer waiting is Yes. If the question were asked after all, the connection would be
        // accepted and the expectation of failure below would catch it.
        Dialogs.QueueAnswer(true);
        TlsOptions options;
        options.SecureBehaviour = behaviour;
        options.Fingerprints = CNetSocket::ParseFingerprints(stored);
        Forget();
        CNetSocket socket;
        socket.SetTlsOptions(options);
        EXPECT_FALSE(socket.Connect("localhost", server.Port(), Recorder(), true));
        const QStringList got = Reported();
        // Two reports are needed before the last but one is indexed: that one explains the change,
        // and the last gives the reason for the failure.
        ASSERT_GE(got.size(), 2);
        EXPECT_TRUE(got[got.size() - 2].contains(stored) && got[got.size() - 2].contains(presented)
                    && got[got.size() - 2].contains(QStringLiteral("changed")))
            << got.join('|').toStdString();
        EXPECT_EQ(got.last(), QStringLiteral("Unable to connect: %1 (self-signed certificate)")
                                  .arg(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT));
        socket.Close();
        // The handshake was let finish (a refusal inside it leaves some servers waiting for
        // ever), and then not a byte went over the link.
        // The server counts a connection once its side of the handshake is through.
        EXPECT_TRUE(server.WaitForConnection(5000, behaviour + 1));
        EXPECT_TRUE(server.WaitForDisconnect());
        // The counts run on over the whole loop, as one server serves all three rounds. Behaviours
        // 0, 1 and 2 therefore expect 1, 2 and 3 connections, which depends on the values being
        // tried in this order.
        EXPECT_EQ(server.Connections(), behaviour + 1);
        EXPECT_EQ(server.HandshakeFailures(), 0);
        EXPECT_EQ(server.Received(), QByteArray());
    }
    EXPECT_EQ(Dialogs.QuestionCount(), 0) << "no question once a fingerprint is stored";
}

TEST_F(Transport, TrustedCertificateStillAcceptedBesideAPin)
{
    const TestCerts& certs = TestCerts::Get();
    ScriptedServer server(certs.Trusted.Cert, certs.Trusted.Key);
    TlsOptions options;
    // The stored fingerprint belongs to a different certificate, yet the presented one passes
    // normal verification. A pin thus adds a certificate to those accepted and does not shut out
    // valid ones; a mismatch matters once verification has failed.
    options.Fingerprints = CNetSocket::ParseFingerprints(TestCerts::Fingerprint(certs.SelfSigned.Cert));
    CNetSocket socket;
    socket.SetTlsOptions(options);
    EXPECT_TRUE(socket.Connect("localhost", server.Port(), Recorder(), true)) << Reported().join('|').toStdString();
    socket.Close();
}

TEST_F(Transport, RefusedCertificateNamesItsFingerprint)
{
    // A bouncer's self-made certificate for another name: refused, but the user learns what to pin.
    const TestCertFiles cert =
        TestCerts::Get().MakeLeaf(QStringLiteral("znc"), {QStringLiteral("DNS:znc.local")}, true);
    ScriptedServer server(cert.Cert, cert.Key);
    TlsOptions options;
    options.SecureBehaviour = 1;
    CNetSocket socket;
    socket.SetTlsOptions(options);
    // Connecting by address gives the certificate two faults, being self-signed and not naming
    // 127.0.0.1. The address mismatch is the one reported at the end.
    EXPECT_FALSE(socket.Connect("127.0.0.1", server.Port(), Recorder(), true));
    const QStringList got = Reported();
    ASSERT_GE(got.size(), 2);
    // The fingerprint is in the report before the last, in the form with colons that
    // ParseFingerprints accepts, so it can be copied into the setting as it is.
    EXPECT_TRUE(got[got.size() - 2].contains(CNetSocket::FormatFingerprint(TestCerts::Fingerprint(cert.Cert))))
        << got.join('|').toStdString();
    EXPECT_EQ(got.last(), QStringLiteral("Unable to connect: %1 (IP address mismatch)").arg(X509_V_ERR_IP_ADDRESS_MISMATCH));
    socket.Close();
}

struct FirstUseCase {
    const char* Description;
    bool Answer;
    bool Connects;
    bool Remembered;
};

TEST_F(Transport, FirstUseQuestionShowsTheCertificateAndRemembersIt)
{
    const TestCertFiles& cert = TestCerts::Get().SelfSigned;
    const QString fingerprint = TestCerts::Fingerprint(cert.Cert);
    ScriptedServer server(cert.Cert, cert.Key);
    const FirstUseCase cases[] = {
        {"Yes: accepted and remembered", true, true, true},
        {"No: refused, nothing remembered", false, false, false},
    };
    for (const FirstUseCase& c : cases) {
        SCOPED_TRACE(c.Description);
        // Each case gets its own dialogs, so the count starts at 0 and box 0 is the question of
        // this case.
        FakeDialogs dialogs;
        SetMessageBoxes(&dialogs);
        dialogs.QueueAnswer(c.Answer);
        QStringList remembered;
        // SecureBehaviour keeps its default here, and the question that follows shows that the
        // default is to ask.
        TlsOptions options;
        // Called with the plain hex form, as the comparison with the unformatted fingerprint below
        // shows. The list is declared before the socket and so outlives it.
        options.Remember = [&](const QString& fp) { remembered.append(fp); };
        CNetSocket socket;
        socket.SetTlsOptions(options);
        EXPECT_EQ(socket.Connect("localhost", server.Port(), Recorder(), true), c.Connects);
        ASSERT_EQ(dialogs.QuestionCount(), 1);
        const QString text = dialogs.Boxes().at(0).Text;
        // Subject and issuer are the same text because the certificate signed itself. The dates
        // are left open, since they depend on when it was made.
        for (const QString& part : {QStringLiteral("Subject: O = Kelvo tests, CN = localhost"),
                                    QStringLiteral("Issuer: O = Kelvo tests, CN = localhost"),
                                    QStringLiteral("Valid from: "), QStringLiteral("Valid until: "),
                                    QStringLiteral("SHA-256 fingerprint: ") + CNetSocket::FormatFingerprint(fingerprint)})
            EXPECT_TRUE(text.contains(part)) << part.toStdString() << " in " << text.toStdString();
        EXPECT_EQ(remembered, c.Remembered ? QStringList{fingerprint} : QStringList());
        socket.Close();
        // The next case uses the same server, so this connection is let go first.
        server.WaitForDisconnect();
        // The local dialogs end with this round, so the pointer goes back to the fixture's before
        // then.
        SetMessageBoxes(&Dialogs);
    }
}

// A user who reads the question for longer than the handshake limit still gets the connection:
// under TLS 1.2 the server's last flight is awaited after the answer.
TEST_F(Transport, TimeOnTheQuestionIsNotTheHandshakes)
{
    class SlowYes : public IMessageBoxes {
    public:
        void ShowMessage(const QString&, const QString&) override {}
        bool AskYesNo(const QString&, const QString&) override
        {
            // 700 ms is well over the 300 ms set for the handshake below. If the time spent on the
            // answer counted, the connection would fail.
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            return true;
        }
    } slow;
    const TestCertFiles& cert = TestCerts::Get().SelfSigned;
    ScriptedServer::Options serverOptions;
    serverOptions.CertFile = cert.Cert;
    serverOptions.KeyFile = cert.Key;
    // With TLS 1.3 the server's last handshake message follows its certificate directly, so
    // nothing would have to be awaited after the answer and the limit would not be put to the
    // test.
    serverOptions.Tls12Only = true;
    ScriptedServer server(serverOptions);
    SetMessageBoxes(&slow);
    CNetSocket socket;
    socket.SetHandshakeTimeout(300);
    // The result is kept so that the fixture's dialogs are back in place before an ASSERT can
    // leave the test, as slow is a local object.
    const bool connected = socket.Connect("localhost", server.Port(), Recorder(), true);
    SetMessageBoxes(&Dialogs);
    ASSERT_TRUE(connected) << Reported().join('|').toStdString();
    EXPECT_TRUE(Carries(socket, server, "NICK a"));
    socket.Close();
}

TEST_F(Transport, ClientCertificateIsPresented)
{
    const TestCerts& certs = TestCerts::Get();
    const TestCertFiles client = certs.MakeLeaf(QStringLiteral("client"), {QStringLiteral("DNS:kelvouser")}, true);
    // The setting takes one path, so certificate and key are put together into a single PEM file.
    const QString pem = certs.Combined(client, QStringLiteral("client.pem"));
    ASSERT_FALSE(pem.isEmpty());
    ScriptedServer::Options serverOptions;
    serverOptions.CertFile = certs.Trusted.Cert;
    serverOptions.KeyFile = certs.Trusted.Key;
    // In TLS a client sends its certificate just when the server asks for one.
    serverOptions.RequestClientCertificate = true;
    ScriptedServer server(serverOptions);

    // Readable by others: used, and said once.
    for (const unsigned mode : {0600u, 0644u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(pem).constData(), mode), 0);
        Forget();
        CNetSocket socket;
        TlsOptions options;
        options.ClientCertificate = pem;
        socket.SetTlsOptions(options);
        ASSERT_TRUE(socket.Connect("localhost", server.Port(), Recorder(), true)) << Reported().join('|').toStdString();
        ASSERT_TRUE(Carries(socket, server, "CAP LS 302"));
        EXPECT_EQ(server.ClientCertificateFingerprint(), TestCerts::Fingerprint(client.Cert));
        // The warning belongs to mode 0644 alone, and once per connection. In both modes the
        // certificate is still presented, as the fingerprint above shows.
        EXPECT_EQ(Reported().filter(QStringLiteral("other users can read")).size(), mode == 0644u ? 1 : 0)
            << Reported().join('|').toStdString();
        socket.Close();
        server.WaitForDisconnect();
    }

    // Without the setting none is presented.
    CNetSocket plain;
    ASSERT_TRUE(plain.Connect("localhost", server.Port(), nullptr, true));
    // The loop made two connections, so this is the third. Under TLS 1.3 a client can regard the
    // handshake as done before the server has dealt with its last messages. Waiting for the count
    // makes sure that the fingerprint read below is that of this connection and not of the one
    // before.
    ASSERT_TRUE(server.WaitForConnection(5000, 3));
    ASSERT_TRUE(Carries(plain, server, "CAP LS 302"));
    EXPECT_EQ(server.ClientCertificateFingerprint(), QString());
    plain.Close();
}

struct BadClientCertCase {
    const char* Description;
    QString Path;
    QString Expected; // the start of the message
    // Most reasons end with a text in brackets, hence the default. The FIFO case gives its own
    // ending, as its message has no system error in it.
    QString End = QStringLiteral(")"); // the reason named at its end
};

TEST_F(Transport, UnusableClientCertificateFailsClearly)
{
    const TestCerts& certs = TestCerts::Get();
    ScriptedServer server(certs.Trusted.Cert, certs.Trusted.Key);
    const QString missing = PathOf(QStringLiteral("missing.pem"));
    const QString fifo = PathOf(QStringLiteral("fifo.pem"));
    // Opening a FIFO for reading normally blocks until somebody opens it for writing. Nobody does
    // here, so a plain blocking open would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    WriteFile(QStringLiteral("garbage.pem"), "not a certificate\n");
    const QString garbage = PathOf(QStringLiteral("garbage.pem"));
    // Both halves are valid PEM by themselves, so this gets past the checks for a certificate and
    // for a key and fails on whether they belong together.
    const QString mismatched = certs.Combined({certs.Trusted.Cert, certs.SelfSigned.Key}, QStringLiteral("mismatched.pem"));
    const BadClientCertCase cases[] = {
        {"no such file", missing,
         QStringLiteral("Unable to use the client certificate %1: %2 (No such file or directory)").arg(missing).arg(ENOENT)},
        {"a directory", Dir(), QStringLiteral("Unable to use the client certificate %1: %2 (Is a directory)").arg(Dir()).arg(EISDIR)},
        {"certificate without its key", certs.Trusted.Cert,
         QStringLiteral("Unable to use the client certificate %1: no unencrypted private key in it: ").arg(certs.Trusted.Cert)},
        {"key without a certificate", certs.Trusted.Key,
         QStringLiteral("Unable to use the client certificate %1: no certificate in it: ").arg(certs.Trusted.Key)},
        {"not PEM at all", garbage, QStringLiteral("Unable to use the client certificate %1: no certificate in it: ").arg(garbage)},
        {"the key of another certificate", mismatched,
         QStringLiteral("Unable to use the client certificate %1: its key does not belong to its certificate: ").arg(mismatched)},
        {"a FIFO is refused without waiting for a writer", fifo,
         QStringLiteral("Unable to use the client certificate %1: not a regular file").arg(fifo), QStringLiteral("file")},
    };
    for (const BadClientCertCase& c : cases) {
        SCOPED_TRACE(c.Description);
        Forget();
        CNetSocket socket;
        TlsOptions options;
        options.ClientCertificate = c.Path;
        socket.SetTlsOptions(options);
        EXPECT_FALSE(socket.Connect("localhost", server.Port(), Recorder(), true));
        // One report in all, without a "Resolved to" line: the file is examined before the name is
        // looked up. That is also why no socket is left open and why the server has counted no
        // connection at the end.
        ASSERT_EQ(Reported().size(), 1);
        EXPECT_TRUE(Reported().first().startsWith(c.Expected)) << Reported().first().toStdString();
        EXPECT_TRUE(Reported().first().endsWith(c.End)) << "the reason is named";
        EXPECT_FALSE(socket.IsOpen());
    }
    EXPECT_EQ(server.Connections(), 0);
}

// --- reading ------------------------------------------------------------------------------

TEST_F(Transport, ResetReadsAsAResetOverTlsAsOverPlainTcp)
{
    const TestCertFiles& cert = TestCerts::Get().Trusted;
    for (bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "TLS" : "plain");
        // Both branches have to give the same type, so the server is held by pointer. It also has
        // to be a new one for each round, as one speaks TLS and the other doesn't.
        auto server = secure ? std::make_unique<ScriptedServer>(cert.Cert, cert.Key) : std::make_unique<ScriptedServer>();
        CNetSocket socket;
        ASSERT_TRUE(socket.Connect("localhost", server->Port(), nullptr, secure));
        ASSERT_TRUE(server->WaitForConnection());
        server->Send(":srv NOTICE * :bye\r\n");
        // The line is read to its end before the reset, so that the reads below meet the reset and
        // not data still waiting.
        EXPECT_EQ(ReadUntil(socket, "bye\r\n"), QByteArray(":srv NOTICE * :bye\r\n"));
        server->ResetConnection();
        ASSERT_TRUE(server->WaitForDisconnect());
        char buffer[64];
        int n = 0;
        // A read that brings data is allowed and the loop tries again, up to 100 times. Zero would
        // mean an orderly close and stops the test at once; a negative result ends the loop.
        for (int i = 0; i < 100 && n >= 0; ++i) {
            // Waits at most about five seconds (1000 times 5 ms) for something to read. A reset
            // has to make the socket readable too, or a reader that waits for IsReadable would not
            // learn of it.
            for (int wait = 0; wait < 1000 && !socket.IsReadable(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            n = socket.Read(buffer, sizeof buffer);
            ASSERT_NE(n, 0) << "a reset is not an orderly close";
        }
        EXPECT_EQ(n, -1);
        // Over TLS the text must also be the system's own for ECONNRESET, so the user reads the
        // same message on both kinds of connection.
        EXPECT_EQ(socket.LastErrorText(), QStringLiteral("%1 (Connection reset by peer)").arg(ECONNRESET));
        socket.Close();
    }
}

} // namespace
