// Where and as whom a connection goes: the settings as they are when it starts, and the server
// a window was given by /server, which stays that window's own.
#include "ScriptedServer.h"
#include "ServerFixture.h"
#include "WaitUntil.h"
#include "display/ConversationWnd.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Adds room for a second server window, to see whether one window's /server affects another.
class ConnectionTarget : public ServerFixture {
protected:
    void TearDown() override
    {
        // The second window goes first, because it was built on the fixture's stack and host.
        // Resetting the pointer lets TearDown run again without deleting it twice.
        if (Second) {
            Second->OnDestroy();
            delete Second;
            Second = nullptr;
        }
        ServerFixture::TearDown();
    }
    // Owned by this fixture and null unless a test creates it.
    CServerWnd* Second = nullptr;
};

// One way to prepare a window, with the connection target that must come out of it.
struct TargetCase {
    const char* Desc;
    std::function<void(CServerWnd*)> Steps; // after the window was created with the defaults
    QString Server;
    int Port;
    bool Secure;
    // An empty Pass means that no password may go along.
    QString Pass, Nick;
    // The configured server's pins, client certificate and login come along.
    bool Identity = true;
};

TEST_F(ConnectionTarget, SettingsAreReadAtConnectTime)
{
    // The rows cover three questions: when settings are read, which nick wins, and what may travel
    // to a server named by /server. The server password and the login go along only if that host
    // is the configured one.
    const TargetCase cases[] = {
        {"changes made after the window was created",
         [](CServerWnd*) {
             // These run after the window exists, so they count only if the target is read from
             // the settings when connecting.
             Settings.Server = QStringLiteral("new.example");
             Settings.ServerPort = 6697;
             Settings.ServerSecure = 1;
             Settings.ServerPass = QStringLiteral("pw");
             Settings.Nick[0] = QStringLiteral("chosen");
         },
         "new.example", 6697, true, "pw", "chosen"},
        {"a nick the server gave is kept for a reconnect",
         [](CServerWnd* w) { w->Session.Nick = QStringLiteral("chosen_"); }, "irc.default.example", 6667, false, "",
         "chosen_"},
        {"a new first nick from Options wins over the last nick",
         [](CServerWnd* w) {
             // The session's nick gives way because the first configured nick changed. In the row
             // before, the configured nick stayed the same and "chosen_" was kept.
             w->Session.Nick = QStringLiteral("old_");
             Settings.Nick[0] = QStringLiteral("fresh");
         },
         "irc.default.example", 6667, false, "", "fresh"},
        {"/server gives the window its own server",
         [](CServerWnd* w) { w->ExecuteInput(QStringLiteral("/server 127.0.0.9 7001"), 0); }, "127.0.0.9", 7001,
         false, "", "kelvouser", false},
        {"its own server stays after Options change the global one",
         [](CServerWnd* w) {
             // The order matters: the window gets its own server first, and the global change
             // afterwards must not reach it. Port 6667 and TLS stay, not 1234 and plain.
             w->ExecuteInput(QStringLiteral("/serversecure 127.0.0.9"), 0);
             Settings.Server = QStringLiteral("other.example");
             Settings.ServerPort = 1234;
             Settings.ServerSecure = 0;
         },
         "127.0.0.9", 6667, true, "", "kelvouser", false},
        {"the password is not sent to another server",
         [](CServerWnd* w) {
             // Set before the command, so the empty password expected here shows it was held back
             // for a foreign host.
             Settings.ServerPass = QStringLiteral("secret");
             w->ExecuteInput(QStringLiteral("/server 127.0.0.9"), 0);
         },
         "127.0.0.9", 6667, false, "", "kelvouser", false},
        {"the password goes to the configured server named by /server",
         [](CServerWnd* w) {
             // The host matches the configured one despite its capitals and the other port, so the
             // password goes along.
             Settings.ServerPass = QStringLiteral("secret");
             w->ExecuteInput(QStringLiteral("/server IRC.default.example 6668"), 0);
         },
         "IRC.default.example", 6668, false, "secret", "kelvouser"},
        {"the configured server written with brackets and a port",
         [](CServerWnd* w) {
             // The target keeps the text as typed, "[::1]:6668" with port 6667 beside it, but it
             // is still recognised as the configured "::1".
             Settings.Server = QStringLiteral("::1");
             Settings.ServerPass = QStringLiteral("secret");
             w->ExecuteInput(QStringLiteral("/server [::1]:6668"), 0);
         },
         "[::1]:6668", 6667, false, "secret", "kelvouser"},
        {"/server without a host keeps the target and explains",
         [](CServerWnd* w) { w->ExecuteInput(QStringLiteral("/server"), 0); }, "irc.default.example", 6667, false,
         "", "kelvouser"},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.Desc);
        // Assigned anew in each row, because the steps change these same settings.
        Settings.Server = QStringLiteral("irc.default.example");
        Settings.ServerPort = 6667;
        Settings.ServerSecure = 0;
        Settings.ServerPass.clear();
        // Pins, certificate and login are filled in for each row, so an empty field in the target
        // means they were withheld and not merely unset.
        Settings.ServerFingerprints = QString(64, QLatin1Char('A'));
        Settings.ClientCertificate = QStringLiteral("me.pem");
        Settings.SaslMechanism = QStringLiteral("PLAIN");
        Settings.SaslUser = QStringLiteral("me");
        Settings.SaslPass = QStringLiteral("sasl-secret");
        Settings.SaslRequired = 1;
        Create(false);
        c.Steps(Server);
        // Ends any attempt that /server began. The window's own server has to survive this, since
        // the target is asked for afterwards.
        Server->CloseConnection();
        const CSession::ConnectionTarget target = Server->Session.NextConnectionTarget();
        EXPECT_EQ(target.Server, c.Server);
        EXPECT_EQ(target.Port, c.Port);
        EXPECT_EQ(target.Secure, c.Secure);
        EXPECT_EQ(target.Pass, c.Pass);
        EXPECT_EQ(target.Nick, c.Nick);
        // Without Identity each of these fields must be empty, not just different.
        EXPECT_EQ(target.Fingerprints, c.Identity ? QString(64, QLatin1Char('A')) : QString());
        EXPECT_EQ(target.ClientCertificate, c.Identity ? QStringLiteral("me.pem") : QString());
        EXPECT_EQ(target.Sasl.Mechanism, c.Identity ? QStringLiteral("PLAIN") : QString());
        EXPECT_EQ(target.Sasl.Pass, c.Identity ? QStringLiteral("sasl-secret") : QString());
        EXPECT_EQ(target.Sasl.Required, c.Identity);
        TearDown();
        SetUp();
    }
}

