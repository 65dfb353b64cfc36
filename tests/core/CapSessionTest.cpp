// CAP, SASL and STS through the session: what a hostile or merely abrupt server does to a real
// connection (ERROR, CAP NEW storms, a slow SCRAM, ECDSA keys from SaslKeyFile, the STS file).
#include "ScriptedServer.h"
#include "ServerFixture.h"
#include "TestCerts.h"
#include "WaitUntil.h"
#include "core/StsPolicy.h"
#include "net/NetSocket.h"
#include "platform/System.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Numeric 001 ends registration, and the tests that connect wait for Session.Registered before
// they check anything. The CR LF belongs to the reply, as in the other answers given by Registrar.
const QByteArray Welcome = ":srv 001 kelvouser :Welcome to the network, kelvouser\r\n";

// Answers CAP LS with the list, acknowledges every REQ and welcomes CAP END.
std::function<QByteArray(const QByteArray&)> Registrar(const QByteArray& ls)
{
    // The list is captured by value because the returned function outlives the argument, often a
    // temporary. A line that matches no branch, such as NICK or USER, gets an empty answer.
    return [ls](const QByteArray& line) -> QByteArray {
        if (line.startsWith("CAP LS"))
            return ":srv CAP * LS :" + ls + "\r\n";
        // Nine characters make up "CAP REQ :", so "CAP REQ :sasl" is answered with "ACK :sasl".
        // The whole requested list is echoed, whether or not it was offered.
        if (line.startsWith("CAP REQ :"))
            return ":srv CAP * ACK :" + line.mid(9) + "\r\n";
        // 001 is held back until the client ends the negotiation. A client that never sends CAP
        // END stays unregistered, and the test fails on its wait for Registered.
        if (line == "CAP END")
            return Welcome;
        return QByteArray();
    };
}

// Tests either feed lines straight into the session after Create(), or call Prepare(), adjust
// Settings and then StartConnection() for a real socket. A test that loops over connections must
// take Server down itself before the next Prepare().
class CapSession : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        CSession::TimeLimits limits;
        // A reconnect after 100 ms fits well inside the 5 s waits, and the 400 ms pause of the
        // ERROR test is four times as long, so an unwanted reconnect would show up there.
        limits.ReconnectMs = 100;
        CSession::SetTimeLimitsForTests(limits);
    }
    void TearDown() override
    {
        ServerFixture::TearDown();
        // The limits and the trusted CA files are set through static calls and would carry over
        // into later tests, so both are reset even where a test added no CA.
        CSession::SetTimeLimitsForTests({});
        CNetSocket::ClearTrustedCaFiles();
    }

    // Points the session at the scripted server on loopback without connecting. Anything set here
    // that a test wants otherwise, such as AutoReconnect, has to be changed after this call.
    void Prepare(const ScriptedServer& server, int secure = 0)
    {
        Create(false);
        Settings.Server = QStringLiteral("127.0.0.1");
        Settings.ServerPort = server.Port();
        Settings.ServerSecure = secure;
        Settings.AutoReconnect = 0;
        // Only the ERROR may end these connections, never the keep-alive.
        Settings.PingTimeout = 600;
    }

    // Matches a case-sensitive substring of at least one Status line, so callers can leave out
    // whatever surrounds the text.
    bool StatusHas(const QString& piece) const
    {
        return !LinesOf(QStringLiteral("Status")).filter(piece).isEmpty();
    }
    std::string StatusText() const { return LinesOf(QStringLiteral("Status")).join('|').toStdString(); }

    // Loads a fresh store from disk, so the result is what was really written and not what the
    // session holds in memory. A missing policy gives 0, which fails the comparisons with the
    // current time.
    qint64 StoredExpiry() const
    {
        CStsStore store;
        store.Load();
        const std::optional<StsPolicy> policy = store.Find(QStringLiteral("127.0.0.1"), 0);
        return policy ? policy->Expires : 0;
    }
};

// ------------------------------------------------------------------------------- ERROR

