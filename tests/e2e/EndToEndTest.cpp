// The real kelvo binary on a private Xvfb display, driven with xdotool like a user would, against
// a real IRC server (ngircd) with a raw peer as the other member of the channel.
#include "DesktopTest.h"
#include "E2eSupport.h"
#include "IrcPeer.h"
#include "NgircdServer.h"
#include "Printers.h"
#include "ScriptedServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <gtest/gtest.h>
#include <memory>
#include <csignal>
#include <sys/wait.h>

using namespace e2e;

namespace {

// With a real server and a peer in #a.
class EndToEndTest : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        NgircdServer::Options options;
        options.Network = QByteArray(); // the Status window keeps its name and logs to _Status.log
        Server = std::make_unique<NgircdServer>(options);
        ASSERT_TRUE(Server->Started()) << Server->Log().toStdString();
        ASSERT_TRUE(Peer.Connect(Server->Port()));
        ASSERT_TRUE(Peer.Register(PeerNick));
        ASSERT_TRUE(Peer.Join("#a"));
        Program.WriteSettings(SettingsFor("127.0.0.1", Server->Port()));
        Launch();
    }

    // The client is on the server under its nick (asked through the peer).
    bool ClientOnServer(int timeoutMs, const QByteArray& nick = OwnNick)
    {
        return WaitUntil(timeoutMs, [&] {
            const int from = Peer.LineCount();
            Peer.Send("ISON " + nick);
            return Peer.WaitForLineMatching(
                       [&](const QByteArray& l) {
                           return l.contains(" 303 " + PeerNick + " :") && l.split(':').last().split(' ').contains(nick);
                       },
                       300, from)
                >= 0;
        });
    }

    void WaitRegistered()
    {
        ASSERT_TRUE(ClientOnServer(15000 * Slow)) << "the client never registered; server log:\n"
                                                  << Server->Log().toStdString();
        ASSERT_TRUE(Program.WaitForLog(QStringLiteral("_Status.log"), "Connected.", 5000 * Slow))
            << Program.ReadLog(QStringLiteral("_Status.log")).toStdString();
    }

    // The log file of a channel, whichever of the two names the program gives it.
    QString ChannelLog(const QString& channel) const
    {
        const QString plain = channel + QStringLiteral(".log");
        if (QFileInfo::exists(Program.LogPath(plain)))
            return plain;
        const QString underscored = QStringLiteral("_") + plain;
        return QFileInfo::exists(Program.LogPath(underscored)) ? underscored : plain;
    }

    void JoinByTyping()
    {
        WaitRegistered();
        if (HasFatalFailure())
            return;
        const int from = Peer.LineCount();
        TypeLine(QStringLiteral("/join #a"));
        ASSERT_GE(Peer.WaitForLineMatching([](const QByteArray& l) { return FromClient(l, "JOIN :#a") || FromClient(l, "JOIN #a"); },
                                           10000 * Slow, from),
                  0)
            << "the peer never saw the client join #a";
        ASSERT_TRUE(WaitUntil(5000 * Slow, [&] { return Program.ReadLog(ChannelLog(QStringLiteral("#a"))).contains("Now talking in #a"); }))
            << "no channel log with the join";
    }

    // The settings of a file's text, without what an exit remembers, as "key=value".
    static QStringList SettingValues(const QByteArray& text)
    {
        QStringList values;
        for (const QByteArray& line : text.split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (line.startsWith(';') || eq < 0)
                continue;
            const QByteArray key = line.left(eq).trimmed();
            if (key == "OpenChannels" || key == "OpenQueries" || key == "WindowGeometry")
                continue;
            values.append(QString::fromUtf8(key + '=' + line.mid(eq + 1).trimmed()));
        }
        return values;
    }

    QByteArray SettingsText() const
    {
        QFile file(QDir(Program.Directory()).filePath(QStringLiteral("Kelvo.ini")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::unique_ptr<NgircdServer> Server;
    IrcPeer Peer;
};

// Logout, shutdown, Ctrl+C in a terminal, a closed terminal: each ends the program as Exit does.
TEST_F(EndToEndTest, SignalsEndTheProgramAsExitDoes)
{
    const struct {
        const char* Name;
        int Signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!first) {
            QDir(Program.LogPath(QString())).removeRecursively();
            Launch();
            if (HasFatalFailure())
                return;
        }
        if (first) {
            JoinByTyping();
        } else {
            // The channel open at the last exit is joined again by itself.
            WaitRegistered();
            ASSERT_TRUE(WaitUntil(10000 * Slow, [&] {
                return Program.ReadLog(ChannelLog(QStringLiteral("#a"))).contains("Now talking in #a");
            })) << "the channel open at the last exit was not joined again";
        }
        first = false;
        if (HasFatalFailure())
            return;
        const QByteArray settingsBefore = SettingsText();
        const int from = Peer.LineCount();
        ASSERT_EQ(kill(Program.Process().Pid(), c.Signal), 0);
        EXPECT_GE(Peer.WaitForLineMatching(
                      [](const QByteArray& l) { return l.startsWith(":" + OwnNick + "!") && l.contains(" QUIT :") && l.contains("end of test"); },
                      5000 * Slow, from),
                  0)
            << "no QUIT reached the peer:\n" << Peer.Lines().mid(from).join('\n').toStdString();
        EXPECT_TRUE(Program.Process().WaitForExit(5000 * Slow)) << "the program did not end";
        EXPECT_TRUE(ExitedCleanly(Program.Process().ExitStatus())) << "wait status " << Program.Process().ExitStatus();
        EXPECT_TRUE(Program.ReadLog(ChannelLog(QStringLiteral("#a"))).contains("Session Close: "));
        EXPECT_TRUE(Program.ReadLog(QStringLiteral("_Status.log")).contains("Session Close: "));
        // Only what the program remembers for the next start is added.
        const QStringList before = SettingValues(settingsBefore);
        EXPECT_EQ(SettingValues(SettingsText()).mid(0, before.size()), before) << "every setting is left as it was";
        EXPECT_TRUE(SettingsText().contains("OpenChannels = #a\r\n")) << SettingsText().toStdString();
        KeepLogs(Program, Stem + QLatin1Char('.') + QLatin1String(c.Name));
        Program.Process().Stop(1000);
        Window = 0;
        // The server lets the nick go before the next start registers it again.
        ASSERT_TRUE(WaitUntil(5000 * Slow, [&] { return !ClientOnServer(300); }));
    }
}

TEST_F(EndToEndTest, ConnectsAndRegistersOnStart)
{
    WaitRegistered();
    const QByteArray status = Program.ReadLog(QStringLiteral("_Status.log"));
    EXPECT_TRUE(status.contains("Session Start: ")) << status.toStdString();
    EXPECT_TRUE(status.contains("*** Welcome to Kelvo, version ")) << status.toStdString();
    EXPECT_TRUE(status.contains("Connecting to 127.0.0.1:" + QByteArray::number(Server->Port()) + "...")) << status.toStdString();
    // Debug never reaches a file.
    EXPECT_FALSE(QFileInfo::exists(Program.LogPath(QStringLiteral("_Debug.log"))));
}

TEST_F(EndToEndTest, TypedJoinOpensTheChannel)
{
    JoinByTyping();
    if (HasFatalFailure())
        return;
    const QByteArray log = Program.ReadLog(ChannelLog(QStringLiteral("#a")));
    EXPECT_TRUE(log.startsWith("\r\nSession Start: ")) << log.toStdString();
    // Typed commands are not echoed into the channel as text.
    EXPECT_FALSE(log.contains("/join")) << log.toStdString();
}

TEST_F(EndToEndTest, PeerMessageIsShownInTheChannel)
{
    JoinByTyping();
    if (HasFatalFailure())
        return;
    const QString log = ChannelLog(QStringLiteral("#a"));
    const qint64 from = Program.LogSize(log);
    // UTF-8 on the wire (Codepage utf8) is logged as UTF-8.
    ASSERT_TRUE(Peer.Send("PRIVMSG #a :greetings from the peer, caf\xc3\xa9 \xe2\x82\xac"));
    ASSERT_TRUE(Program.WaitForLog(log, "greetings from the peer", 5000 * Slow, from))
        << Program.ReadLog(log).toStdString();
    QByteArray entry;
    for (const QByteArray& line : Program.ReadLog(log).mid(from).split('\n'))
        if (line.contains("greetings from the peer"))
            entry = line;
    EXPECT_TRUE(entry.contains(PeerNick)) << entry.toStdString();
    EXPECT_TRUE(entry.startsWith('[')) << "log time stamp missing: " << entry.toStdString();
    EXPECT_TRUE(entry.endsWith("caf\xc3\xa9 \xe2\x82\xac\r")) << entry.toStdString();
}

TEST_F(EndToEndTest, TypedLinesReachThePeer)
{
    struct Case {
        const char* Description;
        QString Typed;
        QStringList KeysBeforeEnter;
        QByteArray PeerReceives; // the end of the line as the peer gets it
        QByteArray InChannelLog;
    };
    const Case cases[] = {
        {"plain text goes to the visible channel", QStringLiteral("hello"), {}, "PRIVMSG #a :hello", "hello"},
        {"/me becomes a CTCP ACTION", QStringLiteral("/me waves"), {}, "PRIVMSG #a :\x01" "ACTION waves\x01", "waves"},
        {"Tab completes the peer's nick", QStringLiteral("hi pee"), {QStringLiteral("Tab")},
         "PRIVMSG #a :hi " + PeerNick, "hi " + PeerNick},
    };
    JoinByTyping();
    if (HasFatalFailure())
        return;
    const QString log = ChannelLog(QStringLiteral("#a"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Description);
        const int from = Peer.LineCount();
        const qint64 logFrom = Program.LogSize(log);
        TypeLine(c.Typed, c.KeysBeforeEnter);
        const int at = Peer.WaitForLineMatching([&](const QByteArray& l) { return FromClient(l, c.PeerReceives); },
                                                8000 * Slow, from);
        EXPECT_GE(at, 0) << "the peer got instead:\n" << Peer.Lines().mid(from).join('\n').toStdString();
        EXPECT_TRUE(Program.WaitForLog(log, c.InChannelLog, 5000 * Slow, logFrom))
            << Program.ReadLog(log).mid(logFrom).toStdString();
    }
}

TEST_F(EndToEndTest, ServerLossIsShownAtOnceAndConnectRejoins)
{
    JoinByTyping();
    if (HasFatalFailure())
        return;
    const QString status = QStringLiteral("_Status.log");
    const int port = Server->Port();
    const qint64 statusFrom = Program.LogSize(status);

    const qint64 stopped = NowMs();
    Server->Stop();
    Peer.Close();
    // Far sooner than the 30-second keep-alive that would otherwise notice it.
    ASSERT_TRUE(Program.WaitForLog(status, "Disconnected.", 3000 * Slow, statusFrom))
        << Program.ReadLog(status).mid(statusFrom).toStdString();
    const qint64 noticedMs = NowMs() - stopped;
    RecordProperty("LossShownAfterMs", int(noticedMs));
    const QByteArray loss = Program.ReadLog(status).mid(statusFrom);
    EXPECT_TRUE(loss.contains("Connection") || loss.contains("ERROR")) << loss.toStdString();
    // The channel window stays for the rejoin: nothing closed it.
    EXPECT_FALSE(Program.ReadLog(ChannelLog(QStringLiteral("#a"))).contains("Session Close: "));

    NgircdServer::Options options;
    options.Network = QByteArray();
    options.Port = port;
    Server = std::make_unique<NgircdServer>(options);
    ASSERT_TRUE(Server->Started()) << Server->Log().toStdString();
    ASSERT_TRUE(Peer.Connect(Server->Port()));
    ASSERT_TRUE(Peer.Register(PeerNick));
    ASSERT_TRUE(Peer.Join("#a"));

    const int from = Peer.LineCount();
    const qint64 connectFrom = Program.LogSize(status);
    ASSERT_TRUE(X->Focus(Window));
    ChooseConnect();
    ASSERT_TRUE(Program.WaitForLog(status, "Connected.", 10000 * Slow, connectFrom))
        << "the menu's Connect did not connect again:\n"
        << Program.ReadLog(status).mid(connectFrom).toStdString();
    EXPECT_GE(Peer.WaitForLineMatching([](const QByteArray& l) { return FromClient(l, "JOIN :#a") || FromClient(l, "JOIN #a"); },
                                       10000 * Slow, from),
              0)
        << "the client did not rejoin #a; the peer got:\n"
        << Peer.Lines().mid(from).join('\n').toStdString();

    // And the channel works again.
    const int sayFrom = Peer.LineCount();
    TypeLine(QStringLiteral("back again"));
    EXPECT_GE(Peer.WaitForLineMatching([](const QByteArray& l) { return FromClient(l, "PRIVMSG #a :back again"); },
                                       8000 * Slow, sayFrom),
              0);
}

// A first start as a new user makes it: no settings file, the hints in Status, server and nick
// set in Options, Connect by its shortcut, join, talk, /help.
class NewUserTest : public EndToEndTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        NgircdServer::Options options;
        options.Network = QByteArray();
        Server = std::make_unique<NgircdServer>(options);
        ASSERT_TRUE(Server->Started()) << Server->Log().toStdString();
        ASSERT_TRUE(Peer.Connect(Server->Port()));
        ASSERT_TRUE(Peer.Register(PeerNick));
        ASSERT_TRUE(Peer.Join("#a"));
        // No Kelvo.ini: everything is at its default.
        Launch();
    }
};

