// Two networks at once through the real binary: ngircd and InspIRCd on loopback, each with its
// own nick, real name, channel, login and commands; each window's lines reach its own network
// only, and an exit keeps the window's size and each network's channels for the next start.
#include "DesktopTest.h"
#include "InspircdServer.h"
#include "IrcPeer.h"
#include "NgircdServer.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <memory>

using namespace e2e;

namespace {

class TwoNetworksTest : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString why = InspircdServer::CannotRun();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        NgircdServer::Options ng;
        ng.Network = QByteArray();
        ng.ExtraGlobal = "Password = ngpass\n";
        Ngircd = std::make_unique<NgircdServer>(ng);
        ASSERT_TRUE(Ngircd->Started()) << Ngircd->Log().toStdString();
        InspircdServer::Options insp;
        insp.Network = "Inspired";
        insp.Password = "insppass";
        Inspircd = std::make_unique<InspircdServer>(insp);
        ASSERT_TRUE(Inspircd->Started()) << Inspircd->Log().toStdString();

        ASSERT_TRUE(NgPeer.Connect(Ngircd->Port()));
        ASSERT_TRUE(NgPeer.Send("PASS ngpass"));
        ASSERT_TRUE(NgPeer.Register("peerng"));
        ASSERT_TRUE(NgPeer.Join("#ng"));
        ASSERT_TRUE(NgPeer.Join("#typed"));
        ASSERT_TRUE(InspPeer.Connect(Inspircd->Port()));
        ASSERT_TRUE(InspPeer.Send("PASS insppass"));
        ASSERT_TRUE(InspPeer.Register("peerinsp"));
        ASSERT_TRUE(InspPeer.Join("#insp"));

        const QByteArray common = "ConfirmExit=0\r\nCheckForUpdates=0\r\nCodepage=utf8\r\nLogging=1\r\nLogDirectory=logs\r\n"
                                  "QuitMessage=end of test\r\nConversationFont=DejaVu Sans\r\n"
                                  "ButtonFont=DejaVu Sans\r\nNicklistFont=DejaVu Sans\r\n";
        Program.WriteSettings("; two networks\r\n"
                              "AutoConnect=1\r\nServer=127.0.0.1\r\nServerPort=" + QByteArray::number(Ngircd->Port())
                              + "\r\nServerSecure=0\r\nServerPass=ngpass\r\nNick1=alice\r\nIdent=alicei\r\n"
                                "Realname=Alice on ngircd\r\nChannels=#ng\r\n"
                                "ConnectCommands=/msg #ng hello from the first network\r\n"
                              + common
                              + "[Kelvo network]\r\nNetworkName=Inspired\r\nAutoConnect=1\r\nServer=127.0.0.1\r\n"
                                "ServerPort=" + QByteArray::number(Inspircd->Port())
                              + "\r\nServerSecure=0\r\nServerPass=insppass\r\nNick1=bob\r\nIdent=bobi\r\n"
                                "Realname=Bob on InspIRCd\r\nChannels=#insp\r\n"
                                "ConnectCommands=/msg #insp hello from the second network\r\n");
        Launch();
    }

    // The peer's WHOIS of nick, its 311 line; empty when none came.
    static QByteArray Whois(IrcPeer& peer, const QByteArray& nick)
    {
        const int from = peer.LineCount();
        peer.Send("WHOIS " + nick);
        const int at = peer.WaitForLineMatching([&](const QByteArray& l) { return l.contains(" 311 "); }, 5000 * Slow, from);
        return at < 0 ? QByteArray() : peer.Lines().at(at);
    }

    static bool Saw(IrcPeer& peer, const QByteArray& needle, int timeoutMs)
    {
        return peer.WaitForLine(needle, timeoutMs) >= 0;
    }

    std::unique_ptr<NgircdServer> Ngircd;
    std::unique_ptr<InspircdServer> Inspircd;
    IrcPeer NgPeer, InspPeer;
};

TEST_F(TwoNetworksTest, EachNetworkHasItsOwnWindowLoginAndLines)
{
    // Each network: its nick, its channel, its commands after the welcome.
    ASSERT_TRUE(Saw(NgPeer, ":alice!", 15000 * Slow)) << Ngircd->Log().toStdString();
    ASSERT_TRUE(Saw(NgPeer, "PRIVMSG #ng :hello from the first network", 10000 * Slow));
    ASSERT_TRUE(Saw(InspPeer, ":bob!", 15000 * Slow)) << Inspircd->Log().toStdString();
    ASSERT_TRUE(Saw(InspPeer, "PRIVMSG #insp :hello from the second network", 10000 * Slow));
    EXPECT_TRUE(Whois(NgPeer, "alice").contains(":Alice on ngircd"));
    EXPECT_TRUE(Whois(InspPeer, "bob").contains(":Bob on InspIRCd"));

    // Typed into the window in front (the first network's channel): to ngircd only.
    TypeLine(QStringLiteral("typed into the first window"));
    ASSERT_TRUE(Saw(NgPeer, "PRIVMSG #ng :typed into the first window", 10000 * Slow));
    for (const QByteArray& line : NgPeer.Lines())
        EXPECT_FALSE(line.contains("second network") || line.contains(":bob!")) << line.toStdString();
    for (const QByteArray& line : InspPeer.Lines())
        EXPECT_FALSE(line.contains("first") || line.contains(":alice!")) << line.toStdString();

    // A channel joined by hand is kept at exit like the configured ones.
    TypeLine(QStringLiteral("/join #typed"));
    ASSERT_TRUE(Saw(NgPeer, "JOIN :#typed", 10000 * Slow) || Saw(NgPeer, "JOIN #typed", 100));

    // An exit keeps the window's size and each network's open channel.
    const std::pair<int, int> size = X->WindowSize(Window);
    ChooseExit();
    ASSERT_TRUE(Program.Process().WaitForExit(5000 * Slow)) << "the program did not end";
    QFile file(QDir(Program.Directory()).filePath(QStringLiteral("Kelvo.ini")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    const qsizetype section = saved.indexOf("[Kelvo network]");
    ASSERT_GT(section, 0);
    EXPECT_TRUE(saved.left(section).contains("OpenChannels = #ng, #typed\r\n")) << saved.toStdString();
    EXPECT_TRUE(saved.mid(section).contains("OpenChannels = #insp\r\n")) << saved.toStdString();
    EXPECT_TRUE(saved.contains(QByteArray("WindowGeometry = ")));
    EXPECT_TRUE(saved.contains("ServerPass = insppass\r\n")) << "the section keeps its login";

    // The next start comes back at that size, on both networks.
    Program.Process().Stop(1000);
    const int ngFrom = NgPeer.LineCount(), inspFrom = InspPeer.LineCount();
    Launch();
    if (HasFatalFailure())
        return;
    EXPECT_GE(NgPeer.WaitForLineMatching(
                  [](const QByteArray& l) { return l.startsWith(":alice!") && l.contains("JOIN") && l.contains("#typed"); },
                  15000 * Slow, ngFrom),
              0)
        << "the channel open at exit was not joined again";
    EXPECT_GE(InspPeer.WaitForLine(":bob!", 15000 * Slow, inspFrom), 0);
    EXPECT_EQ(X->WindowSize(Window), size);
}

} // namespace
