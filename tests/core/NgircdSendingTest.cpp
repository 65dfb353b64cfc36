// What the client sends, against a real ngircd with a second member in the channel: a long
// message arrives whole in several lines, a 50-line paste arrives whole and in order, a flood
// of CTCP requests gets no more replies than the budget, and the client stays connected. The
// server runs with its relaxed flood protection for every client (user mode F): otherwise it
// reads 3 lines or 256 bytes a second, and the tests would wait on that instead of the client.
#include "IrcPeer.h"
#include "NgircdServer.h"
#include "ServerFixture.h"
#include "WaitUntil.h"
#include "core/SendingClock.h"
#include "display/ConversationWnd.h"
#include "ui/InputEdit.h"

#include <QApplication>
#include <QClipboard>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

class NgircdSending : public ServerFixture {
protected:
    static NgircdServer::Options Relaxed()
    {
        NgircdServer::Options options;
        options.ExtraOptions = "DefaultUserModes = F\n";
        return options;
    }

    // The client in "#kelvo" beside the peer "watcher", on a connection paced at a line every
    // intervalMs after the usual burst (0: not paced). A connection keeps the pace it began with.
    void JoinBeside(const NgircdServer& irc, IrcPeer& peer, int intervalMs)
    {
        CSession::SetPacingForTests(0, intervalMs);
        ASSERT_TRUE(irc.Started()) << irc.Log().toStdString();
        ASSERT_TRUE(peer.Connect(irc.Port()));
        ASSERT_TRUE(peer.Register("watcher"));
        ASSERT_TRUE(peer.Join("#kelvo"));
        Create(false);
        Settings.Server = QStringLiteral("127.0.0.1");
        Settings.ServerPort = irc.Port();
        Settings.ServerSecure = 0;
        Server->StartConnection();
        ASSERT_TRUE(WaitUntil([&] { return Server->Session.Registered; })) << irc.Log().toStdString();
        Server->ExecuteInput(QStringLiteral("/join #kelvo"), 0);
        ASSERT_TRUE(WaitUntil([&] { return Server->FindConversation(QStringLiteral("#kelvo")) != nullptr; }));
        ASSERT_GE(peer.WaitForLine(":kelvouser!", 5000), 0);
    }

    // The texts the peer received from the client in "#kelvo", from line index from on.
    static QList<QByteArray> FromClient(const IrcPeer& peer, const QByteArray& target = "#kelvo", int from = 0)
    {
        QList<QByteArray> out;
        const QByteArray marker = " PRIVMSG " + target + " :";
        const QList<QByteArray> lines = peer.Lines();
        for (int i = from; i < lines.size(); ++i)
            if (lines[i].startsWith(":kelvouser!") && lines[i].contains(marker))
                out.append(lines[i].mid(lines[i].indexOf(marker) + marker.size()));
        return out;
    }

    // Still registered and heard: a last message gets through and no ERROR came.
    void ExpectStillConnected(IrcPeer& peer)
    {
        EXPECT_TRUE(Server->IsThreadAlive());
        Server->ExecuteInput(QStringLiteral("/msg watcher still here"), 0);
        EXPECT_TRUE(WaitUntil([&] { return peer.WaitForLine("PRIVMSG watcher :still here", 0) >= 0; }));
        for (const QString& line : LinesOf(QStringLiteral("Debug")))
            EXPECT_FALSE(line.startsWith(QStringLiteral("[<<] ERROR"))) << line.toStdString();
    }
};

TEST_F(NgircdSending, ALongMessageArrivesWholeInSeveralLines)
{
    struct Case {
        const char* What;
        QString Text;
        QByteArray Joiner;
    };
    QString words;
    for (int i = 0; words.toUtf8().size() < 1500; ++i)
        words += QStringLiteral("gr%1%2e %3 ").arg(QChar(0xFC)).arg(QChar(0x00DF)).arg(i);
    words = words.trimmed();
    const Case cases[] = {
        {"words with umlauts, cut at spaces", words, " "},
        {"no space in 1,000 bytes of four-byte characters", QString::fromUtf8("\xF0\x9F\x98\x80").repeated(250), ""},
    };
    NgircdServer irc(Relaxed());
    IrcPeer peer;
    JoinBeside(irc, peer, 50);
    ASSERT_FALSE(HasFatalFailure());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const int from = peer.LineCount();
        Server->ExecuteInput(c.Text, 0);
        const QByteArray whole = c.Text.toUtf8();
        ASSERT_TRUE(WaitUntil([&] { return FromClient(peer, "#kelvo", from).join(c.Joiner).size() >= whole.size(); }))
            << FromClient(peer, "#kelvo", from).join("|").toStdString();
        const QList<QByteArray> parts = FromClient(peer, "#kelvo", from);
        EXPECT_GE(parts.size(), c.Joiner.isEmpty() ? 3 : 4);
        EXPECT_EQ(parts.join(c.Joiner), whole);
        for (const QByteArray& part : parts)
            EXPECT_TRUE(QString::fromUtf8(part).toUtf8() == part) << "a part cut inside a character";
    }
    ExpectStillConnected(peer);
}

