// The certificate question: what may be overruled is asked, in words, with each answer doing
// what it says, and the certificate's own names shown as they are spelled.
#include "ScriptedServer.h"
#include "SocketFixture.h"
#include "TestCerts.h"
#include "net/NetSocket.h"

#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

namespace {

class CertificateQuestionTest : public SocketFixture {};

// One certificate with a flaw the user may overrule. The test tries each row under all three
// values of SecureBehaviour.
struct OverrulableCase {
    const char* Description;
    TestCertFiles Cert;
    QByteArray Host;
    // The verification code LastError must give once the connect is refused. With two flaws only
    // one code is kept, while the question still lists both.
    int Error;
    QStringList Problems; // as the question says them
};

// A wrong name or date is never accepted silently: asked under "Prompt" and "Always accept"
// (which speaks for an unknown issuer only), refused under "Never accept".
TEST_F(CertificateQuestionTest, WrongHostOrDatesAreAskedNeverAcceptedSilently)
{
    const TestCerts& certs = TestCerts::Get();
    const QStringList local{QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1")};
    const QString selfSigned = QStringLiteral("It is self-signed: no known authority vouches for it.");
    // The %1 is filled with the host each row connects to, since the question names the server as
    // it was asked for, by name or by address.
    const QString otherName =
        QStringLiteral("The name does not match the server: it is issued for other.example, the server is %1.");
    // In the two self-signed rows the expected code is that of the name or the date, not that of
    // the unknown issuer. An issuer code there would let "Always accept" wave the other flaw
    // through. The self-signed line still comes first in the list of problems.
    const OverrulableCase cases[] = {
        {"issued for another host", certs.OtherHost, "localhost", X509_V_ERR_HOSTNAME_MISMATCH,
         {otherName.arg(QStringLiteral("localhost"))}},
        {"issued for another host, by address", certs.OtherHost, "127.0.0.1", X509_V_ERR_IP_ADDRESS_MISMATCH,
         {otherName.arg(QStringLiteral("127.0.0.1"))}},
        {"expired", certs.Expired, "localhost", X509_V_ERR_CERT_HAS_EXPIRED, {QStringLiteral("It has expired: ")}},
        {"not yet valid", certs.NotYetValid, "localhost", X509_V_ERR_CERT_NOT_YET_VALID,
         {QStringLiteral("It is not valid yet: ")}},
        {"self-signed for another host",
         certs.MakeLeaf(QStringLiteral("self-other"), {QStringLiteral("DNS:other.example")}, true), "localhost",
         X509_V_ERR_HOSTNAME_MISMATCH, {selfSigned, otherName.arg(QStringLiteral("localhost"))}},
        {"self-signed and expired", certs.MakeLeaf(QStringLiteral("self-expired"), local, true, -30, -1), "localhost",
         X509_V_ERR_CERT_HAS_EXPIRED, {selfSigned, QStringLiteral("It has expired: ")}},
    };
    for (const OverrulableCase& c : cases) {
        ASSERT_FALSE(c.Cert.Cert.isEmpty()) << c.Description;
        ScriptedServer server(c.Cert.Cert, c.Cert.Key);
        // 0 asks, 1 accepts an unknown issuer without asking, 2 refuses without asking. For these
        // certificates 0 and 1 must come out alike.
        for (int behaviour : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.Description) + ", behaviour " + std::to_string(behaviour));
            // A new set of dialogs for each round keeps the count of questions from carrying over.
            // No answer is queued, and the question then counts as refused, which is why Connect
            // must fail under 0 and 1 too.
            FakeDialogs dialogs;
            SetMessageBoxes(&dialogs);
            Messages.clear();
            CNetSocket socket;
            TlsOptions options;
            options.SecureBehaviour = behaviour;
            socket.SetTlsOptions(options);
            // Refused by the answer, or by the setting without a question.
            EXPECT_FALSE(socket.Connect(c.Host, server.Port(), Recorder(), true));
            EXPECT_EQ(socket.LastError(), c.Error);
            // Only the last message is compared, because the lookup reports its own line before
            // the certificate is looked at.
            EXPECT_EQ(Reported().last(),
                      QStringLiteral("Unable to connect: ") + CNetSocket::ErrorText(c.Error, NetErrorKind::Certificate));
            const std::vector<CertificateQuestion> asked = dialogs.Certificates();
            if (behaviour == 2) {
                EXPECT_TRUE(asked.empty());
            } else {
                // Stops the test here if the count is off, as the lines below index the first
                // question.
                ASSERT_EQ(asked.size(), 1u);
                ASSERT_EQ(asked[0].Problems.size(), c.Problems.size()) << asked[0].Problems.join('|').toStdString();
                // Compared by their beginnings: the date rows hold only "It has expired: " or "It
                // is not valid yet: ", and the date that follows changes with each run.
                for (qsizetype i = 0; i < c.Problems.size(); ++i)
                    EXPECT_TRUE(asked[0].Problems[i].startsWith(c.Problems[i])) << asked[0].Problems[i].toStdString();
            }
            socket.Close();
            server.WaitForDisconnect();
            // The local dialogs go out of scope at the end of the round, so the fixture's own are
            // put back first.
            SetMessageBoxes(&Dialogs);
        }
    }
}

