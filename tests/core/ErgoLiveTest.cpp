// The whole client against a live Ergo, an IRCv3 server with built-in accounts: SASL logins with
// accounts registered at test time, STS, and what the capabilities bring to windows, the nick
// list and the log.
#include "ErgoServer.h"
#include "IrcPeer.h"
#include "LineCases.h"
#include "TestCerts.h"
#include "WaitUntil.h"
#include "core/NetworkState.h"
#include "display/Log.h"
#include "display/TextWnd.h"
#include "net/NetSocket.h"
#include "platform/System.h"
#include "ui/ChannelWnd.h"

#include <QDateTime>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Nick and account name in one: the SASL tests register the account under it and log in with it,
// and the client joins channels as it. The expected own lines, such as "<kelvouser> my own line",
// are built from it too.
const QString Me = QStringLiteral("kelvouser");
const QByteArray Password = "correct-horse-battery";

// Fixture for tests that talk to a real server. The order is StartErgo, then Window, then Connect,
// because Window reads the port from the running server. Settings that differ from the defaults
// Window writes have to be set between Window and Connect, or Window overwrites them.
class ErgoLive : public LineFixture {
protected:
    void SetUp() override
    {
        // The base is set up before the check that may skip, because GoogleTest still runs
        // TearDown after a skip in SetUp, and TearDown ends with the base's own.
        LineFixture::SetUp();
        const QString why = ErgoServer::CannotRun();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }

    void TearDown() override
    {
        // The client leaves while its server still runs, and the server goes after the window. The
        // trusted CA files and the keep-alive interval are static, so without the last two calls
        // they would carry over into the next test in the process.
        QuitLive();
        LineFixture::TearDown();
        Irc.reset();
        CNetSocket::ClearTrustedCaFiles();
        CSession::SetKeepAliveIntervalForTests(0);
    }

    void StartErgo(const ErgoServer::Options& options = {})
    {
        // The ports exist from here on, so Peer, Window and the account registration have to come
        // after this. A server that does not start puts its own log into the failure.
        Irc = std::make_unique<ErgoServer>(options);
        ASSERT_TRUE(Irc->Started()) << Irc->Log().toStdString();
    }

    // A server window set to the plain port; connect with Connect().
    void Window()
    {
        // A second call within a test stands for a new start of the client: the old window quits,
        // is destroyed and deleted, and the pointer is cleared before CreateForCase builds the
        // next. The server and the files the client has written stay, which the STS test relies
        // on.
        if (Server) {
            QuitLive();
            Server->OnDestroy();
            delete Server;
            Server = nullptr;
        }
        CreateForCase();
        // The sink in which the offline tests collect outgoing lines is taken off, so that this
        // client's lines go to the real connection.
        Srv()->Session.LineSink = nullptr;
        Srv()->Session.Nick = Me;
        Settings.Nick[0] = Me;
        Settings.Server = QStringLiteral("127.0.0.1");
        Settings.ServerPort = Irc->Port();
        Settings.ServerSecure = 0;
        // A connection that ends has to stay ended: the SaslRequired case waits for its thread to
        // stop, and the history test decides by itself when to come back.
        Settings.AutoReconnect = 0;
    }

    // Starts the connection and waits for the welcome; false (with Debug in the failure) when
    // it does not come.
    bool Connect()
    {
        Srv()->StartConnection();
        // One wait covers everything up to the welcome. In the STS test that includes the plain
        // connection, the switch and the TLS connection after it, hence a limit of ten seconds
        // where waits for window lines get five.
        return WaitUntil([&] { return Srv()->Session.Registered; }, 10000);
    }

    std::unique_ptr<IrcPeer> Peer(const QByteArray& nick, bool withCaps = false)
    {
        auto peer = std::make_unique<IrcPeer>();
        EXPECT_TRUE(peer->Connect(Irc->Port()));
        if (withCaps)
            peer->Send("CAP REQ :message-tags");
        // EXPECT and not ASSERT, since GoogleTest's ASSERT macros return without a value and
        // cannot stand in a function that returns one. The peer is handed back even after a
        // failure, which is then on record.
        EXPECT_TRUE(peer->Register(nick)) << Irc->Log().toStdString();
        return peer;
    }