TEST_F(NgircdSending, AFiftyLinePasteArrivesWholeAndInOrderWhileAPingIsAnsweredAtOnce)
{
    // The server asks a silent client after 5 s and drops it 5 s later without a PONG.
    NgircdServer::Options options = Relaxed();
    options.PingTimeout = 5;
    options.PongTimeout = 5;
    NgircdServer irc(options);
    IrcPeer peer;
    // The usual burst, then a line every 20 ms instead of every 2 s.
    JoinBeside(irc, peer, 20);
    ASSERT_FALSE(HasFatalFailure());
    // The pace stands still, a whole burst saved up (the JOIN took a share): the burst goes, the
    // rest of the paste waits, the client is silent.
    FreezeSendingClockForTests(SendingClockMs());
    AdvanceSendingClockForTests(1000);

    QStringList paste;
    for (int i = 0; i < 50; ++i)
        paste.append(QStringLiteral("paste %1 ").arg(i) + QString(3, QChar(0xE4)));
    const int from = peer.LineCount();
    CInputEdit edit;
    edit.VisibleServer = [this] { return Server; };
    QApplication::clipboard()->setText(paste.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    edit.OnPaste();
    ASSERT_TRUE(WaitUntil([&] { return FromClient(peer, "#kelvo", from).size() >= 5; }));
    EXPECT_EQ(LinesOf(Server->StatusWnd).filter(QStringLiteral("held back")).size(), 1)
        << LinesOf(Server->StatusWnd).join(QLatin1Char('\n')).toStdString();

    // The server's PING comes while 45 lines are held; a PONG held behind them would get the
    // client dropped once the server's wait is over.
    const auto pinged = [&] { return LinesOf(QStringLiteral("Debug")).contains(QStringLiteral("[<<] PING :irc.kelvo.test")); };
    ASSERT_TRUE(WaitUntil(pinged, 10000));
    EXPECT_TRUE(LinesOf(QStringLiteral("Debug")).contains(QStringLiteral("[>>] PONG irc.kelvo.test")));
    const auto dropped = [&] {
        return !Server->IsThreadAlive() || !LinesOf(QStringLiteral("Debug")).filter(QStringLiteral("[<<] ERROR")).isEmpty();
    };
    EXPECT_FALSE(WaitUntil(dropped, 7000)) << irc.Log().toStdString();
    EXPECT_EQ(FromClient(peer, "#kelvo", from).size(), 5) << "the paste stayed held meanwhile";

    // The clock moves on by hand: five more lines each time.
    for (int sent = 10; sent <= 50; sent += 5) {
        AdvanceSendingClockForTests(1000);
        ASSERT_TRUE(WaitUntil([&] { return FromClient(peer, "#kelvo", from).size() >= sent; }))
            << FromClient(peer, "#kelvo", from).size();
    }
    // Real time is far past the clock the test moved.
    UnfreezeSendingClockForTests();
    const QList<QByteArray> got = FromClient(peer, "#kelvo", from);
    ASSERT_EQ(got.size(), 50);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(QString::fromUtf8(got[i]), paste[i]);
    EXPECT_EQ(LinesOf(Server->StatusWnd).filter(QStringLiteral("held back")).size(), 1) << "said once";
    // The paste's entries reach the channel's log whole and in order.
    const QString log = QString::fromUtf8(ReadFile(QStringLiteral("logs/#kelvo.log")));
    qsizetype at = 0;
    for (const QString& line : paste) {
        at = log.indexOf(QStringLiteral("<kelvouser> ") + line + QStringLiteral("\r\n"), at);
        ASSERT_GE(at, 0) << line.toStdString() << " missing or out of order in:\n" << log.toStdString();
    }
    ExpectStillConnected(peer);
}

TEST_F(NgircdSending, AFloodOfCtcpRequestsGetsNoMoreThanTheBudget)
{
    NgircdServer irc(Relaxed());
    IrcPeer peer;
    // Only the budget limits the replies here, on a clock that does not move.
    JoinBeside(irc, peer, 0);
    ASSERT_FALSE(HasFatalFailure());
    FreezeSendingClockForTests(0);
    std::vector<std::unique_ptr<IrcPeer>> flooders;
    for (int i = 0; i < 5; ++i) {
        flooders.push_back(std::make_unique<IrcPeer>());
        ASSERT_TRUE(flooders.back()->Connect(irc.Port()));
        ASSERT_TRUE(flooders.back()->Register("flood" + QByteArray::number(i)));
    }
    // 200 requests in all, VERSION and PING by turns.
    for (int round = 0; round < 40; ++round)
        for (auto& flooder : flooders)
            ASSERT_TRUE(flooder->Send(round % 2 ? "PRIVMSG kelvouser :\x01VERSION\x01"
                                                : "PRIVMSG kelvouser :\x01PING " + QByteArray::number(round) + "\x01"));
    for (auto& flooder : flooders)
        ASSERT_TRUE(flooder->Send("PRIVMSG kelvouser :done"));
    // Every request has been dispatched once every "done" has.
    ASSERT_TRUE(WaitUntil([&] {
        return LinesOf(QStringLiteral("Debug")).filter(QStringLiteral(" PRIVMSG kelvouser :done")).size() == 5;
    }));
    // What the client sent before its last line has arrived once that line has.
    int replies = 0;
    for (auto& flooder : flooders) {
        Server->ExecuteInput(QStringLiteral("/msg ") + QString::fromLatin1(flooder->Nick()) + QStringLiteral(" over"), 0);
        ASSERT_TRUE(WaitUntil([&] { return flooder->WaitForLine("PRIVMSG " + flooder->Nick() + " :over", 0) >= 0; }))
            << LinesOf(QStringLiteral("Debug")).mid(LinesOf(QStringLiteral("Debug")).size() - 30).join(QLatin1Char('\n')).toStdString()
            << flooder->Lines().join('\n').toStdString();
        int toThis = 0;
        for (const QByteArray& line : flooder->Lines())
            toThis += line.startsWith(":kelvouser!") && line.contains(" NOTICE ") ? 1 : 0;
        EXPECT_LE(toThis, 3);
        replies += toThis;
    }
    EXPECT_EQ(replies, 10);
    EXPECT_EQ(LinesOf(QStringLiteral("Debug")).filter(QStringLiteral("Too many CTCP requests")).size(), 1);
    ExpectStillConnected(peer);
}

} // namespace
