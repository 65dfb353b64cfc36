// Nick fallback against a real ngircd: refused, taken and empty nick settings still end in a
// registration, and after it a refused /nick changes nothing.
#include "IrcPeer.h"
#include "NgircdServer.h"
#include "ServerFixture.h"
#include "WaitUntil.h"
#include "display/ConversationWnd.h"

#include <gtest/gtest.h>

namespace {

// Checks which nick a client ends up with when ngircd refuses some of its settings. Connect writes
// the nicks to the settings file, opens the window and starts the connection; the tests then wait
// for the welcome in the Debug window and compare the session's nick. The table test rebuilds the
// whole fixture between rows, while the other stays on one connection.
class NgircdNick : public ServerFixture {
protected:
    // The nick settings come from the settings file, as the window reads them when it opens.
    void Connect(const NgircdServer& irc, const QStringList& nicks)
    {
        QByteArray ini;
        // All nine keys are written. value(i) gives an empty string past the end of the list, so
        // {"kelvouser"} sets Nick1 and leaves Nick2 to Nick9 empty.
        for (int i = 0; i < 9; ++i)
            ini += "Nick" + QByteArray::number(i + 1) + " = " + nicks.value(i).toUtf8() + "\r\n";
        WriteFile(QStringLiteral("Kelvo.ini"), ini);
        Create(false);
        Settings.Server = QStringLiteral("127.0.0.1");
        Settings.ServerPort = irc.Port();
        Settings.ServerSecure = 0;
        Server->StartConnection();
    }

    bool Welcomed() const
    {
        // Only the numeric is matched, as the nick in the welcome differs from row to row.
        return !LinesOf(QStringLiteral("Debug")).filter(QStringLiteral(" 001 ")).isEmpty();
    }

    std::string Shown() const
    {
        return (LinesOf(QStringLiteral("Debug")).join(QLatin1Char('\n')) + QStringLiteral("\n-- Status --\n")
                + LinesOf(Server->StatusWnd).join(QLatin1Char('\n')))
            .toStdString();
    }
};

TEST_F(NgircdNick, RegistrationFindsANick)
{
    struct Case {
        const char* What;
        QStringList Nicks;
        QByteArray Taken; // registered first by another client
        const char* Registered;
    };
    const Case cases[] = {
        {"an erroneous nick (432) moves on to the next setting", {"1bad", "kelvo2"}, "", "kelvo2"},
        {"a taken nick (433) moves on, past empty settings", {"kelvouser", "", "kelvo3"}, "kelvouser", "kelvo3"},
        {"with every setting used up, the first nick with _", {"kelvouser"}, "kelvouser", "kelvouser_"},
        {"an empty first setting is skipped", {"", "kelvo4"}, "", "kelvo4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // A new server for each row, so no nick from an earlier row is still in use.
        NgircdServer irc;
        ASSERT_TRUE(irc.Started()) << irc.Log().toStdString();
        IrcPeer peer;
        if (!c.Taken.isEmpty()) {
            ASSERT_TRUE(peer.Connect(irc.Port()));
            // Must come before the client connects, or the client would get the nick itself. The
            // peer lives to the end of the row and holds it.
            ASSERT_TRUE(peer.Register(c.Taken));
        }
        Connect(irc, c.Nicks);
        ASSERT_TRUE(WaitUntil([&] { return Welcomed(); })) << Shown();
        EXPECT_EQ(Server->Session.Nick, QString::fromUtf8(c.Registered)) << Shown();
        EXPECT_TRUE(Server->Session.Registered);
        Server->CloseConnection();
        // Rebuilds the fixture by hand for the next row. After the last row, SetUp leaves a fresh
        // one for the TearDown that gtest runs itself.
        TearDown();
        SetUp();
    }
}

TEST_F(NgircdNick, ARefusedNickAfterRegistrationChangesNothing)
{
    NgircdServer irc;
    ASSERT_TRUE(irc.Started()) << irc.Log().toStdString();
    IrcPeer peer;
    ASSERT_TRUE(peer.Connect(irc.Port()));
    ASSERT_TRUE(peer.Register("taken"));
    // "second" is free, so a fallback wrongly started by the 433 would have a nick to try.
    Connect(irc, {"kelvouser", "second"});
    ASSERT_TRUE(WaitUntil([&] { return Welcomed(); })) << Shown();

    Server->ExecuteInput(QStringLiteral("/nick taken"), 0);
    ASSERT_TRUE(WaitUntil([&] { return !LinesOf(QStringLiteral("Debug")).filter(QStringLiteral(" 433 ")).isEmpty(); }))
        << Shown();
    // The reply is dispatched: a fallback would have gone out with it.
    const QStringList debug = LinesOf(QStringLiteral("Debug"));
    // The search starts at the refusal, because the NICK lines sent for the registration and for
    // the command itself stand before it.
    const qsizetype refused = debug.indexOf(debug.filter(QStringLiteral(" 433 ")).first());
    EXPECT_TRUE(debug.mid(refused).filter(QStringLiteral("[>>] NICK")).isEmpty()) << Shown();
    EXPECT_TRUE(LinesOf(Server->StatusWnd).contains(QStringLiteral("taken - Nickname already in use"))) << Shown();
    EXPECT_EQ(Server->Session.Nick, QStringLiteral("kelvouser"));
}

} // namespace
