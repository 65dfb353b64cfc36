// The connection against a real IRC server: ngircd, started for each test on a free loopback
// port with a configuration file of its own, plain and over TLS with a self-signed certificate.
#include "IrcPeer.h"
#include "NgircdServer.h"
#include "ServerFixture.h"
#include "WaitUntil.h"
#include "display/ConversationWnd.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Drives the client's connection to a live ngircd through connect, welcome, quit and certificate
// refusal, and judges it by the text its windows show. Prepare opens the client window and fills
// the shared Settings, so it has to run before StartConnection. The test then polls with
// WaitUntil, while Welcomed and StatusHas read the Debug and Status lines. A table row that runs
// to its end destroys Server and resets Settings, so the next one starts without leftovers.
class NgircdConnection : public ServerFixture {
protected:
    // Points the settings at the server, plain or over its TLS port.
    void Prepare(const NgircdServer& irc, bool tls, int behaviour)
    {
        // The window reads the settings file as it opens, so the fields are assigned after Create.
        Create(false);
        Settings.Server = QStringLiteral("127.0.0.1");
        Settings.ServerPort = tls ? irc.TlsPort() : irc.Port();
        Settings.ServerSecure = tls ? 1 : 0;
        // 0 asks the user about an untrusted certificate, 1 accepts it, 2 refuses it without
        // asking.
        Settings.ServerSecureBehaviour = behaviour;
    }

    QStringList Received() const
    {
        QStringList out;
        // Incoming lines carry the five-character mark "[<<] ", which is cut off: "[<<] ERROR :x"
        // becomes "ERROR :x". Sent lines, marked "[>>] ", are left out.
        for (const QString& line : LinesOf(QStringLiteral("Debug")))
            if (line.startsWith(QStringLiteral("[<<] ")))
                out.append(line.mid(5));
        return out;
    }

    bool Welcomed() const
    {
        for (const QString& line : Received())
            if (line.startsWith(QStringLiteral(":irc.kelvo.test 001 kelvouser ")))
                return true;
        return false;
    }

    // The Status window takes the network's name once the server gives it.
    bool StatusHas(const QString& part) const
    {
        return !LinesOf(Server->StatusWnd).filter(part).isEmpty();
    }
};

struct SessionCase {
    const char* Description;
    bool Tls;
};

// Both tests that walk this table pass behaviour 1, so the second row's certificate raises no
// question.
const SessionCase Sessions[] = {{"plain", false}, {"TLS, self-signed, always accept", true}};

TEST_F(NgircdConnection, ConnectsRegistersAndQuitsCleanly)
{
    for (const SessionCase& c : Sessions) {
        SCOPED_TRACE(c.Description);
        NgircdServer::Options options;
        options.Tls = c.Tls;
        NgircdServer irc(options);
        ASSERT_TRUE(irc.Started()) << irc.Log().toStdString();
        Prepare(irc, c.Tls, 1);
        Server->StartConnection();
        ASSERT_TRUE(WaitUntil([&] { return Welcomed(); }))
            << LinesOf(Server->StatusWnd).join('|').toStdString() << "\n" << irc.Log().toStdString();
        // The welcome reaches the Status window.
        EXPECT_TRUE(WaitUntil([&] { return StatusHas(QStringLiteral("Welcome")); }))
            << LinesOf(Server->StatusWnd).join('|').toStdString();
        EXPECT_EQ(Dialogs.QuestionCount(), 0);

        // The clean way out: QUIT, the server's ERROR, its close.
        Server->SendLine(QStringLiteral("QUIT :done here"));
        // The checks below look at the last lines shown, so the connection's thread has to be over
        // first.
        ASSERT_TRUE(WaitUntil([&] { return !Server->IsThreadAlive(); }));
        const QStringList received = Received();
        // last() must not be called on an empty list, hence the ASSERT.
        ASSERT_FALSE(received.isEmpty());
        EXPECT_TRUE(received.last().startsWith(QStringLiteral("ERROR :"))) << received.last().toStdString();
        const QStringList status = LinesOf(Server->StatusWnd);
        // Takes the last three lines: of 10, those from index 7 on. With fewer than three, mid
        // gets a negative start and returns the whole list, so the comparison fails without
        // reading out of range.
        EXPECT_EQ(status.mid(status.size() - 3), QStringList({QStringLiteral("Connection closed by the server."),
                                                             QStringLiteral("Disconnecting..."),
                                                             QStringLiteral("Disconnected.")}));
        EXPECT_TRUE(status.filter(QStringLiteral("Connection lost")).isEmpty());
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
        Settings = CSettings();
    }
}

