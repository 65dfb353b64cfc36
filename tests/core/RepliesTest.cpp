/*
 * Feeds raw IRC server lines to a client session and checks how it reacts to numeric replies,
 * NAMES lists, notify replies and CTCP requests. Table-driven tests list rows of setup lines,
 * input lines, the lines expected to be sent and the text expected in each window. A row may add a
 * closure that adjusts settings or session data beforehand and another that inspects the session
 * afterwards. Tests that must check the output between two stages feed lines by hand instead. The
 * expected texts double as the exact wording and colour the user sees, so changing a message means
 * changing its row.
 */
#include "LineCases.h"

#include <gtest/gtest.h>

namespace {

// The text is read as UTF-8 up to its first NUL, so a literal passed here can hold control bytes
// such as \x01 but not \0.
QString L(const char* text) { return QString::fromUtf8(text); }

class RepliesTest : public LineFixture {
protected:
    // This overload hides the base class's Run for a single case, which is why the call in the
    // loop has to name LineFixture explicitly.
    void Run(const std::vector<LineCase>& cases)
    {
        for (const LineCase& c : cases)
            LineFixture::Run(c);
    }
};

TEST_F(RepliesTest, Welcome)
{
    // The inner closure captures the flag by value because it runs later, inside Run, when the
    // parameter of the outer one is gone.
    const auto rejoin = [](int on) {
        return [on](LineFixture&) { Settings.RejoinOnConnect = on; };
    };
    // The query sits between the two channels on purpose: the expected "JOIN #a,#b" then proves
    // both that bob's window is skipped and that the order of the remaining ones is kept.
    const QStringList channelAndQuery = {L(":me!u@h JOIN #a"), L(":bob!b@h PRIVMSG me :hi"), L(":me!u@h JOIN #b")};
    // In each row the first list sets the scene and the second is the input under test. What the
    // setup lines print or send is not listed among the expectations, which cover the second list
    // only.
    Run({
        {"the welcome adopts the nick the server registered", {}, {L(":srv 001 Nick_ :Welcome to IRC Nick_")}, {},
         {{"Status", L("Welcome to IRC Nick_"), Hue::Fg}},
         [](LineFixture& f) { EXPECT_EQ(f.Srv()->Session.Nick, QStringLiteral("Nick_")); }},
        {"the welcome rejoins the channel windows only, in list order", channelAndQuery,
         {L(":srv 001 me :Welcome")}, {L("JOIN #a,#b")}, {{"Status", L("Welcome"), Hue::Fg}}, nullptr,
         rejoin(1)},
        {"without RejoinOnConnect nothing is rejoined", channelAndQuery, {L(":srv 001 me :Welcome")}, {},
         {{"Status", L("Welcome"), Hue::Fg}}, nullptr, rejoin(0)},
        {"four digits are no numeric: 0012 is no welcome", {}, {L(":srv 0012 Nick_ :hi")}, {},
         {{"Status", L("hi"), Hue::Fg}},
         [](LineFixture& f) {
             // The text of 0012 is still displayed, so these two checks are what tells a shown
             // line from a real welcome: neither the nick nor the registered state may change.
             EXPECT_EQ(f.Srv()->Session.Nick, QStringLiteral("me"));
             EXPECT_FALSE(f.Srv()->Session.Registered);
         }},
        {"a welcome without a target keeps the nick", {}, {L(":srv 001 :Welcome")}, {},
         {{"Status", L("Welcome"), Hue::Fg}},
         [](LineFixture& f) { EXPECT_EQ(f.Srv()->Session.Nick, QStringLiteral("me")); }},
        {"the update check runs quietly after the welcome when asked for", {}, {L(":srv 001 me :Welcome")}, {},
         {{"Status", L("Welcome"), Hue::Fg}},
         [](LineFixture& f) { EXPECT_EQ(f.HostOf().UpdateChecks, QList<bool>({true})); },
         [](LineFixture&) { Settings.CheckForUpdates = 1; }},
        {"no update check when it is off", {}, {L(":srv 001 me :Welcome")}, {}, {{"Status", L("Welcome"), Hue::Fg}},
         [](LineFixture& f) { EXPECT_TRUE(f.HostOf().UpdateChecks.isEmpty()); }},
    });
}

TEST_F(RepliesTest, SupportAndNickInUse)
{
    // Shared by two rows: as input in the first, and as setup in the second, where member sorting
    // depends on the prefixes it announces.
    const QString example = L(":srv 005 me CHANTYPES=#& PREFIX=(qaohv)~&@%+ NETWORK=Test :are supported by this server");
    Run({
        {"the ISUPPORT example", {}, {example}, {},
         {{"Status: Test", L("CHANTYPES=#& PREFIX=(qaohv)~&@%+ NETWORK=Test are supported by this server"), Hue::Fg}},
         [](LineFixture& f) {
             EXPECT_EQ(f.Srv()->Session.ChanTypes, QStringLiteral("#&"));
             // PREFIX is split into two strings matched by position: q goes with ~, a with &, o
             // with @, h with % and v with +. Both must keep the same length and order.
             EXPECT_EQ(f.Srv()->Session.PrefixChars, QStringLiteral("~&@%+"));
             EXPECT_EQ(f.Srv()->Session.PrefixModes, QStringLiteral("qaohv"));
             EXPECT_EQ(f.Srv()->Session.NetworkName, QStringLiteral("Test"));
             // NETWORK also renames the status window. The row's expected line is therefore listed
             // under "Status: Test", although the window was called "Status" when the reply came
             // in.
             EXPECT_EQ(f.Srv()->StatusWnd->Name, QStringLiteral("Status: Test"));
         }},
        {"the new prefixes order the member list", {example},
         {L(":me!u@h JOIN #a"), L(":srv 353 me = #a :+v %h @o &a ~q x")}, {},
         {{"#a", L("* Now talking in #a"), Hue::Mode}},
         [](LineFixture& f) {
             // A 353 only collects names. The row stops before 366 so that this check can see the
             // list still empty, then the closure dispatches the 366 itself.
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList()) << "names wait for the end of the reply";
             f.Srv()->DispatchLine(QStringLiteral(":srv 366 me #a :End"));
             // Rank follows the position in PrefixChars, from ~ down to +, and x without a prefix
             // comes last. The reply listed them in a different order, so the result can't be mere
             // arrival order.
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"~q", "&a", "@o", "%h", "+v", "x"}));
         }},
        {"tokens after the colon and in lower case are not read", {},
         {L(":srv 005 me network=Low CHANTYPES=! :NETWORK=Late")}, {},
         {{"Status", L("network=Low CHANTYPES=! NETWORK=Late"), Hue::Fg}},
         [](LineFixture& f) {
             // CHANTYPES from the same line is taken, which shows that the line was parsed and
             // that just the two NETWORK spellings were passed over.
             EXPECT_EQ(f.Srv()->Session.ChanTypes, QStringLiteral("!"));
             EXPECT_EQ(f.Srv()->Session.NetworkName, QStringLiteral("[not connected]"));
         }},
        {"an empty PREFIX means no member prefixes", {}, {L(":srv 005 me PREFIX= :are supported")}, {},
         {{"Status", L("PREFIX= are supported"), Hue::Fg}},
         [](LineFixture& f) {
             // Comparing with QString() accepts a null or an empty string, since Qt treats the two
             // as equal.
             EXPECT_EQ(f.Srv()->Session.PrefixChars, QString());
             EXPECT_EQ(f.Srv()->Session.PrefixModes, QString());
         }},
        {"a nick in use moves on to the next nick setting", {},
         {L(":srv 433 * kelvouser :Nickname is already in use")}, {L("NICK first")},
         {{"Status", L("kelvouser - Nickname is already in use"), Hue::Fg},
          {"Status", L("Changing nick to first"), Hue::Fg}},
         [](LineFixture& f) {
             // The counter moves on with the request, not with its success: entry 0 has been
             // tried, so the next refusal starts from entry 1.
             EXPECT_EQ(f.Srv()->Session.NickAttempt, 1);
             EXPECT_EQ(f.Srv()->Session.Nick, QStringLiteral("me")) << "the nick changes when the server confirms it";
         },
         [](LineFixture&) { Settings.Nick[0] = QStringLiteral("first"); }},
    });
}

