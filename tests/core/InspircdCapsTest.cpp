// Capability negotiation against a real InspIRCd with the IRCv3 modules loaded: what the
// client asks for, the nick list with several prefixes a member holds, the lines away-notify
// and chghost bring, and capabilities that come and go after registration (cap-notify).
#include "InspircdServer.h"
#include "IrcPeer.h"
#include "LineCases.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

namespace {

const QString Me = QStringLiteral("kelvouser");

class InspircdCaps : public LineFixture {
protected:
    void SetUp() override
    {
        LineFixture::SetUp();
        const QString why = InspircdServer::CannotRun();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        InspircdServer::Options options;
        options.Ircv3 = true;
        Irc = std::make_unique<InspircdServer>(options);
        ASSERT_TRUE(Irc->Started()) << Irc->Log().toStdString();
    }

    void TearDown() override
    {
        QuitLive();
        LineFixture::TearDown();
        Irc.reset();
    }

    std::unique_ptr<IrcPeer> Peer(const QByteArray& nick)
    {
        auto peer = std::make_unique<IrcPeer>();
        EXPECT_TRUE(peer->Connect(Irc->Port()));
        EXPECT_TRUE(peer->Register(nick)) << Irc->Log().toStdString();
        return peer;
    }

    // Sends a line as the peer and waits for the server's answer holding needle.
    static bool Ask(IrcPeer& peer, const QByteArray& line, const QByteArray& needle)
    {
        const int from = peer.LineCount();
        peer.Send(line);
        return peer.WaitForLine(needle, 5000, from) >= 0;
    }

    QStringList Sent(const QString& start) const
    {
        QStringList out;
        for (const QString& line : LinesOf(QStringLiteral("Debug")))
            if (line.startsWith(QStringLiteral("[>>] ") + start))
                out.append(line.mid(5));
        return out;
    }

    bool Shows(const QString& window, const QString& text)
    {
        return WaitUntil([&] { return LinesOf(window).contains(text); }, 5000);
    }

    std::unique_ptr<InspircdServer> Irc;
};

TEST_F(InspircdCaps, NegotiatesAndShowsWhatTheCapabilitiesBring)
{
    auto op = Peer("op");
    ASSERT_TRUE(Ask(*op, QByteArray("OPER ") + RealIrcServer::OperName + " " + RealIrcServer::OperPassword, " 381 "));
    ASSERT_TRUE(op->Join("#caps"));
    auto bob = Peer("bob");
    ASSERT_TRUE(bob->Join("#caps"));
    // Two prefixes before the client comes: only NAMES can tell it of both.
    ASSERT_TRUE(Ask(*op, "MODE #caps +ov bob bob", "MODE #caps +ov"));

    CreateForCase();
    Srv()->Session.LineSink = nullptr;
    Srv()->Session.Nick = Me;
    Settings.Server = QStringLiteral("127.0.0.1");
    Settings.ServerPort = Irc->Port();
    Settings.ServerSecure = 0;
    Srv()->StartConnection();
    ASSERT_TRUE(WaitUntil([&] { return Srv()->Session.Registered && !Sent(QStringLiteral("CAP END")).isEmpty(); })) << Debug();
    const QStringList requested = Sent(QStringLiteral("CAP REQ :"));
    ASSERT_EQ(requested.size(), 1) << Debug();
    const QStringList asked = requested.first().mid(9).split(QLatin1Char(' '));
    for (const char* cap : {"multi-prefix", "server-time", "away-notify", "account-notify", "extended-join", "chghost",
                            "invite-notify", "userhost-in-names", "cap-notify"}) {
        EXPECT_TRUE(asked.contains(QLatin1String(cap))) << cap << "\n" << Debug();
        EXPECT_TRUE(Srv()->Session.Caps.Enabled(QLatin1String(cap))) << cap;
    }
    // echo-message is asked for only when offered (its module is not loaded here).
    EXPECT_FALSE(asked.contains(QStringLiteral("echo-message")));

    Srv()->SendLine(QStringLiteral("JOIN #caps"));
    ASSERT_TRUE(WaitUntil([&] { return Members(QStringLiteral("#caps")).size() == 3; })) << Debug();
    // userhost-in-names sends nick!user@host; the list holds the nick with every prefix.
    QStringList members = Members(QStringLiteral("#caps"));
    members.sort();
    EXPECT_EQ(members, QStringList({QStringLiteral("@+bob"), QStringLiteral("@op"), Me}))
        << Members(QStringLiteral("#caps")).join(' ').toStdString();
    // Losing one prefix leaves the other.
    ASSERT_TRUE(Ask(*op, "MODE #caps -o bob", "MODE #caps -o"));
    EXPECT_TRUE(WaitUntil([&] { return Members(QStringLiteral("#caps")).contains(QStringLiteral("+bob")); }))
        << Members(QStringLiteral("#caps")).join(' ').toStdString();

    bob->Send("AWAY :gone fishing");
    EXPECT_TRUE(Shows(QStringLiteral("#caps"), QStringLiteral("* bob is away: gone fishing"))) << Debug();
    bob->Send("AWAY");
    EXPECT_TRUE(Shows(QStringLiteral("#caps"), QStringLiteral("* bob is back"))) << Debug();
    op->Send("CHGHOST bob new.host.example");
    EXPECT_TRUE(WaitUntil([&] {
        return !LinesOf(QStringLiteral("#caps")).filter(QStringLiteral("@new.host.example")).isEmpty();
    })) << Debug();
    const QStringList moved = LinesOf(QStringLiteral("#caps")).filter(QStringLiteral("@new.host.example"));
    ASSERT_EQ(moved.size(), 1);
    EXPECT_TRUE(moved.first().startsWith(QStringLiteral("* bob is now "))) << moved.first().toStdString();
    EXPECT_EQ(LinesOf(Srv()->StatusWnd).filter(QStringLiteral("bob")), QStringList()) << "only the channel shows them";

    // cap-notify: a module unloaded takes its capability, loaded again the client asks anew.
    ASSERT_TRUE(Ask(*op, "UNLOADMODULE m_ircv3_chghost", "m_ircv3_chghost")) << Irc->Log().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return !Srv()->Session.Caps.Enabled(QStringLiteral("chghost")); })) << Debug();
    ASSERT_TRUE(Ask(*op, "LOADMODULE m_ircv3_chghost", "m_ircv3_chghost"));
    EXPECT_TRUE(WaitUntil([&] { return Srv()->Session.Caps.Enabled(QStringLiteral("chghost")); })) << Debug();
    EXPECT_EQ(Sent(QStringLiteral("CAP REQ :chghost")).size(), 1) << Debug();
}

} // namespace