TEST_F(CapSession, ServerErrorEndsTheConnectionAtOnceAndAutoReconnectDecides)
{
    for (const bool reconnect : {true, false}) {
        SCOPED_TRACE(reconnect ? "AutoReconnect on" : "AutoReconnect off");
        ScriptedServer server;
        server.SetResponder(Registrar("multi-prefix"));
        Prepare(server);
        Settings.AutoReconnect = reconnect ? 1 : 0;
        Server->StartConnection();
        ASSERT_TRUE(WaitUntil([&] { return Server->Session.Registered; }, 5000)) << StatusText();
        // The server says goodbye but keeps its end open, as the public test suite does.
        server.Send(":srv ERROR :Closing link: (kelvo@127.0.0.1) [bye]\r\n");
        if (reconnect) {
            // The server has not closed its end, so a second connection can only come from the
            // client acting on ERROR. The count includes the first connection, hence 2.
            EXPECT_TRUE(WaitUntil([&] { return server.Connections() >= 2; }, 5000)) << StatusText();
        } else {
            EXPECT_TRUE(WaitUntil([&] { return !Server->IsThreadAlive(); }, 5000)) << StatusText();
            EXPECT_TRUE(server.WaitForDisconnect());
            // A finished thread alone does not rule out a reconnect that is still waiting on a
            // timer. The event loop runs past the 100 ms delay before the connections are counted.
            Pump(400);
            EXPECT_EQ(server.Connections(), 1);
        }
        EXPECT_TRUE(StatusHas(QStringLiteral("ERROR: Closing link: (kelvo@127.0.0.1) [bye]")));
        EXPECT_TRUE(StatusHas(QStringLiteral("Connection closed by the server."))) << StatusText();
        // In the reconnecting pass a new connection may be open or under way, so it is closed
        // before the object goes. The pointer is cleared so that neither the next Prepare() nor
        // TearDown() meets a deleted server.
        Server->Session.CloseConnection();
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
    }
}

// --------------------------------------------------------------------- CAP NEW and SCRAM

TEST_F(CapSession, NewStormInOneBatchIsAnsweredWithOneRequest)
{
    Create();
    Server->Session.Caps.Start({});
    Feed({":srv CAP * LS :cap-notify", ":srv CAP * ACK :cap-notify", ":srv 001 kelvouser :Welcome"});
    // Drops what the negotiation itself sent, so the checks below see only the reaction to the
    // storm.
    TakeSent();
    // Each DEL takes back the NEW before it, so after 300 pairs only the final NEW counts. A
    // client answering line by line would send 301 requests.
    for (int i = 0; i < 300; ++i) {
        Feed(QStringLiteral(":srv CAP kelvouser NEW :away-notify chghost"));
        Feed(QStringLiteral(":srv CAP kelvouser DEL :away-notify chghost"));
    }
    Feed(QStringLiteral(":srv CAP kelvouser NEW :away-notify chghost"));
    // Nothing may leave while the lines are being handled. The request goes out once Pump() lets
    // the event loop run, and it names both capabilities in a single line.
    EXPECT_EQ(TakeSent(), QStringList());
    Pump(50);
    EXPECT_EQ(TakeSent(), QStringList{QStringLiteral("CAP REQ :away-notify chghost")});
}

TEST_F(CapSession, ScramKeysAreDerivedOffTheUiThread)
{
    Create();
    Server->Session.Caps.Start({QStringLiteral("SCRAM-SHA-256"), QStringLiteral("kelvouser"),
                                QStringLiteral("hunter2"), false});
    Feed({":srv CAP * LS :sasl=SCRAM-SHA-256", ":srv CAP * ACK :sasl", "AUTHENTICATE +"});
    const QStringList first = TakeSent();
    // The third line is the SCRAM client-first message and is indexed below, so a wrong count has
    // to stop the test here.
    ASSERT_EQ(first.size(), 3) << first.join('|').toStdString();
    // Thirteen characters are "AUTHENTICATE " with its space; the rest is base64. The nonce is
    // everything after ",r=", the last field of the message.
    const QByteArray clientFirst = QByteArray::fromBase64(first[2].mid(13).toLatin1());
    const QByteArray nonce = clientFirst.mid(clientFirst.indexOf(",r=") + 3);
    // SCRAM requires the server's nonce to begin with the client's, so "srv" is appended to it.
    // The salt travels as base64, and the high iteration count makes the derivation slow enough
    // for the next check to mean something.
    const QByteArray serverFirst = "r=" + nonce + "srv,s=" + QByteArray("pepper").toBase64() + ",i="
        + QByteArray::number(CScramSha256::MaxIterations);
    Feed(QStringLiteral("AUTHENTICATE ") + QString::fromLatin1(serverFirst.toBase64()));
    // The handling of the line is over and the proof is not out: it is being derived elsewhere.
    EXPECT_EQ(TakeSent(), QStringList());
    QStringList proof;
    // TakeSent() empties the queue, so each poll adds to the list rather than replacing it. The
    // limit is 20 s instead of the usual 5 because of the iteration count.
    ASSERT_TRUE(WaitUntil(
        [&] {
            proof += TakeSent();
            return !proof.isEmpty();
        },
        20000));
    ASSERT_EQ(proof.size(), 1);
    EXPECT_TRUE(QByteArray::fromBase64(proof[0].mid(13).toLatin1()).contains(",p=")) << proof[0].toStdString();
}