TEST_F(RepliesTest, NickFallbackSkipsEmptySettingsAndEnds)
{
    CreateForCase();
    // Entry 4 is left empty, so n5 never exists and the run of requests below has to go from n4
    // straight to n6.
    for (int i = 0; i < 9; ++i)
        Settings.Nick[i] = i == 4 ? QString() : QStringLiteral("n%1").arg(i + 1);
    // Ten refusals use up everything there is to try: eight filled settings, then the two names
    // ending in an underscore.
    for (int i = 0; i < 10; ++i)
        Feed(QStringLiteral(":srv 433 * x :Nickname is already in use"));
    // TakeSent also empties the record of sent lines. The later check for an empty list relies on
    // that, as it must see only what the further refusals cause.
    EXPECT_EQ(TakeSent(), QStringList({"NICK n1", "NICK n2", "NICK n3", "NICK n4", "NICK n6", "NICK n7", "NICK n8",
                                       "NICK n9", "NICK n1_", "NICK n_"}));
    EXPECT_EQ(LastLineOf(QStringLiteral("Status")), QStringLiteral("Changing nick to n_"));
    // However long the server refuses, the fallback ends, says so once and sends nothing more.
    for (int i = 0; i < 40; ++i)
        Feed(QStringLiteral(":srv 433 * x :Nickname is already in use"));
    EXPECT_EQ(TakeSent(), QStringList());
    const QStringList status = LinesOf(QStringLiteral("Status"));
    // Counting over the whole window, after forty more refusals, catches a repeated message that a
    // look at the last line would miss.
    EXPECT_EQ(status.count(QStringLiteral("No nick left to try: choose one with /nick.")), 1);
    // The server's own text keeps being shown for each refusal, so it, and not the closing hint,
    // ends the window.
    EXPECT_EQ(status.last(), QStringLiteral("x - Nickname is already in use"));
}