    static bool Ask(IrcPeer& peer, const QByteArray& line, const QByteArray& needle)
    {
        // The count is taken before sending, so the search starts at the lines that come
        // afterwards. A line from earlier that holds the same text cannot pass for the answer.
        const int from = peer.LineCount();
        peer.Send(line);
        return peer.WaitForLine(needle, 5000, from) >= 0;
    }

    QStringList Status() const { return LinesOf(Srv()->StatusWnd); }
    bool StatusHas(const QString& start, int timeoutMs = 5000) const
    {
        // QStringList::filter finds the text anywhere in a line, not just at its start, so part of
        // a message is enough here. Shows is stricter and wants the whole line to be equal.
        return WaitUntil([&] { return !Status().filter(start).isEmpty(); }, timeoutMs);
    }
    bool Shows(const QString& window, const QString& text, int timeoutMs = 5000) const
    {
        return WaitUntil([&] { return LinesOf(window).contains(text); }, timeoutMs);
    }
    // The account the server says the nick is logged in to (WHOIS 330), asked by the peer.
    static QByteArray AccountOf(IrcPeer& peer, const QByteArray& nick)
    {
        const int from = peer.LineCount();
        peer.Send("WHOIS " + nick);
        // The end of WHOIS (318) is awaited before looking for 330, so a missing 330 really means
        // "not logged in" and not "not yet here". The odd text returned on a timeout equals
        // neither an account nor the empty result, so the comparison in the test fails visibly.
        if (peer.WaitForLine(" 318 ", 5000, from) < 0)
            return "<no WHOIS end>";
        const QList<QByteArray> lines = peer.Lines();
        for (int i = from; i < lines.size(); ++i) {
            // Split at blanks, a line such as ":srv 330 watcher kelvouser kelvouser :is logged in
            // as" has the numeric at 1, the asker at 2, the nick at 3 and the account at 4.
            const QList<QByteArray> words = lines[i].split(' ');
            if (words.size() > 4 && words[1] == "330")
                return words[4];
        }
        return QByteArray();
    }

    QByteArray StsFile() const
    {
        // A file not written yet reads as empty, so a test that expects a policy fails at its
        // comparison, with nothing to open first.
        return Exists(QStringLiteral("Kelvo_sts.ini")) ? ReadFile(QStringLiteral("Kelvo_sts.ini")) : QByteArray();
    }

    std::unique_ptr<ErgoServer> Irc;
};

// ------------------------------------------------------------------------------- SASL

struct LoginCase {
    const char* What;
    const char* Mechanism;
    QByteArray Pass;
    int Required;
    // Compared just for cases that reach the welcome; where Registered is false the test checks
    // the end of the connection instead.
    bool LoggedIn;
    bool Registered; // the connection reaches the welcome and stays
    QStringList StatusStarts;
};