TEST_F(ConnectionTarget, ServerCommandLeavesOtherWindowsAlone)
{
    Settings.Server = QStringLiteral("home.example");
    Settings.ServerPort = 6667;
    Create(false);
    // Built on the same stack, host and settings as the first window, so only the command below
    // can make their targets differ.
    Second = new CServerWnd(Stack.get(), &Host);
    ASSERT_EQ(Second->OnCreate(), 0);
    Server->ExecuteInput(QStringLiteral("/server 127.0.0.9 7001"), 0);
    Server->CloseConnection();
    EXPECT_EQ(Settings.Server, QStringLiteral("home.example"));
    // The second window still follows the global settings while the first goes to its own server.
    EXPECT_EQ(Second->Session.NextConnectionTarget().Server, QStringLiteral("home.example"));
    EXPECT_EQ(Second->Session.NextConnectionTarget().Port, 6667);
    EXPECT_EQ(Server->Session.NextConnectionTarget().Server, QStringLiteral("127.0.0.9"));
}

TEST_F(ConnectionTarget, RegistrationUsesTheNickSetAfterStartUp)
{
    ScriptedServer irc;
    ASSERT_TRUE(irc.Listening());
    Create(false);
    // As Options would: the window exists already when the user picks nick and server.
    Settings.Server = QStringLiteral("127.0.0.1");
    // The port comes from the listener itself, so this is read only after it is known to be
    // listening.
    Settings.ServerPort = irc.Port();
    Settings.ServerSecure = 0;
    Settings.Nick[0] = QStringLiteral("picked");
    Settings.Ident = QStringLiteral("me");
    Settings.Realname = QStringLiteral("Real Me");
    Server->StartConnection();
    // The result is used as an index into the received lines, so a negative one has to stop the
    // test before the lookup.
    const int user = irc.WaitForLine("USER ");
    ASSERT_GE(user, 0);
    const QList<QByteArray> lines = irc.Lines();
    // Searched for anywhere in the list, so the order of NICK and USER is not fixed by this test.
    // On failure the received lines are printed.
    EXPECT_TRUE(lines.contains("NICK picked")) << lines.join('|').toStdString();
    // Ident and real name come from the settings changed after creation, and the third field is
    // the host connected to. The real name stands last behind a colon because it may contain
    // spaces.
    EXPECT_EQ(lines.at(user), QByteArray("USER me \"dummy\" \"127.0.0.1\" :Real Me"));
}

TEST_F(ConnectionTarget, PlainTextInStatusWhileDisconnected)
{
    struct Case {
        const char* Desc;
        bool Connected;
        QStringList Added;
    };
    // The same text gets one of two answers: a missing connection is reported first, and only a
    // connected Status window explains that it has no one to talk to.
    const Case cases[] = {
        {"not connected: says so", false, {"Not connected!"}},
        {"connected: Status talks to no one, and says so", true,
         {"Not sent: this window talks to no one. Type in a channel or a query (/join #channel, /query nick), or /msg "
          "nick text."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desc);
        Create(c.Connected);
        const qsizetype before = LinesOf(QStringLiteral("Status")).size();
        Server->ExecuteInput(QStringLiteral("hello?"), 0);
        EXPECT_EQ(LinesOf(QStringLiteral("Status")).mid(before), c.Added);
        // In both rows the text must stay here and never be sent.
        EXPECT_EQ(TakeSent(), QStringList());
        TearDown();
        SetUp();
    }
}

} // namespace
