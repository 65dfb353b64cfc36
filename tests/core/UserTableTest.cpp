// The user table against a hostile server: every bound holds, what leaves frees room, and a
// long run of joins, parts, quits and renames leaves exactly the users that share a channel.
#include "Printers.h"
#include "core/NetworkState.h"

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>

namespace {

QString Numbered(const char* stem, int i)
{
    return QString::fromLatin1(stem) + QString::number(i);
}

TEST(UserTable, UsersPastTheBoundAreNotKept)
{
    CUserTable table;
    table.SetOwnNick(QStringLiteral("me"));
    // The own nick is set before the first Join(), because only the own join opens a channel; a
    // join by someone else to a channel that is not open adds nothing.
    ASSERT_TRUE(table.Join(u"me!m@h", u"#a"));
    // The own record takes one of the places, so UserLimit - 1 of these users fit and the last
    // eleven are turned away.
    for (int i = 0; i < CUserTable::UserLimit + 10; ++i)
        table.Join(Numbered("u", i) + QStringLiteral("!u@h"), u"#a");
    EXPECT_EQ(table.Size(), CUserTable::UserLimit);
    // Taking the notice also clears it, so a caller that asks after every line reports a run of
    // drops once.
    EXPECT_TRUE(table.TakeDropNotice());
    EXPECT_FALSE(table.TakeDropNotice()) << "told once";
    EXPECT_FALSE(table.Join(u"late", u"#a"));
    EXPECT_FALSE(table.Find(u"late"));
    // The own nick still opens channels, and a departure makes room.
    EXPECT_TRUE(table.Join(u"me", u"#b"));
    // u0 was in no other channel, so this part removes its record and frees exactly one place,
    // which late then takes.
    table.Part(u"u0", u"#a");
    EXPECT_TRUE(table.Join(u"late", u"#a"));
    EXPECT_TRUE(table.Find(u"late"));
    // Closing the channel forgets them all.
    table.CloseChannel(u"#a");
    // What is left is the own record with its one membership, in #b.
    EXPECT_EQ(table.Size(), 1);
    EXPECT_EQ(table.MembershipCount(), 1);
}

TEST(UserTable, MembershipsAndChannelsPastTheBoundAreNotKept)
{
    CUserTable table;
    table.SetOwnNick(QStringLiteral("me"));
    for (int c = 0; c < CUserTable::ChannelLimit + 5; ++c)
        table.Join(u"me", Numbered("#c", c));
    EXPECT_EQ(table.OpenChannels().size(), CUserTable::ChannelLimit);
    // Channels count from #c0, so the one numbered ChannelLimit is the first that was refused.
    EXPECT_FALSE(table.Channel(Numbered("#c", CUserTable::ChannelLimit)));
    EXPECT_TRUE(table.TakeDropNotice());

    // Users that join many channels each: the memberships stop at their bound.
    const int users = int(CUserTable::MembershipLimit / CUserTable::ChannelLimit) + 2;
    // The division rounds down and the two extra users make up for it. With a bound of 100
    // memberships and 30 channels, say, 100 / 30 + 2 = 5 users would ask for 150. The own
    // memberships count towards the same bound.
    for (int u = 0; u < users; ++u)
        for (int c = 0; c < CUserTable::ChannelLimit; ++c)
            table.Join(Numbered("u", u), Numbered("#c", c));
    EXPECT_EQ(table.MembershipCount(), CUserTable::MembershipLimit);
    EXPECT_FALSE(table.Join(u"late", u"#c0"));
    EXPECT_FALSE(table.Find(u"late")) << "a user with no membership is not kept";
    // u0 stays in other channels, so this frees a membership and not a user record: the membership
    // was what kept late out.
    table.Part(u"u0", u"#c0");
    EXPECT_TRUE(table.Join(u"late", u"#c0"));
    // The own QUIT leaves only the own record.
    table.Quit(u"me");
    EXPECT_EQ(table.Size(), 1);
    EXPECT_EQ(table.MembershipCount(), 0);
    EXPECT_TRUE(table.OpenChannels().isEmpty());
}

TEST(UserTable, TextsPastTheBoundAreDropped)
{
    CUserTable table;
    table.SetOwnNick(QStringLiteral("me"));
    table.Join(u"me", u"#a");
    const QString message(UserInfo::AwayChars, QLatin1Char('z'));
    // A hundred users more than there is room for full messages, so the last ones are sure to lose
    // theirs.
    const int users = int(CUserTable::ExtraTextLimit / UserInfo::AwayChars) + 100;
    for (int i = 0; i < users; ++i) {
        const QString nick = Numbered("u", i);
        table.Join(nick, u"#a");
        table.SetAway(nick, true, message);
    }
    // The sum is checked from both sides: a table that dropped every message would pass the upper
    // bound alone.
    qsizetype messages = 0;
    for (const QString& nick : table.Nicks())
        messages += table.Find(nick)->AwayMessage.size();
    EXPECT_LE(messages, CUserTable::ExtraTextLimit);
    EXPECT_GT(messages, CUserTable::ExtraTextLimit * 9 / 10) << "the nicks take the rest";
    EXPECT_TRUE(table.TakeDropNotice());
    const UserInfo* last = table.Find(Numbered("u", users - 1));
    ASSERT_TRUE(last) << "a flood of away messages does not keep users out";
    EXPECT_TRUE(last->Away) << "away is still known, its message is not";
    EXPECT_TRUE(last->AwayMessage.isEmpty());
    EXPECT_EQ(table.Find(u"u0")->AwayMessage, message);
    // Coming back frees the text.
    const qsizetype before = table.TextCount();
    // Only the message leaves the count; the nick stays in it, as u0 is still in the channel.
    table.SetAway(u"u0", false);
    EXPECT_EQ(table.TextCount(), before - UserInfo::AwayChars);

    // Hosts fill the rest; then new users are refused, and leaving makes room again.
    const QString host(UserInfo::HostChars, QLatin1Char('h'));
    // The host comes with the join itself, so past TextLimit the whole join is refused, where a
    // message that did not fit was merely left out.
    int kept = 0;
    for (int i = 0; i < 100000; ++i)
        kept += table.Join(Numbered("h", i) + QStringLiteral("!u@") + host, u"#a") ? 1 : 0;
    EXPECT_LT(kept, 100000);
    EXPECT_LE(table.TextCount(), CUserTable::TextLimit);
    EXPECT_FALSE(table.Join(u"late", u"#a"));
    table.Part(u"u1", u"#a");
    EXPECT_TRUE(table.Join(u"late", u"#a"));
    table.CloseChannel(u"#a");
    EXPECT_EQ(table.TextCount(), 2) << "only the own nick is left";
}

TEST(UserTable, LongTextsAreCut)
{
    CUserTable table;
    table.SetOwnNick(QStringLiteral("me"));
    table.Join(u"me", u"#a");
    const QString longText(5000, QLatin1Char('x'));
    // 5000 characters are more than any of these fields keeps, so each must end at exactly its own
    // bound.
    table.Join(QStringLiteral("bob!") + longText + QLatin1Char('@') + longText, u"#a");
    table.SetAccount(u"bob", longText);
    table.SetRealName(u"bob", longText);
    table.SetAway(u"bob", true, longText);
    const UserInfo* bob = table.Find(u"bob");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->User.size(), UserInfo::UserChars);
    EXPECT_EQ(bob->Host.size(), UserInfo::HostChars);
    EXPECT_EQ(bob->Account.size(), UserInfo::AccountChars);
    EXPECT_EQ(bob->RealName.size(), UserInfo::RealNameChars);
    EXPECT_EQ(bob->AwayMessage.size(), UserInfo::AwayChars);
    // 2 is for "me" and 3 for "bob". The count takes the lengths after cutting, not those the
    // server sent.
    EXPECT_EQ(table.TextCount(), 2 + 3 + UserInfo::UserChars + UserInfo::HostChars + UserInfo::AccountChars
                                     + UserInfo::RealNameChars + UserInfo::AwayChars);
}