TEST_F(ErgoLive, SaslLoginsWithAnAccountRegisteredNow)
{
    StartErgo();
    const QString registered = RegisterErgoAccount(Irc->Port(), Me.toUtf8(), Password);
    ASSERT_EQ(registered, QString()) << Irc->Log().toStdString();
    const LoginCase cases[] = {
        {"PLAIN", "PLAIN", Password, 0, true, true, {QStringLiteral("SASL login succeeded.")}},
        {"SCRAM-SHA-256", "SCRAM-SHA-256", Password, 1, true, true, {QStringLiteral("SASL login succeeded.")}},
        {"a wrong password, the login not required: registered without the account", "PLAIN", "wrong password", 0,
         false, true, {QStringLiteral("SASL login failed")}},
        {"a wrong password over SCRAM, not required", "SCRAM-SHA-256", "wrong password", 0, false, true,
         {QStringLiteral("SASL login failed")}},
        {"a wrong password with SaslRequired: no registration, the connection ends", "PLAIN", "wrong password", 1,
         false, false,
         {QStringLiteral("SASL login failed"), QStringLiteral("Disconnecting: the login is required (SaslRequired).")}},
    };
    // The watcher stays connected through the cases and asks the server itself about the client's
    // account, a second source beside what the client believes.
    auto watcher = Peer("watcher");
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.What);
        // A new window per case, so that the Status and Debug lines searched below belong to this
        // login and the nick is free again after the last one has quit.
        Window();
        Settings.SaslMechanism = QString::fromLatin1(c.Mechanism);
        Settings.SaslUser = Me;
        Settings.SaslPass = QString::fromUtf8(c.Pass);
        Settings.SaslRequired = c.Required;
        // Not Connect, which waits for the welcome: in the last case a missing welcome is the
        // right result and the wait would be for the thread to end.
        Srv()->StartConnection();
        if (c.Registered) {
            ASSERT_TRUE(WaitUntil([&] { return Srv()->Session.Registered; }, 10000)) << Debug();
            EXPECT_EQ(Srv()->Session.Caps.LoggedIn(), c.LoggedIn) << Debug();
            EXPECT_EQ(AccountOf(*watcher, Me.toUtf8()), c.LoggedIn ? Me.toUtf8() : QByteArray()) << Debug();
        } else {
            ASSERT_TRUE(WaitUntil([&] { return !Srv()->IsThreadAlive(); }, 10000)) << Debug();
            EXPECT_FALSE(Srv()->Session.Registered);
        }
        for (const QString& start : c.StatusStarts)
            EXPECT_TRUE(StatusHas(start)) << start.toStdString() << "\n" << Debug();
        // The password never reaches a window, however the login went.
        EXPECT_EQ(LinesOf(QStringLiteral("Debug")).filter(QString::fromUtf8(c.Pass)), QStringList());
        EXPECT_EQ(Status().filter(QString::fromUtf8(c.Pass)), QStringList());
    }
}

TEST_F(ErgoLive, ExternalLogsInWithAClientCertificateMadeNow)
{
    ErgoServer::Options options;
    options.Tls = true;
    StartErgo(options);
    const TestCerts& certs = TestCerts::Get();
    const TestCertFiles client = certs.MakeLeaf(QStringLiteral("ergo-client"), {QStringLiteral("DNS:kelvouser")}, true);
    ASSERT_FALSE(client.Cert.isEmpty());
    // The client certificate is named by a bare file name in the settings below, so the combined
    // PEM file has to lie in the test's own directory under that name.
    ASSERT_TRUE(QFile::copy(certs.Combined(client, QStringLiteral("ergo-client.pem")), PathOf(QStringLiteral("client.pem"))));
    // The account is registered together with the certificate's fingerprint. That ties the two, so
    // the server can find the account from the TLS connection alone, and the test sets neither
    // SaslUser nor SaslPass.
    const QString registered =
        RegisterErgoAccountWithCertificate(Irc->Port(), Me.toUtf8(), Password, TestCerts::Fingerprint(client.Cert));
    ASSERT_EQ(registered, QString()) << Irc->Log().toStdString();
    CNetSocket::AddTrustedCaFile(certs.CaCert);

    Window();
    // These replace the plain port and ServerSecure 0 that Window has just written. EXTERNAL needs
    // the TLS connection, as the certificate is presented in its handshake.
    Settings.ServerPort = Irc->SecurePort();
    Settings.ServerSecure = 1;
    Settings.ClientCertificate = QStringLiteral("client.pem");
    Settings.SaslMechanism = QStringLiteral("EXTERNAL");
    // With the login required, a failed one ends the connection, so Connect already fails and the
    // test cannot go on without an account.
    Settings.SaslRequired = 1;
    ASSERT_TRUE(Connect()) << Debug();
    EXPECT_TRUE(Srv()->Session.Caps.LoggedIn()) << Debug();
    EXPECT_TRUE(StatusHas(QStringLiteral("SASL login succeeded."))) << Debug();
    auto watcher = Peer("watcher");
    EXPECT_EQ(AccountOf(*watcher, Me.toUtf8()), Me.toUtf8());
}

// ------------------------------------------------------------------------------- STS

