// Capability negotiation and the SASL login through the whole client: the server window, its
// reader thread and a socket to a scripted server that answers each line the client sends.
#include "WaitUntil.h"
#include "ScriptedServer.h"
#include "ServerFixture.h"
#include "TestCerts.h"
#include "display/ConversationWnd.h"
#include "display/Log.h"
#include "display/TextWnd.h"
#include "net/NetSocket.h"
#include "platform/System.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QFile>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <openssl/evp.h>

namespace {

const QByteArray Welcome = ":srv 001 kelvouser :Welcome to the network, kelvouser\r\n";
const QByteArray UserLine = "USER kelvo \"dummy\" \"127.0.0.1\" :This person is using Kelvo now, please tolerate.";

// The server's side computes with Qt's hashes, apart from the client's OpenSSL ones.
QByteArray Hmac(const QByteArray& key, const QByteArray& data)
{
    // Qt takes the message first and the key second, the reverse of this helper. Both are byte
    // arrays, so a swap would compile and merely give wrong signatures.
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256);
}

QByteArray Sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// Reads one attribute of a SCRAM message. "n,,n=kelvouser,r=abc" with 'r' splits into "n", "",
// "n=kelvouser" and "r=abc" and gives "abc". The value is not split at '=', so base64 padding
// survives. A missing attribute gives an empty array.
QByteArray Field(const QByteArray& message, char key)
{
    for (const QByteArray& part : message.split(','))
        if (part.size() >= 2 && part[0] == key && part[1] == '=')
            return part.mid(2);
    return QByteArray();
}

// The server's half of SASL: it knows one account and checks what the client proves.
struct SaslDesk {
    // Signature runs the whole exchange but sends a wrong server signature at the end;
    // SuccessWithoutProof reports success right after the client's first message.
    enum class Forge { None, Signature, SuccessWithoutProof };
    QByteArray Account = "kelvouser";
    QByteArray Password = "hunter2";
    Forge Forged = Forge::None;

    // A received AUTHENTICATE argument; what the server answers.
    QByteArray Take(const QByteArray& argument)
    {
        // The first argument names the mechanism, later ones carry login data. Mechanism is not
        // cleared again, so a desk serves one login and Answer makes a new one.
        if (Mechanism.isEmpty()) {
            Mechanism = argument;
            return "AUTHENTICATE +\r\n";
        }
        if (argument == "*")
            return ":srv 906 kelvouser :SASL authentication aborted\r\n";
        if (argument != "+")
            Collected += argument;
        // A full piece of 400 characters means that more follows. A login of 600 arrives as 400
        // and 200 and is decoded at the second piece; one of 800 arrives as 400, 400 and a "+",
        // which adds nothing but ends the wait.
        if (argument != "+" && argument.size() == 400)
            return QByteArray(); // more to come
        const QByteArray payload = QByteArray::fromBase64(Collected);
        Collected.clear();
        if (Mechanism == "PLAIN")
            return payload == Account + '\0' + Account + '\0' + Password ? Success() : Failure();
        // EXTERNAL sends an empty answer because the identity comes from the TLS certificate. The
        // desk cannot see that certificate, so the test compares its fingerprint separately.
        if (Mechanism == "EXTERNAL")
            return payload.isEmpty() ? Success() : Failure();
        if (Mechanism == "SCRAM-SHA-256")
            return Scram(payload);
        return Failure();
    }

    QByteArray Success() const
    {
        return ":srv 900 kelvouser kelvouser!kelvo@127.0.0.1 " + Account + " :You are now logged in as " + Account
               + "\r\n:srv 903 kelvouser :SASL authentication successful\r\n";
    }
    static QByteArray Failure() { return ":srv 904 kelvouser :SASL authentication failed\r\n"; }

