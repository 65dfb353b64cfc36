// The client against both real servers, ngircd and InspIRCd, each started for the test on free
// loopback ports: parts, member prefixes, the topic and its time, the network name, WHOIS of a
// user from ::1 and a 50-character channel show the texts they should, in the windows and log
// files they should. The peers are raw clients: "op" is an IRC operator, "bob" comes from ::1.
#include "IrcPeer.h"
#include "LineCases.h"
#include "LiveFixture.h"
#include "WaitUntil.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

// The same nick stands spelled out in the MODE lines of ModesShowEveryPrefix and in the typed-text
// check of FiftyCharacterChannel, so a change here must be made there too. The expected member
// lists also count on its sorting after "bob".
const QString Me = QStringLiteral("kelvouser");

// A test drives both ends: raw peers act on the real server, the client receives the result over
// its own socket, and the helpers poll its windows, members and Debug echo until the effect
// arrives. Operator comes before ClientJoins in the tests that use both, because the first to join
// a channel becomes its op. UserHostOf works once the peer has joined.
class LiveServers : public LiveFixture<LineFixture> {
protected:
    // The client connects and registers; every colour is told apart (LineCases.h).
    void ConnectClient()
    {
        CreateForCase();
        // Without a line sink the session's output goes to the real connection. The tests need
        // this, since the server has to answer the JOIN, PART and WHOIS they send.
        Srv()->Session.LineSink = nullptr;
        Srv()->Session.Nick = Me; // the fixture's own nick is "me"; register as the settings say
        Settings.Server = QStringLiteral("127.0.0.1");
        Settings.ServerPort = Irc->Port();
        Settings.ServerSecure = 0;
        // The log checks look for one line directly after another, as in "(see you
        // later)\r\nSession Close: ". A time in front of the lines would break these matches.
        Settings.LogTimestamps = 0;
        Srv()->StartConnection();
        // The nick was assigned above, so comparing it proves nothing until a 001 has come.
        // Together the two conditions say that the server accepted the client under this very
        // nick.
        ASSERT_TRUE(WaitUntil([&] { return Srv()->Session.Nick == Me && !Received(" 001 ").isEmpty(); })) << Debug();
        // The end of the message of the day: every 005 has been dispatched.
        ASSERT_TRUE(WaitUntil([&] { return !Received(" 376 ").isEmpty() || !Received(" 422 ").isEmpty(); })) << Debug();
    }

    // A raw peer, registered; from ::1 when asked.
    std::unique_ptr<IrcPeer> Peer(const QByteArray& nick, bool ipv6 = false)
    {
        // The checks here are EXPECT, not ASSERT, because gtest's ASSERT macros need a function
        // that returns void. A peer that failed to connect or register is therefore still
        // returned, with the failure recorded.
        auto peer = std::make_unique<IrcPeer>();
        EXPECT_TRUE(peer->Connect(Irc->Port(), 5000, ipv6 ? "::1" : "127.0.0.1")) << nick.toStdString();
        EXPECT_TRUE(peer->Register(nick)) << nick.toStdString() << "\n" << Irc->Log().toStdString();
        return peer;
    }
    // The operator, who made the channel and so is its op on both servers.
    std::unique_ptr<IrcPeer> Operator(const QByteArray& channel)
    {
        auto op = Peer("op");
        // Counting before sending lets the wait look at new lines alone, so nothing from the
        // greeting can pass for the answer to OPER.
        const int from = op->LineCount();
        op->Send(QByteArray("OPER ") + RealIrcServer::OperName + " " + RealIrcServer::OperPassword);
        EXPECT_GE(op->WaitForLine(" 381 ", 5000, from), 0) << "OPER refused";
        EXPECT_TRUE(op->Join(channel));
        return op;
    }
    // user@host of a peer as the server shows it to others, from the peer's own JOIN.
    static QString UserHostOf(const IrcPeer& peer)
    {
        // The part between '!' and the first space is cut out. For ":bob!u@h JOIN :#k" the nick
        // has 3 characters, so the cut starts at 5; the space is at 8, which leaves 8 - 3 - 2 = 3
        // characters, "u@h".
        for (const QByteArray& line : peer.Lines())
            if (line.startsWith(":" + peer.Nick() + "!") && line.contains(" JOIN "))
                return QString::fromUtf8(line.mid(peer.Nick().size() + 2, line.indexOf(' ') - peer.Nick().size() - 2));
        return QStringLiteral("<no JOIN of ") + QString::fromUtf8(peer.Nick()) + QLatin1Char('>');
    }