TEST_F(ErgoLive, StsMovesToTlsAndTheStoredPolicyKeepsTheNextStartThere)
{
    ErgoServer::Options options;
    options.Tls = true;
    options.Sts = true;
    StartErgo(options);
    CNetSocket::AddTrustedCaFile(TestCerts::Get().CaCert);
    const QString port = QString::number(Irc->SecurePort());

    Window();
    ASSERT_TRUE(Connect()) << Debug();
    EXPECT_TRUE(StatusHas(
        QStringLiteral("The server accepts only secure connections: reconnecting over TLS to port %1.").arg(port)))
        << Debug();
    EXPECT_TRUE(Srv()->Session.ConnectedSecure);
    EXPECT_TRUE(StsFile().startsWith("127.0.0.1 = " + port.toLatin1() + ' ')) << StsFile().toStdString();

    // The next start: the settings still name the plain port, the policy takes it to TLS.
    Window();
    ASSERT_TRUE(Connect()) << Debug();
    EXPECT_TRUE(Srv()->Session.ConnectedSecure);
    EXPECT_FALSE(
        Status().filter(QStringLiteral("127.0.0.1 accepts only secure connections: connecting over TLS to port %1.").arg(port))
            .isEmpty())
        << Debug();
    // The message of a switch in mid-connection must be absent from the second window: the stored
    // policy was applied before connecting, so there was no plain connection to move away from.
    EXPECT_TRUE(Status().filter(QStringLiteral("reconnecting over TLS")).isEmpty()) << Debug();
}

// ------------------------------------------------------------------------------- presence

TEST_F(ErgoLive, AwayAndAccountChangesReachTheNickList)
{
    StartErgo();
    ASSERT_EQ(RegisterErgoAccount(Irc->Port(), "bob", Password), QString());
    auto bob = Peer("bob");
    // Bob joins first and so creates the channel, which makes him its operator. That is why the
    // nick list is searched for "@bob" further down.
    ASSERT_TRUE(bob->Join("#live"));
    Window();
    ASSERT_TRUE(Connect()) << Debug();
    Srv()->SendLine(QStringLiteral("JOIN #live"));
    ASSERT_TRUE(WaitUntil([&] { return Members(QStringLiteral("#live")).size() == 2; })) << Debug();
    const CNetworkState& state = Srv()->Session.State;

    auto* window = dynamic_cast<CChannelWnd*>(Srv()->FindConversation(QStringLiteral("#live")));
    ASSERT_NE(window, nullptr);
    QAbstractItemModel* nicks = window->NickList->model();
    const auto bobData = [&](int role) {
        // The row is looked up anew on each call, because the nick list may have been rebuilt or
        // sorted since the last one.
        return nicks->data(nicks->index(int(window->NickList->Lines().indexOf(QStringLiteral("@bob"))), 0), role);
    };
    // A row without a colour of its own counts as not greyed, so the test works before bob is away
    // as well as after he is back.
    const auto greyed = [&] {
        const QVariant color = bobData(Qt::ForegroundRole);
        return color.isValid() && color.value<QColor>() == CNickListModel::AwayColor();
    };
    EXPECT_FALSE(greyed());

    bob->Send("AWAY :gone fishing");
    EXPECT_TRUE(Shows(QStringLiteral("#live"), QStringLiteral("* bob is away: gone fishing"))) << Debug();
    ASSERT_NE(state.Users().Find(QStringLiteral("bob")), nullptr);
    EXPECT_TRUE(state.Users().Find(QStringLiteral("bob"))->Away);
    EXPECT_TRUE(greyed()) << window->NickList->Lines().join(' ').toStdString();
    EXPECT_TRUE(bobData(Qt::ToolTipRole).toString().contains(QStringLiteral("\nAway: gone fishing")));
    // AWAY without a text ends the absence. The line in the window is awaited first, and the state
    // and the colour are read after it.
    bob->Send("AWAY");
    EXPECT_TRUE(Shows(QStringLiteral("#live"), QStringLiteral("* bob is back"))) << Debug();
    EXPECT_FALSE(state.Users().Find(QStringLiteral("bob"))->Away);
    EXPECT_FALSE(greyed());

    // Bob was in the channel before he identified, so the account cannot have come with his JOIN.
    // The client has to learn it from a message sent about the change.
    ASSERT_TRUE(Ask(*bob, "PRIVMSG NickServ :IDENTIFY bob " + Password, "now logged in")) << bob->Lines().join('\n').toStdString();
    EXPECT_TRUE(Shows(QStringLiteral("#live"), QStringLiteral("* bob is logged in as bob"))) << Debug();
    EXPECT_EQ(state.Users().Find(QStringLiteral("bob"))->Account, QStringLiteral("bob"));
    EXPECT_TRUE(bobData(Qt::ToolTipRole).toString().contains(QStringLiteral("\nLogged in as bob")))
        << bobData(Qt::ToolTipRole).toString().toStdString();
}