    // Step counts the client's messages. The first raises it to 1 and gets the challenge, the
    // second raises it to 2 and has its proof checked, and the third, an empty confirmation,
    // passes both branches and gets the success. The 903 waits for that third message so that the
    // client can judge the server's signature first.
    QByteArray Scram(const QByteArray& message)
    {
        if (Step++ == 0) {
            // n,,n=user,r=nonce
            ClientFirstBare = message.mid(3);
            // The nonce begins with the client's own part, which ties the answer to this login.
            // Salt and the 4096 rounds must match the key derivation below, and the string is kept
            // because the signatures cover it exactly as sent.
            ServerFirst = "r=" + Field(message, 'r') + "3rfcNHYJY1ZVvWVs7j,s=" + QByteArray("pepper-salt").toBase64()
                          + ",i=4096";
            if (Forged == Forge::SuccessWithoutProof)
                return ":srv 903 kelvouser :SASL authentication successful\r\n";
            return "AUTHENTICATE " + ServerFirst.toBase64() + "\r\n";
        }
        if (Step == 2) {
            QByteArray salted(32, '\0');
            const QByteArray salt = "pepper-salt";
            PKCS5_PBKDF2_HMAC(Password.constData(), int(Password.size()),
                              reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), 4096,
                              EVP_sha256(), int(salted.size()), reinterpret_cast<unsigned char*>(salted.data()));
            // A proof cannot sign itself, so the signed text takes this message up to ",p=". It is
            // joined by commas to the client's first message, without its "n,,", and the server's
            // challenge.
            const QByteArray withoutProof = message.left(message.indexOf(",p="));
            const QByteArray authMessage = ClientFirstBare + ',' + ServerFirst + ',' + withoutProof;
            const QByteArray storedKey = Sha256(Hmac(salted, "Client Key"));
            QByteArray clientKey = QByteArray::fromBase64(Field(message, 'p'));
            const QByteArray signature = Hmac(storedKey, authMessage);
            // The proof is the client key XORed with a signature that both sides can compute, so a
            // second XOR recovers the key, whose hash must equal the stored key. A wrong password
            // gives other keys and fails there. The second bound keeps the loop inside the
            // signature when a longer proof arrives.
            for (qsizetype i = 0; i < clientKey.size() && i < signature.size(); ++i)
                clientKey[i] = char(clientKey[i] ^ signature[i]);
            // The SCRAM error and the 904 go out together. The client is expected to answer the
            // first with "AUTHENTICATE *" and to report invalid-proof, not the text of the 904.
            if (Sha256(clientKey) != storedKey)
                return "AUTHENTICATE " + QByteArray("e=invalid-proof").toBase64() + "\r\n" + Failure();
            QByteArray serverSignature = Hmac(Hmac(salted, "Server Key"), authMessage);
            // One flipped bit leaves the length and the base64 form intact, so just a real
            // comparison of the signature can notice it.
            if (Forged == Forge::Signature)
                serverSignature[0] = char(serverSignature[0] ^ 1);
            return "AUTHENTICATE " + ("v=" + serverSignature.toBase64()).toBase64() + "\r\n";
        }
        return Success();
    }

    QByteArray Mechanism;
    QByteArray Collected;
    QByteArray ClientFirstBare, ServerFirst;
    int Step = 0;
};

struct Rule {
    QByteArray When;  // a received line starting with this
    QByteArray Reply; // is answered with this (CR LF included)
};

// The tables fill this by position, so a field added in the middle would shift the values of the
// existing rows. Rows that stop after Status stand for a client that gets registered and an honest
// server.
struct CapCase {
    const char* Description;
    QString Mechanism, User, Pass;
    bool Required = false;
    QList<Rule> Rules; // before the usual answers: CAP REQ is acknowledged, CAP END welcomed
    QList<QByteArray> Sent; // everything the client sends; "..." at the end matches any rest of a line
    QStringList Status;     // lines the Status window shows, in this order among others
    bool Registered = true; // else the connection ends
    SaslDesk::Forge Forged = SaslDesk::Forge::None;
};

// The client sends these three lines without waiting for an answer to CAP LS, which is why a
// server that ignores capabilities can still register it.
const QList<QByteArray> Registration = {"CAP LS 302", "NICK kelvouser", UserLine};

QList<QByteArray> Then(QList<QByteArray> lines)
{
    return Registration + lines;
}

// The dots serve the SCRAM messages, whose random nonce cannot be written down beforehand.
// chopped(3) removes the dots but leaves the blank, so "AUTHENTICATE ..." accepts what starts with
// "AUTHENTICATE ".
bool Matches(const QByteArray& expected, const QByteArray& line)
{
    if (expected.endsWith("..."))
        return line.startsWith(expected.chopped(3));
    return line == expected;
}

class CapExchange : public ServerFixture {
protected:
    // The trusted CA files are held by the class, not by a socket, so a test's CA would otherwise
    // stay in force for later tests.
    void TearDown() override
    {
        ServerFixture::TearDown();
        CNetSocket::ClearTrustedCaFiles();
    }

    // Serves the case's rules, then the usual answers, then SASL from the desk.
    void Answer(ScriptedServer& server, const CapCase& c)
    {
        Desk = std::make_shared<SaslDesk>();
        Desk->Forged = c.Forged;
        // The responder gets its own share of the desk and a copy of the rules, so it does not
        // depend on the case or on the fixture's pointer.
        std::shared_ptr<SaslDesk> desk = Desk;
        const QList<Rule> rules = c.Rules;
        server.SetResponder([desk, rules](const QByteArray& line) -> QByteArray {
            // Rules come before the usual answers and the first match wins. That lets a row refuse
            // a CAP REQ that would be acknowledged below, or send the welcome at USER where no CAP
            // END will come.
            for (const Rule& rule : rules)
                if (line.startsWith(rule.When))
                    return rule.Reply;
            if (line.startsWith("CAP REQ :"))
                return ":srv CAP * ACK :" + line.mid(9) + "\r\n";
            if (line == "CAP END")
                return Welcome;
            if (line.startsWith("AUTHENTICATE "))
                return desk->Take(line.mid(13));
            return QByteArray();
        });
    }