    // The client joins, and waits until the server's member list has been shown.
    void ClientJoins(const QString& channel)
    {
        Srv()->SendLine(QStringLiteral("JOIN ") + channel);
        // 366 ends the list of names. The needle has a space on both sides of the channel, so "#k"
        // does not match a longer name that begins the same way. An earlier 366 for the same
        // channel would satisfy the wait at once, so this suits the first join of a channel.
        ASSERT_TRUE(WaitUntil([&] { return !Received(" 366 " + Me.toUtf8() + " " + channel.toUtf8() + " ").isEmpty(); }))
            << Debug();
    }

    // The received lines (Debug's echo without "[<<] ") that hold needle.
    QStringList Received(const QByteArray& needle) const
    {
        QStringList out;
        // The marker "[<<] " is 5 characters long, hence mid(5) below. Lines keep the order in
        // which they came.
        for (const QString& line : LinesOf(QStringLiteral("Debug")))
            if (line.startsWith(QStringLiteral("[<<] ")) && line.contains(QString::fromUtf8(needle)))
                out.append(line.mid(5));
        return out;
    }

    // Waits for a window to show exactly this line; its colour, or an error text.
    QString WaitForLine(const QString& window, const QString& text)
    {
        // The lambda leaves the index in "at", so the result of WaitUntil is not needed: -1 still
        // means that the time ran out. The first equal line wins, so a text that was shown before
        // is found without waiting for a new one.
        int at = -1;
        WaitUntil([&] { return (at = int(LinesOf(window).indexOf(text))) >= 0; });
        if (at < 0)
            return QStringLiteral("not shown; %1 holds:\n  %2").arg(window, LinesOf(window).join(QStringLiteral("\n  ")));
        // Returning the colour's name lets one EXPECT_EQ check both text and colour. After a
        // timeout the returned error text fails the same comparison and prints what the window
        // holds.
        return HueName(ColorAt(Srv()->FindConversation(window), at));
    }

    // The whole list is compared, with prefixes and in the order shown, so a wrong sort position
    // fails as surely as a missing nick.
    bool WaitForMembers(const QString& channel, const QStringList& members)
    {
        return WaitUntil([&] { return Members(channel) == members; });
    }

    // The name is the one on disk, where the colon of a window name is written as %3A: the window
    // "Status: KelvoNet" logs to "_Status%3A KelvoNet.log".
    QString Log(const QString& name) const { return QString::fromUtf8(ReadFile(QStringLiteral("logs/") + name)); }

};

TEST_P(LiveServers, NetworkNameAndPrefixesAreLearned)
{
    ConnectClient();
    EXPECT_EQ(Srv()->Session.NetworkName, QStringLiteral("KelvoNet"));
    EXPECT_EQ(Srv()->StatusWnd->Name, QStringLiteral("Status: KelvoNet"));
    // This string and the one below pair by position: ~ with q, & with a, @ with o, % with h and +
    // with v. A different order in one of them would give members the wrong prefix.
    EXPECT_EQ(Srv()->Session.PrefixChars, QStringLiteral("~&@%+"));
    EXPECT_EQ(Srv()->Session.PrefixModes, QStringLiteral("qaohv"));
    EXPECT_TRUE(Srv()->Session.ChanTypes.contains(QLatin1Char('#'))) << Srv()->Session.ChanTypes.toStdString();
    // What Status shows after the rename goes to the log of its new name.
    EXPECT_TRUE(Log(QStringLiteral("_Status%3A KelvoNet.log")).contains(QStringLiteral("Kelvo test server")))
        << Log(QStringLiteral("_Status%3A KelvoNet.log")).toStdString();
}