TEST_F(ErgoLive, MonitorWatchesTheNotifyListUpToItsLimitAndIsonPollsTheRest)
{
    ErgoServer::Options options;
    options.MonitorLimit = 1;
    StartErgo(options);
    // A short keep-alive interval, so that ISON polls go out while the test waits for them.
    CSession::SetKeepAliveIntervalForTests(300);
    Window();
    // Both nicks are on the list before connecting. With a limit of 1 the first, alice, takes the
    // one place in MONITOR, and carol is left to ISON.
    Srv()->ExecuteInput(QStringLiteral("/notify alice"), 0);
    Srv()->ExecuteInput(QStringLiteral("/notify carol"), 0);
    ASSERT_TRUE(Connect()) << Debug();
    const auto sent = [&](const QString& start) {
        return LinesOf(QStringLiteral("Debug")).filter(QStringLiteral("[>>] ") + start);
    };
    ASSERT_TRUE(WaitUntil([&] { return !sent(QStringLiteral("ISON")).isEmpty(); })) << Debug();
    // Equality with the whole list says two things: carol was not offered to MONITOR, and alice
    // was added once and not again with later polls.
    EXPECT_EQ(sent(QStringLiteral("MONITOR")), QStringList({QStringLiteral("[>>] MONITOR + alice")})) << Debug();
    // The keep-alive asks only for the nick the server does not watch.
    for (const QString& line : sent(QStringLiteral("ISON")))
        EXPECT_EQ(line, QStringLiteral("[>>] ISON carol"));

    auto alice = Peer("alice");
    EXPECT_TRUE(StatusHas(QStringLiteral("* alice has connected IRC"))) << Debug();
    alice->Quit();
    EXPECT_TRUE(StatusHas(QStringLiteral("* alice has left IRC"))) << Debug();
    auto carol = Peer("carol");
    EXPECT_TRUE(StatusHas(QStringLiteral("* carol has connected IRC"))) << Debug();
    // Alice is reported by MONITOR alone. Were she polled as well, a second report of the same
    // arrival could show here.
    EXPECT_EQ(Status().filter(QStringLiteral("alice has connected")).size(), 1);
}

// ------------------------------------------------------------------------------- echo-message

TEST_F(ErgoLive, OwnLinesShowOnceFromTheEchoAndADroppedOneNever)
{
    StartErgo();
    auto bob = Peer("bob");
    ASSERT_TRUE(bob->Join("#echo"));
    Window();
    ASSERT_TRUE(Connect()) << Debug();
    // Without the capability the client shows its lines as it sends them, and the counts below
    // would hold without any echo, so the test stops here if it is missing.
    ASSERT_TRUE(Srv()->Session.Caps.Enabled(QStringLiteral("echo-message"))) << Debug();
    Srv()->SendLine(QStringLiteral("JOIN #echo"));
    ASSERT_TRUE(WaitUntil([&] { return Members(QStringLiteral("#echo")).size() == 2; })) << Debug();
    Srv()->SelectWindow(Srv()->Windows.IndexOf(Srv()->FindConversation(QStringLiteral("#echo"))));

    Srv()->ExecuteInput(QStringLiteral("hello ergo"), 0);
    Srv()->ExecuteInput(QStringLiteral("/me waves"), 0);
    ASSERT_GE(bob->WaitForLine("\001ACTION waves", 10000), 0) << bob->Lines().join('\n').toStdString() << Debug();
    const QString said = QStringLiteral("<") + Me + QStringLiteral("> hello ergo");
    const QString waved = QStringLiteral("* ") + Me + QStringLiteral(" waves");
    EXPECT_TRUE(Shows(QStringLiteral("#echo"), waved)) << Debug();
    // Time for a second copy to arrive. The wait above ends at the first sight of the line, and a
    // count taken right then could miss a duplicate.
    Pump(200);
    EXPECT_EQ(LinesOf(QStringLiteral("#echo")).filter(said).size(), 1) << Debug();
    EXPECT_EQ(LinesOf(QStringLiteral("#echo")).filter(waved).size(), 1) << Debug();
    EXPECT_LT(LinesOf(QStringLiteral("#echo")).indexOf(said), LinesOf(QStringLiteral("#echo")).indexOf(waved));

    // Moderated: the server drops the line, and the client does not show it as said.
    ASSERT_TRUE(Ask(*bob, "MODE #echo +m", "+m"));
    // The client has seen the mode change before it types, so the line is sent into a channel that
    // is already moderated.
    ASSERT_TRUE(WaitUntil([&] { return !LinesOf(QStringLiteral("#echo")).filter(QStringLiteral("+m")).isEmpty(); }));
    Srv()->ExecuteInput(QStringLiteral("nobody hears this"), 0);
    // The refusal (404) is told in the channel's own window.
    EXPECT_TRUE(WaitUntil([&] {
        // Searched by one word, in either case, since the wording is the server's. The typed line
        // does not contain "send", so it cannot be taken for the refusal.
        return !LinesOf(QStringLiteral("#echo")).filter(QStringLiteral("send"), Qt::CaseInsensitive).isEmpty();
    })) << Debug();
    Pump(200);
    EXPECT_EQ(LinesOf(QStringLiteral("#echo")).filter(QStringLiteral("nobody hears this")), QStringList()) << Debug();
}