    // Takes one case from the settings to the verdict. A failed ASSERT in here leaves Run but not
    // its caller, so a test that goes on with the connection has to ask HasFatalFailure. Settings
    // made by the caller beforehand, such as ClientCertificate or Timestamps, must hold, because
    // only those assigned below belong to the case.
    void Run(ScriptedServer& server, const CapCase& c, int secure = 0)
    {
        ASSERT_TRUE(server.Listening());
        Create(false);
        Settings.Server = QStringLiteral("127.0.0.1");
        Settings.ServerPort = server.Port();
        Settings.ServerSecure = secure;
        // A reconnect would register a second time and mix its lines into the exact comparison.
        Settings.AutoReconnect = 0;
        Settings.SaslMechanism = c.Mechanism;
        Settings.SaslUser = c.User;
        Settings.SaslPass = c.Pass;
        Settings.SaslRequired = c.Required ? 1 : 0;
        Answer(server, c);
        Server->StartConnection();
        // A row that registers waits for the session state, the others for the closing line in the
        // Status window.
        const bool ended = WaitUntil([&] {
            return c.Registered ? Server->Session.Registered
                                : LinesOf(QStringLiteral("Status")).contains(QStringLiteral("Disconnected."));
        }, 5000);
        ASSERT_TRUE(ended) << LinesOf(QStringLiteral("Status")).join(QLatin1Char('|')).toStdString() << "\nsent: "
                           << server.Received().toStdString();
        // The wait can end while traffic is still under way. This pause lets a surplus line
        // arrive, so that the count below can catch it.
        Pump(100);
        const QList<QByteArray> sent = server.Lines();
        bool same = sent.size() == c.Sent.size();
        for (qsizetype i = 0; same && i < sent.size(); ++i)
            same = Matches(c.Sent[i], sent[i]);
        EXPECT_TRUE(same) << "sent:\n" << server.Received().toStdString();
        const QStringList status = LinesOf(QStringLiteral("Status"));
        // The search resumes behind the line last found, so the expected lines must come in this
        // order, with others allowed between them. A missing line leaves the position alone and
        // the rest are still looked for.
        qsizetype at = 0;
        for (const QString& line : c.Status) {
            const qsizetype found = status.indexOf(line, at);
            EXPECT_GE(found, 0) << "no \"" << line.toStdString() << "\" in order in\n"
                                << status.join(QLatin1Char('\n')).toStdString();
            if (found >= 0)
                at = found + 1;
        }
        EXPECT_EQ(Server->Session.Registered, c.Registered);
        // The password shows nowhere, not even as the base64 of the login.
        if (!c.Pass.isEmpty()) {
            const QStringList debug = LinesOf(QStringLiteral("Debug"));
            for (const QStringList& lines : {status, debug}) {
                EXPECT_EQ(lines.filter(c.Pass), QStringList());
                for (const QByteArray& line : sent) {
                    // The length singles out login data. The SCRAM-SHA-256 mechanism line has 26
                    // characters, while kelvouser with hunter2 makes 27 bytes, 36 in base64, and
                    // so a line of 49. A short argument such as "+" could match unrelated lines.
                    if (line.startsWith("AUTHENTICATE ") && line.size() > 30) {
                        EXPECT_EQ(lines.filter(QString::fromLatin1(line.mid(13))), QStringList());
                    }
                }
            }
        }
    }

    // A row has to remove its window before Run creates the next. Fresh Settings keep the login of
    // one row out of the following one, and the null pointer marks the window as gone.
    void Finish()
    {
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
        Settings = CSettings();
    }

    std::shared_ptr<SaslDesk> Desk;
};

QByteArray PlainLogin(const QByteArray& user, const QByteArray& pass)
{
    // The user stands twice, as the identity to act as and as the account, the form SaslDesk::Take
    // compares with. '\0' must be a char: the string "\0" would append nothing.
    return (user + '\0' + user + '\0' + pass).toBase64();
}

// 600 characters give pieces at offsets 0 and 400, the second of 200. 800 give two full pieces,
// after which the server could not tell that the login is complete, so a "+" follows. An empty
// string gives the "+" alone.
QList<QByteArray> AuthenticateLines(const QByteArray& base64)
{
    QList<QByteArray> out;
    for (qsizetype at = 0; at < base64.size(); at += 400)
        out.append("AUTHENTICATE " + base64.mid(at, 400));
    if (base64.size() % 400 == 0)
        out.append("AUTHENTICATE +");
    return out;
}

