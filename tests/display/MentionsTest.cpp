/*
 * Checks how a nick or highlight word is recognised in a message and what a recognised one leads
 * to: a notice, an activity level, a mark on the stored line and a different drawing. IsMention is
 * first tried alone against a table. The later tests pass talk through AddTalk on real windows,
 * while the fixture stands in as the notifier and collects what it is told in Seen. Activity reads
 * 2 after plain talk and 3 after a mention or private message.
 */
#include "TextWndSupport.h"

#include "ProgramDirTest.h"
#include "display/Mentions.h"
#include "platform/Notify.h"


namespace {

TEST(Mentions, OwnNickOrHighlightWordAsAWord)
{
    // Underscores and digits count as part of a word, so "me_too and me2" holds no "me". In "meme,
    // me" the hits at 0 and 2 fail the word test and the search has to go on to 6. The split
    // literal before "e" keeps the compiler from reading \x02e as one escape.
    const struct {
        const char* Description;
        QString Text;
        const char* Highlights;
        bool Expected;
    } cases[] = {
        {"the nick alone", "me", "", true},
        {"the nick with punctuation", "hi me: look", "", true},
        {"another case", "hey ME!", "", true},
        {"inside a longer word", "meet someone", "", false},
        {"as part of a nick", "me_too and me2", "", false},
        {"behind codes", QStringLiteral("\x02me\x02 there"), "", true},
        {"split by a code", QStringLiteral("m\x02" "e"), "", true},
        {"a highlight word", "the release is out", "build, release", true},
        {"highlight words are trimmed", "deploy now", " deploy ,x", true},
        {"an empty highlight matches nothing", "anything", ",,", false},
        {"neither", "nothing here", "build", false},
        {"a word at the very end", "ping me", "", true},
        {"a second place after a near miss", "meme, me", "", true},
        {"a word longer than the text", "m", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsMention(c.Text, "me", QString::fromLatin1(c.Highlights)), c.Expected) << c.Description;
    // With both nick and highlights empty there is nothing to look for, even though the text is
    // not empty.
    EXPECT_FALSE(IsMention("me", "", "")) << "no nick yet";
    EXPECT_TRUE(IsMention(QStringLiteral("ÉCLAIR time"), "me", QStringLiteral("éclair"))) << "letter case beyond ASCII";
    EXPECT_FALSE(IsMention(QStringLiteral("éclairs"), "me", QStringLiteral("ÉCLAIR"))) << "still a word of its own";
}

class Notifications : public ProgramDirTest, public INotifier {
protected:
    void SetUp() override
    {
        ProgramDirTest::SetUp();
        SetNotifier(this);
    }
    void TearDown() override
    {
        // Unregistered before the base teardown, because the fixture is destroyed after the test
        // and must not be left as the notifier.
        SetNotifier(nullptr);
        ProgramDirTest::TearDown();
    }
    // Joins both parts into one string: title "bob in #back" and text "me: look" become "bob in
    // #back: me: look".
    void Notify(const QString& title, const QString& text) override { Seen.append(title + QStringLiteral(": ") + text); }
    bool ProgramActive() override { return Active; }
    QStringList Seen;
    bool Active = true;
};

TEST_F(Notifications, RaisedForABackgroundWindowNotTheOneInFront)
{
    auto front = MakeTextWnd(KindChannel, "#front");
    front->show();
    auto back = MakeTextWnd(KindChannel, "#back");

    const struct {
        const char* Description;
        CTextWnd* Window;
        QString Message;
        QStringList Notified;
        int Activity;
    } cases[] = {
        {"talk without a mention", back.get(), "hello all", {}, 2},
        {"a mention in the background", back.get(), "\x02me\x02: look", {"bob in #back: me: look"}, 3},
        {"a mention in front", front.get(), "me: look", {}, 3},
    };
    for (const auto& c : cases) {
        Seen.clear();
        // Two rows share the back window, so the level is cleared to measure each row alone.
        c.Window->Activity = 0;
        c.Window->AddTalk("<bob> " + c.Message, LineKind::Talk, "bob", c.Message, "me");
        EXPECT_EQ(Seen, c.Notified) << c.Description;
        EXPECT_EQ(c.Window->Activity, c.Activity) << c.Description;
        const TextLine& last = *c.Window->Lines.GetAt(c.Window->Lines.GetCount() - 1);
        // Level 3 doubles as the expected mention flag, which is set even for the front window
        // that raised no notice.
        EXPECT_EQ(last.Mention, c.Activity == 3) << c.Description;
        EXPECT_EQ(last.Text, "<bob> " + c.Message) << c.Description << ": stored as received";
    }

    // The program in the background: the front window notifies too.
    Active = false;
    Seen.clear();
    front->AddTalk("<bob> me?", LineKind::Talk, "bob", "me?", "me");
    EXPECT_EQ(Seen, QStringList{"bob in #front: me?"});
}

TEST_F(Notifications, PrivateMessagesCountAndOwnLinesDoNot)
{
    auto query = MakeTextWnd(KindQuery, "bob");
    // "hi" does not contain the nick: being in a query is enough. The title is then just "bob",
    // without "in".
    query->AddTalk("<bob> hi", LineKind::Talk, "bob", "hi", "me");
    EXPECT_EQ(Seen, QStringList{"bob: hi"});
    EXPECT_EQ(query->Activity, 3);
    Seen.clear();
    auto channel = MakeTextWnd(KindChannel, "#c");
    // Sender and own nick are both "me", so the text's two hits must not count.
    channel->AddTalk("<me> me me", LineKind::Talk, "me", "me me", "me");
    EXPECT_TRUE(Seen.isEmpty());
    EXPECT_EQ(channel->Activity, 2);
}

TEST_F(Notifications, MentionedLineIsDrawnHighlighted)
{
    auto plain = MakeTextWnd(KindChannel, "#a");
    auto marked = MakeTextWnd(KindChannel, "#b");
    // Both windows show the same line; only the message argument differs, and that is what
    // mentions are looked for in.
    plain->AddTalk("<bob> me", LineKind::Talk, "bob", "other", "me");
    marked->AddTalk("<bob> me", LineKind::Talk, "bob", "me", "me");
    EXPECT_NE(Paint(plain.get()), Paint(marked.get()));
}

TEST_F(Notifications, AFloodOfMentionsInOneWindowNotifiesOnce)
{
    Active = false;
    auto w = MakeTextWnd(KindQuery, "flood");
    for (int i = 0; i < 1000; ++i)
        w->AddTalk(QStringLiteral("<flood> me %1").arg(i), LineKind::Talk, "flood", QStringLiteral("me %1").arg(i), "me");
    // Only the first of the 1000 messages, "me 0", gets through.
    EXPECT_EQ(Seen, QStringList({"flood: me 0"})) << "the rest are counted into the next one";
    EXPECT_EQ(w->Lines.GetCount(), 1000) << "every line is still shown";
}

} // namespace
