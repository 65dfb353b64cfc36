// Commands typed into #a's input line of the real program, on a private Xvfb display against
// ngircd with raw peers in the channel: what the logs show and what the others receive, for
// away, topic, op and kick, ignore, and the find bar.
#include "DesktopTest.h"
#include "IrcPeer.h"
#include "NgircdServer.h"
#include "Printers.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>
#include <memory>

using namespace e2e;

namespace {

const QByteArray Ann = "peerann";
// A second member of #a that nobody ignores: its lines show the client has read up to them.
const QByteArray Bea = "peerbea";
const QString StatusLog = QStringLiteral("_Status.log");

class CommandsWalkTest : public DesktopTest {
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
        // Bea opens #a and so holds its operator status; she hands it to the client below.
        for (auto [peer, nick] : {std::pair{&Other, Bea}, std::pair{&Peer, Ann}}) {
            ASSERT_TRUE(peer->Connect(Server->Port()));
            ASSERT_TRUE(peer->Register(nick));
            ASSERT_TRUE(peer->Join("#a"));
        }
        Program.WriteSettings(SettingsFor("127.0.0.1", Server->Port()));
        Launch();
    }

    QString ChannelLog() const
    {
        return QFileInfo::exists(Program.LogPath(QStringLiteral("#a.log"))) ? QStringLiteral("#a.log")
                                                                            : QStringLiteral("_#a.log");
    }
    QStringList LogFiles() const
    {
        return QDir(Program.LogPath(QString())).entryList(QDir::Files, QDir::Name);
    }
    QByteArray AllLogs() const
    {
        QByteArray all;
        for (const QString& f : LogFiles())
            all += Program.ReadLog(f);
        return all;
    }
    // A line from the client reached the peer, from index from on.
    bool PeerGets(const IrcPeer& peer, const QByteArray& rest, int from)
    {
        return peer.WaitForLineMatching([&](const QByteArray& l) { return FromClient(l, rest); }, 10000 * Slow, from)
            >= 0;
    }
    // Pixels of the current match's highlight in a screenshot of the window.
    int MatchPixels(const QString& name)
    {
        const QImage shot = SettledShot(name);
        int count = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) == QColor(255, 150, 50).rgb())
                    ++count;
        return count;
    }

    std::unique_ptr<NgircdServer> Server;
    IrcPeer Peer;
    IrcPeer Other;
};