TEST_F(RepliesTest, WhoisAndCounts)
{
    // Idle time is broken into days, hours, minutes and seconds, and units that are zero are left
    // out: 3725 = 3600 + 2 * 60 + 5 gives "1 h 2 min 5 s", while 86400 gives just "1 d". Only a
    // total of zero prints "0 s". The value 8640000000 is above 2^32 and divides by 86400 to
    // exactly 100000 days, so a 32-bit counter would fail here. Sign-on times are expected in UTC,
    // whatever the machine's time zone.
    Run({
        {"317 splits the idle time", {}, {L(":srv 317 me bob 3725 1261833600 :seconds idle, signon time")}, {},
         {{"Status", L("bob has been idle 1 h 2 min 5 s, signed on 2009-12-26 13:20:00"), Hue::Fg}}},
        {"317 a whole day", {}, {L(":srv 317 me bob 86400 1 :x")}, {},
         {{"Status", L("bob has been idle 1 d, signed on 1970-01-01 00:00:01"), Hue::Fg}}},
        {"317 no idle time reads 0 s", {}, {L(":srv 317 me bob 0 1261833600 :x")}, {},
         {{"Status", L("bob has been idle 0 s, signed on 2009-12-26 13:20:00"), Hue::Fg}}},
        {"317 minutes and seconds", {}, {L(":srv 317 me bob 61 5 :x")}, {},
         {{"Status", L("bob has been idle 1 min 1 s, signed on 1970-01-01 00:00:05"), Hue::Fg}}},
        {"317 seconds only", {}, {L(":srv 317 me bob 59 5 :x")}, {},
         {{"Status", L("bob has been idle 59 s, signed on 1970-01-01 00:00:05"), Hue::Fg}}},
        {"317 a word that is no number counts as 0", {}, {L(":srv 317 me bob idle 5 :x")}, {},
         {{"Status", L("bob has been idle 0 s, signed on 1970-01-01 00:00:05"), Hue::Fg}}},
        {"317 past 32 bits", {}, {L(":srv 317 me bob 8640000000 5 :x")}, {},
         {{"Status", L("bob has been idle 100000 d, signed on 1970-01-01 00:00:05"), Hue::Fg}}},
        {"311 user", {}, {L(":srv 311 me bob ~b host.net * :Bob Real")}, {},
         {{"Status", L("bob is ~b@host.net - Bob Real"), Hue::Fg}}},
        {"314 was user", {}, {L(":srv 314 me bob ~b host.net * :Bob Real")}, {},
         {{"Status", L("bob is ~b@host.net - Bob Real"), Hue::Fg}}},
        {"312 server", {}, {L(":srv 312 me bob irc.net :The Net")}, {},
         {{"Status", L("bob is using irc.net - The Net"), Hue::Fg}}},
        {"319 channels", {}, {L(":srv 319 me bob :@#a +#b")}, {}, {{"Status", L("bob is on @#a +#b"), Hue::Fg}}},
        {"301 away", {}, {L(":srv 301 me bob :gone fishing")}, {}, {{"Status", L("bob is away: gone fishing"), Hue::Fg}}},
        {"252 operators", {}, {L(":srv 252 me 3 :operator(s) online")}, {},
         {{"Status", L("3 operator(s) online"), Hue::Fg}}},
        {"42 unique id", {}, {L(":srv 042 me 0ABC :your unique ID")}, {}, {{"Status", L("0ABC your unique ID"), Hue::Fg}}},
        {"004 shown whole", {}, {L(":srv 004 me srv ngircd-26 abc defg")}, {},
         {{"Status", L("srv ngircd-26 abc defg"), Hue::Fg}}},
        {"other numerics show their trailing text", {}, {L(":srv 372 me :- Message: of the day")}, {},
         {{"Status", L("- Message: of the day"), Hue::Fg}}},
        {"a numeric without a colon shows its parameters", {}, {L(":srv 999 me abc")}, {}, {{"Status", L("abc"), Hue::Fg}}},
        {"a numeric of fewer than three characters", {}, {L(":srv 01 me :short")}, {}, {{"Status", L("short"), Hue::Fg}}},
        {"missing WHOIS words read empty", {}, {L(":srv 311 me")}, {}, {{"Status", L(" is @ - "), Hue::Fg}}},
    });
}