TEST_F(CapExchange, NegotiatesAndLogsInOverPlainTcp)
{
    const QString pass = QStringLiteral("hunter2");
    const QString user = QStringLiteral("kelvouser");
    // 2 * 150 + 148 + 2 bytes: 600 in base64 (a piece of 400 and one of 200).
    const QByteArray longUser(150, 'u');
    // The desk knows neither of the long accounts, so these logins fail. It answers after the
    // final piece, so the failure in the Status window also shows that the pieces ended correctly.
    const QByteArray longPass(148, 'p');
    // 2 * 200 + 198 + 2 bytes: exactly 800 in base64, so a "+" follows.
    const QByteArray exactUser(200, 'x');
    const QByteArray exactPass(198, 'y');
    const QByteArray saslLs = ":srv CAP * LS :multi-prefix sasl=PLAIN,EXTERNAL,SCRAM-SHA-256\r\n";
    const QByteArray succeeded = "SASL login succeeded.";
    // The first row's request leaves out the names the client does not know and also sasl, because
    // no mechanism is set. The "*" before the colon of a CAP LS line announces another line, so
    // the request waits for the third. In the login rows a failure still leads to CAP END, unless
    // the login is required: then QUIT takes its place.
    const CapCase cases[] = {
        {"a multi-line list: REQ of what both know, ACK, END",
         {}, {}, {}, false,
         {{"CAP LS", ":srv CAP * LS * :multi-prefix foo-bar server-time away-notify\r\n"
                     ":srv CAP * LS * :extended-join draft/x=1,2 znc.in/self-message\r\n"
                     ":srv CAP * LS :chghost userhost-in-names sasl=PLAIN\r\n"}},
         Then({"CAP REQ :multi-prefix server-time away-notify extended-join chghost userhost-in-names", "CAP END"}),
         {}},
        {"NAK: the client ends the negotiation all the same",
         {}, {}, {}, false,
         {{"CAP LS", ":srv CAP * LS :multi-prefix server-time\r\n"},
          {"CAP REQ", ":srv CAP * NAK :multi-prefix server-time\r\n"}},
         Then({"CAP REQ :multi-prefix server-time", "CAP END"}),
         {QStringLiteral("The server refused the capabilities: multi-prefix server-time")}},
        {"nothing offered that the client knows: END at once",
         {}, {}, {}, false,
         {{"CAP LS", ":srv CAP * LS :znc.in/self-message draft/metadata-2 labeled-response\r\n"}},
         Then({"CAP END"}),
         {}},
        {"PLAIN succeeds, END after the login",
         QStringLiteral("PLAIN"), user, pass, false,
         {{"CAP LS", saslLs}},
         Then({"CAP REQ :multi-prefix sasl", "AUTHENTICATE PLAIN", "AUTHENTICATE " + PlainLogin("kelvouser", "hunter2"),
               "CAP END"}),
         {QString::fromLatin1(succeeded)}},
        {"PLAIN, the mechanism in lower case in the settings",
         QStringLiteral("plain"), user, pass, false,
         {{"CAP LS", saslLs}},
         Then({"CAP REQ :multi-prefix sasl", "AUTHENTICATE PLAIN", "AUTHENTICATE " + PlainLogin("kelvouser", "hunter2"),
               "CAP END"}),
         {QString::fromLatin1(succeeded)}},
        {"PLAIN with a bad password: 904 said, END, registered",
         QStringLiteral("PLAIN"), user, QStringLiteral("wrong-password"), false,
         {{"CAP LS", saslLs}},
         Then({"CAP REQ :multi-prefix sasl", "AUTHENTICATE PLAIN", "AUTHENTICATE " + PlainLogin("kelvouser", "wrong-password"),
               "CAP END"}),
         {QStringLiteral("SASL login failed: SASL authentication failed")}},
        {"PLAIN with a bad password and the login required: closed",
         QStringLiteral("PLAIN"), user, QStringLiteral("wrong-password"), true,
         {{"CAP LS", saslLs}},
         Then({"CAP REQ :multi-prefix sasl", "AUTHENTICATE PLAIN", "AUTHENTICATE " + PlainLogin("kelvouser", "wrong-password"),
               "QUIT :SASL login required"}),
         {QStringLiteral("SASL login failed: SASL authentication failed"),
          QStringLiteral("Disconnecting: the login is required (SaslRequired)."), QStringLiteral("Disconnected.")},
         false},
        {"a long PLAIN login goes in 400-byte pieces",
         QStringLiteral("PLAIN"), QString::fromLatin1(longUser), QString::fromLatin1(longPass), false,
         {{"CAP LS", saslLs}},
         Then(QList<QByteArray>{"CAP REQ :multi-prefix sasl", "AUTHENTICATE PLAIN"}
              + AuthenticateLines(PlainLogin(longUser, longPass)) + QList<QByteArray>{"CAP END"}),
         {QStringLiteral("SASL login failed: SASL authentication failed")}},
        {"an exact multiple of 400 ends with +",
         QStringLiteral("PLAIN"), QString::fromLatin1(exactUser), QString::fromLatin1(exactPass), false,
         {{"CAP LS", saslLs}},
         Then(QList<QByteArray>{"CAP REQ :multi-prefix sasl", "AUTHENTICATE PLAIN"}
              + AuthenticateLines(PlainLogin(exactUser, exactPass)) + QList<QByteArray>{"CAP END"}),
         {QStringLiteral("SASL login failed: SASL authentication failed")}},
        {"SCRAM-SHA-256 succeeds and the server proves it knows the password",
         QStringLiteral("SCRAM-SHA-256"), user, pass, false,
         {{"CAP LS", saslLs}},
         Then({"CAP REQ :multi-prefix sasl", "AUTHENTICATE SCRAM-SHA-256", "AUTHENTICATE ...", "AUTHENTICATE ...",
               "AUTHENTICATE +", "CAP END"}),
         {QString::fromLatin1(succeeded)}},
        {"SCRAM-SHA-256 with a bad password: the server's error",
         QStringLiteral("SCRAM-SHA-256"), user, QStringLiteral("wrong-password"), false,
         {{"CAP LS", saslLs}},
         Then({"CAP REQ :multi-prefix sasl", "AUTHENTICATE SCRAM-SHA-256", "AUTHENTICATE ...", "AUTHENTICATE ...",
               "AUTHENTICATE *", "CAP END"}),
         {QStringLiteral("SASL login failed: the server refused the login (invalid-proof)")}},
        {"SCRAM-SHA-256 with a forged server signature: aborted",
         QStringLiteral("SCRAM-SHA-256"), user, pass, false,
         {{"CAP LS", saslLs}},
         Then({"CAP REQ :multi-prefix sasl", "AUTHENTICATE SCRAM-SHA-256", "AUTHENTICATE ...", "AUTHENTICATE ...",
               "AUTHENTICATE *", "CAP END"}),
         {QStringLiteral("SASL login failed: the server's SCRAM signature is wrong: it does not know the password")},
         true, SaslDesk::Forge::Signature},
        {"SCRAM-SHA-256 with a forged signature and the login required: closed",
         QStringLiteral("SCRAM-SHA-256"), user, pass, true,
         {{"CAP LS", saslLs}},
         Then({"CAP REQ :multi-prefix sasl", "AUTHENTICATE SCRAM-SHA-256", "AUTHENTICATE ...", "AUTHENTICATE ...",
               "AUTHENTICATE *", "QUIT :SASL login required"}),
         {QStringLiteral("SASL login failed: the server's SCRAM signature is wrong: it does not know the password"),
          QStringLiteral("Disconnected.")},
         false, SaslDesk::Forge::Signature},
        {"SCRAM-SHA-256: a success claimed without proof is a failure",
         QStringLiteral("SCRAM-SHA-256"), user, pass, false,
         {{"CAP LS", saslLs}},
         Then({"CAP REQ :multi-prefix sasl", "AUTHENTICATE SCRAM-SHA-256", "AUTHENTICATE ...", "CAP END"}),
         {QStringLiteral("SASL login failed: the server claimed success without proving it knows the password")},
         true, SaslDesk::Forge::SuccessWithoutProof},
        {"the mechanism is not in the sasl= list: sasl requested (SASL 3.2), no attempt",
         QStringLiteral("SCRAM-SHA-256"), user, pass, false,
         {{"CAP LS", ":srv CAP * LS :multi-prefix sasl=PLAIN,EXTERNAL\r\n"}},
         Then({"CAP REQ :multi-prefix sasl", "CAP END"}),
         {QStringLiteral("SASL login failed: the server does not offer SCRAM-SHA-256 (it offers PLAIN,EXTERNAL)")}},
        {"the mechanism not offered and the login required: quits once sasl is acknowledged",
         QStringLiteral("SCRAM-SHA-256"), user, pass, true,
         {{"CAP LS", ":srv CAP * LS :multi-prefix sasl=PLAIN,EXTERNAL\r\n"}},
         Then({"CAP REQ :multi-prefix sasl", "QUIT :SASL login required"}),
         {QStringLiteral("SASL login failed: the server does not offer SCRAM-SHA-256 (it offers PLAIN,EXTERNAL)"),
          QStringLiteral("Disconnected.")},
         false},
        {"a bare sasl: the server's 908 names what it has",
         QStringLiteral("SCRAM-SHA-256"), user, pass, false,
         {{"CAP LS", ":srv CAP * LS :sasl\r\n"},
          {"AUTHENTICATE SCRAM", ":srv 908 kelvouser PLAIN,EXTERNAL :are available SASL mechanisms\r\n"
                                 ":srv 904 kelvouser :SASL authentication failed\r\n"}},
         Then({"CAP REQ :sasl", "AUTHENTICATE SCRAM-SHA-256", "CAP END"}),
         {QStringLiteral("The server offers these SASL mechanisms: PLAIN,EXTERNAL"),
          QStringLiteral("SASL login failed: SASL authentication failed")}},
        {"no sasl at all",
         QStringLiteral("PLAIN"), user, pass, false,
         {{"CAP LS", ":srv CAP * LS :multi-prefix\r\n"}},
         Then({"CAP REQ :multi-prefix", "CAP END"}),
         {QStringLiteral("SASL login failed: the server offers no SASL login")}},
        {"a server that knows no CAP and a login wanted",
         QStringLiteral("PLAIN"), user, pass, false,
         {{"CAP LS", ":srv 421 * CAP :Unknown command\r\n"}, {"USER ", Welcome}},
         Registration,
         {QStringLiteral("SASL login failed: the server knows no capabilities, so no SASL login")}},
        {"a server that registers without answering and a login required: closed",
         QStringLiteral("PLAIN"), user, pass, true,
         {{"USER ", Welcome}},
         Then({"QUIT :SASL login required"}),
         {QStringLiteral("SASL login failed: the server registered us without offering a login"),
          QStringLiteral("Disconnected.")},
         false},
    };
    for (const CapCase& c : cases) {
        SCOPED_TRACE(c.Description);
        // A new server per row starts with no received lines, so Run compares this connection
        // alone. It outlives Finish, which removes the client first.
        ScriptedServer server;
        Run(server, c);
        Finish();
    }
}

