// A server that joins the client to channels it never asked for: past a bound of open channels
// such a JOIN opens no window (said once in Status), while the channels the user asked for
// still open.
#include "ServerFixture.h"
#include "core/Session.h"

#include <gtest/gtest.h>

namespace {

class UnaskedJoins : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        Create();
        Server->Session.Nick = QStringLiteral("me");
    }
    int OpenChannels() const
    {
        int count = 0;
        for (const auto& entry : Server->Session.Conversations())
            count += entry.Value->Kind == KindChannel ? 1 : 0;
        return count;
    }
    QStringList Refusals() const { return LinesOf(QStringLiteral("Status")).filter(QStringLiteral("did not ask for")); }
};

TEST_F(UnaskedJoins, PastTheBoundOnlyAskedChannelsOpen)
{
    constexpr int Limit = CSession::UnaskedChannelLimit;
    for (int i = 0; i < Limit + 100; ++i)
        Feed(QStringLiteral(":me!u@h JOIN #spam%1").arg(i));
    EXPECT_EQ(OpenChannels(), Limit);
    ASSERT_EQ(Refusals().size(), 1) << "said once";
    EXPECT_TRUE(Refusals().first().contains(QStringLiteral("#spam%1").arg(Limit)));
    EXPECT_EQ(Server->Session.State.Users().OpenChannels().size(), Limit) << "the state follows the windows";
    EXPECT_EQ(Server->FindChannel(QStringLiteral("#spam%1").arg(Limit + 1)), nullptr);

    const struct {
        const char* Description;
        const char* Typed;
        const char* Echo;
        const char* Channel;
    } asked[] = {
        {"/join", "/join #Mine", ":me!u@h JOIN #mine", "#mine"},
        {"a raw JOIN of a list", "/raw JOIN #one,#two key", ":me!u@h JOIN #two", "#two"},
        {"the other of that list", nullptr, ":me!u@h JOIN #one", "#one"},
    };
    for (const auto& c : asked) {
        SCOPED_TRACE(c.Description);
        if (c.Typed)
            Server->ExecuteInput(QString::fromLatin1(c.Typed), 0);
        Feed(c.Echo);
        EXPECT_NE(Server->FindChannel(QString::fromLatin1(c.Channel)), nullptr);
    }
    // Asking counts once: the same channel forced on the client again after a part is refused.
    Feed(":me!u@h PART #mine");
    Feed(":me!u@h JOIN #mine");
    EXPECT_EQ(Server->FindChannel(QStringLiteral("#mine")), nullptr);
    EXPECT_EQ(Refusals().size(), 1);

    // Below the bound again, unasked joins open as before.
    for (int i = 0; i < 10; ++i)
        Feed(QStringLiteral(":me!u@h PART #spam%1").arg(i));
    Feed(":me!u@h JOIN #later");
    EXPECT_NE(Server->FindChannel(QStringLiteral("#later")), nullptr);
}

} // namespace