TEST_P(LiveServers, OwnAndOthersParts)
{
    // The operator joins first and so holds the op; the client, joining second, is expected
    // without a prefix.
    auto op = Operator("#k");
    ConnectClient();
    ClientJoins(QStringLiteral("#k"));
    EXPECT_EQ(LinesOf(QStringLiteral("#k")).value(0), QStringLiteral("* Now talking in #k"));
    ASSERT_TRUE(WaitForMembers(QStringLiteral("#k"), {"@op", Me})) << Members(QStringLiteral("#k")).join(' ').toStdString();

    auto bob = Peer("bob", true);
    ASSERT_TRUE(bob->Join("#k"));
    // This has to follow the join, since the host is read from the JOIN line that bob got back.
    // Servers may show a host in their own form, so the expected texts are built from it.
    const QString bobHost = UserHostOf(*bob);
    EXPECT_EQ(WaitForLine(QStringLiteral("#k"), QStringLiteral("* bob (%1) has joined #k").arg(bobHost)), QStringLiteral("Join")) << Debug();
    EXPECT_TRUE(WaitForMembers(QStringLiteral("#k"), {"@op", "bob", Me}));

    struct PartCase {
        const char* What;
        QByteArray Line; // what bob sends
        QString Shown;
    };
    // The case with a reason has to stay last: the log check at the end expects "(see you later)"
    // directly before "Session Close: ".
    const PartCase parts[] = {
        {"without a reason", "PART #k", QStringLiteral("* bob (%1) has left #k").arg(bobHost)},
        {"with a reason", "PART #k :see you later", QStringLiteral("* bob (%1) has left #k (see you later)").arg(bobHost)},
    };
    for (const PartCase& c : parts) {
        SCOPED_TRACE(c.What);
        // Bob is still present for the first case and has left by the second. The rejoin waits for
        // the member list, because his join line is already in the window and would be found at
        // once.
        if (!Members(QStringLiteral("#k")).contains(QStringLiteral("bob"))) {
            ASSERT_TRUE(bob->Join("#k"));
            ASSERT_TRUE(WaitForMembers(QStringLiteral("#k"), {"@op", "bob", Me}));
        }
        bob->Send(c.Line);
        EXPECT_EQ(WaitForLine(QStringLiteral("#k"), c.Shown), QStringLiteral("Part")) << Debug();
        EXPECT_TRUE(WaitForMembers(QStringLiteral("#k"), {"@op", Me})) << "no ghost of bob: "
                                                                       << Members(QStringLiteral("#k")).join(' ').toStdString();
        EXPECT_FALSE(LinesOf(Srv()->StatusWnd).contains(c.Shown)) << "only the channel shows a part";
    }

    // The own PART closes the window, and its log ends with it. Without a reason InspIRCd
    // sends the channel as the last parameter, after a ':'.
    const int sessions = int(Log(QStringLiteral("#k.log")).count(QStringLiteral("Session Close: ")));
    Srv()->SendLine(QStringLiteral("PART #k"));
    // The window closes when the server's echo of the PART is handled, not when the line is sent,
    // so this has to be waited for.
    EXPECT_TRUE(WaitUntil([&] { return Srv()->FindConversation(QStringLiteral("#k")) == nullptr; })) << Debug();
    EXPECT_EQ(WindowNames(), QStringList({"Debug", "Status: KelvoNet"}));
    const QString log = Log(QStringLiteral("#k.log"));
    EXPECT_TRUE(log.contains(QStringLiteral("* bob (%1) has left #k\r\n").arg(bobHost))) << log.toStdString();
    // Bob's part is directly followed by the close, which shows that the client's own part adds no
    // line to the log.
    EXPECT_TRUE(log.contains(QStringLiteral("(see you later)\r\nSession Close: "))) << log.toStdString();
    // Comparing with the count taken before the PART demands exactly one more close, whatever the
    // file held already.
    EXPECT_EQ(log.count(QStringLiteral("Session Close: ")), sessions + 1);
}

