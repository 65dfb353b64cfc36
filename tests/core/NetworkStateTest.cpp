// The network state as received lines leave it: users by nick under the case mapping, the
// channels each is in, away, account, host and real name, and each channel's topic and modes.
#include "Printers.h"
#include "core/IrcMessage.h"
#include "core/NetworkState.h"

#include <gtest/gtest.h>

namespace {

// The clock handed to each Apply, in seconds. It is fixed so that a topic line without a usable
// time tag gets a time the expectations can name.
const quint64 Now = 1700000000;

// One line per kept user, in the order kept: "nick user@host [#a,#b]" and what else is known;
// the own nick is marked with '*'.
QStringList Dump(const CNetworkState& state)
{
    const CUserTable& users = state.Users();
    QStringList lines;
    // Goes by the list of nicks and looks each one up again, so that the order and the lookup are
    // tested together. A nick that is listed but cannot be found gets a row of its own and fails
    // the comparison, instead of vanishing from the dump.
    for (const QString& nick : users.Nicks()) {
        const UserInfo* user = users.Find(nick);
        if (!user) {
            lines.append(nick + QStringLiteral(" <not found>"));
            continue;
        }
        // Parts that are not known stay empty but keep the '@': a source ":bob@h1" gives "bob @h1
        // [#a]" and a bare ":bob" gives "bob @ [#a]". The channels stand in the order in which the
        // user entered them.
        QString line = user->Nick + (users.IsOwn(nick) ? QStringLiteral("* ") : QStringLiteral(" ")) + user->User
                       + QLatin1Char('@') + user->Host + QStringLiteral(" [")
                       + users.ChannelsOf(nick).join(QLatin1Char(',')) + QLatin1Char(']');
        // The login has a third state, not known yet, which prints nothing. So a row without
        // either mark says that no line has told about the account, which is not the same as
        // logged out.
        if (user->Login == AccountState::LoggedIn)
            line += QStringLiteral(" account=") + user->Account;
        if (user->Login == AccountState::LoggedOut)
            line += QStringLiteral(" logged-out");
        // Away without a text is possible, since a 352 reply gives only the flag. It prints as "
        // away" alone.
        if (user->Away)
            line += user->AwayMessage.isEmpty() ? QStringLiteral(" away") : QStringLiteral(" away=") + user->AwayMessage;
        if (!user->RealName.isEmpty())
            line += QStringLiteral(" real=") + user->RealName;
        lines.append(line);
    }
    return lines;
}

// Drops the StateChange of each line. Tests that look at what a line hands back call Apply
// themselves.
void Feed(CNetworkState& state, const QStringList& lines)
{
    for (const QString& line : lines)
        state.Apply(IrcMessage::Parse(line), Now);
}

// The client "me" (m@own) in #a and #b.
const QStringList Prelude = {
    ":srv 001 me :Welcome",
    ":me!m@own JOIN #a",
    ":me!m@own JOIN :#b",
};
// The row of the own user as Prelude leaves it. Any change to Prelude has to be repeated here.
const QString Me = QStringLiteral("me* m@own [#a,#b]");

// Each row starts from the client in #a and #b, since other users are kept only while they share
// an open channel with it. Most rows therefore bring a user in with a JOIN first and then apply
// the line in question.
TEST(NetworkState, UsersFollowTheLines)
{
    struct Case {
        const char* What;
        QStringList Lines; // after Prelude
        QStringList Users; // Dump afterwards; Me is prepended
    };
    // One character past the longest nick kept and, below, exactly the longest, so that both sides
    // of the limit are tested.
    const QString nick101(101, QLatin1Char('n'));
    const QString nick100(100, QLatin1Char('n'));
    // Some rows need tracing. When bob takes the nick al, the older al was in #a and #b, but only
    // bob's record with #a survives. In the 353 row, "@+bob" loses both prefixes, while "~&@%+"
    // has nothing left after them and adds no user. In the 352 rows, a flag field starting with G
    // means gone and one with H means here, so al's earlier away is cleared by "H@", and bob's
    // "G*@" keeps the text that AWAY had given.
    const Case cases[] = {
        {"JOIN with a full source keeps user and host", {":bob!b@h1 JOIN #a"}, {"bob b@h1 [#a]"}},
        {"a source without user part gives the host only", {":bob@h1 JOIN #a"}, {"bob @h1 [#a]"}},
        {"a bare nick gives neither", {":bob JOIN #a"}, {"bob @ [#a]"}},
        {"a later line fills in what a bare source lacked", {":bob JOIN #a", ":bob!b@h PRIVMSG #a :hi"}, {"bob b@h [#a]"}},
        {"a source without user part keeps the user, takes the host", {":bob!b@h JOIN #a", ":bob@h2 PRIVMSG #a :hi"}, {"bob b@h2 [#a]"}},
        {"a server source is no user", {":irc.example.net NOTICE me :hi"}, {}},
        {"a JOIN to a channel the client is not in keeps nothing", {":bob!b@h JOIN #elsewhere"}, {}},
        {"a private message from a stranger keeps nothing", {":eve!e@h PRIVMSG me :hi", ":srv 311 me eve e h * :Eve"}, {}},
        {"JOIN of two channels at once", {":bob!b@h JOIN #b,#a"}, {"bob b@h [#b,#a]"}},
        {"JOIN twice keeps one membership", {":bob!b@h JOIN #a", ":bob!b@h JOIN #a"}, {"bob b@h [#a]"}},
        {"extended-join: account and real name", {":bob!b@h JOIN #a bobacct :Bob Real"}, {"bob b@h [#a] account=bobacct real=Bob Real"}},
        {"extended-join logged out", {":bob!b@h JOIN #a * :Bob"}, {"bob b@h [#a] logged-out real=Bob"}},
        {"PART of one channel keeps the user in the other", {":bob!b@h JOIN #a", ":bob!b@h JOIN #b", ":bob!b@h PART #a :bye"}, {"bob b@h [#b]"}},
        {"PART of the last shared channel forgets", {":bob!b@h JOIN #a", ":bob!b@h PART #a :bye"}, {}},
        {"PART of two channels at once", {":bob!b@h JOIN #a", ":bob!b@h JOIN #b", ":bob!b@h PART #a,#b"}, {}},
        {"PART written in another case still parts", {":Bob!b@h JOIN #A", ":BOB!b@h PART #a"}, {}},
        {"KICK of the last shared channel forgets", {":bob!b@h JOIN #a", ":op!o@h KICK #a bob :out"}, {}},
        {"KICK of several nicks from one channel", {":bob!b@h JOIN #a", ":al!a@h JOIN #a", ":al!a@h JOIN #b", ":op!o@h KICK #a bob,al"}, {"al a@h [#b]"}},
        {"KICK of a stranger changes nothing", {":bob!b@h JOIN #a", ":op!o@h KICK #a eve"}, {"bob b@h [#a]"}},
        {"QUIT forgets from every channel", {":bob!b@h JOIN #a", ":bob!b@h JOIN #b", ":bob!b@h QUIT :gone"}, {}},
        {"NICK renames and keeps the channels", {":bob!b@h JOIN #a", ":bob!b@h NICK :robert"}, {"robert b@h [#a]"}},
        {"rfc1459: [ and { are one nick, a case-only change renames", {":Bob[!b@h JOIN #a", ":bob{!b@h NICK BOB{", ":bob[!b@h AWAY :x"}, {"BOB{ b@h [#a] away=x"}},
        {"rfc1459: ~ and ^ are one nick", {":a~!b@h JOIN #a", ":a^!b@h PART #a"}, {}},
        {"NICK onto a nick already kept forgets the stale record", {":al!a@h JOIN #a", ":al!a@h JOIN #b", ":bob!b@h JOIN #a", ":bob!b@h NICK al"}, {"al b@h [#a]"}},
        {"NICK of a stranger changes nothing", {":eve!e@h NICK evil"}, {}},
        {"NICK to a nick too long to keep forgets the user", {":bob!b@h JOIN #a", ":bob!b@h NICK " + nick101}, {}},
        {"a nick of 100 characters is kept", {":" + nick100 + "!u@h JOIN #a"}, {nick100 + " u@h [#a]"}},
        {"a nick past 100 characters is not", {":" + nick101 + "!u@h JOIN #a"}, {}},
        {"away-notify: away with a text, back without", {":bob!b@h JOIN #a", ":bob!b@h AWAY :lunch", ":al!a@h JOIN #a", ":al!a@h AWAY :x", ":al!a@h AWAY"}, {"bob b@h [#a] away=lunch", "al a@h [#a]"}},
        {"away-notify: an empty text is back too", {":bob!b@h JOIN #a", ":bob!b@h AWAY :lunch", ":bob!b@h AWAY :"}, {"bob b@h [#a]"}},
        {"account-notify: in, then out", {":bob!b@h JOIN #a", ":bob!b@h ACCOUNT bobacct", ":al!a@h JOIN #a", ":al!a@h ACCOUNT al", ":al!a@h ACCOUNT *"}, {"bob b@h [#a] account=bobacct", "al a@h [#a] logged-out"}},
        {"ACCOUNT without a name changes nothing", {":bob!b@h JOIN #a", ":bob!b@h ACCOUNT bobacct", ":bob!b@h ACCOUNT"}, {"bob b@h [#a] account=bobacct"}},
        {"the account tag on any line", {":bob!b@h JOIN #a", "@account=bobacct :bob!b@h PRIVMSG #a :hi"}, {"bob b@h [#a] account=bobacct"}},
        {"chghost: new user and host", {":bob!b@h JOIN #a", ":bob!b@h CHGHOST newu new.host"}, {"bob newu@new.host [#a]"}},
        {"chghost with one part missing changes nothing", {":bob!b@h JOIN #a", ":bob!b@h CHGHOST newu"}, {"bob b@h [#a]"}},
        {"setname: a new real name", {":bob!b@h JOIN #a Bob :Old", ":bob!b@h SETNAME :New Name"}, {"bob b@h [#a] account=Bob real=New Name"}},
        {"311: user, host and real name of a kept user", {":bob!b@h JOIN #a", ":srv 311 me bob bu bh * :Bob Real"}, {"bob bu@bh [#a] real=Bob Real"}},
        {"330: the account of a kept user", {":bob!b@h JOIN #a", ":srv 330 me bob bobacct :is logged in as"}, {"bob b@h [#a] account=bobacct"}},
        {"301: away with its message", {":bob!b@h JOIN #a", ":srv 301 me bob :gone fishing"}, {"bob b@h [#a] away=gone fishing"}},
        {"352: user, host, away and real name", {":bob!b@h JOIN #a", ":srv 352 me #a bu bh srv bob G :0 Bob Real", ":al!a@h JOIN #a", ":al!a@h AWAY :x", ":srv 352 me #a a h srv al H@ :2 Al"}, {"bob bu@bh [#a] away real=Bob Real", "al a@h [#a] real=Al"}},
        {"352: gone keeps a message already known", {":bob!b@h JOIN #a", ":bob!b@h AWAY :lunch", ":srv 352 me #a b h srv bob G*@ :0 Bob"}, {"bob b@h [#a] away=lunch real=Bob"}},
        {"353: prefixes go, userhost-in-names fills in", {":srv 005 me PREFIX=(qaohv)~&@%+ :are supported", ":srv 353 me = #a :@+bob carol!c@ch %dave ~&@%+"}, {"bob @ [#a]", "carol c@ch [#a]", "dave @ [#a]"}},
        {"353 without a channel kind (RFC 1459)", {":srv 353 me #a :@bob al"}, {"bob @ [#a]", "al @ [#a]"}},
        {"353 of a channel the client is not in keeps nothing", {":srv 353 me = #elsewhere :bob al"}, {}},
        {"a name twice in 353 is one membership", {":srv 353 me = #a :bob @bob", ":srv 353 me = #b :bob"}, {"bob @ [#a,#b]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CNetworkState state;
        Feed(state, Prelude);
        Feed(state, c.Lines);
        QStringList expected = c.Users;
        // The own record is the first one kept, so it leads the dump. Putting it in front of every
        // row also checks that no line about others changes or moves it.
        expected.prepend(Me);
        EXPECT_EQ(Dump(state), expected);
    }
}

// Unlike in the table above, Users holds the full dump, because these lines change the own record
// itself.
TEST(NetworkState, TheClientsOwnLines)
{
    struct Case {
        const char* What;
        QStringList Lines;
        QStringList Users;
        // Checked apart from the users, because the own record's channels and the list of open
        // channels could come to differ.
        QStringList Open; // the open channels afterwards
    };
    // When the client parts #a, bob was only there and is forgotten, while al is also in #b and
    // stays with that channel alone. After the own QUIT the own record remains without channels,
    // and nobody else is left. A 396 argument with an '@' is split into user and host; without one
    // it changes the host only.
    const Case cases[] = {
        {"own NICK: the own record follows", {":me!m@own NICK me2"}, {"me2* m@own [#a,#b]"}, {"#a", "#b"}},
        {"after own NICK a JOIN of the new nick opens a channel", {":me!m@own NICK me2", ":me2!m@own JOIN #c"}, {"me2* m@own [#a,#b,#c]"}, {"#a", "#b", "#c"}},
        {"own PART closes the channel, users only there are forgotten", {":bob!b@h JOIN #a", ":al!a@h JOIN #a", ":al!a@h JOIN #b", ":me!m@own PART #a"}, {"me* m@own [#b]", "al a@h [#b]"}, {"#b"}},
        {"own KICK closes the channel", {":bob!b@h JOIN #a", ":op!o@h KICK #a me :bye"}, {"me* m@own [#b]"}, {"#b"}},
        {"own QUIT closes every channel", {":bob!b@h JOIN #a", ":al!a@h JOIN #b", ":me!m@own QUIT :bye"}, {"me* m@own []"}, {}},
        {"a JOIN after the own PART no longer enters the channel", {":me!m@own PART #a", ":bob!b@h JOIN #a"}, {"me* m@own [#b]"}, {"#b"}},
        {"306 marks the client away", {":srv 306 me :You have been marked as being away"}, {"me* m@own [#a,#b] away"}, {"#a", "#b"}},
        {"305 after 306: back", {":srv 306 me :away", ":srv 305 me :back"}, {Me}, {"#a", "#b"}},
        {"396: the visible host", {":srv 396 me cloak.example :is now your visible host"}, {"me* m@cloak.example [#a,#b]"}, {"#a", "#b"}},
        {"396 with a user part", {":srv 396 me u2@cloak :is now your visible host"}, {"me* u2@cloak [#a,#b]"}, {"#a", "#b"}},
        {"a second 001 renames the own record", {":srv 001 other :Welcome"}, {"other* m@own [#a,#b]"}, {"#a", "#b"}},
        {"own JOIN of a channel with a name too long is not opened", {":me!m@own JOIN #" + QString(200, QLatin1Char('x'))}, {Me}, {"#a", "#b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CNetworkState state;
        Feed(state, Prelude);
        Feed(state, c.Lines);
        EXPECT_EQ(Dump(state), c.Users);
        EXPECT_EQ(state.Users().OpenChannels(), c.Open);
    }
}

// A QUIT removes the user together with the memberships, so afterwards the state can no longer say
// which channels the line concerned. The change has to carry them.
TEST(NetworkState, ChangesHandBackWhatTheDescriptionNeeds)
{
    CNetworkState state;
    Feed(state, Prelude);
    // Joined in the order #b, #a, so that a list sorted by name would be noticed.
    Feed(state, {":bob!b@h JOIN #b", ":bob!b@h JOIN #a"});
    StateChange change = state.Apply(IrcMessage::Parse(QStringLiteral(":bob!b@h NICK robert")), Now);
    // A rename keeps the channels and their order, and the change names them all the same.
    EXPECT_EQ(change.Channels, (QStringList{"#b", "#a"}));
    change = state.Apply(IrcMessage::Parse(QStringLiteral(":robert!b@h QUIT :bye")), Now);
    EXPECT_EQ(change.Channels, (QStringList{"#b", "#a"}));
    EXPECT_FALSE(state.Users().Find(u"robert"));
    change = state.Apply(IrcMessage::Parse(QStringLiteral(":eve!e@h QUIT :bye")), Now);
    // For a nick that is not kept there is nothing to hand back, and the list is empty.
    EXPECT_TRUE(change.Channels.isEmpty());
}

// Records are found by folded nick. When the mapping changes, the folded forms have to be made
// anew, and nicks or channels that were distinct may then be the same. Under rfc1459 the signs [
// and { are one letter, as are ~ and ^; strict-rfc1459 keeps the last pair apart, and ascii keeps
// both apart.
TEST(NetworkState, CaseMappingChangeRefoldsTheTable)
{
    struct Case {
        const char* What;
        QStringList Lines; // after Prelude
        QStringList Users;
        // Pairs of user and channel over the whole table, the client's own included.
        qsizetype Memberships;
    };
    // In the second row, ascii gives the client two memberships, bob[ one and bob{ two, five in
    // all. Merging leaves bob[ in #a and #b, so the shared #a counts once and four remain. In the
    // third row the PART written as bob{ reaches the merged record, takes #a from it and brings
    // its host c@h along. In the last row the own record wins over me{, whose user and host are
    // dropped.
    const Case cases[] = {
        {"ascii: [ and { are two nicks", {":srv 005 me CASEMAPPING=ascii :are supported", ":bob[!b@h JOIN #a", ":bob{!c@h JOIN #b"}, {Me, "bob[ b@h [#a]", "bob{ c@h [#b]"}, 4},
        {"back to rfc1459 they are one: the first keeps its record, the other's channels join it", {":srv 005 me CASEMAPPING=ascii :x", ":bob[!b@h JOIN #a", ":bob{!c@h JOIN #b", ":bob{!c@h JOIN #a", ":srv 005 me CASEMAPPING=rfc1459 :x"}, {Me, "bob[ b@h [#a,#b]"}, 4},
        {"after the merge either spelling reaches the one record", {":srv 005 me CASEMAPPING=ascii :x", ":bob[!b@h JOIN #a", ":bob{!c@h JOIN #b", ":srv 005 me CASEMAPPING=rfc1459 :x", ":bob{!c@h PART #a"}, {Me, "bob[ c@h [#b]"}, 3},
        {"channels that now fold alike become one", {":srv 005 me CASEMAPPING=ascii :x", ":me!m@own JOIN #c[", ":me!m@own JOIN #c{", ":bob!b@h JOIN #c{", ":srv 005 me CASEMAPPING=rfc1459 :x"}, {"me* m@own [#a,#b,#c[]", "bob b@h [#c[]"}, 4},
        {"strict-rfc1459: ~ and ^ are apart", {":srv 005 me CASEMAPPING=strict-rfc1459 :x", ":a~!b@h JOIN #a", ":a^!c@h JOIN #a"}, {Me, "a~ b@h [#a]", "a^ c@h [#a]"}, 4},
        {"an unknown mapping is rfc1459", {":srv 005 me CASEMAPPING=ascii :x", ":srv 005 me CASEMAPPING=weird :x", ":bob[!b@h JOIN #a", ":bob{!c@h JOIN #b"}, {Me, "bob[ c@h [#a,#b]"}, 4},
        {"-CASEMAPPING is rfc1459 again", {":srv 005 me CASEMAPPING=ascii :x", ":srv 005 me -CASEMAPPING :x", ":bob[!b@h JOIN #a", ":bob{!c@h JOIN #b"}, {Me, "bob[ c@h [#a,#b]"}, 4},
        {"the own nick merging keeps the own record", {":srv 005 me CASEMAPPING=ascii :x", ":srv 001 me[ :x", ":me{!x@y JOIN #a", ":srv 005 me CASEMAPPING=rfc1459 :x"}, {"me[* m@own [#a,#b]"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CNetworkState state;
        Feed(state, Prelude);
        Feed(state, c.Lines);
        EXPECT_EQ(Dump(state), c.Users);
        // A merge could leave stale pairs behind that no record shows in the dump. The count would
        // still contain them.
        EXPECT_EQ(state.Users().MembershipCount(), c.Memberships);
    }
}

// Puts all that is known of a channel into one string, so that a row also fails when a line
// changes something it should have left alone. A channel that is not open has no state, and the
// lookup gives null.
QString DescribeChannel(const CNetworkState& state, const QString& name)
{
    const ChannelState* channel = state.Channel(name);
    if (!channel)
        return QStringLiteral("<not open>");
    return QStringLiteral("topic='%1' by=%2 at=%3 modes='%4' created=%5")
        .arg(channel->Topic.Text, channel->Topic.Setter)
        .arg(channel->Topic.Time)
        .arg(channel->Modes.ModeString())
        .arg(channel->Created);
}

// Settings such as +n or +k stay with the channel's state, while prefix changes such as +o are
// handed back in the StateChange for the caller to apply. Each row checks both sides.
TEST(NetworkState, TopicsAndModesOfOpenChannels)
{
    struct Case {
        const char* What;
        QStringList Lines; // after Prelude
        const char* A;     // DescribeChannel of #a afterwards
        QStringList Members; // the prefix changes the last line handed back
    };
    // "+ntk-o+v key bob al" gives its arguments out from left to right: n and t take none, k takes
    // "key", -o takes bob and +v takes al. The channel keeps "+ntk key" and the other two are
    // handed back. With PREFIX=(qo)~@ the letter v is no longer a member mode, so in "+qv bob"
    // only q takes bob and v becomes a plain setting. A time tag is cut to whole seconds:
    // 16:40:51.620 on that day reads 1319042451.
    const Case cases[] = {
        {"a new channel knows nothing yet", {}, "topic='' by= at=0 modes='' created=0", {}},
        {"TOPIC: text, setter and the line's time", {":bob!b@h TOPIC #a :new topic"}, "topic='new topic' by=bob!b@h at=1700000000 modes='' created=0", {}},
        {"TOPIC with a time tag takes the tag's time", {"@time=2011-10-19T16:40:51.620Z :bob!b@h TOPIC #a :t"}, "topic='t' by=bob!b@h at=1319042451 modes='' created=0", {}},
        {"TOPIC with a bad time tag takes the clock", {"@time=yesterday :bob!b@h TOPIC #a :t"}, "topic='t' by=bob!b@h at=1700000000 modes='' created=0", {}},
        {"TOPIC with an empty text clears it, keeping who and when", {":bob!b@h TOPIC #a :t", ":al!a@h TOPIC #a :"}, "topic='' by=al!a@h at=1700000000 modes='' created=0", {}},
        {"332 and 333", {":srv 332 me #a :the topic", ":srv 333 me #a bob!b@h 1262304000"}, "topic='the topic' by=bob!b@h at=1262304000 modes='' created=0", {}},
        {"332 alone forgets an older setter", {":srv 332 me #a :one", ":srv 333 me #a bob 5", ":srv 332 me #a :two"}, "topic='two' by= at=0 modes='' created=0", {}},
        {"333 with a bad time reads 0", {":srv 332 me #a :t", ":srv 333 me #a bob soon"}, "topic='t' by=bob at=0 modes='' created=0", {}},
        {"331 clears the topic", {":srv 332 me #a :t", ":srv 331 me #a :No topic is set"}, "topic='' by= at=0 modes='' created=0", {}},
        {"a topic for a channel not open is not kept", {":srv 332 me #zz :t"}, "topic='' by= at=0 modes='' created=0", {}},
        {"MODE changes the settings and hands back the prefixes", {":op!o@h MODE #a +ntk-o+v key bob al"}, "topic='' by= at=0 modes='+ntk key' created=0", {"-o bob", "+v al"}},
        {"324 replaces the whole set", {":op!o@h MODE #a +ntk key", ":srv 324 me #a +sl 10"}, "topic='' by= at=0 modes='+sl 10' created=0", {}},
        {"329 gives the creation time", {":srv 329 me #a 1262304000"}, "topic='' by= at=0 modes='' created=1262304000", {}},
        {"CHANMODES from 005 decide the arguments", {":srv 005 me CHANMODES=b,k,lj,nt :x", ":op!o@h MODE #a +jn 5:10"}, "topic='' by= at=0 modes='+jn 5:10' created=0", {}},
        {"PREFIX from 005 decides the member letters", {":srv 005 me PREFIX=(qo)~@ :x", ":op!o@h MODE #a +qv bob"}, "topic='' by= at=0 modes='+v' created=0", {"+q bob"}},
        {"a MODE for the client's own nick is not a channel's", {":me MODE me +i"}, "topic='' by= at=0 modes='' created=0", {}},
        {"own PART and JOIN again: the channel starts over", {":srv 332 me #a :t", ":op!o@h MODE #a +n", ":me!m@own PART #a", ":me!m@own JOIN #a"}, "topic='' by= at=0 modes='' created=0", {}},
        {"a channel's state is found in any case", {":op!o@h MODE #A +m"}, "topic='' by= at=0 modes='+m' created=0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CNetworkState state;
        Feed(state, Prelude);
        // Declared outside the loop, so that the change of the last line survives it. A row
        // without lines leaves it as created, with no members.
        StateChange change;
        for (const QString& line : c.Lines)
            change = state.Apply(IrcMessage::Parse(line), Now);
        EXPECT_EQ(DescribeChannel(state, QStringLiteral("#a")), QString::fromUtf8(c.A));
        QStringList members;
        // Written as sign, letter and nick, in the order of the MODE line, for example "-o bob"
        // before "+v al".
        for (const MemberModeChange& m : change.Mode.Members)
            members.append((m.Set ? QStringLiteral("+") : QStringLiteral("-")) + m.Mode + QLatin1Char(' ') + m.Nick);
        EXPECT_EQ(members, c.Members);
    }
    CNetworkState state;
    Feed(state, Prelude);
    // A MODE for a channel that is not open is not flagged as a channel mode, and the line below
    // checks that it did not create the channel either. #b is open through Prelude, so the same
    // line is flagged there.
    EXPECT_FALSE(state.Apply(IrcMessage::Parse(QStringLiteral(":op!o@h MODE #zz +n")), Now).ChannelMode);
    EXPECT_FALSE(state.Channel(u"#zz"));
    EXPECT_TRUE(state.Apply(IrcMessage::Parse(QStringLiteral(":op!o@h MODE #b +n")), Now).ChannelMode);
}

// What a server announced in 005 must not live on into the next connection, where another server
// may use other rules.
TEST(NetworkState, ClearForgetsTheConnection)
{
    CNetworkState state;
    // Mapping, prefixes and channel modes are all set to something other than the defaults before
    // Clear. Without that, the checks below would pass even if Clear left them untouched.
    Feed(state, {":srv 005 me CASEMAPPING=ascii PREFIX=(q)~ CHANMODES=,,,n :x"});
    Feed(state, Prelude);
    Feed(state, {":bob!b@h JOIN #a"});
    state.Clear();
    EXPECT_EQ(state.Users().Size(), 0);
    EXPECT_EQ(state.Users().MembershipCount(), 0);
    EXPECT_EQ(state.Users().TextCount(), 0);
    EXPECT_EQ(state.Mapping(), CaseMapping::Rfc1459);
    // The 005 above had left only q as a prefix mode and no letters in the first three mode
    // classes. The defaults "ov" and "k" are back.
    EXPECT_EQ(state.Classes().PrefixModes, QStringLiteral("ov"));
    EXPECT_EQ(state.Classes().B, QStringLiteral("k"));
    // The same JOIN kept bob before Clear. Now #a is no longer open, so he is not kept, which
    // shows that the open channels were forgotten along with the users.
    Feed(state, {":bob!b@h JOIN #a"});
    EXPECT_EQ(state.Users().Size(), 0) << "nothing is open before the own JOIN";
}

} // namespace