// A server without capabilities registers as it always did: the same lines, nothing more.
TEST_F(CapExchange, ServerWithoutCapRegistersAsBefore)
{
    const CapCase cases[] = {
        {"421 to CAP", {}, {}, {}, false,
         {{"CAP LS", ":srv 421 * CAP :Unknown command\r\n"}, {"USER ", Welcome}}, Registration, {}},
        {"451 to CAP", {}, {}, {}, false,
         {{"CAP LS", ":srv 451 * CAP :You have not registered\r\n"}, {"USER ", Welcome}}, Registration, {}},
        {"001 without any answer", {}, {}, {}, false, {{"USER ", Welcome}}, Registration, {}},
    };
    for (const CapCase& c : cases) {
        SCOPED_TRACE(c.Description);
        ScriptedServer server;
        Run(server, c);
        const QStringList status = LinesOf(QStringLiteral("Status"));
        // Run checks that wanted lines are present; this checks that a refused CAP is not
        // mentioned to a user who asked for no login.
        EXPECT_EQ(status.filter(QStringLiteral("CAP")), QStringList()) << status.join('|').toStdString();
        EXPECT_EQ(status.filter(QStringLiteral("SASL")), QStringList());
        EXPECT_TRUE(status.contains(QStringLiteral("Welcome to the network, kelvouser")));
        Finish();
    }
}