// --------------------------------------------------------- ECDSA-NIST256P-CHALLENGE

struct KeyFree {
    // EVP_PKEY is opaque and reference counted by OpenSSL, so it has to be released by its own
    // function and not by delete.
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// Returns the private key as PEM text; the key stays with the caller. With no cipher and no
// passphrase given, the PEM is unencrypted.
QByteArray PemOf(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminating zero. The bytes are
    // therefore copied by length, and before BIO_free() releases them.
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, int(size));
    BIO_free(bio);
    return pem;
}

// The server's half: the account, a challenge, and the signature checked with the public key.
struct EcdsaDesk {
    KeyPtr Key;
    // 32 bytes, the size of a SHA-256 digest, which ECDSA on P-256 signs directly without hashing
    // it again.
    QByteArray Challenge = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    std::mutex Lock;
    // Doubles as the state of the exchange: while it is empty, the next payload is taken as the
    // account; afterwards as the signature. It is never reset, so each login needs a new desk.
    QByteArray Account;

    // Takes the text after "AUTHENTICATE " and returns the reply. A successful login makes three
    // calls: the mechanism name, the account, which is answered with the challenge, and the
    // signature.
    QByteArray Take(const QByteArray& argument)
    {
        std::lock_guard lock(Lock);
        if (argument == "ECDSA-NIST256P-CHALLENGE")
            return "AUTHENTICATE +\r\n";
        // An abort is tested before the account step, or "*" would be decoded as if it were the
        // account name.
        if (argument == "*")
            return ":srv 906 kelvouser :SASL authentication aborted\r\n";
        if (Account.isEmpty()) {
            Account = QByteArray::fromBase64(argument);
            return "AUTHENTICATE " + Challenge.toBase64() + "\r\n";
        }
        const QByteArray signature = QByteArray::fromBase64(argument);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(Key.get(), nullptr);
        // No digest is configured on the context, so the challenge is checked as it stands.
        // EVP_PKEY_verify() returns 0 for a wrong signature and may return a negative value for a
        // malformed one, so only 1 counts as good.
        const bool good = ctx && EVP_PKEY_verify_init(ctx) == 1
            && EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()),
                               size_t(signature.size()), reinterpret_cast<const unsigned char*>(Challenge.constData()),
                               size_t(Challenge.size()))
                == 1;
        EVP_PKEY_CTX_free(ctx);
        return good ? ":srv 900 kelvouser kelvouser!kelvo@127.0.0.1 kelvouser :You are now logged in\r\n"
                      ":srv 903 kelvouser :SASL authentication successful\r\n"
                    : ":srv 904 kelvouser :SASL authentication failed\r\n";
    }
};