TEST_F(RepliesTest, TopicsAndNames)
{
    // The 333 rows probe the time stamp at its limits. 2147483648 is one more than a signed 32-bit
    // number holds and 4294967296 one more than an unsigned one. A word that is no number counts
    // as 0, giving 1970, whereas a number too large even for 64 bits is held at the last second of
    // 9999 instead of wrapping or falling back to 0.
    Run({
        {"332 and 333 at UTC", InChannelA, {L(":srv 332 me #a :hello world"), L(":srv 333 me #a bob 0")}, {},
         {{"#a", L("* Topic is 'hello world'"), Hue::Mode}, {"#a", L("* Set by bob at 1970-01-01 00:00:00"), Hue::Mode}}},
        {"333 at 2^31 shows its right date", InChannelA, {L(":srv 333 me #a bob 2147483648")}, {},
         {{"#a", L("* Set by bob at 2038-01-19 03:14:08"), Hue::Mode}}},
        {"333 past 32 bits", InChannelA, {L(":srv 333 me #a bob 4294967296")}, {},
         {{"#a", L("* Set by bob at 2106-02-07 06:28:16"), Hue::Mode}}},
        {"333 with no number", InChannelA, {L(":srv 333 me #a bob soon")}, {},
         {{"#a", L("* Set by bob at 1970-01-01 00:00:00"), Hue::Mode}}},
        {"333 far beyond any calendar", InChannelA, {L(":srv 333 me #a bob 99999999999999999999999")}, {},
         {{"#a", L("* Set by bob at 9999-12-31 23:59:59"), Hue::Mode}}},
        {"topic replies without a channel window show nothing", {},
         {L(":srv 332 me #a :hello"), L(":srv 333 me #a bob 0"), L(":srv 353 me = #a :x y"), L(":srv 366 me #a :End")},
         {}, {}},
        {"NAMES fill the list in column order", {L(":me!u@h JOIN #a")},
         {L(":srv 353 me = #a :carol +dave"), L(":srv 353 me = #a :@bob  alice @Adam"), L(":srv 366 me #a :End")}, {},
         {},
         [](LineFixture& f) {
             // Names from both 353 lines end up in one list, grouped by prefix and alphabetical
             // within each group.
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@Adam", "@bob", "+dave", "alice", "carol"}));
             // The double space after @bob would yield a sixth, nameless member if the text were
             // split without dropping empty parts.
             EXPECT_EQ(f.Channel(QStringLiteral("#a"))->MemberCount(), 5) << "no empty members";
             // The collected names must be cleared at 366, or the next NAMES reply would be added
             // to the old ones.
             EXPECT_TRUE(f.Channel(QStringLiteral("#a"))->NamesBuffer.isEmpty());
         }},
        {"366 without 353 empties the list", InChannelA, {L(":srv 366 me #a :End")}, {}, {},
         [](LineFixture& f) {
             // The end of the reply replaces the list with whatever was collected rather than
             // merging it; with no 353 before it, that is nothing.
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList());
             EXPECT_EQ(f.Channel(QStringLiteral("#a"))->MemberCount(), 0);
         }},
        {"@+bob sorts with @ and is rebuilt from its bits after a mode", {L(":me!u@h JOIN #a")},
         {L(":srv 353 me = #a :+al @+bob @zed"), L(":srv 366 me #a :End")}, {}, {},
         [](LineFixture& f) {
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@+bob", "@zed", "+al"}));
             f.Srv()->DispatchLine(QStringLiteral(":op MODE #a -o bob"));
             // Taking o away leaves the voice, so bob becomes "+bob" and moves down behind "+al".
             // A member that kept only its highest prefix would have lost the + here.
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@zed", "+al", "+bob"}));
             f.Srv()->DispatchLine(QStringLiteral(":op MODE #a +o bob"));
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@+bob", "@zed", "+al"}));
         }},
    });
}