TEST_P(LiveServers, ModesShowEveryPrefix)
{
    auto op = Operator("#k");
    ConnectClient();
    ClientJoins(QStringLiteral("#k"));
    auto bob = Peer("bob", true);
    ASSERT_TRUE(bob->Join("#k"));
    ASSERT_TRUE(WaitForMembers(QStringLiteral("#k"), {"@op", "bob", Me})) << Members(QStringLiteral("#k")).join(' ').toStdString();

    struct ModeCase {
        const char* What;
        QByteArray Line; // what op sends
        QString Shown;
        // A member with several modes lists all its prefixes, highest first, and is sorted by the
        // highest one.
        QStringList Members;
    };
    // The cases build on each other, so their order matters. Bob goes from "~&@%+bob" to "@%+bob"
    // when q and a are removed, still ahead of "@op" by name; without o, h and v he falls behind
    // "+kelvouser". In "-l+v kelvouser" the -l takes no parameter, so the nick belongs to +v;
    // giving it to -l would leave the voice without a target.
    const ModeCase modes[] = {
        {"every prefix at once", "MODE #k +qaohv bob bob bob bob bob",
         QStringLiteral("* op sets mode: +qaohv bob bob bob bob bob"), {"~&@%+bob", "@op", Me}},
        {"founder and admin taken back", "MODE #k -qa bob bob", QStringLiteral("* op sets mode: -qa bob bob"),
         {"@%+bob", "@op", Me}},
        {"a limit", "MODE #k +l 10", QStringLiteral("* op sets mode: +l 10"), {"@%+bob", "@op", Me}},
        {"a bare -l before a voice", "MODE #k -l+v kelvouser", QStringLiteral("* op sets mode: -l+v kelvouser"),
         {"@%+bob", "@op", "+" + Me}},
        {"the rest taken back", "MODE #k -ohv bob bob bob", QStringLiteral("* op sets mode: -ohv bob bob bob"),
         {"@op", "+" + Me, "bob"}},
        {"the own nick made halfop", "MODE #k +h kelvouser", QStringLiteral("* op sets mode: +h kelvouser"),
         {"@op", "%+" + Me, "bob"}},
    };
    for (const ModeCase& c : modes) {
        SCOPED_TRACE(c.What);
        op->Send(c.Line);
        // The log is read once, without waiting, so the waits for the line and the members have to
        // come first.
        EXPECT_EQ(WaitForLine(QStringLiteral("#k"), c.Shown), QStringLiteral("Mode")) << Debug();
        EXPECT_TRUE(WaitForMembers(QStringLiteral("#k"), c.Members)) << Members(QStringLiteral("#k")).join(' ').toStdString();
        EXPECT_TRUE(Log(QStringLiteral("#k.log")).contains(c.Shown + QStringLiteral("\r\n")));
    }
}

TEST_P(LiveServers, TopicShowsItsSetterAndTime)
{
    auto op = Operator("#k");
    const int from = op->LineCount();
    op->Send("TOPIC #k :the first topic");
    // The topic must be set before the client joins. Otherwise the client could see the change as
    // it happens, with the text for a new topic, instead of the stored topic and its setter.
    ASSERT_GE(op->WaitForLine(" TOPIC #k ", 5000, from), 0);
    ConnectClient();
    const qint64 joinedAt = QDateTime::currentSecsSinceEpoch();
    ClientJoins(QStringLiteral("#k"));
    EXPECT_EQ(WaitForLine(QStringLiteral("#k"), QStringLiteral("* Topic is 'the first topic'")), QStringLiteral("Mode")) << Debug();

    // The time as the server sent it, a ':' before it or not.
    const QStringList setBy = Received(" 333 ");
    // Exactly one 333 is required, since the expected time is taken from the first match.
    ASSERT_EQ(setBy.size(), 1) << Debug();
    // The time is the last field. From "... 333 kelvouser #k op :1700000000" the cut gives
    // ":1700000000", and the step below removes the colon, which would make the conversion fail.
    QString number = setBy[0].section(QLatin1Char(' '), -1);
    if (number.startsWith(QLatin1Char(':')))
        number.remove(0, 1);
    // Text that is no number converts to 0, which is far outside the 600 seconds allowed below.
    const qint64 seconds = number.toLongLong();
    EXPECT_LE(std::abs(seconds - joinedAt), 600) << "the server's clock: " << setBy[0].toStdString();
    // fromSecsSinceEpoch gives local time, so the client is expected to show the setter's time in
    // the local zone.
    const QString when = QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString shown = QStringLiteral("* Set by op at ") + when;
    EXPECT_EQ(WaitForLine(QStringLiteral("#k"), shown), QStringLiteral("Mode")) << Debug();
    // A setter time misread as 0 would show up as the first day of the epoch.
    EXPECT_EQ(LinesOf(QStringLiteral("#k")).filter(QStringLiteral("1970-01-01")), QStringList());

    // With the client in the channel, the change arrives as a TOPIC from op and has its own
    // wording, unlike the topic told on joining.
    op->Send("TOPIC #k :a new topic");
    EXPECT_EQ(WaitForLine(QStringLiteral("#k"), QStringLiteral("* op sets topic to 'a new topic'")), QStringLiteral("Mode")) << Debug();
    const QString log = Log(QStringLiteral("#k.log"));
    for (const QString& line : {QStringLiteral("* Topic is 'the first topic'"), shown,
                                QStringLiteral("* op sets topic to 'a new topic'")})
        EXPECT_TRUE(log.contains(line + QStringLiteral("\r\n"))) << line.toStdString() << "\n" << log.toStdString();
}