// Walks through key files that work and key files that do not. In the failing cases registration
// must still finish, without a login and with the reason in Status.
TEST_F(CapSession, EcdsaLoginSignsWithTheKeyOfSaslKeyFile)
{
    KeyPtr p256(EVP_EC_gen("P-256"));
    KeyPtr p384(EVP_EC_gen("secp384r1"));
    ASSERT_TRUE(p256 && p384);
    const QByteArray pem = PemOf(p256.get());
    const struct {
        const char* What;
        QByteArray FileBytes; // empty: no file
        unsigned Mode;
        bool Absolute;
        bool LoggedIn;
        QString StatusHas;
    } cases[] = {
        {"a private key, relative to the program folder", pem, 0600, false, true, QStringLiteral("SASL login succeeded.")},
        {"an absolute path that others can read: used, and the user is told", pem, 0644, true, true,
         QStringLiteral("can be read by other users")},
        {"no such file", {}, 0600, false, false, QStringLiteral("No such file or directory")},
        {"a key on another curve", PemOf(p384.get()), 0600, false, false, QStringLiteral("P-256")},
        {"not a key at all", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", 0600, false, false,
         QStringLiteral("no unencrypted private key")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        ScriptedServer server;
        auto desk = std::make_shared<EcdsaDesk>();
        // The desk gets its own copy and frees it, while p256 stays with the test for the next
        // case. It holds the P-256 key in every case, including the one whose file has another
        // curve.
        desk->Key.reset(EVP_PKEY_dup(p256.get()));
        const auto registrar = Registrar("sasl=ECDSA-NIST256P-CHALLENGE,PLAIN");
        // The lambda shares ownership of the desk, and the test keeps its own reference to read
        // Account afterwards. Lines other than AUTHENTICATE go to the ordinary registrar.
        server.SetResponder([desk, registrar](const QByteArray& line) {
            return line.startsWith("AUTHENTICATE ") ? desk->Take(line.mid(13)) : registrar(line);
        });
        const QString name = QStringLiteral("sasl-key.pem");
        // Two cases write this file before the "no such file" case runs, so a leftover would let
        // that one log in.
        QFile::remove(PathOf(name));
        if (!c.FileBytes.isEmpty()) {
            WriteFile(name, c.FileBytes);
            // The mode a new file gets depends on the umask, so it is set explicitly, before the
            // session looks at the file.
            ASSERT_EQ(::chmod(QFile::encodeName(PathOf(name)).constData(), c.Mode), 0);
        }
        Prepare(server);
        Settings.SaslMechanism = QStringLiteral("ECDSA-NIST256P-CHALLENGE");
        Settings.SaslUser = QStringLiteral("kelvouser");
        Settings.SaslKeyFile = c.Absolute ? PathOf(name) : name;
        Server->StartConnection();
        ASSERT_TRUE(WaitUntil([&] { return Server->Session.Registered; }, 5000)) << StatusText();
        EXPECT_EQ(Server->Session.Caps.LoggedIn(), c.LoggedIn) << StatusText();
        EXPECT_TRUE(StatusHas(c.StatusHas)) << StatusText();
        if (c.LoggedIn) {
            EXPECT_EQ(desk->Account, QByteArray("kelvouser"));
        }
        // Compared as equality to check both directions: the warning appears for 0644 and stays
        // away for 0600.
        EXPECT_EQ(StatusHas(QStringLiteral("can be read by other users")), c.Mode == 0644);
        // The key itself is shown nowhere.
        for (const QString& window : {QStringLiteral("Status"), QStringLiteral("Debug")})
            EXPECT_TRUE(LinesOf(window).filter(QStringLiteral("PRIVATE KEY")).isEmpty());
        Server->Session.CloseConnection();
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
    }
}

// ---------------------------------------------------------------------- the STS file

TEST_F(CapSession, StsExpiryStartsAgainWhenTheConnectionCloses)
{
    const TestCerts& certs = TestCerts::Get();
    // Lets the client verify the scripted server's certificate, which is signed by this test CA.
    CNetSocket::AddTrustedCaFile(certs.CaCert);
    ScriptedServer secure(certs.Trusted.Cert, certs.Trusted.Key);
    secure.SetResponder(Registrar("sts=duration=600"));
    for (const bool byServer : {false, true}) {
        SCOPED_TRACE(byServer ? "closed by the server" : "closed by the user");
        Prepare(secure, 1);
        Server->StartConnection();
        ASSERT_TRUE(WaitUntil([&] { return Server->Session.Registered; }, 5000)) << StatusText();
        // The policy lasts 600 s, so 500 leaves 100 s for a slow run.
        ASSERT_GT(StoredExpiry(), QDateTime::currentSecsSinceEpoch() + 500);
        // As if the connection had lasted nearly the whole duration.
        const qint64 soon = QDateTime::currentSecsSinceEpoch() + 5;
        // Overwrites the stored policy with one that has 5 s left, in the form "host = port
        // expiry". Only a write made at closing can bring the expiry back up.
        WriteFile(QStringLiteral("Kelvo_sts.ini"),
                  "127.0.0.1 = " + QByteArray::number(secure.Port()) + ' ' + QByteArray::number(soon) + '\n');
        if (byServer) {
            secure.CloseConnection();
            // The session learns of a close by the server through its thread, so the file is read
            // only after that thread has ended. A close by the user is checked straight after the
            // call.
            ASSERT_TRUE(WaitUntil([&] { return !Server->IsThreadAlive(); }, 5000));
        } else {
            Server->Session.CloseConnection();
        }
        // A renewed policy ends 600 s from the close; 595 allows 5 s for the check. The planted
        // value lies at most 5 s ahead and cannot pass.
        EXPECT_GE(StoredExpiry(), QDateTime::currentSecsSinceEpoch() + 595);
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
    }
}

TEST_F(CapSession, StsFileThatCannotBeReadIsTold)
{
    const QString path = CStsStore::FilePath();
    const QByteArray native = QFile::encodeName(path);
    // Make puts the obstacle in place of the STS file and returns false where that is impossible,
    // as for root in the last case. The large file starts with a valid entry followed by 1048576
    // newlines, which alone fill 1 MiB.
    const struct {
        const char* What;
        std::function<bool()> Make;
        QString Reason;
    } cases[] = {
        {"a FIFO", [&] { return ::mkfifo(native.constData(), 0600) == 0; }, QStringLiteral("not a regular file")},
        {"over 1 MiB",
         [&] { return WriteWholeFile(path, "127.0.0.1 = 6697 9999999999\n" + QByteArray(1 << 20, '\n')); },
         QStringLiteral("larger than 1 MiB")},
        {"a folder", [&] { return ::mkdir(native.constData(), 0700) == 0; }, QStringLiteral("not a regular file")},
        // Permissions bind everyone but root.
        {"unreadable",
         [&] { return ::geteuid() != 0 && WriteWholeFile(path, "x = 1 2\n") && ::chmod(native.constData(), 0) == 0; },
         QStringLiteral("Permission denied")},
    };
    // unlink() does not remove a folder and rmdir() removes nothing else, so the pair clears
    // whatever the case before left at the path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        ::unlink(native.constData());
        ::rmdir(native.constData());
        if (!c.Make())
            continue;
        ScriptedServer server;
        server.SetResponder(Registrar("multi-prefix"));
        Prepare(server);
        Server->StartConnection();
        // An unreadable file must not hold up the connection. For the FIFO this matters most,
        // since a plain blocking open for reading would wait for a writer.
        ASSERT_TRUE(WaitUntil([&] { return Server->Session.Registered; }, 5000)) << StatusText();
        const QStringList told = LinesOf(QStringLiteral("Status")).filter(QStringLiteral("could not be read"));
        // Exactly one message is expected, so the user is not told twice, and told[0] exists
        // below.
        ASSERT_EQ(told.size(), 1) << StatusText();
        EXPECT_TRUE(told[0].contains(path) && told[0].contains(c.Reason)) << told[0].toStdString();
        Server->Session.CloseConnection();
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
    }
    ::unlink(native.constData());
    ::rmdir(native.constData());
}