// ------------------------------------------------------------------------------- history

TEST_F(ErgoLive, AfterAReconnectTheWindowAndItsLogHoldEveryLineOnceAndInOrder)
{
    StartErgo();
    auto bob = Peer("bob");
    ASSERT_TRUE(bob->Join("#hist"));
    bob->Send("PRIVMSG #hist :before the client came");
    Window();
    // The test sends JOIN once. After the reconnect the client has to return to the channel on its
    // own, and the missed lines come with that.
    Settings.RejoinOnConnect = 1;
    Settings.Logging = 1;
    // Log lines without a time in front start with "<bob> " as window lines do, so the same filter
    // and the same expected list serve both.
    Settings.LogTimestamps = 0;
    ASSERT_TRUE(Connect()) << Debug();
    ASSERT_TRUE(Srv()->Session.Caps.Enabled(QStringLiteral("draft/chathistory"))) << Debug();
    Srv()->SendLine(QStringLiteral("JOIN #hist"));
    // A first join plays back what the channel said before.
    EXPECT_TRUE(Shows(QStringLiteral("#hist"), QStringLiteral("<bob> before the client came"))) << Debug();
    bob->Send("PRIVMSG #hist :live one");
    ASSERT_TRUE(Shows(QStringLiteral("#hist"), QStringLiteral("<bob> live one"))) << Debug();
    Srv()->SelectWindow(Srv()->Windows.IndexOf(Srv()->FindConversation(QStringLiteral("#hist"))));
    Srv()->ExecuteInput(QStringLiteral("my own line"), 0);
    const QString own = QStringLiteral("<") + Me + QStringLiteral("> my own line");
    ASSERT_TRUE(Shows(QStringLiteral("#hist"), own)) << Debug();

    // The connection is closed but the window is kept, with its lines. The history played back
    // later overlaps with these, and the overlap must not show twice.
    Srv()->Session.CloseConnection();
    ASSERT_TRUE(WaitUntil([&] { return !Srv()->IsThreadAlive(); }));
    QStringList gap;
    for (int i = 1; i <= 12; ++i) {
        gap.append(QStringLiteral("<bob> while away %1").arg(i));
        bob->Send("PRIVMSG #hist :while away " + QByteArray::number(i));
    }
    // The server has them all before the client comes back.
    ASSERT_TRUE(Ask(*bob, "PING :sync", "sync"));
    ASSERT_TRUE(Connect()) << Debug();
    ASSERT_TRUE(Shows(QStringLiteral("#hist"), gap.last(), 10000)) << Debug();
    // A live line after the playback: it must stand behind "while away 12", not in the midst of
    // the history.
    bob->Send("PRIVMSG #hist :live again");
    ASSERT_TRUE(Shows(QStringLiteral("#hist"), QStringLiteral("<bob> live again"))) << Debug();
    Pump(300);

    // What bob and the client said; Ergo plays joins and quits back as lines of its HistServ.
    const auto said = [&](const QString& line) {
        return line.startsWith(QStringLiteral("<bob> ")) || line.startsWith(QStringLiteral("<") + Me + QStringLiteral("> "));
    };
    const QStringList lines = LinesOf(QStringLiteral("#hist"));
    QStringList talk;
    for (const QString& line : lines)
        if (said(line))
            talk.append(line);
    // In all 16 lines: two from bob and the client's own before the break, twelve from the gap,
    // and one after it. Comparing whole lists catches a lost line, a doubled one and a wrong order
    // alike.
    QStringList expected = {QStringLiteral("<bob> before the client came"), QStringLiteral("<bob> live one"), own};
    expected += gap;
    expected.append(QStringLiteral("<bob> live again"));
    EXPECT_EQ(talk, expected) << lines.join('\n').toStdString();
    // One playback at the first join and one after the reconnect.
    EXPECT_EQ(lines.filter(QStringLiteral("--- History from the server ---")).size(), 2);

    // The log holds each once too.
    auto* text = Srv()->FindConversation(QStringLiteral("#hist"))->findChild<CTextWnd*>();
    ASSERT_NE(text, nullptr);
    QByteArray log;
    ASSERT_TRUE(ReadWholeFile(LogFilePath(text->LogFileName()), &log));
    QStringList logged;
    for (const QString& line : QString::fromUtf8(log).split(QStringLiteral("\r\n")))
        if (said(line))
            logged.append(line);
    EXPECT_EQ(logged, expected) << log.toStdString();
}

