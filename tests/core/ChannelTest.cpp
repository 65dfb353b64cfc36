// The member state of a channel, without any widget: order, lookups, NAMES and its bounds.
#include "ReferenceMemberList.h"
#include "ServerFixture.h"
#include "core/Channel.h"
#include "display/ConversationWnd.h"

#include <gtest/gtest.h>
#include <random>

namespace {

// Gives each test one channel, made on first use and tied to the session of a server that is
// created when needed. Tests that want another mapping, no session or a full list build their own
// CChannel instead.
class ChannelTest : public ServerFixture {
protected:
    // A channel of the server window, with the server's prefixes and Status window.
    CChannel& Channel()
    {
        if (!Server)
            Create();
        // Later calls within a test return the same channel, so members and prefixes set through
        // one reference are seen through the next.
        if (!State)
            State = std::make_unique<CChannel>(&Server->Session, QStringLiteral("#a"));
        return *State;
    }
    static void Names(CChannel& channel, const QString& names)
    {
        // AddNames only gathers the text of the reply; the member list is replaced when EndOfNames
        // is called. Both calls are needed, as a listing may arrive in several lines.
        channel.AddNames(names);
        channel.EndOfNames();
    }
    void TearDown() override
    {
        // The channel was given the address of Server->Session, so it has to go before the base
        // class takes the server down.
        State.reset();
        ServerFixture::TearDown();
    }
    std::unique_ptr<CChannel> State;
};

// Checks the sort order through pairs of members, each pair added in both orders, so that a result
// owed to arrival alone cannot pass.
TEST_F(ChannelTest, MemberOrder)
{
    struct Case {
        const char* A;
        const char* B;
        // Negative when A is listed first, positive when B is, and 0 when the two compare equal
        // and stay in order of arrival.
        int Sign;
    };
    const Case cases[] = {
        {"@a", "+b", -1},    // the higher prefix first
        {"+a", "@b", 1},
        {"a", "@b", 1},      // members without prefix last
        {"@z", "a", -1},
        {"@b", "@A", 1},     // within a group case-insensitively, without the prefix
        {"@Bob", "@bob", 0},
        {"bob", "BOB", 0},
        {"_x", "ax", -1},    // lower-cased codes: '_' (0x5F) before 'a' (0x61)
        {"[x", "_x", -1},
        {"Zed", "abe", 1},
        {"@+bob", "@alice", -1}, // only the first character decides the group
    };
    // Both orders of arrival: equal lines keep theirs, the others sort the same either way.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.A) + " vs " + c.B);
        const QString a = QString::fromUtf8(c.A), b = QString::fromUtf8(c.B);
        for (bool aFirst : {true, false}) {
            // Without a session the channel still ranks @ above + and both above no prefix, so
            // this test needs no server.
            CChannel channel(nullptr, QStringLiteral("#order"));
            channel.AddNick(aFirst ? a : b);
            channel.AddNick(aFirst ? b : a);
            // For "bob" and "BOB" the sign is 0, so whichever was added first is expected first.
            // Both remain listed: equal names are not merged.
            const bool aBefore = c.Sign < 0 || (c.Sign == 0 && aFirst);
            EXPECT_EQ(channel.Lines(), aBefore ? QStringList({a, b}) : QStringList({b, a}));
        }
    }
}

TEST_F(ChannelTest, NamesOrderAndMembers)
{
    CChannel& channel = Channel();
    Names(channel, QStringLiteral("carol +dave @bob alice @Adam"));
    EXPECT_EQ(channel.Lines(), QStringList({"@Adam", "@bob", "+dave", "alice", "carol"}));
    // An ASSERT, because the lines below index into Members() and would read past its end if the
    // count were short.
    ASSERT_EQ(channel.MemberCount(), 5);
    // The members keep the order of the reply.
    EXPECT_EQ(channel.Members()[0]->Name, QStringLiteral("carol"));
    // PrefixBits has one bit for each prefix, the highest prefix in the lowest bit: + gives 2 for
    // dave and @ gives 1 for bob.
    EXPECT_EQ(channel.Members()[1]->PrefixBits, 2u);
    EXPECT_EQ(channel.Members()[2]->PrefixBits, 1u);
    EXPECT_TRUE(channel.HasNick(QStringLiteral("ADAM")));
    EXPECT_EQ(channel.FindNickEntry(QStringLiteral("DAVE")), channel.Members()[1]);
    // Lookups take the bare nick. The prefix belongs to the displayed line and is not part of the
    // name.
    EXPECT_FALSE(channel.HasNick(QStringLiteral("@bob")));

    // A second NAMES reply replaces the list; double spaces add nobody.
    Names(channel, QStringLiteral("  x  @y   "));
    EXPECT_EQ(channel.Lines(), QStringList({"@y", "x"}));
    EXPECT_EQ(channel.MemberCount(), 2);
    EXPECT_FALSE(channel.HasNick(QStringLiteral("carol")));

    // An end of listing with no names before it is an empty listing, so it clears the members
    // instead of leaving the old ones.
    channel.EndOfNames();
    EXPECT_EQ(channel.LineCount(), 0);
    EXPECT_EQ(channel.MemberCount(), 0);
}