TEST_F(CapSession, SymlinkedStsFileIsReplacedNotWrittenThrough)
{
    const TestCerts& certs = TestCerts::Get();
    CNetSocket::AddTrustedCaFile(certs.CaCert);
    ScriptedServer secure(certs.Trusted.Cert, certs.Trusted.Key);
    secure.SetResponder(Registrar("sts=duration=600"));
    // An entry for a different host with an expiry far ahead, so it cannot drop out of the merged
    // file by running out.
    const QByteArray elsewhere = "other.example = 7000 9999999999\n";
    WriteFile(QStringLiteral("elsewhere.ini"), elsewhere);
    ASSERT_EQ(::symlink(QFile::encodeName(PathOf(QStringLiteral("elsewhere.ini"))).constData(),
                        QFile::encodeName(CStsStore::FilePath()).constData()),
              0);
    Prepare(secure, 1);
    Server->StartConnection();
    ASSERT_TRUE(WaitUntil([&] { return Server->Session.Registered; }, 5000)) << StatusText();
    // isSymLink() looks at the path itself and not at its target, so it turns false only when the
    // link has been replaced by a real file.
    EXPECT_FALSE(QFileInfo(CStsStore::FilePath()).isSymLink());
    EXPECT_EQ(ReadFile(QStringLiteral("elsewhere.ini")), elsewhere);
    const QByteArray stored = ReadFile(QStringLiteral("Kelvo_sts.ini"));
    // The expiry is left out of the comparison because it depends on when the policy arrived.
    EXPECT_TRUE(stored.contains("127.0.0.1 = " + QByteArray::number(secure.Port()))) << stored.toStdString();
    // What the link led to was read, and is kept.
    EXPECT_TRUE(stored.contains("other.example = 7000")) << stored.toStdString();
}

} // namespace