TEST_F(CommandsWalkTest, AwayTopicOpKickIgnoreAndFind)
{
    int from = Peer.LineCount();
    TypeLine(QStringLiteral("/join #a"));
    ASSERT_GE(Peer.WaitForLineMatching(
                  [](const QByteArray& l) { return l.startsWith(":" + OwnNick + "!") && l.contains(" JOIN ") && l.endsWith("#a"); },
                  10000 * Slow, from),
              0);
    ASSERT_NE(X->FindWindow(Program.Process().Pid(), QStringLiteral(" / #a$"), 5000 * Slow), 0u);
    const QString log = ChannelLog();
    from = Peer.LineCount();
    ASSERT_TRUE(Other.Send("MODE #a +o " + OwnNick));
    ASSERT_GE(Peer.WaitForLine("MODE #a +o " + OwnNick, 5000 * Slow, from), 0);
    ASSERT_TRUE(Program.WaitForLog(log, "+o " + OwnNick, 10000 * Slow)) << Program.ReadLog(log).toStdString();

    // The away reply shows where it was asked.
    TypeLine(QStringLiteral("/away out for lunch"));
    EXPECT_TRUE(Program.WaitForLog(log, "marked as being away", 10000 * Slow)) << Program.ReadLog(log).toStdString();
    EXPECT_FALSE(Program.ReadLog(StatusLog).contains("marked as being away")) << Program.ReadLog(StatusLog).toStdString();

    from = Peer.LineCount();
    TypeLine(QStringLiteral("/topic #a Lunch topic"));
    EXPECT_TRUE(PeerGets(Peer, "TOPIC #a :Lunch topic", from));
    EXPECT_TRUE(Program.WaitForLog(log, "sets topic to 'Lunch topic'", 10000 * Slow)) << Program.ReadLog(log).toStdString();

    from = Peer.LineCount();
    TypeLine(QStringLiteral("/op ") + QString::fromLatin1(Ann));
    EXPECT_TRUE(PeerGets(Peer, "MODE #a +o " + Ann, from));
    from = Peer.LineCount();
    TypeLine(QStringLiteral("/kick ") + QString::fromLatin1(Ann) + QStringLiteral(" bye"));
    EXPECT_TRUE(PeerGets(Peer, "KICK #a " + Ann + " :bye", from));
    ASSERT_TRUE(Peer.Join("#a"));

    // Ignored: neither the channel line nor the private one is shown, logged or given a window.
    from = Peer.LineCount();
    TypeLine(QStringLiteral("/ignore ") + QString::fromLatin1(Ann));
    ASSERT_TRUE(Program.WaitForLog(log, "Ignoring " + Ann, 10000 * Slow)) << Program.ReadLog(log).toStdString();
    const QStringList filesBefore = LogFiles();
    const int otherFrom = Other.LineCount();
    ASSERT_TRUE(Peer.Send("PRIVMSG " + OwnNick + " :psst quietly"));
    ASSERT_TRUE(Peer.Send("PRIVMSG #a :loudly ignored"));
    // The server relays in order: once Bea has Ann's line, the client has both before Bea's.
    ASSERT_GE(Other.WaitForLine("loudly ignored", 5000 * Slow, otherFrom), 0);
    ASSERT_TRUE(Other.Send("PRIVMSG #a :after the ignored ones"));
    ASSERT_TRUE(Program.WaitForLog(log, "after the ignored ones", 10000 * Slow)) << Program.ReadLog(log).toStdString();
    const QByteArray all = AllLogs();
    EXPECT_FALSE(all.contains("psst quietly")) << all.toStdString();
    EXPECT_FALSE(all.contains("loudly ignored")) << all.toStdString();
    EXPECT_EQ(LogFiles(), filesBefore);
    EXPECT_FALSE(QFileInfo::exists(Program.LogPath(QString::fromLatin1(Ann) + QStringLiteral(".log"))));
    EXPECT_FALSE(QFileInfo::exists(Program.LogPath(QStringLiteral("_") + QString::fromLatin1(Ann) + QStringLiteral(".log"))));
    EXPECT_NE(X->FindWindow(Program.Process().Pid(), QStringLiteral(" / #a$"), 1000 * Slow), 0u) << "#a lost the window";
    EXPECT_EQ(X->FocusedWindow(), Window);

    // Find: the word is in #a's lines; the bar takes what is typed and marks the match.
    EXPECT_EQ(MatchPixels(QStringLiteral("before-find")), 0);
    ASSERT_TRUE(X->Keys({QStringLiteral("ctrl+f")}));
    WaitUntil(500 * Slow, [] { return false; });
    TypeLine(QStringLiteral("Lunch"));
    EXPECT_TRUE(WaitUntil(5000 * Slow, [&] { return MatchPixels(QStringLiteral("found")) > 20; })) << "no match marked";
    // Escape closes the bar and gives the input line back, which was left empty.
    from = Other.LineCount();
    ASSERT_TRUE(X->Keys({QStringLiteral("Escape")}));
    WaitUntil(300 * Slow, [] { return false; });
    ASSERT_TRUE(X->Keys({QStringLiteral("Return")}));
    EXPECT_LT(Other.WaitForLine("PRIVMSG #a", 1000 * Slow, from), 0) << "the find text went to the input line";
    from = Other.LineCount();
    TypeLine(QStringLiteral("still here"));
    EXPECT_TRUE(PeerGets(Other, "PRIVMSG #a :still here", from)) << "the input line did not get the keyboard back";
}

} // namespace