TEST_F(ChannelTest, RemoveNick)
{
    CChannel& channel = Channel();
    Names(channel, QStringLiteral("@bobby @bob carol"));
    // With equal prefixes, a name that begins another one sorts before it, so "@bob" precedes
    // "@bobby" whatever the order in the reply.
    ASSERT_EQ(channel.Lines(), QStringList({"@bob", "@bobby", "carol"}));
    // Removal matches the whole name regardless of case. A match on the beginning alone could take
    // "bobby" too.
    channel.RemoveNick(QStringLiteral("BOB"));
    EXPECT_EQ(channel.Lines(), QStringList({"@bobby", "carol"}));
    EXPECT_FALSE(channel.HasNick(QStringLiteral("bob")));
    EXPECT_TRUE(channel.HasNick(QStringLiteral("bobby")));

    channel.RemoveNick(QStringLiteral("nobody"));
    EXPECT_EQ(channel.Lines(), QStringList({"@bobby", "carol"}));
    EXPECT_EQ(channel.MemberCount(), 2);

    // Two members of one name: the first added goes first, and the other stays findable.
    channel.AddNick(QStringLiteral("Carol"));
    channel.RemoveNick(QStringLiteral("carol"));
    EXPECT_EQ(channel.Lines(), QStringList({"@bobby", "Carol"}));
    // An ASSERT, because the next line dereferences the entry.
    ASSERT_NE(channel.FindNickEntry(QStringLiteral("CAROL")), nullptr);
    EXPECT_EQ(channel.FindNickEntry(QStringLiteral("CAROL"))->Name, QStringLiteral("Carol"));
    channel.RemoveNick(QStringLiteral("carol"));
    EXPECT_FALSE(channel.HasNick(QStringLiteral("carol")));
}

TEST_F(ChannelTest, NewPrefixesTakeEffectForNewLines)
{
    CChannel& channel = Channel();
    Names(channel, QStringLiteral("@op x"));
    // A later ISUPPORT: the old lines are still found and removed.
    Server->Session.PrefixChars = QStringLiteral("~@+");
    // The new set puts ~ first and moves @ from first to second place. The line for "op" was
    // sorted under the old ranks, so removal must not depend on ranking it again under the new
    // ones.
    Server->Session.PrefixModes = QStringLiteral("qov");
    channel.RemoveNick(QStringLiteral("op"));
    EXPECT_EQ(channel.Lines(), QStringList({"x"}));
    channel.AddNick(QStringLiteral("~boss"));
    EXPECT_EQ(channel.Lines(), QStringList({"~boss", "x"}));
}

// Random joins, parts, mode changes and nick changes against the linear list.
TEST_F(ChannelTest, MatchesTheLinearListOperationForOperation)
{
    CChannel& channel = Channel();
    const QString prefixes = QStringLiteral("@%+");
    // The channel takes its prefixes from the session, so they must equal the ones given to the
    // reference list, or the two would sort differently from the start.
    Server->Session.PrefixChars = prefixes;
    ReferenceList reference(prefixes);
    // The callback compares the full list of lines, and the step number in the message points to
    // the operation where the two lists first part.
    RunRandomMemberChanges(channel, reference, prefixes, [&](int step) {
        ASSERT_EQ(channel.Lines(), reference.Lines) << "step " << step;
    });
}