// A plain model: folded nick -> its name and folded channels.
struct Model {
    struct User {
        QString Name;
        std::set<QString> Channels;
    };
    std::map<QString, User> Users;
    std::set<QString> Open;

    // The test gives the table no mapping, so the model has to fold by the one the table starts
    // with.
    static QString Fold(const QString& name) { return FoldName(name, CaseMapping::Rfc1459); }
    // Users[key] would create a missing user, which is then erased again as having no channels.
    void ForgetIfAlone(const QString& key)
    {
        if (Users[key].Channels.empty())
            Users.erase(key);
    }
};

TEST(UserTable, RandomTrafficLeavesExactlyTheSharedUsers)
{
    // Names that fold alike under rfc1459 (a/A, b[/B{, c~/C^) so every step crosses the mapping.
    const QStringList nicks = {"a", "A", "b[", "B{", "c~", "C^", "d", "e", "f"};
    const QStringList channels = {"#x", "#X", "#y[", "#Y{", "#z"};
    CUserTable table;
    table.SetOwnNick(QStringLiteral("me"));
    Model model;
    // The seed is fixed and the generator's output is set by the C++ standard, so a failing step
    // number comes back on the next run.
    std::mt19937 random(7);
    auto pick = [&](const QStringList& list) { return list[int(random() % list.size())]; };
    for (int step = 0; step < 20000; ++step) {
        // Out of 100 steps about 8 are own joins, 4 own parts, 1 an own quit, 37 joins, 25 parts,
        // 10 quits and 15 renames. Own quits are rare because each empties the table.
        const int op = int(random() % 100);
        const QString nick = pick(nicks);
        const QString channel = pick(channels);
        const QString n = Model::Fold(nick);
        const QString c = Model::Fold(channel);
        QString what;
        if (op < 8) {
            what = QStringLiteral("own JOIN ") + channel;
            table.Join(u"me!m@h", channel);
            model.Open.insert(c);
        } else if (op < 12) {
            what = QStringLiteral("own PART ") + channel;
            table.Part(u"ME", channel);
            if (model.Open.erase(c)) {
                // The comma expression first takes the channel from the user, then asks whether
                // any is left. erase() returns the next iterator, so the loop goes on safely after
                // a removal.
                for (auto it = model.Users.begin(); it != model.Users.end();)
                    it = (it->second.Channels.erase(c), it->second.Channels.empty()) ? model.Users.erase(it) : std::next(it);
            }
        } else if (op < 13) {
            what = QStringLiteral("own QUIT");
            table.Quit(u"me");
            model.Users.clear();
            model.Open.clear();
        } else if (op < 50) {
            what = QStringLiteral("JOIN ") + nick + QLatin1Char(' ') + channel;
            table.Join(nick + QStringLiteral("!u@h") + QString::number(step % 7), channel);
            // This also runs when the join was ignored because the channel is not open: the call
            // must not create a user, or the size check below fails. The message changes length as
            // step grows, so replacing one must take the old length off the count.
            table.SetAway(nick, step % 3 == 0, QStringLiteral("away %1").arg(step));
            if (model.Open.count(c)) {
                Model::User& user = model.Users[n];
                // A user who is already known keeps the first spelling: after "a", a join by "A"
                // does not change the name.
                if (user.Name.isEmpty())
                    user.Name = nick;
                user.Channels.insert(c);
            }
        } else if (op < 75) {
            what = QStringLiteral("PART ") + nick + QLatin1Char(' ') + channel;
            table.Part(nick, channel);
            if (model.Users.count(n)) {
                model.Users[n].Channels.erase(c);
                model.ForgetIfAlone(n);
            }
        } else if (op < 85) {
            what = QStringLiteral("QUIT ") + nick;
            table.Quit(nick);
            model.Users.erase(n);
        } else {
            const QString to = pick(nicks);
            what = QStringLiteral("NICK ") + nick + QStringLiteral(" -> ") + to;
            table.Rename(nick, to);
            // An unknown nick is left alone. The user is copied and the old key erased before the
            // new one is stored, so a rename from "a" to "A", which share a key, changes only the
            // name. A user who already holds the new name is replaced.
            if (model.Users.count(n)) {
                Model::User user = model.Users[n];
                user.Name = to;
                model.Users.erase(n);
                model.Users[Model::Fold(to)] = user;
            }
        }
        SCOPED_TRACE(QStringLiteral("step %1: %2").arg(step).arg(what).toStdString());

        // The model leaves out the own record, hence the 1.
        ASSERT_EQ(table.Size(), int(model.Users.size()) + 1);
        qsizetype memberships = table.ChannelsOf(u"me").size();
        EXPECT_EQ(memberships, qsizetype(model.Open.size()));
        for (const auto& [key, user] : model.Users) {
            const UserInfo* info = table.Find(key);
            ASSERT_TRUE(info) << key.toStdString();
            EXPECT_EQ(info->Nick, user.Name);
            std::set<QString> kept;
            for (const QString& name : table.ChannelsOf(key))
                kept.insert(Model::Fold(name));
            ASSERT_EQ(kept, user.Channels) << key.toStdString();
            memberships += qsizetype(kept.size());
        }
        ASSERT_EQ(table.MembershipCount(), memberships);
        // The characters are counted afresh and compared with the running total. Account and real
        // name are left out because nothing in this test sets them.
        qsizetype chars = 0;
        for (const QString& kept : table.Nicks()) {
            const UserInfo* info = table.Find(kept);
            chars += info->Nick.size() + info->User.size() + info->Host.size() + info->AwayMessage.size();
        }
        ASSERT_EQ(table.TextCount(), chars) << "the text count drifted";
        std::set<QString> open;
        qsizetype members = 0;
        for (const QString& name : table.OpenChannels()) {
            open.insert(Model::Fold(name));
            // Counted by channel here and by user above, the own nick included both times; the two
            // sums must agree.
            members += table.MembersOf(name).size();
        }
        ASSERT_EQ(open, model.Open);
        ASSERT_EQ(members, memberships);
    }
}

} // namespace