TEST_P(LiveServers, WhoisOfAUserFromIpv6)
{
    ConnectClient();
    auto bob = Peer("bob", true);
    // Bob is alone in #w and therefore its op, which is where the "@#w" of the 319 case comes
    // from. The client stays outside the channel.
    ASSERT_TRUE(bob->Join("#w"));
    const QString bobHost = UserHostOf(*bob);
    // Without this precondition the 311 case could pass with an ordinary host and say nothing
    // about IPv6. The text also holds the user part, hence contains.
    ASSERT_TRUE(bobHost.contains(QStringLiteral("::1"))) << bobHost.toStdString();

    Srv()->SendLine(QStringLiteral("WHOIS bob"));
    const QString status = QStringLiteral("Status: KelvoNet");
    struct WhoisCase {
        const char* What;
        QString Shown;
    };
    const WhoisCase replies[] = {
        {"311, the user and the IPv6 host", QStringLiteral("bob is %1 - Kelvo test peer").arg(bobHost)},
        {"312", QStringLiteral("bob is using irc.kelvo.test - Kelvo test server")},
        {"319", QStringLiteral("bob is on @#w")},
    };
    for (const WhoisCase& c : replies) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(WaitForLine(status, c.Shown), QStringLiteral("Fg")) << Debug();
        EXPECT_TRUE(Log(QStringLiteral("_Status%3A KelvoNet.log")).contains(c.Shown + QStringLiteral("\r\n")));
    }
    EXPECT_EQ(WindowNames(), QStringList({"Debug", status})) << "WHOIS opens no window";
}

TEST_P(LiveServers, FiftyCharacterChannel)
{
    // The '#' and 49 letters make 50 characters.
    const QString channel = QStringLiteral("#") + QString(49, QLatin1Char('c'));
    const QByteArray channelBytes = channel.toUtf8();
    ConnectClient();
    ClientJoins(channel);
    ASSERT_NE(Channel(channel), nullptr) << WindowNames().join(' ').toStdString();
    EXPECT_EQ(Channel(channel)->Name, channel);
    EXPECT_EQ(LinesOf(channel).value(0), QStringLiteral("* Now talking in ") + channel);
    // The client is the first to join here, so it is the op.
    EXPECT_TRUE(WaitForMembers(channel, {"@" + Me}));

    auto bob = Peer("bob", true);
    ASSERT_TRUE(bob->Join(channelBytes));
    EXPECT_EQ(WaitForLine(channel, QStringLiteral("* bob (%1) has joined %2").arg(UserHostOf(*bob), channel)), QStringLiteral("Join"))
        << Debug();
    // A name cut short anywhere on the way would not match the window, and the line would not
    // appear in it.
    bob->Send("PRIVMSG " + channelBytes + " :hello in a long channel");
    EXPECT_EQ(WaitForLine(channel, QStringLiteral("<bob> hello in a long channel")), QStringLiteral("Fg")) << Debug();
    EXPECT_EQ(WindowNames(), QStringList({"Debug", "Status: KelvoNet", channel})) << "no query window for bob";

    // Typed text goes to the channel of that whole name.
    ASSERT_EQ(Srv()->VisibleWindow(), CServerWnd::WindowOf(Channel(channel)));
    // Taken before the text is typed, so that the wait looks at what bob receives afterwards.
    const int from = bob->LineCount();
    Srv()->ExecuteInput(QStringLiteral("hi from kelvo"), 0);
    // Bob's copy has been through the server, so it proves that the full name was sent and not
    // merely shown.
    EXPECT_GE(bob->WaitForLine("PRIVMSG " + channelBytes + " :hi from kelvo", 5000, from), 0) << Debug();
    EXPECT_EQ(LinesOf(channel).last(), QStringLiteral("<kelvouser> hi from kelvo"));

    Srv()->SendLine(QStringLiteral("PART ") + channel);
    EXPECT_TRUE(WaitUntil([&] { return Srv()->FindConversation(channel) == nullptr; })) << Debug();
    // Channel names such as this one are used for the log file as they are, with ".log" added.
    const QString log = Log(channel + QStringLiteral(".log"));
    EXPECT_TRUE(log.contains(QStringLiteral("<bob> hello in a long channel\r\n<kelvouser> hi from kelvo\r\nSession Close: ")))
        << log.toStdString();
}

// Each test runs once per product. The function below supplies the suffix of the test's name,
// which gtest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Both, LiveServers, ::testing::Values(IrcProduct::Ngircd, IrcProduct::Inspircd),
                         [](const ::testing::TestParamInfo<IrcProduct>& info) {
                             return std::string(ProductName(info.param));
                         });

} // namespace