TEST_F(ChannelTest, NicksCompareUnderTheCaseMapping)
{
    struct Case {
        const char* Description;
        CaseMapping Mapping;
        const char* Member;
        const char* Lookup;
        bool Found;
    };
    // Each mapping has a pair that folds and, where it is narrower, one that must not: tilde and
    // caret match under rfc1459 but not under strict-rfc1459, and brackets do not match under
    // ascii. The bytes in the "rger" row are UTF-8 for a capital and a small umlaut, which stay
    // different.
    const Case cases[] = {
        {"letters under rfc1459", CaseMapping::Rfc1459, "Bob", "bOB", true},
        {"brackets under rfc1459", CaseMapping::Rfc1459, "[bob]", "{BOB}", true},
        {"backslash and bar under rfc1459", CaseMapping::Rfc1459, "a\\b", "A|B", true},
        {"tilde and caret under rfc1459", CaseMapping::Rfc1459, "x~", "X^", true},
        {"tilde stays under strict-rfc1459", CaseMapping::StrictRfc1459, "x~", "x^", false},
        {"brackets under strict-rfc1459", CaseMapping::StrictRfc1459, "[x]", "{x}", true},
        {"brackets stay under ascii", CaseMapping::Ascii, "[x]", "{x}", false},
        {"letters under ascii", CaseMapping::Ascii, "ZED", "zed", true},
        {"no letter beyond ascii folds", CaseMapping::Rfc1459, "\xc3\x84rger", "\xc3\xa4rger", false},
        {"an underscore is no bracket", CaseMapping::Rfc1459, "a_", "a[", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Description);
        CChannel channel(nullptr, QStringLiteral("#a"));
        channel.SetCaseMapping(c.Mapping);
        channel.AddNick(QString::fromUtf8(c.Member));
        EXPECT_EQ(channel.HasNick(QString::fromUtf8(c.Lookup)), c.Found);
        channel.RemoveNick(QString::fromUtf8(c.Lookup));
        // When the lookup should not match, RemoveNick has to leave the one line in place, hence a
        // count of 1.
        EXPECT_EQ(channel.LineCount(), c.Found ? 0 : 1) << "RemoveNick follows the same rule";
    }
}

// The mapping changes while members are present, so their lookup keys must be rebuilt. Otherwise
// "[op]", stored under ascii, could not be found as "{OP}" afterwards.
TEST_F(ChannelTest, ANewCaseMappingReindexesTheMembers)
{
    CChannel channel(nullptr, QStringLiteral("#a"));
    channel.SetCaseMapping(CaseMapping::Ascii);
    Names(channel, QStringLiteral("@[op] {x} y~"));
    EXPECT_FALSE(channel.HasNick(QStringLiteral("{op}")));
    channel.SetCaseMapping(CaseMapping::Rfc1459);
    EXPECT_TRUE(channel.HasNick(QStringLiteral("{OP}")));
    EXPECT_TRUE(channel.HasNick(QStringLiteral("[X]")));
    EXPECT_TRUE(channel.HasNick(QStringLiteral("Y^")));
    channel.RemoveNick(QStringLiteral("{op}"));
    // The removal by "{op}" took the line "@[op]" with its prefix. In what is left, y (0x79) sorts
    // before the brace (0x7B).
    EXPECT_EQ(channel.Lines(), QStringList({"y~", "{x}"}));
    channel.SetCaseMapping(CaseMapping::StrictRfc1459);
    // Going to a narrower mapping must also undo matches: the caret no longer finds the tilde,
    // while the letter y still folds.
    EXPECT_FALSE(channel.HasNick(QStringLiteral("y^")));
    EXPECT_TRUE(channel.HasNick(QStringLiteral("Y~")));
}