// One answer to the question, with what must follow from it for the connection and for the
// remembered fingerprints.
struct AnswerCase {
    const char* Description;
    CertificateAnswer Answer;
    bool Connects;
    // Whether the Remember callback must be handed the fingerprint. Accepting once connects just
    // the same but must leave nothing behind.
    bool Remembered;
};

// A bouncer's own certificate (self-made, CN=host.unknown): asked, and each answer does what it says.
TEST_F(CertificateQuestionTest, ABouncersCertificateIsAskedAndEachAnswerHolds)
{
    // The list of alternative names is empty, so the name quoted in the question can only come
    // from the common name.
    const TestCertFiles cert = TestCerts::Get().MakeLeaf(QStringLiteral("host.unknown"), {}, true);
    ASSERT_FALSE(cert.Cert.isEmpty());
    ScriptedServer server(cert.Cert, cert.Key);
    const AnswerCase cases[] = {
        {"Accept once", CertificateAnswer::AcceptOnce, true, false},
        {"Accept and remember", CertificateAnswer::AcceptAndRemember, true, true},
        {"Refuse", CertificateAnswer::Refuse, false, false},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.Description);
        FakeDialogs dialogs;
        SetMessageBoxes(&dialogs);
        dialogs.QueueCertificateAnswer(c.Answer);
        QStringList remembered;
        TlsOptions options;
        // Collects into a list declared outside the socket, so it is still there whenever the
        // socket calls back. An unwanted or repeated call shows up as an extra entry.
        options.Remember = [&](const QString& fp) { remembered.append(fp); };
        CNetSocket socket;
        socket.SetTlsOptions(options);
        // SecureBehaviour is left at its default here, which has to lead to the question.
        EXPECT_EQ(socket.Connect("127.0.0.1", server.Port(), Recorder(), true), c.Connects);
        const std::vector<CertificateQuestion> asked = dialogs.Certificates();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].Problems,
                  QStringList({QStringLiteral("It is self-signed: no known authority vouches for it."),
                               QStringLiteral("The name does not match the server: it is issued for host.unknown, "
                                              "the server is 127.0.0.1.")}));
        // The question shows the fingerprint in its formatted form, while the callback below gets
        // it as TestCerts::Fingerprint returns it. What is remembered must keep that plain form.
        EXPECT_EQ(asked[0].Fingerprint, CNetSocket::FormatFingerprint(TestCerts::Fingerprint(cert.Cert)));
        EXPECT_EQ(remembered, c.Remembered ? QStringList{TestCerts::Fingerprint(cert.Cert)} : QStringList());
        socket.Close();
        server.WaitForDisconnect();
        SetMessageBoxes(&Dialogs);
    }
}

// Names in the certificate that would pass for other text: shown escaped and bounded.
TEST_F(CertificateQuestionTest, CertificateNamesAreShownVisiblyAndBounded)
{
    // A common name holds at most 64 bytes; longer texts are bounded as VisibleName's own tests show.
    const QString spoof = QStringLiteral("evil\u2028Issuer: O = Let's Encrypt\u202Emoc.elgoog");
    // The alternative name matches the host, so the connect gets as far as a question about the
    // issuer alone. Being self-signed, the certificate carries the odd name as both subject and
    // issuer.
    const TestCertFiles cert =
        TestCerts::Get().MakeLeaf(QStringLiteral("spoof"), {QStringLiteral("DNS:localhost")}, true, -1, 365, spoof);
    ASSERT_FALSE(cert.Cert.isEmpty());
    ScriptedServer server(cert.Cert, cert.Key);
    FakeDialogs dialogs;
    SetMessageBoxes(&dialogs);
    CNetSocket socket;
    EXPECT_FALSE(socket.Connect("localhost", server.Port(), Recorder(), true));
    // Put back before the first ASSERT, which could leave the test while the local dialogs were
    // still installed.
    SetMessageBoxes(&Dialogs);
    const std::vector<CertificateQuestion> asked = dialogs.Certificates();
    ASSERT_EQ(asked.size(), 1u);
    // U+2028 could start a new line and U+202E turns the reading order round, so neither may reach
    // the dialog raw. Each is spelled out instead, as its code point between single angle quotes,
    // and the text around it stays as it was.
    for (const QString& field : {asked[0].Subject, asked[0].Issuer}) {
        EXPECT_FALSE(field.contains(QChar(0x2028))) << field.toStdString();
        EXPECT_FALSE(field.contains(QChar(0x202E)));
        EXPECT_LE(field.size(), CNetSocket::CertificateFieldLimit);
        EXPECT_TRUE(field.startsWith(QStringLiteral("O = Kelvo tests, CN = evil\u2039U+2028\u203AIssuer: O = Let's Encrypt"
                                                    "\u2039U+202E\u203Amoc.elgoog")))
            << field.toStdString();
    }
    EXPECT_EQ(asked[0].Text().count(QLatin1Char('\n')), 9) << "no line of the certificate's own";
    socket.Close();
}

} // namespace