TEST_F(CapExchange, ExternalLogsInWithTheClientCertificate)
{
    const TestCerts& certs = TestCerts::Get();
    const TestCertFiles client = certs.MakeLeaf(QStringLiteral("sasl-client"), {QStringLiteral("DNS:kelvouser")}, true);
    ASSERT_FALSE(client.Cert.isEmpty());
    ASSERT_TRUE(QFile::copy(certs.Combined(client, QStringLiteral("sasl-client.pem")), PathOf(QStringLiteral("client.pem"))));
    ScriptedServer::Options options;
    options.CertFile = certs.Trusted.Cert;
    options.KeyFile = certs.Trusted.Key;
    options.RequestClientCertificate = true;
    ScriptedServer server(options);
    CNetSocket::AddTrustedCaFile(certs.CaCert);
    const CapCase c = {"EXTERNAL over TLS", QStringLiteral("EXTERNAL"), {}, {}, true,
                       {{"CAP LS", ":srv CAP * LS :sasl=EXTERNAL\r\n"}},
                       Then({"CAP REQ :sasl", "AUTHENTICATE EXTERNAL", "AUTHENTICATE +", "CAP END"}),
                       {QStringLiteral("SASL login succeeded.")}};
    Settings.ClientCertificate = QStringLiteral("client.pem");
    Run(server, c, 1);
    // The desk accepts an empty EXTERNAL answer from whoever sends it, so the successful login
    // proves nothing about the certificate. This comparison shows that the configured one was
    // presented.
    EXPECT_EQ(server.ClientCertificateFingerprint(), TestCerts::Fingerprint(client.Cert));
    EXPECT_EQ(Server->Session.Caps.LoggedIn(), true);
}

// The zone of the test process for a while (the tests run with TZ=UTC).
class ScopedZone {
public:
    // The initialiser reads the old zone before the body replaces it. tzset makes the C library
    // take up the new value, since it may go on using the zone it read earlier.
    explicit ScopedZone(const char* zone)
        : Before(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedZone()
    {
        qputenv("TZ", Before);
        tzset();
    }

private:
    QByteArray Before;
};

// In a TZ value the sign counts westward, so UTC-3 lies east of UTC and 23:59:59Z turns into
// 02:59:59 of the next day. The stamped messages answer the client's JOIN, which is sent after
// server-time has been enabled.
TEST_F(CapExchange, ServerTimeStampsTheWindowAndTheLog)
{
    // Three hours east of UTC: a stamp in UTC would show 05, local time shows 08.
    const ScopedZone zone("UTC-3");
    ScriptedServer server;
    const CapCase c = {"server-time", {}, {}, {}, false,
                       {{"CAP LS", ":srv CAP * LS :server-time message-tags\r\n"},
                        {"JOIN #past", ":kelvouser!k@127.0.0.1 JOIN #past\r\n"
                                       "@time=2021-03-04T05:06:07.890Z :bob!b@h PRIVMSG #past :said long ago\r\n"
                                       "@time=not-a-time;msgid=x :bob!b@h PRIVMSG #past :a bad stamp\r\n"
                                       "@time=2021-03-04T23:59:59Z :bob!b@h PRIVMSG #past :just before midnight\r\n"}},
                       Then({"CAP REQ :server-time message-tags", "CAP END"}),
                       {}};
    Settings.Timestamps = 1;
    Settings.Logging = 1;
    Settings.LogTimestamps = 1;
    Run(server, c);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(Server->Session.Caps.Enabled(QStringLiteral("server-time")));
    Server->SendLine(QStringLiteral("JOIN #past"));
    CConversationWnd* channel = nullptr;
    CTextWnd* text = nullptr;
    // The window appears after the join, so both pointers are looked up again on each round. The
    // midnight message is the last of the scripted reply; once it shows, the earlier ones have
    // been handled.
    ASSERT_TRUE(WaitUntil([&] {
        channel = Server->FindConversation(QStringLiteral("#past"));
        text = channel ? channel->findChild<CTextWnd*>() : nullptr;
        return text && LinesOf(channel).filter(QStringLiteral("midnight")).size() == 1;
    }));
    QStringList shown;
    for (int i = 0; i < text->Lines.GetCount(); ++i)
        shown.append(text->DisplayText(*text->Lines.GetAt(i)));
    const QStringList past = shown.filter(QStringLiteral("said long ago"));
    ASSERT_EQ(past.size(), 1) << shown.join('|').toStdString();
    EXPECT_TRUE(past.first().startsWith(QStringLiteral("[08:06:07] "))) << past.first().toStdString();
    // The next day in local time, past midnight.
    const QStringList late = shown.filter(QStringLiteral("just before midnight"));
    ASSERT_EQ(late.size(), 1);
    EXPECT_TRUE(late.first().startsWith(QStringLiteral("[02:59:59] "))) << late.first().toStdString();
    // A stamp that is no time leaves the line its arrival time (whatever that is), and the line.
    EXPECT_EQ(shown.filter(QStringLiteral("a bad stamp")).size(), 1);
    Pump(50);
    QByteArray log;
    ASSERT_TRUE(ReadWholeFile(LogFilePath(text->LogFileName()), &log)) << text->LogFileName().toStdString();
    const QString logText = QString::fromUtf8(log);
    // "[08:06:07] " is 11 characters long. Cutting it off leaves the message as displayed, which
    // the log must hold behind the same stamp.
    const QString pastLine = past.first().mid(11);
    EXPECT_TRUE(logText.contains(QStringLiteral("[08:06:07] ") + pastLine + QStringLiteral("\r\n")))
        << logText.toStdString();
    EXPECT_TRUE(logText.contains(QStringLiteral("[02:59:59] ") + late.first().mid(11) + QStringLiteral("\r\n")));
}

// ------------------------------------------------------------------------------- STS

class StsExchange : public CapExchange {
protected:
    // A TLS server the test CA vouches for, answering CAP LS with the given list.
    static void Serve(ScriptedServer& server, const QByteArray& ls)
    {
        // Calling this again on a running server replaces its script, which is how a test changes
        // the policy between two connections. The list is captured by value because it is used
        // after this call has returned.
        server.SetResponder([ls](const QByteArray& line) -> QByteArray {
            if (line.startsWith("CAP LS"))
                return ":srv CAP * LS :" + ls + "\r\n";
            if (line.startsWith("CAP REQ :"))
                return ":srv CAP * ACK :" + line.mid(9) + "\r\n";
            if (line == "CAP END")
                return Welcome;
            return QByteArray();
        });
    }

