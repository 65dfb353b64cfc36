// Received lines change the session's network state first, then show: the state holds what a
// printed line alone would lose (away, account, host, topic setter and time, modes).
#include "ServerFixture.h"
#include "core/Channel.h"
#include "core/NetworkState.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

class SessionState : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        Create();
        Server->Session.Nick = QStringLiteral("me");
        // The 005 line goes first, so that the prefixes and channel modes are known before the
        // names list and the MODE lines are read. The own JOIN opens #a for the lines after it.
        // Bob's JOIN is the extended form: the account and the real name follow the channel.
        Feed({":srv 005 me CHANMODES=beI,k,l,imnst PREFIX=(ov)@+ :are supported", ":me!u@h JOIN #a",
              ":srv 353 me = #a :me @op", ":srv 366 me #a :End", ":bob!b@old.host JOIN #a acct :Bob Real"});
    }
    QStringList Members(const QString& name) const
    {
        CChannel* channel = Server->FindChannel(name);
        return channel ? channel->Lines() : QStringList();
    }
    // Asks for BOB in capitals, so each use also checks that nicks are found whatever their case.
    // Null once bob is forgotten.
    const UserInfo* Bob() const { return Server->Session.State.Users().Find(QStringLiteral("BOB")); }
};

TEST_F(SessionState, UserLinesUpdateTheState)
{
    const struct {
        const char* Description;
        const char* Line;
        std::function<bool(const UserInfo&)> Holds;
    } cases[] = {
        {"extended-join gives account and real name", nullptr,
         [](const UserInfo& u) { return u.Account == "acct" && u.RealName == "Bob Real" && u.Host == "old.host"; }},
        {"away-notify with a text", ":bob!b@old.host AWAY :lunch",
         [](const UserInfo& u) { return u.Away && u.AwayMessage == "lunch"; }},
        {"away-notify without a text is back", ":bob!b@old.host AWAY", [](const UserInfo& u) { return !u.Away; }},
        {"account-notify logs out", ":bob!b@old.host ACCOUNT *",
         [](const UserInfo& u) { return u.Login == AccountState::LoggedOut && u.Account.isEmpty(); }},
        {"chghost", ":bob!b@old.host CHGHOST nb new.host",
         [](const UserInfo& u) { return u.User == "nb" && u.Host == "new.host"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        if (c.Line)
            Feed(QString::fromUtf8(c.Line));
        ASSERT_NE(Bob(), nullptr);
        EXPECT_TRUE(c.Holds(*Bob()));
    }
    // The lines still show as before.
    EXPECT_EQ(LastLineOf(QStringLiteral("#a")), QStringLiteral("* bob is now nb@new.host"));
    // A quit forgets the user.
    Feed(":bob!nb@new.host QUIT :gone");
    EXPECT_EQ(Bob(), nullptr);
}

TEST_F(SessionState, ChannelTopicAndModesAreState)
{
    // By CHANMODES, k and l take an argument when set and n takes none, so in "+kl-n key 50" the
    // key goes to k and 50 to l.
    Feed({":srv 332 me #a :the topic", ":srv 333 me #a op!o@h 1797920709", ":op!o@h MODE #a +kl-n key 50",
          ":op!o@h MODE #a +o bob"});
    const ChannelState* channel = Server->Session.State.Channel(QStringLiteral("#A"));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->Topic.Text, QStringLiteral("the topic"));
    EXPECT_EQ(channel->Topic.Setter, QStringLiteral("op!o@h"));
    EXPECT_EQ(channel->Topic.Time, 1797920709u);
    EXPECT_EQ(channel->Modes.Argument(QLatin1Char('k')), QStringLiteral("key"));
    EXPECT_EQ(channel->Modes.Argument(QLatin1Char('l')), QStringLiteral("50"));
    // Bob joined without a prefix; +o gives him the @ and puts him ahead of @op.
    EXPECT_EQ(Members(QStringLiteral("#a")).first(), QStringLiteral("@bob")) << "the member prefix went to the channel";
    // A part of the user closes the channel in the state too.
    Feed(":me!u@h PART #a");
    EXPECT_EQ(Server->Session.State.Channel(QStringLiteral("#a")), nullptr);
}

} // namespace
