/*
 * Feeds raw IRC lines to a client with windows for two channels and a query, and checks the
 * activity level of the target window and the titles of the notifications raised. The fixture is
 * itself the notifier: it collects the titles and reports the program as inactive. Level 2 stands
 * for talk and 3 for a mention or a private message, while the window in front stays at 0 and can
 * still notify.
 */
#include "ServerFixture.h"
#include "display/TextWnd.h"
#include "platform/Notify.h"

namespace {

class MentionDispatch : public ServerFixture, public INotifier {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        SetNotifier(this);
        Create();
        Server->Session.Nick = QStringLiteral("me");
        // A query with carol exists; #b is in front, #a and the query behind it.
        Feed({":me!u@h JOIN #a", ":carol!u@h PRIVMSG me :first", ":me!u@h JOIN #b"});
        Server->SelectWindow(Server->Windows.IndexOf(Server->FindConversation(QStringLiteral("#b"))));
    }
    void TearDown() override
    {
        // The notifier points at this object, so it is withdrawn before the fixture is torn down.
        SetNotifier(nullptr);
        ServerFixture::TearDown();
    }
    void Notify(const QString& title, const QString&) override { Titles.append(title); }
    bool ProgramActive() override { return false; }
    int ActivityOf(const QString& name) const { return Server->FindConversation(name)->Activity; }
    QStringList Titles;
};

TEST_F(MentionDispatch, MessagesThatNameTheUserRaiseTheHighestLevel)
{
    Settings.Highlights = QStringLiteral("deploy");
    // The \x01 stands in a literal of its own because a hex escape takes in as many hex digits as
    // follow, and the A and C of ACTION are such digits.
    const struct {
        const char* Description;
        const char* Line;
        const char* Window;
        int Activity;
        QStringList Titles;
    } cases[] = {
        {"talk", ":bob!u@h PRIVMSG #a :hello", "#a", 2, {}},
        {"own nick", ":bob!u@h PRIVMSG #a :me, hello", "#a", 3, {"bob in #a"}},
        {"highlight word", ":bob!u@h PRIVMSG #a :deploy done", "#a", 3, {"bob in #a"}},
        {"private message", ":carol!u@h PRIVMSG me :hi", "carol", 3, {"carol"}},
        {"an action is talk, whatever its colour", ":bob!u@h PRIVMSG #a :\x01" "ACTION waves\x01", "#a", 2, {}},
        {"an action that names the user", ":bob!u@h PRIVMSG #a :\x01" "ACTION waves at me\x01", "#a", 3, {"bob in #a"}},
        {"a private action", ":carol!u@h PRIVMSG me :\x01" "ACTION waves\x01", "carol", 3, {"carol"}},
        {"a mention in the window in front, the program inactive", ":bob!u@h PRIVMSG #b :me?", "#b", 0, {"bob in #b"}},
    };
    for (const auto& c : cases) {
        Titles.clear();
        // Notifications are coalesced per window: each case starts afresh.
        SetNotifier(this);
        // Activity left by the previous case would hide a level that was not raised.
        if (CConversationWnd* w = Server->FindConversation(c.Window))
            w->Activity = 0;
        Feed(c.Line);
        EXPECT_EQ(ActivityOf(c.Window), c.Activity) << c.Description;
        EXPECT_EQ(Titles, c.Titles) << c.Description;
    }
}

} // namespace
