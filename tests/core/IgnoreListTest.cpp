// The ignore list: masks as typed, wildcard matching under the case mapping, types, and the
// setting's text read back.
#include "core/AskedReplies.h"
#include "core/IgnoreList.h"

#include <gtest/gtest.h>

namespace {

// What is added depends on the separators present: "bob" has neither '!' nor '@', counts as a nick
// and gains "!*@*"; with '@' alone the mask gains "*!" in front, with '!' alone "@*" behind.
// Blanks around it go first. An empty mask stays empty instead of growing into "!*@*".
TEST(IgnoreList, MasksAsTyped)
{
    const struct {
        const char* Typed;
        const char* Full;
    } cases[] = {
        {"bob", "bob!*@*"}, {"*@spam.example", "*!*@spam.example"}, {"bob!~b", "bob!~b@*"},
        {"bob!b@h", "bob!b@h"}, {"  bob  ", "bob!*@*"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CIgnoreList::FullMask(QString::fromLatin1(c.Typed)), QString::fromLatin1(c.Full)) << c.Typed;
}

// The near-miss row needs a matcher that can return to a star: in "xabyabab" the second star first
// takes "y", the last "ab" then leaves two characters over, and so the star has to grow to "yab".
TEST(IgnoreList, Wildcards)
{
    const struct {
        const char* What;
        const char* Mask;
        const char* Text;
        bool Match;
    } cases[] = {
        {"exact", "bob!b@h", "bob!b@h", true},
        {"case folds", "BOB!b@H", "bob!B@h", true},
        {"rfc1459 folds [] to {}", "a[x]!*@*", "A{X}!u@h", true},
        {"a star takes any run", "*!*@*.example", "x!u@host.example", true},
        {"a star takes nothing", "bob*!*@*", "bob!u@h", true},
        {"a question mark takes one", "b?b!*@*", "bob!u@h", true},
        {"a question mark takes exactly one", "b?b!*@*", "bb!u@h", false},
        {"no partial match", "bob!*@*", "bobby!u@h", false},
        {"the end must match", "*.example", "x.example.net", false},
        {"backtracking past a near miss", "*ab*ab", "xabyabab", true},
        {"stars alone", "***", "", true},
        {"an empty mask matches only nothing", "", "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WildcardMatch(QString::fromLatin1(c.Mask), QString::fromLatin1(c.Text), CaseMapping::Rfc1459), c.Match)
            << c.What;
    // A long hostile text against many stars ends at once.
    const QString text(100000, QLatin1Char('a'));
    // The text holds no 'b', so the mask has to fail. Trying each way to share the run among seven
    // stars would not finish in practice, and would show here as a hang.
    EXPECT_FALSE(WildcardMatch(QStringLiteral("*a*a*a*a*a*a*b"), text, CaseMapping::Rfc1459));
}

TEST(IgnoreList, TypesAndTheSettingText)
{
    unsigned types = 0;
    QString bad;
    EXPECT_TRUE(CIgnoreList::ReadTypes({}, &types, &bad));
    EXPECT_EQ(types, unsigned(ignore::All));
    // types still holds All from the call above, so the exact result shows that it is overwritten
    // and not added to.
    EXPECT_TRUE(CIgnoreList::ReadTypes({QStringLiteral("MSGS"), QStringLiteral("invites")}, &types, &bad));
    EXPECT_EQ(types, unsigned(ignore::Messages | ignore::Invites));
    EXPECT_FALSE(CIgnoreList::ReadTypes({QStringLiteral("msgs"), QStringLiteral("jokes")}, &types, &bad));
    EXPECT_EQ(bad, QStringLiteral("jokes"));

    CIgnoreList list;
    ASSERT_TRUE(list.Add(QStringLiteral("eve!*@*"), ignore::All));
    ASSERT_TRUE(list.Add(QStringLiteral("*!*@spam.example"), ignore::Messages | ignore::Ctcps));
    // The old entry keeps its place and spelling, but its types give way to the new ones instead
    // of joining them, hence "eve!*@* notices" below.
    ASSERT_TRUE(list.Add(QStringLiteral("EVE!*@*"), ignore::Notices)) << "the same mask is replaced";
    EXPECT_EQ(list.Entries().size(), 2u);
    const QString text = list.ToSetting();
    EXPECT_EQ(text, QStringLiteral("eve!*@* notices,*!*@spam.example msgs+ctcps"));
    const CIgnoreList back = CIgnoreList::FromSetting(text);
    EXPECT_EQ(back.ToSetting(), text);
    EXPECT_TRUE(back.Ignores(QStringLiteral("x!u@spam.example"), ignore::Ctcps, CaseMapping::Rfc1459));
    EXPECT_FALSE(back.Ignores(QStringLiteral("x!u@spam.example"), ignore::Notices, CaseMapping::Rfc1459));
    EXPECT_TRUE(back.Ignores(QStringLiteral("Eve"), ignore::Notices, CaseMapping::Rfc1459)) << "a bare nick";
    EXPECT_FALSE(back.Ignores(QString(), ignore::All, CaseMapping::Rfc1459));

    // Unreadable entries are skipped, the rest kept.
    const CIgnoreList odd = CIgnoreList::FromSetting(QStringLiteral(",, bob jokes,carol ,  ,dave msgs+notices"));
    // bob goes as a whole, since an unknown type does not fall back to all; carol names no type
    // and so gets all.
    EXPECT_EQ(odd.ToSetting(), QStringLiteral("carol!*@* all,dave!*@* msgs+notices"));

    // The list stays small.
    CIgnoreList full;
    for (int i = 0; i < CIgnoreList::EntryLimit; ++i)
        ASSERT_TRUE(full.Add(QStringLiteral("n%1!*@*").arg(i), ignore::All));
    EXPECT_FALSE(full.Add(QStringLiteral("one!*@*"), ignore::All));
    // Removal folds case as adding does, and it frees a place, so the mask refused above fits
    // afterwards.
    EXPECT_TRUE(full.Remove(QStringLiteral("N7!*@*")));
    EXPECT_FALSE(full.Remove(QStringLiteral("N7!*@*")));
    EXPECT_TRUE(full.Add(QStringLiteral("one!*@*"), ignore::All));
}

TEST(AskedReplies, NotesAnswerTheirWindowUntilTheyExpire)
{
    CAskedReplies asked;
    // Made-up addresses serve as two distinct identities. CAskedReplies may compare and return
    // them, but reading through one would crash the test.
    auto* a = reinterpret_cast<CConversation*>(0x10);
    auto* b = reinterpret_cast<CConversation*>(0x20);
    asked.Expect({QStringLiteral("Bob"), QStringLiteral("WHOIS")}, a, 0, CaseMapping::Rfc1459);
    EXPECT_EQ(asked.WindowFor(QStringLiteral("bob"), 10, CaseMapping::Rfc1459), a);
    EXPECT_EQ(asked.WindowFor(QStringLiteral("whois"), 10, CaseMapping::Rfc1459), a);
    EXPECT_EQ(asked.WindowFor(QStringLiteral("alice"), 10, CaseMapping::Rfc1459), nullptr);
    // The lifetime excludes its end: a note made at 0 is gone at exactly LifetimeMs.
    EXPECT_EQ(asked.WindowFor(QStringLiteral("bob"), CAskedReplies::LifetimeMs, CaseMapping::Rfc1459), nullptr);
    // The latest question about a name wins.
    asked.Expect({QStringLiteral("bob")}, b, 20, CaseMapping::Rfc1459);
    EXPECT_EQ(asked.WindowFor(QStringLiteral("BOB"), 30, CaseMapping::Rfc1459), b);
    asked.ForgetWindow(b);
    EXPECT_EQ(asked.WindowFor(QStringLiteral("bob"), 30, CaseMapping::Rfc1459), nullptr);
    asked.Forget(QStringLiteral("WHOIS"), CaseMapping::Rfc1459);
    EXPECT_EQ(asked.Count(), 0);
    // Bounded: the oldest note goes.
    for (int i = 0; i < CAskedReplies::NoteLimit + 10; ++i)
        asked.Expect({QStringLiteral("n%1").arg(i)}, a, 100, CaseMapping::Rfc1459);
    // These notes all carry time 100, so age here is the order of adding: n0 to n9 make room for
    // the last ten. n73 is present only if NoteLimit is at least 64.
    EXPECT_EQ(asked.Count(), CAskedReplies::NoteLimit);
    EXPECT_EQ(asked.WindowFor(QStringLiteral("n0"), 100, CaseMapping::Rfc1459), nullptr);
    EXPECT_EQ(asked.WindowFor(QStringLiteral("n73"), 100, CaseMapping::Rfc1459), a);
}

} // namespace