// Sends listings of different shapes at the two bounds, the number of members and the size of the
// gathered text, and checks what is kept, what is reported and that the next listing is
// unaffected.
TEST_F(ChannelTest, ANamesListingIsBounded)
{
    const int limit = CChannel::MemberLimit;
    const qsizetype textLimit = CChannel::NamesTextLimit;
    const QString longName = QString(250, QLatin1Char('n'));
    struct Case {
        const char* Description;
        int Lines;
        int NamesPerLine;
        QString Stem; // each name is the stem and its number
        int Members;  // after the end of the listing; -1: as many as the text bound holds
        bool Dropped;
    };
    // The first two rows send limit / 1000 lines of 1000 names, which reaches the bound exactly
    // only while MemberLimit is a multiple of 1000. A different limit needs these rows adjusted.
    const Case cases[] = {
        {"a listing at the member bound is whole", limit / 1000, 1000, QStringLiteral("m"), limit, false},
        {"past the member bound the rest is dropped", limit / 1000 + 50, 1000, QStringLiteral("m"), limit, true},
        {"the line that crosses the bound keeps what fits", 1, limit + 7, QStringLiteral("m"), limit, true},
        // 250 characters and a number and a space each: the text bound comes first.
        {"past the text bound the rest is dropped", 800, 100, longName, -1, true},
    };
    Create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Description);
        CChannel channel(&Server->Session, QStringLiteral("#big"));
        // The server and its Status window are shared by the rows, so notices from earlier rows
        // are skipped by count. The window may not exist yet in the first row.
        const int statusBefore = Server->StatusWnd ? int(LinesOf(Server->StatusWnd).size()) : 0;
        // The text row uses 800 * 100 = 80000 names, numbered 10000 to 89999, so the names there
        // are equally long and the estimate below holds.
        int n = 10000; // five digits for every name of the text case
        for (int line = 0; line < c.Lines; ++line) {
            QString names;
            for (int k = 0; k < c.NamesPerLine; ++k)
                names += c.Stem + QString::number(n++) + QLatin1Char(' ');
            channel.AddNames(names);
            // Checked after each line, since the buffer must stay bounded while the listing is
            // still arriving, not just at its end.
            ASSERT_LE(channel.NamesBuffer.size(), textLimit);
        }
        const QStringList status = LinesOf(Server->StatusWnd).mid(statusBefore);
        channel.EndOfNames();
        if (c.Members >= 0) {
            EXPECT_EQ(channel.MemberCount(), c.Members);
        } else {
            // Each name takes 256 characters of the buffer; at most one line's worth is lost to the cut.
            EXPECT_LE(channel.MemberCount(), int(textLimit / 256));
            EXPECT_GT(channel.MemberCount(), int(textLimit / 256) - c.NamesPerLine);
        }
        // The sorted lines and the members are counted separately, and a cut listing must leave
        // them in step.
        EXPECT_EQ(channel.LineCount(), channel.MemberCount());
        EXPECT_TRUE(channel.HasNick(c.Stem + QStringLiteral("10000")));
        if (c.Dropped) {
            // Comparing the whole list demands a single notice, even where 50 further lines were
            // dropped after the bound was met.
            EXPECT_EQ(status, QStringList({"The member list of #big is too long: the rest of it is left out."}));
        } else {
            EXPECT_TRUE(status.isEmpty()) << status.join(QLatin1Char('|')).toStdString();
        }
        // The next listing starts afresh.
        Names(channel, QStringLiteral("@a b"));
        // Two names arriving whole show that the dropping state ended with the previous listing.
        EXPECT_EQ(channel.Lines(), QStringList({"@a", "b"}));
    }
}

TEST_F(ChannelTest, JoinsBeyondTheMemberBoundAreNotListed)
{
    Create();
    CChannel channel(&Server->Session, QStringLiteral("#big"));
    QString names;
    for (int i = 0; i < CChannel::MemberLimit; ++i)
        names += QStringLiteral("m%1 ").arg(i);
    Names(channel, names);
    ASSERT_EQ(channel.MemberCount(), CChannel::MemberLimit);
    // AddNick returns null when the list is full, so callers must be ready for a join that yields
    // no entry.
    EXPECT_EQ(channel.AddNick(QStringLiteral("late")), nullptr);
    EXPECT_FALSE(channel.HasNick(QStringLiteral("late")));
    EXPECT_EQ(LastLineOf(QStringLiteral("Status")),
              QStringLiteral("The member list of #big is too long: the rest of it is left out."));
    // A nick change at the bound keeps the member.
    channel.RemoveNick(QStringLiteral("m5"));
    // A nick change is played here as a removal followed by an addition. The removal frees the
    // place that the new name takes; adding first would be refused at the bound.
    ASSERT_NE(channel.AddNick(QStringLiteral("renamed5")), nullptr);
    EXPECT_EQ(channel.MemberCount(), CChannel::MemberLimit);
}

TEST_F(ChannelTest, LinesGoToTheWindowWhenThereIsOne)
{
    CChannel alone(nullptr, QStringLiteral("#a"));
    alone.AddLine(QStringLiteral("nobody sees this"), LineKind::Talk); // no window: nothing happens
    Create();
    // Opening a channel window also gives the server a CChannel of that name, which FindChannel
    // then finds regardless of case.
    CConversationWnd* window = Server->OpenWindow(KindChannel, QStringLiteral("#a"));
    CChannel* channel = Server->FindChannel(QStringLiteral("#A"));
    ASSERT_NE(channel, nullptr);
    // The link to the window is what AddLine uses to show text; the channel above has none, so its
    // line goes nowhere.
    EXPECT_EQ(channel->View, window);
    channel->AddLine(QStringLiteral("<bob> hi"), LineKind::Talk);
    EXPECT_EQ(LastLineOf(QStringLiteral("#a")), QStringLiteral("<bob> hi"));
    EXPECT_EQ(Server->FindChannel(QStringLiteral("Status")), nullptr) << "only channels have members";
}

} // namespace