TEST_F(NewUserTest, FirstStartToTalkingInAChannel)
{
    const QByteArray nick = "newbie";
    const QString status = QStringLiteral("_Status.log");
    ASSERT_TRUE(Program.WaitForLog(status, "/help lists every command", 10000 * Slow))
        << Program.ReadLog(status).toStdString();
    const QByteArray hints = Program.ReadLog(status);
    EXPECT_TRUE(hints.contains("as kelvouser")) << hints.toStdString();
    EXPECT_TRUE(hints.contains("Connect (Ctrl+Shift+O)")) << hints.toStdString();
    EXPECT_TRUE(hints.contains("/server host [port], or /serversecure host [port]")) << hints.toStdString();

    // Typing before connecting says why nothing happens.
    qint64 from = Program.LogSize(status);
    TypeLine(QStringLiteral("hello?"));
    EXPECT_TRUE(Program.WaitForLog(status, "Not connected!", 5000 * Slow, from));

    // Options: the server on the first page, the nick on the second, then OK from its menu.
    ChooseMenuItem(1);
    const qulonglong sheet = X->FindWindow(Program.Process().Pid(), QStringLiteral("^Options$"), 10000 * Slow);
    ASSERT_NE(sheet, 0u) << "the options dialog did not open";
    ASSERT_TRUE(X->Focus(sheet));
    ASSERT_TRUE(X->Keys({QStringLiteral("ctrl+a")}));
    ASSERT_TRUE(X->Type(QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(X->Keys({QStringLiteral("Tab"), QStringLiteral("ctrl+a")}));
    ASSERT_TRUE(X->Type(QString::number(Server->Port())));
    // A new file connects over TLS; this server is plain, so the box below the port is clicked off.
    ASSERT_TRUE(X->Drag(sheet, 20, 114, 20, 114));
    ASSERT_TRUE(X->Keys({QStringLiteral("ctrl+Tab"), QStringLiteral("ctrl+a")}));
    ASSERT_TRUE(X->Type(QString::fromLatin1(nick)));
    const QString png = QDir(OutputDirectory()).filePath(Stem + QStringLiteral(".options.png"));
    QString error;
    EXPECT_TRUE(X->Screenshot(sheet, png, &error)) << error.toStdString();
    ASSERT_TRUE(X->Keys({QStringLiteral("alt+o"), QStringLiteral("Return")}));
    ASSERT_TRUE(WaitUntil(5000 * Slow, [&] { return X->FindWindow(Program.Process().Pid(), QStringLiteral("^Options$"), 0) == 0; }))
        << "the options dialog stayed open";

    // Connect by the shortcut the hints name; the nick is the one just set.
    ASSERT_TRUE(X->Focus(Window));
    from = Program.LogSize(status);
    ASSERT_TRUE(X->Keys({QStringLiteral("ctrl+shift+o")}));
    ASSERT_TRUE(ClientOnServer(15000 * Slow, nick)) << "not on the server as " << nick.toStdString() << ":\n"
                                                    << Program.ReadLog(status).mid(from).toStdString();
    EXPECT_FALSE(ClientOnServer(300, "kelvouser")) << "registered with the default nick";
    ASSERT_TRUE(Program.WaitForLog(status, "Connected.", 5000 * Slow, from));

    const auto fromNewbie = [&](const QByteArray& l, const QByteArray& rest) {
        return l.startsWith(":" + nick + "!") && l.endsWith(rest);
    };
    int peerFrom = Peer.LineCount();
    TypeLine(QStringLiteral("/join #a"));
    ASSERT_GE(Peer.WaitForLineMatching([&](const QByteArray& l) { return fromNewbie(l, "JOIN :#a") || fromNewbie(l, "JOIN #a"); },
                                       10000 * Slow, peerFrom),
              0);
    ASSERT_TRUE(WaitUntil(5000 * Slow, [&] { return Program.ReadLog(ChannelLog(QStringLiteral("#a"))).contains("Now talking in #a"); }));
    // A private message arriving meanwhile opens its query behind #a: the line still goes to #a.
    ASSERT_TRUE(Peer.Send("PRIVMSG " + nick + " :psst"));
    ASSERT_TRUE(WaitUntil(5000 * Slow, [&] { return Program.ReadLog(ChannelLog(QString::fromLatin1(PeerNick))).contains("psst"); }))
        << "no query log with the private message";
    peerFrom = Peer.LineCount();
    TypeLine(QStringLiteral("hello all"));
    EXPECT_GE(Peer.WaitForLineMatching([&](const QByteArray& l) { return fromNewbie(l, "PRIVMSG #a :hello all"); },
                                       8000 * Slow, peerFrom),
              0);
    EXPECT_LT(Peer.WaitForLineMatching([&](const QByteArray& l) { return l.contains("PRIVMSG " + PeerNick); }, 300, peerFrom), 0)
        << "the line went to the stranger's query";

    // /help answers in the window it was typed in: #a is in front.
    const QString channelLog = ChannelLog(QStringLiteral("#a"));
    from = Program.LogSize(channelLog);
    TypeLine(QStringLiteral("/help"));
    EXPECT_TRUE(Program.WaitForLog(channelLog, "/join #channel [key] - join a channel", 5000 * Slow, from))
        << Program.ReadLog(channelLog).mid(from).toStdString();
    TypeLine(QStringLiteral("/help part"));
    EXPECT_TRUE(Program.WaitForLog(channelLog, "/part [#channel] [reason]", 5000 * Slow, from));
}

// A server that accepts and then never says a word, plain or as a TLS server that never
// answers the handshake: the menu's Connect (now "Disconnect") cancels, and Exit ends the
// program at once.
TEST_F(DesktopTest, SilentServerCanBeCancelledAndTheProgramExitsAtOnce)
{
    struct Case {
        const char* Description;
        int Secure;
    };
    const Case cases[] = {
        {"plain: registration sent, no reply ever", 0},
        {"TLS: the handshake never answered", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Description);
        ScriptedServer silent;
        ASSERT_TRUE(silent.Listening());
        Program.WriteSettings(SettingsFor("127.0.0.1", silent.Port(),
                                          "ServerSecure=" + QByteArray::number(c.Secure) + "\r\nServerSecureBehaviour=1\r\n"));
        QDir(Program.LogPath(QString())).removeRecursively();
        Launch();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(silent.WaitForConnection(10000 * Slow, 1) || silent.Connections() > 0 || silent.ClientConnected())
            << "the client never connected";
        if (c.Secure == 0) {
            ASSERT_GE(silent.WaitForLine("NICK " + OwnNick, 5000 * Slow), 0);
        }
        const QString status = QStringLiteral("_Status.log");
        ASSERT_TRUE(Program.WaitForLog(status, "Connecting to", 5000 * Slow));

        const qint64 cancelFrom = Program.LogSize(status);
        const qint64 cancelled = NowMs();
        ChooseConnect();
        EXPECT_TRUE(Program.WaitForLog(status, "Disconnected.", 3000 * Slow, cancelFrom))
            << Program.ReadLog(status).mid(cancelFrom).toStdString();
        RecordProperty(c.Secure ? "TlsCancelMs" : "PlainCancelMs", int(NowMs() - cancelled));
        EXPECT_TRUE(silent.WaitForDisconnect(3000 * Slow)) << "the socket stayed open after the cancel";

        const qint64 exited = NowMs();
        ChooseExit();
        EXPECT_TRUE(Program.Process().WaitForExit(3000 * Slow)) << "the program did not exit";
        RecordProperty(c.Secure ? "TlsExitMs" : "PlainExitMs", int(NowMs() - exited));
        EXPECT_TRUE(ExitedCleanly(Program.Process().ExitStatus())) << "wait status " << Program.Process().ExitStatus();
        // The close headers were written on the way out.
        EXPECT_TRUE(Program.ReadLog(QStringLiteral("_Status.log")).contains("Session Close: "));
        Program.Process().Stop(1000);
        Window = 0;
    }
}

// Exit straight from a hanging connect, without cancelling first.
TEST_F(DesktopTest, ExitDuringAHangingTlsHandshakeEndsAtOnce)
{
    ScriptedServer silent;
    ASSERT_TRUE(silent.Listening());
    Program.WriteSettings(SettingsFor("127.0.0.1", silent.Port(), "ServerSecure=1\r\nServerSecureBehaviour=1\r\n"));
    Launch();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(Program.WaitForLog(QStringLiteral("_Status.log"), "Connecting to", 10000 * Slow));
    ASSERT_TRUE(WaitUntil(5000 * Slow, [&] { return silent.ClientConnected() || silent.Connections() > 0; }));
    const QString png = QDir(OutputDirectory()).filePath(Stem + QStringLiteral(".png"));
    QString error;
    EXPECT_TRUE(X->Screenshot(Window, png, &error)) << error.toStdString();
    const qint64 exited = NowMs();
    ChooseExit();
    EXPECT_TRUE(Program.Process().WaitForExit(3000 * Slow)) << "the program did not exit";
    RecordProperty("ExitMs", int(NowMs() - exited));
    EXPECT_TRUE(ExitedCleanly(Program.Process().ExitStatus())) << "wait status " << Program.Process().ExitStatus();
    Window = 0;
}

// Reading a busy channel as a user does: formatting and a line of colour codes as long as a
// server allows, paging back from the input line while lines keep coming, a mention, and a
// dragged selection copied and pasted back into the input line.
TEST_F(EndToEndTest, ReadingBackWhileLinesArrive)
{
    JoinByTyping();
    if (HasFatalFailure())
        return;
    const QString log = ChannelLog(QStringLiteral("#a"));
    const auto [width, height] = X->WindowSize(Window);
    ASSERT_GT(width, 100);
    ASSERT_GT(height, 100);
    // Rows well inside the text area: below the input line, above the newer-lines marker.
    const QRect middle(0, height / 5, width / 2, height * 2 / 5);
    auto say = [&](const QByteArray& text) { return Peer.Send("PRIVMSG #a :" + text); };
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(say("line " + QByteArray::number(i)));
    ASSERT_TRUE(say("\x02" "bold\x02 \x1d" "italic\x1d \x1f" "under\x1f \x1e" "strike\x1e \x11" "mono\x11 \x16"
                    "reverse\x16 \x03" "4,12colour\x03 \x04" "FF8800hex\x0f plain"));
    ASSERT_TRUE(say(QByteArray(420, '\x03')));
    ASSERT_TRUE(say("last of the first lines"));
    ASSERT_TRUE(Program.WaitForLog(log, "last of the first lines", 10000 * Slow)) << Program.ReadLog(log).toStdString();
    const QImage bottom = SettledShot(QStringLiteral("bottom"));

    ASSERT_TRUE(X->Keys({QStringLiteral("Prior")}));
    const QImage paged = SettledShot(QStringLiteral("paged"));
    EXPECT_NE(paged.copy(middle), bottom.copy(middle)) << "PageUp in the input line did not page";

    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(say("newer " + QByteArray::number(i)));
    ASSERT_TRUE(Program.WaitForLog(log, "newer 19", 10000 * Slow));
    const QImage stayed = SettledShot(QStringLiteral("stayed"));
    EXPECT_EQ(stayed.copy(middle), paged.copy(middle)) << "new lines moved the view that was scrolled back";

    ASSERT_TRUE(X->Keys({QStringLiteral("ctrl+End")}));
    const QImage followed = SettledShot(QStringLiteral("followed"));
    EXPECT_NE(followed.copy(middle), stayed.copy(middle)) << "Ctrl+End did not return to the newest line";
    ASSERT_TRUE(X->Keys({QStringLiteral("Prior"), QStringLiteral("Next")}));
    EXPECT_EQ(SettledShot(QStringLiteral("paged-back")), followed) << "PageUp then PageDown is not where it was";

    // A mention is drawn on a band of a colour the window showed nowhere before.
    ASSERT_TRUE(say(OwnNick + ": copy this line"));
    ASSERT_TRUE(Program.WaitForLog(log, "copy this line", 5000 * Slow));
    const QImage mentioned = SettledShot(QStringLiteral("mention"));
    // Above the bar, whose visible button is filled with the selection colour.
    const int aboveBar = std::max(0, height - 20);
    QSet<QRgb> seen;
    for (int y = 0; y < std::min(aboveBar, int(followed.height())); ++y)
        for (int x = 0; x < followed.width(); ++x)
            seen.insert(followed.pixel(x, y));
    QHash<QRgb, int> fresh;
    for (int y = 0; y < std::min(aboveBar, int(mentioned.height())); ++y)
        for (int x = 0; x < width / 2; ++x)
            if (!seen.contains(mentioned.pixel(x, y)))
                ++fresh[mentioned.pixel(x, y)];
    QRgb bandColor = 0;
    for (auto it = fresh.cbegin(); it != fresh.cend(); ++it)
        if (it.value() > fresh.value(bandColor))
            bandColor = it.key();
    ASSERT_GT(fresh.value(bandColor), width / 4 * 8) << "the mention is not drawn highlighted";
    // The band's rows: those mostly of its colour.
    int bandTop = height, bandBottom = -1;
    for (int y = 0; y < mentioned.height(); ++y) {
        int n = 0;
        for (int x = 0; x < width / 2; ++x)
            n += mentioned.pixel(x, y) == bandColor ? 1 : 0;
        if (n > width / 8) {
            bandTop = std::min(bandTop, y);
            bandBottom = std::max(bandBottom, y);
        }
    }
    ASSERT_LT(bandTop, bandBottom);

    // Drag from the start of the mentioned line to past its end, copy from the input line,
    // click elsewhere (which copies nothing), paste into the input line and send.
    ASSERT_TRUE(X->Drag(Window, 1, bandTop + 3, width / 2, bandBottom - 3));
    ASSERT_TRUE(X->Keys({QStringLiteral("ctrl+c")}));
    ASSERT_TRUE(X->Drag(Window, 20, height / 3, 20, height / 3));
    const int from = Peer.LineCount();
    ASSERT_TRUE(X->Keys({QStringLiteral("ctrl+v"), QStringLiteral("Return")}));
    EXPECT_GE(Peer.WaitForLineMatching(
                  [](const QByteArray& l) { return FromClient(l, "PRIVMSG #a :<" + PeerNick + "> " + OwnNick + ": copy this line"); },
                  5000 * Slow, from),
              0)
        << "the selection was not what the clipboard gave back";
}

// One line of 16,000 bytes of bold toggles (the longest a line may be is 16 KiB): it is
// stored and logged whole, and the program keeps answering while it is on screen, through
// new lines and a resize.
TEST_F(DesktopTest, HostileLongLineLeavesTheProgramResponsive)
{
    QByteArray toggles;
    for (int i = 0; i < 8000; ++i)
        toggles += "\x02x";
    ScriptedServer server;
    ASSERT_TRUE(server.Listening());
    server.SetResponder([&](const QByteArray& line) -> QByteArray {
        if (!line.startsWith("USER "))
            return QByteArray();
        QByteArray out = ":irc.test 001 " + OwnNick + " :Welcome\r\n:" + OwnNick + "!k@h JOIN #a\r\n";
        out += ":mallory!m@h PRIVMSG #a :" + toggles + "\r\n";
        for (int i = 0; i < 20; ++i)
            out += ":mallory!m@h PRIVMSG #a :" + toggles.left(400) + " " + QByteArray::number(i) + "\r\n";
        out += ":mallory!m@h PRIVMSG #a :after the long line\r\n";
        return out;
    });
    Program.WriteSettings(SettingsFor("127.0.0.1", server.Port()));
    Launch();
    if (HasFatalFailure())
        return;
    const QString log = QStringLiteral("#a.log");
    ASSERT_TRUE(Program.WaitForLog(log, "after the long line", 15000 * Slow)) << Program.ReadLog(log).left(2000).toStdString();
    EXPECT_TRUE(Program.ReadLog(log).contains(toggles)) << "the log keeps the line as received";

    TypeLine(QStringLiteral("still here"));
    EXPECT_GE(server.WaitForLine("PRIVMSG #a :still here", 5000 * Slow), 0) << "the program stopped answering";
    ASSERT_TRUE(X->Keys({QStringLiteral("Prior"), QStringLiteral("Prior")}));
    const auto [width, height] = X->WindowSize(Window);
    RunTool({QStringLiteral("xdotool"), QStringLiteral("windowsize"), QString::number(Window),
             QString::number(width * 2 / 3), QString::number(height)},
            {QStringLiteral("DISPLAY=") + Display.Name()});
    TypeLine(QStringLiteral("after resizing"));
    EXPECT_GE(server.WaitForLine("PRIVMSG #a :after resizing", 5000 * Slow), 0) << "the program stopped answering";
    SettledShot(QStringLiteral("long-line"));
}

} // namespace