// Closing the window sends QUIT and disconnects at once: a member of a shared channel still
// sees the quit with its message.
TEST_F(NgircdConnection, ClosingTheWindowQuitsWithItsMessage)
{
    for (const SessionCase& c : Sessions) {
        SCOPED_TRACE(c.Description);
        NgircdServer::Options options;
        options.Tls = c.Tls;
        NgircdServer irc(options);
        ASSERT_TRUE(irc.Started()) << irc.Log().toStdString();
        IrcPeer peer;
        // The watcher uses the plain port in the TLS row too. It joins before the client does, so
        // it is there to see the client come and go.
        ASSERT_TRUE(peer.Connect(irc.Port()));
        ASSERT_TRUE(peer.Register("watcher"));
        ASSERT_TRUE(peer.Join("#kelvo"));
        Prepare(irc, c.Tls, 1);
        Settings.QuitMessage = QStringLiteral("see you");
        Server->StartConnection();
        ASSERT_TRUE(WaitUntil([&] { return Welcomed(); })) << irc.Log().toStdString();
        Server->SendLine(QStringLiteral("JOIN #kelvo"));
        ASSERT_GE(peer.WaitForLine("JOIN", 5000), 0);
        ASSERT_TRUE(WaitUntil([&] { return Server->FindConversation(QStringLiteral("#kelvo")) != nullptr; }));

        // The timer covers OnDestroy alone: closing must not hold up the calling thread for a
        // second. The QUIT's arrival at the watcher is waited for separately.
        QElapsedTimer timer;
        timer.start();
        Server->OnDestroy();
        EXPECT_LT(timer.elapsed(), 1000);
        delete Server;
        Server = nullptr;
        // Looked for after the client object is gone, so the QUIT must have left before or during
        // its destruction. The prefix ties the line to the client.
        const int quit = peer.WaitForLineMatching(
            [](const QByteArray& line) { return line.startsWith(":kelvouser!") && line.contains(" QUIT :"); });
        ASSERT_GE(quit, 0);
        EXPECT_TRUE(peer.Lines().at(quit).contains("see you")) << peer.Lines().at(quit).toStdString();
        Settings = CSettings();
    }
}

TEST_F(NgircdConnection, UntrustedCertificateFollowsTheBehaviour)
{
    struct Case {
        const char* Description;
        int Behaviour;
        int Answer; // -1: no question expected
        bool Connects;
    };
    const Case cases[] = {
        {"never accept: refused without a question", 2, -1, false},
        {"prompt, answered No: refused", 0, 0, false},
        {"prompt, answered Yes: connects", 0, 1, true},
    };
    NgircdServer::Options options;
    options.Tls = true;
    // One server serves all the rows. The only row that registers comes last, so no earlier row
    // can still hold its nick.
    NgircdServer irc(options);
    ASSERT_TRUE(irc.Started()) << irc.Log().toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Description);
        // The count runs on across rows, so only the difference tells about this one: the last row
        // goes from 1 to 2, which gives 1.
        const int questionsBefore = Dialogs.QuestionCount();
        // The answer has to be queued before the connection starts, since the question comes up
        // while connecting.
        if (c.Answer >= 0)
            Dialogs.QueueAnswer(c.Answer == 1);
        Prepare(irc, true, c.Behaviour);
        Server->StartConnection();
        if (c.Connects) {
            EXPECT_TRUE(WaitUntil([&] { return Welcomed(); })) << irc.Log().toStdString();
        } else {
            ASSERT_TRUE(WaitUntil([&] { return !Server->IsThreadAlive(); }));
            EXPECT_TRUE(StatusHas(QStringLiteral("Unable to connect: ")));
            // No line from the server may show up: the refusal comes before any IRC traffic.
            EXPECT_TRUE(Received().isEmpty());
        }
        EXPECT_EQ(Dialogs.QuestionCount() - questionsBefore, c.Answer >= 0 ? 1 : 0);
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
        Settings = CSettings();
    }
}

} // namespace