    // A new window, as at the next start of the program: nothing of the last one is kept.
    void Restart(int plainPort)
    {
        // The window goes but the policy file stays in the program folder, so a test can see a
        // policy outlast a start. The settings below ask for plain TCP; unless a test changes
        // them, a TLS connection comes from STS.
        if (Server) {
            Server->OnDestroy();
            delete Server;
            Server = nullptr;
        }
        Create(false);
        Settings.Server = QStringLiteral("127.0.0.1");
        Settings.ServerPort = plainPort;
        Settings.ServerSecure = 0;
        Settings.AutoReconnect = 0;
    }

    // A missing and an empty file look the same here, so a test need not know which of them a
    // removed policy leaves. A stored line has the form "host = port expiry", the expiry in
    // seconds since 1970.
    QByteArray StsFile() const
    {
        return Exists(QStringLiteral("Kelvo_sts.ini")) ? ReadFile(QStringLiteral("Kelvo_sts.ini")) : QByteArray();
    }
};

TEST_F(StsExchange, PolicyLearnedOnceKeepsTheNextStartOnTls)
{
    const TestCerts& certs = TestCerts::Get();
    CNetSocket::AddTrustedCaFile(certs.CaCert);
    ScriptedServer secure(certs.Trusted.Cert, certs.Trusted.Key);
    ScriptedServer plain;
    ASSERT_TRUE(secure.Listening() && plain.Listening());
    const QByteArray port = QByteArray::number(secure.Port());
    // The plain server names the port; sasl is offered too, and no login may start in the clear.
    Serve(plain, "multi-prefix sasl=PLAIN sts=port=" + port + ",duration=3600");
    // Under STS a plain connection supplies the port to move to, and the duration counts when it
    // arrives over TLS. The secure server therefore has to announce the policy as well.
    Serve(secure, "multi-prefix sts=port=" + port + ",duration=3600");
    Restart(plain.Port());
    Settings.SaslMechanism = QStringLiteral("PLAIN");
    Settings.SaslUser = QStringLiteral("kelvouser");
    Settings.SaslPass = QStringLiteral("hunter2");
    Server->StartConnection();
    ASSERT_TRUE(WaitUntil([&] { return Server->Session.Registered; }, 5000))
        << LinesOf(QStringLiteral("Status")).join('|').toStdString();
    // Just the three opening lines: after seeing sts the client leaves without a CAP REQ or
    // AUTHENTICATE, although sasl was offered and a login is configured.
    EXPECT_EQ(plain.Lines(), Registration) << plain.Received().toStdString();
    EXPECT_EQ(secure.Connections(), 1);
    EXPECT_GE(secure.WaitForLine("CAP END"), 0);
    EXPECT_TRUE(LinesOf(QStringLiteral("Status"))
                    .contains(QStringLiteral("The server accepts only secure connections: reconnecting over TLS to port %1.")
                                  .arg(secure.Port())));
    // The blank behind the port belongs to the check: without it a port 6697 would also match a
    // stored 66970.
    EXPECT_TRUE(StsFile().startsWith("127.0.0.1 = " + port + ' ')) << StsFile().toStdString();

    // The next start: the settings still say plain, the policy says TLS.
    plain.ClearReceived();
    Restart(plain.Port());
    Server->StartConnection();
    ASSERT_TRUE(WaitUntil([&] { return Server->Session.Registered; }, 5000))
        << LinesOf(QStringLiteral("Status")).join('|').toStdString();
    // ClearReceived drops the lines, while the connection counts run on from the first start. A
    // plain count still at 1 means that the second start did not try plain TCP first.
    EXPECT_EQ(plain.Connections(), 1);
    EXPECT_EQ(secure.Connections(), 2);
    const QStringList status = LinesOf(QStringLiteral("Status"));
    EXPECT_TRUE(status.contains(
        QStringLiteral("127.0.0.1 accepts only secure connections: connecting over TLS to port %1.").arg(secure.Port())));
    EXPECT_TRUE(status.contains(QStringLiteral("Connecting to 127.0.0.1:%1 (secure)...").arg(secure.Port())))
        << status.join('|').toStdString();
}

TEST_F(StsExchange, PolicyOverTlsIsStoredAndDurationZeroRemovesIt)
{
    const TestCerts& certs = TestCerts::Get();
    CNetSocket::AddTrustedCaFile(certs.CaCert);
    ScriptedServer secure(certs.Trusted.Cert, certs.Trusted.Key);
    ScriptedServer plain;
    Serve(plain, "multi-prefix");
    const QByteArray port = QByteArray::number(secure.Port());
    Serve(secure, "sts=duration=600,preload");
    Restart(plain.Port());
    // Overrides Restart so that the first connection uses TLS by the settings. The announced
    // policy names no port, and the one in use is stored.
    Settings.ServerPort = secure.Port();
    Settings.ServerSecure = 1;
    Server->StartConnection();
    ASSERT_TRUE(WaitUntil([&] { return Server->Session.Registered; }, 5000));
    const QByteArray stored = StsFile();
    ASSERT_TRUE(stored.startsWith("127.0.0.1 = " + port + ' ')) << stored.toStdString();
    const qint64 expires = stored.trimmed().split(' ').last().toLongLong();
    // The time is read after the policy was stored, so the expiry cannot lie beyond now + 600. The
    // lower bound allows a slow run 100 seconds.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    EXPECT_GT(expires, now + 500);
    EXPECT_LE(expires, now + 600);

    // Under the policy a plain start goes to TLS ...
    Restart(plain.Port());
    Server->StartConnection();
    ASSERT_TRUE(WaitUntil([&] { return Server->Session.Registered; }, 5000));
    EXPECT_EQ(plain.Connections(), 0);
    EXPECT_EQ(secure.Connections(), 2);

    // ... until the server says duration=0 over TLS.
    Serve(secure, "sts=duration=0");
    Restart(plain.Port());
    Server->StartConnection();
    ASSERT_TRUE(WaitUntil([&] { return Server->Session.Registered; }, 5000));
    // The policy was still in force when this third connection was made; the duration=0 received
    // over it removes the entry. The start that follows is plain again and leaves this count at 3.
    EXPECT_EQ(secure.Connections(), 3);
    EXPECT_EQ(StsFile().trimmed(), QByteArray());
    Restart(plain.Port());
    Server->StartConnection();
    ASSERT_TRUE(WaitUntil([&] { return Server->Session.Registered; }, 5000));
    EXPECT_EQ(plain.Connections(), 1);
    EXPECT_EQ(secure.Connections(), 3);
}

TEST_F(StsExchange, TlsFailureUnderAPolicyNeverFallsBackToPlain)
{
    ScriptedServer plain;
    // The policy's port holds a plain server: the handshake fails there.
    ScriptedServer notTls;
    // Plain text arrives where the client expects a TLS record, so the handshake fails. The other
    // server would register the client at once, so a fallback could not go unnoticed.
    notTls.SetGreeting(":srv NOTICE * :plain text here\r\n");
    Serve(plain, "multi-prefix");
    WriteFile(QStringLiteral("Kelvo_sts.ini"),
              "127.0.0.1 = " + QByteArray::number(notTls.Port()) + ' '
                  + QByteArray::number(QDateTime::currentSecsSinceEpoch() + 3600) + '\n');
    Restart(plain.Port());
    Server->StartConnection();
    // The connection count shows that the attempt was made, the ended thread that it is over. The
    // pause afterwards gives a fallback time to begin before the counts are checked.
    ASSERT_TRUE(WaitUntil([&] { return notTls.Connections() >= 1 && !Server->IsThreadAlive(); }, 8000));
    Pump(300);
    EXPECT_EQ(plain.Connections(), 0);
    EXPECT_FALSE(Server->Session.Registered);
    // A client that carried on in the clear after the failed handshake would have sent its NICK to
    // this port.
    EXPECT_FALSE(notTls.Received().contains("NICK")) << notTls.Received().toStdString();
}

} // namespace