TEST_F(RepliesTest, NotifyPresence)
{
    // Runs before the setup lines as well as the tested ones: the rows that start with both nicks
    // online need the entries in place when their first 303 arrives.
    const auto watch = [](LineFixture& f) {
        // Held while the entries are added and released when the closure ends, before any line of
        // the case is dispatched.
        std::lock_guard lock(f.Srv()->Session.NotifyLock);
        for (const char* nick : {"alice", "bob"}) {
            auto* entry = new NotifyEntry;
            entry->Nick = QString::fromUtf8(nick);
            f.Srv()->Session.NotifyEntries.Add(entry);
        }
    };
    // Each 303 is compared with the state left by the one before, and only differences are
    // announced. With alice and bob online, ":bob" reports alice as gone, and the same reply again
    // reports nothing. Matching ignores case, and the message uses the spelling of the entry:
    // ALICE is shown as "alice".
    Run({
        {"a nick is announced once when it comes", {}, {L(":srv 303 me :ALICE"), L(":srv 303 me :alice")}, {},
         {{"Status", L("* alice has connected IRC"), Hue::Notice}}, nullptr, watch},
        {"and once when it goes", {L(":srv 303 me :alice bob")}, {L(":srv 303 me :bob"), L(":srv 303 me :bob")}, {},
         {{"Status", L("* alice has left IRC"), Hue::Notice}}, nullptr, watch},
        {"an empty reply means nobody is online", {L(":srv 303 me :alice bob")}, {L(":srv 303 me :"), L(":srv 303 me :")},
         {}, {{"Status", L("* alice has left IRC"), Hue::Notice}, {"Status", L("* bob has left IRC"), Hue::Notice}},
         [](LineFixture& f) {
             // Entries keep the order in which they were added, so index 0 is alice and index 1 is
             // bob.
             EXPECT_EQ(f.Srv()->Session.NotifyEntries.GetAt(0)->Online, 0);
             EXPECT_EQ(f.Srv()->Session.NotifyEntries.GetAt(1)->Online, 0);
         },
         watch},
        {"a nick listed twice is announced once", {}, {L(":srv 303 me :bob  bob")}, {},
         {{"Status", L("* bob has connected IRC"), Hue::Notice}}, nullptr, watch},
    });
}