// ------------------------------------------------------------------------------- server-time

TEST_F(ErgoLive, ServerTimeStampsTheLogWithTheMomentTheServerHadTheLine)
{
    StartErgo();
    auto bob = Peer("bob");
    ASSERT_TRUE(bob->Join("#timed"));
    Window();
    Settings.Logging = 1;
    Settings.LogTimestamps = 1;
    ASSERT_TRUE(Connect()) << Debug();
    EXPECT_TRUE(Srv()->Session.Caps.Enabled(QStringLiteral("server-time")));
    Srv()->SendLine(QStringLiteral("JOIN #timed"));
    ASSERT_TRUE(WaitUntil([&] { return Members(QStringLiteral("#timed")).size() == 2; })) << Debug();

    // The UI thread is held while the line comes: stamped on arrival it would be seconds late.
    const QDateTime said = QDateTime::currentDateTime();
    bob->Send("PRIVMSG #timed :said while the client was busy");
    // Blocks the thread that runs the client's event loop, so the line waits unread. The 3.5
    // seconds have to stay clearly above the one second of tolerance allowed below.
    QThread::msleep(3500);
    ASSERT_TRUE(WaitUntil([&] { return !LinesOf(QStringLiteral("#timed")).filter(QStringLiteral("busy")).isEmpty(); }))
        << Debug();
    Pump(50);
    CConversationWnd* channel = Srv()->FindConversation(QStringLiteral("#timed"));
    ASSERT_NE(channel, nullptr);
    auto* text = channel->findChild<CTextWnd*>();
    ASSERT_NE(text, nullptr);
    QByteArray log;
    ASSERT_TRUE(ReadWholeFile(LogFilePath(text->LogFileName()), &log));
    QStringList logged;
    for (const QString& line : QString::fromUtf8(log).split(QStringLiteral("\r\n")))
        if (line.contains(QStringLiteral("said while the client was busy")))
            logged.append(line);
    ASSERT_EQ(logged.size(), 1) << log.toStdString();
    QStringList near;
    // One second either way allows for rounding at a second's edge. For a line said at 12:00:00,
    // the stamps 11:59:59 to 12:00:01 pass, while the time of reading, 12:00:03 or later, does
    // not. Client and server share the machine's clock.
    for (int s = -1; s <= 1; ++s)
        near.append(said.addSecs(s).toString(QStringLiteral("[hh:mm:ss] ")));
    // The stamp with its brackets and the blank, as in "[12:00:00] ", is 11 characters.
    EXPECT_TRUE(near.contains(logged.first().left(11))) << logged.first().toStdString() << " said at "
                                                        << near.join(' ').toStdString();
}

} // namespace