TEST_F(RepliesTest, Ctcp)
{
    // "\x01" and "ACTION" are separate literals because a hex escape takes in every hex digit that
    // follows, and A and C are such digits; PING, VERSION and TIME need no split. CR and LF end an
    // IRC line, so an echoed "12\r\nQUIT" would go out as two commands unless they are dropped.
    // The final character is cut without checking that it is the delimiter: "VERSION" without one
    // becomes "VERSIO", matches no known request and gets no reply.
    Run({
        {"PING echoes its whole argument", {}, {L(":a!b@c PRIVMSG me :\x01PING 123 456\x01")},
         {L("NOTICE a :\x01PING 123 456\x01")}, {{"Status", L("[a PING]"), Hue::Action}}},
        {"PING without argument echoes none", {}, {L(":a!b@c PRIVMSG me :\x01PING\x01")},
         {L("NOTICE a :\x01PING\x01")}, {{"Status", L("[a PING]"), Hue::Action}}},
        {"a CR inside the PING argument is dropped", {}, {L(":a!b@c PRIVMSG me :\x01PING 12\r\nQUIT\x01")},
         {L("NOTICE a :\x01PING 12QUIT\x01")}, {{"Status", L("[a PING]"), Hue::Action}}},
        {"a CR inside the sender's nick is dropped from the reply", {}, {L(":a\rQUIT!b@c PRIVMSG me :\x01VERSION\x01")},
         {L("NOTICE aQUIT :\x01VERSION Kelvo:2009.12.26:PocketPC\x01")}, {}},
        {"VERSION", {}, {L(":a!b@c PRIVMSG me :\x01VERSION\x01")},
         {L("NOTICE a :\x01VERSION Kelvo:2009.12.26:PocketPC\x01")}, {}},
        {"CTCP to a channel is answered to the sender", InChannelA, {L(":a!b@c PRIVMSG #a :\x01VERSION\x01")},
         {L("NOTICE a :\x01VERSION Kelvo:2009.12.26:PocketPC\x01")}, {}},
        {"without the closing delimiter the last letter goes", {}, {L(":a!b@c PRIVMSG me :\x01VERSION")}, {},
         {{"Status", L("[a VERSIO] "), Hue::Action}}},
        {"commands are exact", {}, {L(":a!b@c PRIVMSG me :\x01version\x01")}, {},
         {{"Status", L("[a version] "), Hue::Action}}},
        {"other requests show their rest", {}, {L(":a!b@c PRIVMSG me :\x01TIME  now  please\x01")}, {},
         {{"Status", L("[a TIME] now please"), Hue::Action}}},
        {"a lone delimiter", {}, {L(":a!b@c PRIVMSG me :\x01")}, {}, {{"Status", L("[a ] "), Hue::Action}}},
        {"an action in a channel", InChannelA, {L(":bob!b@h PRIVMSG #a :\x01" "ACTION waves\x01")}, {},
         {{"#a", L("* bob waves"), Hue::Action}}},
        {"an action to a channel without a window is not shown", {}, {L(":bob!b@h PRIVMSG #a :\x01" "ACTION waves\x01")},
         {}, {},
         [](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status"})); }},
        {"a private action goes to an open query", {L(":bob!b@h PRIVMSG me :hi")},
         {L(":bob!b@h PRIVMSG me :\x01" "ACTION waves\x01")}, {}, {{"bob", L("* bob waves"), Hue::Action}}},
        {"a private action opens the query, as a message does", {}, {L(":bob!b@h PRIVMSG me :\x01" "ACTION waves\x01")},
         {}, {{"bob", L("* bob waves"), Hue::Action}},
         [](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status", "bob"})); }},
        {"an action without text", InChannelA, {L(":bob!b@h PRIVMSG #a :\x01" "ACTION\x01")}, {},
         {{"#a", L("* bob "), Hue::Action}}},
    });
}

TEST_F(RepliesTest, WelcomeRunsTheConnectSection)
{
    CreateForCase();
    // Section 1 runs on the welcome. Its text is a script of commands as a user would type them,
    // so "/join #c" has to leave as "JOIN #c".
    Srv()->Session.Events.Sections[1] = QStringLiteral("/join #c\r\n");
    Feed(QStringLiteral(":srv 001 me :Welcome"));
    EXPECT_EQ(TakeSent(), QStringList({"JOIN #c"}));
    // Filled only after the first check, so that the JOIN #d below can come from nothing but the
    // next event.
    Srv()->Session.Events.Sections[2] = QStringLiteral("/join #d\r\n");
    // The sender is the client's own nick, which makes this the confirmation of its own join and
    // runs section 2. Since the sent lines were taken before, a lone JOIN #d also shows that
    // section 1 did not run again.
    Feed(QStringLiteral(":me!u@h JOIN #c"));
    EXPECT_EQ(TakeSent(), QStringList({"JOIN #d"}));
}

} // namespace
