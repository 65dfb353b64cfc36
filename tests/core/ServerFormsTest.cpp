// Lines in the forms real servers send (InspIRCd, ircd-hybrid, ngircd, Libera's): a ':' before a
// one-word last parameter, ':' inside middle parameters, ISUPPORT tokens in any order, mode
// letters of every class, notices before registration, hostile names.
#include "LineCases.h"

#include <gtest/gtest.h>

namespace {

// The literals are read as UTF-8. Further down, constants built with this helper are initialised
// from top to bottom, so one that uses another, as InFullChannel uses Support, must stand below
// it.
QString L(const char* text) { return QString::fromUtf8(text); }

// Adds a table form of Run, so that one test can hold many cases. Cases do not build on each
// other: after the case that names the network Example, a later one in the same table again
// expects the plain window name Status. What a case needs beforehand must therefore be in its own
// setup lines.
class ServerFormsTest : public LineFixture {
protected:
    void Run(const std::vector<LineCase>& cases)
    {
        // Declaring Run in this class hides the fixture's Run for a single case. The qualified
        // name is needed to reach it, because an unqualified call would find just the vector form.
        for (const LineCase& c : cases)
            LineFixture::Run(c);
    }
};

// The order Libera, InspIRCd and hybrid use: tokens holding ':' before PREFIX and NETWORK.
const QString Support = L(":irc.example.net 005 me CHANLIMIT=#:250 MAXLIST=bqeI:100 PREFIX=(qaohv)~&@%+ "
                          "CHANTYPES=#& NETWORK=Example CASEMAPPING=ascii :are supported by this server");
// What Status shows for Support: the target nick me and the ':' that opens the last parameter are
// gone, while the ':' inside CHANLIMIT=#:250 and bqeI:100 stays. Change both strings together.
const QString SupportShown = L("CHANLIMIT=#:250 MAXLIST=bqeI:100 PREFIX=(qaohv)~&@%+ CHANTYPES=#& NETWORK=Example "
                               "CASEMAPPING=ascii are supported by this server");
// InspIRCd's mode classes.
const QString InspModes = L(":irc.example.net 005 me CHANMODES=IXZbegw,k,FHJLfjl,BCDMNOPRSTcimnprstuz "
                            "PREFIX=(qaohv)~&@%+ :are supported by this server");

// Support has to come first, because the listing that follows uses ~, &, % and +, which can be
// told from nick characters only once PREFIX is known. The result is seven members, five with a
// prefix and two without (me and x). Cases starting from here have the status window named
// "Status: Example".
const QStringList InFullChannel = {
    Support,
    L(":me!u@h JOIN #a"),
    L(":irc.example.net 353 me = #a :me ~q &a @o %half +v x"),
    L(":irc.example.net 366 me #a :End of /NAMES list."),
};

TEST_F(ServerFormsTest, PartsWithAColon)
{
    // A case reads in this order: title, setup lines, lines under test, lines expected to go out
    // to the server, expected texts with window and hue, then optionally a check run on the result
    // and a preparation step. An own PART expects no text, since the window that would hold it is
    // gone. After bob's PART the list must be exactly @op, alice, me; a target kept as ":#a" would
    // match no channel and leave bob in it.
    Run({
        {"an own PART :#chan closes the window", InChannelA, {L(":me!u@h PART :#a")}, {}, {},
         [](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status"})); }},
        {"another member's PART :#chan is shown and leaves no ghost", InChannelA, {L(":bob!b@h PART :#a")}, {},
         {{"#a", L("* bob (b@h) has left #a"), Hue::Part}},
         [](LineFixture& f) { EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@op", "alice", "me"})); }},
    });
}

TEST_F(ServerFormsTest, SupportTokensInAnyOrder)
{
    // Only a ':' at the start of a parameter opens the last one. If the ':' in CHANLIMIT=#:250
    // were taken for it, reading would stop there and PREFIX, CHANTYPES, NETWORK and CASEMAPPING
    // would be lost. Expected window names are those after the last line: the NICKLEN text is
    // looked for under "Status: Example Net" although NETWORK arrives one line later.
    Run({
        {"PREFIX, CHANTYPES, NETWORK and CASEMAPPING after tokens holding ':'", {}, {Support}, {},
         {{"Status: Example", SupportShown, Hue::Fg}},
         [](LineFixture& f) {
             // PrefixChars and PrefixModes match by position, highest rank first: ~ goes with q, &
             // with a, @ with o, % with h and + with v. Both have to change together, or a mode
             // letter would set the wrong sign.
             EXPECT_EQ(f.Srv()->Session.PrefixChars, QStringLiteral("~&@%+"));
             EXPECT_EQ(f.Srv()->Session.PrefixModes, QStringLiteral("qaohv"));
             EXPECT_EQ(f.Srv()->Session.ChanTypes, QStringLiteral("#&"));
             EXPECT_EQ(f.Srv()->Session.NetworkName, QStringLiteral("Example"));
             EXPECT_EQ(f.Srv()->StatusWnd->Name, QStringLiteral("Status: Example"));
             EXPECT_EQ(f.Srv()->Session.CaseMap, CaseMapping::Ascii);
         }},
        {"every 005 line is read, lengths and mode classes included", {},
         {L(":srv 005 me NICKLEN=30 CHANNELLEN=64 :are supported"),
          L(":srv 005 me CHANMODES=Ibe,k,fl,imnst NETWORK=Example\\x20Net :are supported")},
         {},
         {{"Status: Example Net", L("NICKLEN=30 CHANNELLEN=64 are supported"), Hue::Fg},
          {"Status: Example Net", L("CHANMODES=Ibe,k,fl,imnst NETWORK=Example\\x20Net are supported"), Hue::Fg}},
         [](LineFixture& f) {
             EXPECT_EQ(f.Srv()->Session.NickLen, 30);
             EXPECT_EQ(f.Srv()->Session.ChannelLen, 64);
             // CHANMODES is split at its commas into four classes that decide which letters use up
             // an argument: A (lists) and B on both + and -, C only on +, D not at all. Here Ibe,
             // k, fl and imnst land in A to D in that order.
             EXPECT_EQ(f.Srv()->Session.State.Classes().A, QStringLiteral("Ibe"));
             EXPECT_EQ(f.Srv()->Session.State.Classes().B, QStringLiteral("k"));
             EXPECT_EQ(f.Srv()->Session.State.Classes().C, QStringLiteral("fl"));
             EXPECT_EQ(f.Srv()->Session.State.Classes().D, QStringLiteral("imnst"));
             // The C++ literal doubles the backslash, so the line really carries the four
             // characters \x20. The name is decoded to a space, while the text shown in Status
             // keeps the token as it was sent.
             EXPECT_EQ(f.Srv()->Session.NetworkName, QStringLiteral("Example Net"));
         }},
        {"a 005 without closing text still reads its last token", {}, {L(":srv 005 me PREFIX=(ov)@+ NETWORK=Bare")}, {},
         {{"Status: Bare", L("PREFIX=(ov)@+ NETWORK=Bare"), Hue::Fg}}},
        {"a malformed PREFIX keeps the prefixes known, a negated one restores the default",
         {L(":srv 005 me PREFIX=(qaohv)~&@%+ :ok")}, {L(":srv 005 me PREFIX=)( PREFIX=qaohv :ok")}, {},
         {{"Status", L("PREFIX=)( PREFIX=qaohv ok"), Hue::Fg}},
         [](LineFixture& f) {
             // Neither )( nor the bare qaohv has the form (modes)signs, so the five prefixes from
             // the setup line must survive both. The negated token is sent from within the check
             // because the state before it and the state after it both have to be seen.
             EXPECT_EQ(f.Srv()->Session.PrefixChars, QStringLiteral("~&@%+"));
             f.Srv()->DispatchLine(QStringLiteral(":srv 005 me -PREFIX :ok"));
             EXPECT_EQ(f.Srv()->Session.PrefixChars, QStringLiteral("@+"));
             EXPECT_EQ(f.Srv()->Session.PrefixModes, QStringLiteral("ov"));
         }},
        {"members sort by ~&@%+ and a halfop is a member named without its %", {},
         {Support, L(":me!u@h JOIN #a"), L(":irc.example.net 353 me = #a :me x +v %half @o &a ~q"),
          L(":irc.example.net 366 me #a :End of /NAMES list.")},
         {}, {{"Status: Example", SupportShown, Hue::Fg}, {"#a", L("* Now talking in #a"), Hue::Mode}},
         [](LineFixture& f) {
             // Rank comes first, in the order of PrefixChars, and names sort within a rank, so me
             // stands before x at the end. The sign is display only: the member is stored as half,
             // and looking up %half must fail, or a later NICK or QUIT from half would miss its
             // entry.
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"~q", "&a", "@o", "%half", "+v", "me", "x"}));
             EXPECT_TRUE(f.Channel(QStringLiteral("#a"))->HasNick(QStringLiteral("half")));
             EXPECT_FALSE(f.Channel(QStringLiteral("#a"))->HasNick(QStringLiteral("%half")));
         }},
        {"a halfop's nick change keeps its % and its quit is shown", InFullChannel,
         {L(":half!h@h NICK :demi"), L(":demi!h@h QUIT :bye")}, {},
         {{"#a", L("* half is now known as demi"), Hue::Mode}, {"#a", L("* demi (h@h) has quit IRC (bye)"), Hue::Part}},
         [](LineFixture& f) {
             // The QUIT comes from demi, so it removes the member only if the NICK renamed the
             // existing entry. A copy left under either name would show up here as an eighth or
             // seventh name; six remain.
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"~q", "&a", "@o", "+v", "me", "x"}));
         }},
        {"a later 005 changing PREFIX re-sorts and asks for each member list again", InChannelA,
         {L(":srv 005 me PREFIX=(qaohv)~&@%+ :are supported")}, {L("NAMES #a")},
         {{"Status", L("PREFIX=(qaohv)~&@%+ are supported"), Hue::Fg}},
         [](LineFixture& f) {
             // Plays the server's answer to the NAMES request the case expects. op was listed with
             // @ before and now has ~, and alice gains %, so the new listing has to replace the
             // old one once the 366 ends it, not be merged into it.
             f.Srv()->DispatchLine(QStringLiteral(":srv 353 me = #a :me %alice bob ~op"));
             f.Srv()->DispatchLine(QStringLiteral(":srv 366 me #a :End"));
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"~op", "%alice", "bob", "me"}));
         }},
        {"a 005 repeating the same PREFIX asks for nothing", InChannelA, {L(":srv 005 me PREFIX=(ov)@+ :ok")}, {},
         {{"Status", L("PREFIX=(ov)@+ ok"), Hue::Fg}}, nullptr},
    });
}

TEST_F(ServerFormsTest, ModeArgumentsByClass)
{
    const QStringList inspChannel = {
        InspModes,
        L(":me!u@h JOIN #a"),
        L(":srv 353 me = #a :me bob alice"),
        L(":srv 366 me #a :End"),
    };
    Run({
        {"MODE #chan +o :nick reaches the member list", InChannelA, {L(":op!o@h MODE #a +o :bob")}, {},
         {{"#a", L("* op sets mode: +o bob"), Hue::Mode}},
         [](LineFixture& f) { EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@bob", "@op", "alice", "me"})); }},
        {"-o and +v with the last nick after ':'", InChannelA, {L(":op!o@h MODE #a -o+v op :alice")}, {},
         {{"#a", L("* op sets mode: -o+v op alice"), Hue::Mode}},
         [](LineFixture& f) { EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"+alice", "bob", "me", "op"})); }},
        {"halfop through the learned prefixes, given and taken", InFullChannel,
         {L(":q!q@h MODE #a +h :x"), L(":q!q@h MODE #a -h :half")}, {},
         {{"#a", L("* q sets mode: +h x"), Hue::Mode}, {"#a", L("* q sets mode: -h half"), Hue::Mode}},
         [](LineFixture& f) {
             // x moves up between @o and +v as a halfop, and half drops to the members without a
             // sign, where it sorts before me. Both moves depend on h having been learned from
             // PREFIX.
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"~q", "&a", "@o", "%x", "+v", "half", "me"}));
         }},
        {"I, f and j take their argument when set", inspChannel, {L(":op!o@h MODE #a +Ifjo *!*@h 10:5 3:5 bob")}, {},
         {{"#a", L("* op sets mode: +Ifjo *!*@h 10:5 3:5 bob"), Hue::Mode}},
         [](LineFixture& f) { EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@bob", "alice", "me"})); }},
        {"f, j and l are bare when unset, I and k take theirs both ways", inspChannel,
         {L(":op!o@h MODE #a -fjl+v bob"), L(":op!o@h MODE #a -Ik+o *!*@h key alice")}, {},
         {{"#a", L("* op sets mode: -fjl+v bob"), Hue::Mode}, {"#a", L("* op sets mode: -Ik+o *!*@h key alice"), Hue::Mode}},
         [](LineFixture& f) { EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@alice", "+bob", "me"})); }},
        {"owner takes its nick both ways", inspChannel, {L(":op!o@h MODE #a +q bob")}, {},
         {{"#a", L("* op sets mode: +q bob"), Hue::Mode}},
         [](LineFixture& f) {
             // In this setup q is in PREFIX and not in CHANMODES, so it names a member on + and on
             // -. In the Libera case below it is in class A and not in PREFIX: "+qv-q *!*@spam bob
             // *!*@old" gives the masks to the two q and bob to v, and no member gets a sign from
             // q.
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"~bob", "alice", "me"}));
             f.Srv()->DispatchLine(QStringLiteral(":op!o@h MODE #a -q bob"));
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"alice", "bob", "me"}));
         }},
        {"before any 005: beI take an argument, s and unknown letters none", InChannelA,
         {L(":op!o@h MODE #a +Isv *!*@h bob"), L(":op!o@h MODE #a +Xo alice")}, {},
         {{"#a", L("* op sets mode: +Isv *!*@h bob"), Hue::Mode}, {"#a", L("* op sets mode: +Xo alice"), Hue::Mode}},
         [](LineFixture& f) { EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@alice", "@op", "+bob", "me"})); }},
        {"-l is bare before any 005: -l+o bob still gives the op", InChannelA, {L(":op!o@h MODE #a -l+o bob")}, {},
         {{"#a", L("* op sets mode: -l+o bob"), Hue::Mode}},
         [](LineFixture& f) { EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@bob", "@op", "alice", "me"})); }},
        {"Libera's q is a list (quiet), not a member's prefix",
         {L(":srv 005 me CHANMODES=eIbq,k,flj,CFLMPQRSTcgimnprstuz PREFIX=(ov)@+ :are supported"),
          L(":me!u@h JOIN #a"), L(":srv 353 me = #a :me @op bob alice"), L(":srv 366 me #a :End")},
         {L(":op!o@h MODE #a +qv-q *!*@spam bob *!*@old")}, {},
         {{"#a", L("* op sets mode: +qv-q *!*@spam bob *!*@old"), Hue::Mode}},
         [](LineFixture& f) { EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@op", "+bob", "alice", "me"})); }},
        {"a user mode without ':' shows every change", {}, {L(":me MODE me +iw")}, {},
         {{"Status", L("* me sets mode: +iw"), Hue::Mode}}},
    });
}

// Most of these replies are addressed to me, which is left out, while the nick, channel, host or
// letter after it must stay, since the closing text alone would not say what it is about. The 372
// case has no addressee, so dropping the first parameter blindly would lose its whole text.
TEST_F(ServerFormsTest, RepliesKeepTheirSubjects)
{
    // 1797920709 is 2026-12-22 06:25:09 in UTC, so these expectations hold only where times are
    // shown in UTC. 61 idle seconds become 1 min 1 s. The 330 reply is reordered, its account
    // going behind the text to give "bob is logged in as bobacct", while 338 keeps the order it
    // was sent in. In the last case 353 lacks the '=' before the channel, so the channel cannot be
    // taken from a fixed place counted from the front.
    Run({
        {"333 with the time after ':'", InChannelA, {L(":srv 333 me #a setter :1797920709")}, {},
         {{"#a", L("* Set by setter at 2026-12-22 06:25:09"), Hue::Mode}}},
        {"332 with a one-word topic after ':'", InChannelA, {L(":srv 332 me #a :hello")}, {},
         {{"#a", L("* Topic is 'hello'"), Hue::Mode}}},
        {"311 of a user on an IPv6 host", {}, {L(":srv 311 me carol ~c 2001:db8::1 * :Real carol")}, {},
         {{"Status", L("carol is ~c@2001:db8::1 - Real carol"), Hue::Fg}}},
        {"312, 317 and 319 with one-word texts after ':'", {},
         {L(":srv 312 me bob irc.example.net :Net"), L(":srv 317 me bob 61 1797920709 :idle"),
          L(":srv 319 me bob :#a")},
         {},
         {{"Status", L("bob is using irc.example.net - Net"), Hue::Fg},
          {"Status", L("bob has been idle 1 min 1 s, signed on 2026-12-22 06:25:09"), Hue::Fg},
          {"Status", L("bob is on #a"), Hue::Fg}}},
        {"221, 324, 329, 341 and 367 show their parameters", {},
         {L(":srv 221 me +iw"), L(":srv 324 me #a +nt"), L(":srv 329 me #a 1797920709"), L(":srv 341 me bob #a"),
          L(":srv 367 me #a *!*@bad.example op 1797920709")},
         {},
         {{"Status", L("+iw"), Hue::Fg},
          {"Status", L("#a +nt"), Hue::Fg},
          {"Status", L("#a 1797920709"), Hue::Fg},
          {"Status", L("bob #a"), Hue::Fg},
          {"Status", L("#a *!*@bad.example op 1797920709"), Hue::Fg}}},
        {"330, 338, 378, 379 and 396 keep their nick or host", {},
         {L(":srv 330 me bob bobacct :is logged in as"), L(":srv 338 me bob 2001:db8::1 :actually using host"),
          L(":srv 378 me bob :is connecting from *@host 2001:db8::1"), L(":srv 379 me bob :is using modes +iw"),
          L(":srv 396 me host.example :is now your displayed host")},
         {},
         {{"Status", L("bob is logged in as bobacct"), Hue::Fg},
          {"Status", L("bob 2001:db8::1 actually using host"), Hue::Fg},
          {"Status", L("bob is connecting from *@host 2001:db8::1"), Hue::Fg},
          {"Status", L("bob is using modes +iw"), Hue::Fg},
          {"Status", L("host.example is now your displayed host"), Hue::Fg}}},
        {"471 to 477 and 482 keep their channel or mode letter", {},
         {L(":srv 471 me #a :Cannot join channel (+l)"), L(":srv 472 me X :is unknown mode char to me"),
          L(":srv 473 me #a :Cannot join channel (+i)"),
          L(":srv 474 me #a :Cannot join channel (+b)"), L(":srv 475 me #a :Cannot join channel (+k)"),
          L(":srv 476 me #a,b :Bad Channel Mask"), L(":srv 477 me #a :You need to be identified"),
          L(":srv 482 me #a :You're not channel operator")},
         {},
         {{"Status", L("#a Cannot join channel (+l)"), Hue::Fg},
          {"Status", L("X is unknown mode char to me"), Hue::Fg},
          {"Status", L("#a Cannot join channel (+i)"), Hue::Fg},
          {"Status", L("#a Cannot join channel (+b)"), Hue::Fg},
          {"Status", L("#a Cannot join channel (+k)"), Hue::Fg},
          {"Status", L("#a,b Bad Channel Mask"), Hue::Fg},
          {"Status", L("#a You need to be identified"), Hue::Fg},
          {"Status", L("#a You're not channel operator"), Hue::Fg}}},
        {"a reply of nothing but its text shows that text", {}, {L(":srv 372 :- hello")}, {},
         {{"Status", L("- hello"), Hue::Fg}}},
        {"353 without the channel's kind", {L(":me!u@h JOIN #a")}, {L(":srv 353 me #a :@op me"), L(":srv 366 me #a :End")},
         {}, {},
         [](LineFixture& f) { EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@op", "me"})); }},
    });
}

TEST_F(ServerFormsTest, TextsWithoutAColonAndServerNotices)
{
    // A last parameter counts the same with or without its ':', so "PRIVMSG me hello" and "ERROR
    // Timeout" must keep their text. A NOTICE to * or AUTH comes before a nick is settled and goes
    // to Status; with no sender in the line, the text stands without the -name- part. PING with
    // two parameters answers with the second, token, and with one parameter answers with that one.
    // The ERROR text also holds "::" inside an address, which must not split it again.
    Run({
        {"a private message without ':' keeps its text", {}, {L(":bob!b@h PRIVMSG me hello")}, {},
         {{"bob", L("<bob> hello"), Hue::Fg}}},
        {"a channel message without ':' keeps its text", InChannelA, {L(":bob!b@h PRIVMSG #a hello")}, {},
         {{"#a", L("<bob> hello"), Hue::Fg}}},
        {"a channel notice without ':'", InChannelA, {L(":bob!b@h NOTICE #a hello")}, {},
         {{"#a", L("-bob -> #a- hello"), Hue::Notice}}},
        {"notices before registration read plainly", {},
         {L(":irc.example.net NOTICE * :*** Looking up your hostname..."),
          L(":irc.example.net NOTICE AUTH :*** Found your hostname"), L("NOTICE AUTH :*** Checking ident")},
         {},
         {{"Status", L("-irc.example.net- *** Looking up your hostname..."), Hue::Notice},
          {"Status", L("-irc.example.net- *** Found your hostname"), Hue::Notice},
          {"Status", L("*** Checking ident"), Hue::Notice}}},
        {"KILL says who killed and why", {},
         {L(":oper!o@h KILL me :flooding"), L(":irc.example.net KILL bob :old")}, {},
         {{"Status", L("* You were killed by oper (flooding)"), Hue::Part},
          {"Status", L("* bob was killed by irc.example.net (old)"), Hue::Part}}},
        {"ERROR shows its last parameter, with or without ':'", {},
         {L("ERROR Timeout"), L("ERROR :Closing Link: me[2001:db8::1] (Quit)")}, {},
         {{"Status", L("ERROR: Timeout"), Hue::Part}, {"Status", L("ERROR: Closing Link: me[2001:db8::1] (Quit)"), Hue::Part}}},
        {"PING answers with its last parameter", {}, {L("PING srv.example.net :token"), L(":srv PING srv")},
         {L("PONG token"), L("PONG srv")}, {}},
    });
}

TEST_F(ServerFormsTest, HostileRoutes)
{
    // Adds a query to the open channel, so that PART and KICK can name each kind of window that is
    // not a channel.
    const QStringList channelAndQuery = InChannelA + QStringList{L(":bob!b@h PRIVMSG me :hi")};
    // Shared by the PART and KICK cases. The two pointers are checked beside the names, because
    // the list alone would not show that one of them had been reset.
    const auto nothingClosed = [](LineFixture& f) {
        EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status", "#a", "bob"}));
        EXPECT_NE(f.Srv()->StatusWnd, nullptr);
        EXPECT_NE(f.Srv()->DebugWnd, nullptr);
    };
    // PART, KICK and JOIN may act only on channel names, and Status, Debug and bob start with no
    // channel sign. For the JOIN case the preparation step stores a script that would join #d; the
    // empty list of sent lines is what shows that it did not run. In the kick without a reason the
    // ':' stands before the victim, and the message goes to Status because the channel's window
    // closes.
    Run({
        {"an own PART naming Status, Debug or a query closes nothing", channelAndQuery,
         {L(":me!u@h PART Status"), L(":me!u@h PART :Debug"), L(":me!u@h PART bob")}, {}, {}, nothingClosed},
        {"an own KICK naming Status, Debug or a query closes nothing", channelAndQuery,
         {L(":op!o@h KICK Status me :x"), L(":op!o@h KICK Debug me"), L(":op!o@h KICK bob me")}, {}, {}, nothingClosed},
        {"an own JOIN naming Status opens nothing and runs no join script", {}, {L(":me!u@h JOIN Status")}, {}, {},
         [](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status"})); },
         [](LineFixture& f) { f.Srv()->Session.Events.Sections[2] = QStringLiteral("/join #d\r\n"); }},
        {"a kick of the user without a reason still tells Status", InChannelA, {L(":op!o@h KICK #a :me")}, {},
         {{"Status", L("* You were kicked from #a by op"), Hue::Mode}},
         [](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status"})); }},
        {"a user named Debug talks in a query of that name, never in the Debug window", {},
         {L(":Debug!d@h PRIVMSG me :hi"), L(":DEBUG!d@h PRIVMSG me :\x01" "ACTION waves\x01")}, {},
         {{"Debug", L("<Debug> hi"), Hue::Fg}, {"Debug", L("* DEBUG waves"), Hue::Action}},
         [](LineFixture& f) {
             // The first Debug is the fixed window, the last one the query opened by the message.
             // DEBUG's action opens no third, since both spellings are the same nick.
             EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status", "Debug"}));
             ASSERT_NE(f.Srv()->FindQuery(QStringLiteral("debug")), nullptr);
             EXPECT_NE(f.Srv()->FindQuery(QStringLiteral("debug")), f.Srv()->DebugWnd);
             // Looking up by name yields the fixed window here, whose last line is the raw input
             // marked [<<]. The literal is split after \x01 because a hex escape takes in every
             // hex digit that follows, and the A and C of ACTION are hex digits.
             EXPECT_EQ(f.LastLineOf(QStringLiteral("Debug")), L("[<<] :DEBUG!d@h PRIVMSG me :\x01" "ACTION waves\x01"));
             // The window is passed by pointer because its name fits two windows. Raw lines
             // contain ":Debug!", so the filter looks for "<Debug>", the form of a chat line.
             EXPECT_EQ(f.LinesOf(f.Srv()->DebugWnd).filter(QStringLiteral("<Debug>")), QStringList());
         }},
        {"a user named Status talks in a query of that name, Status itself gets nothing", {},
         {L(":Status!s@h PRIVMSG me :hi"), L(":Status!s@h PRIVMSG me again")}, {},
         {{"Status", L("<Status> hi"), Hue::Fg}, {"Status", L("<Status> again"), Hue::Fg}},
         [](LineFixture& f) {
             EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status", "Status"}));
             CConversationWnd* query = f.Srv()->FindQuery(QStringLiteral("Status"));
             // ASSERT leaves the check at once, so the lines of a null query are not read below.
             ASSERT_NE(query, nullptr);
             EXPECT_NE(query, f.Srv()->StatusWnd);
             EXPECT_EQ(f.LinesOf(query), QStringList({"<Status> hi", "<Status> again"}));
         }},
        {"a query named Debug follows its nick and leaves the Debug window alone",
         {L(":Debug!d@h PRIVMSG me :hi")}, {L(":Debug!d@h NICK :rob"), L(":rob!d@h NICK :Debug")}, {},
         {{"Debug", L("* Debug is now known as rob"), Hue::Mode}, {"Debug", L("* rob is now known as Debug"), Hue::Mode}},
         [](LineFixture& f) {
             EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status", "Debug"}));
             // FindConversation also covers the fixed windows and yields Debug's own one, while
             // FindQuery looks among queries. The null result for rob shows that the second rename
             // left nothing behind under the name in between.
             EXPECT_EQ(f.Srv()->FindConversation(QStringLiteral("Debug")), f.Srv()->DebugWnd);
             EXPECT_EQ(f.Srv()->FindConversation(QStringLiteral("rob")), nullptr);
         }},
    });
}

TEST_F(ServerFormsTest, AQueryNamedLikeAPlainWindowIsUsedAndClosedAsAQuery)
{
    CreateForCase();
    Feed(L(":Debug!d@h PRIVMSG me :hi"));
    CConversationWnd* query = Srv()->FindQuery(QStringLiteral("Debug"));
    ASSERT_NE(query, nullptr);
    ASSERT_NE(query, Srv()->DebugWnd);
    // Empties the record of sent lines, so that the comparison below sees just what /query sends.
    TakeSent();
    Srv()->ExecuteInput(QStringLiteral("/query Debug back at you"), 0);
    EXPECT_EQ(TakeSent(), QStringList({"PRIVMSG Debug :back at you"}));
    EXPECT_EQ(LinesOf(query).size(), 2) << "the own line goes to the query";
    EXPECT_EQ(LinesOf(Srv()->DebugWnd).filter(QStringLiteral("<me>")), QStringList());
    EXPECT_EQ(WindowNames(), QStringList({"Debug", "Status", "Debug"})) << "no second query";

    // The close command acts on the selected window, so the query is selected first, by its
    // pointer, because the name Debug would fit two windows. Afterwards the checks go by name or
    // through the server's fields and no longer use the pointer to the closed query.
    Srv()->SelectWindow(Srv()->Windows.IndexOf(query));
    Srv()->OnCloseCommand();
    EXPECT_EQ(WindowNames(), QStringList({"Debug", "Status"}));
    EXPECT_NE(Srv()->DebugWnd, nullptr);
    EXPECT_EQ(Srv()->FindConversation(QStringLiteral("Debug")), Srv()->DebugWnd);
    EXPECT_EQ(Srv()->FindQuery(QStringLiteral("Debug")), nullptr);
}

TEST_F(ServerFormsTest, OwnNickUnderTheCaseMapping)
{
    // Builds a preparation step that sets the own nick. The inner lambda keeps the bare pointer,
    // which is enough for string literals; a pointer into a temporary string would be dead by the
    // time the case runs.
    const auto ownNick = [](const char* nick) {
        return [nick](LineFixture& f) { f.Srv()->Session.Nick = QString::fromUtf8(nick); };
    };
    // Under rfc1459 [ and { are the same letter in two cases, so ME{ is me[ and the JOIN opens #x;
    // no 005 is needed, as this is the mapping at the start. Under ascii they differ, so the same
    // line is a stranger joining a channel that is not open, and no window appears.
    Run({
        {"rfc1459 folds [ to {", {}, {L(":ME{!u@h JOIN #x")}, {}, {{"#x", L("* Now talking in #x"), Hue::Mode}}, nullptr,
         ownNick("me[")},
        {"ascii does not", {L(":srv 005 me CASEMAPPING=ascii :ok")}, {L(":ME{!u@h JOIN #x")}, {}, {},
         [](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status"})); }, ownNick("me[")},
        {"an own PART in another case closes the window", InChannelA, {L(":ME!u@h PART #a")}, {}, {},
         [](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status"})); }},
        {"an own nick change in another case follows", {}, {L(":ME!u@h NICK :me2")}, {}, {},
         [](LineFixture& f) { EXPECT_EQ(f.Srv()->Session.Nick, QStringLiteral("me2")); }},
    });
}

TEST_F(ServerFormsTest, NickFallbackWhileRegistering)
{
    // The list is captured by value because the step runs after this function has returned.
    const auto nicks = [](QStringList list) {
        return [list](LineFixture&) {
            // Fills all nine slots. QStringList::value gives an empty string past the end of the
            // list, which clears nicks left by the case before; Settings is global and is not
            // renewed with the server.
            for (int i = 0; i < 9; ++i)
                Settings.Nick[i] = list.value(i);
        };
    };
    // The * as target means no nick is accepted yet, and the next usable setting is sent: first
    // refused gives second, while "" and " " are passed over. Once the settings run out, nicks are
    // made from the first, and the notice about it appears once, not per refusal. With NICKLEN=5 a
    // _ added to abcde would be too long, and cut back to five it would be abcde again, so
    // characters are replaced instead: abcd_, then abc__.
    Run({
        {"432 at registration moves on as 433 does", {}, {L(":srv 432 * first :Erroneous Nickname")}, {L("NICK second")},
         {{"Status", L("first - Erroneous Nickname"), Hue::Fg}, {"Status", L("Changing nick to second"), Hue::Fg}},
         nullptr, nicks({"first", "second"})},
        {"437 too, and the nick just refused is not sent again", {}, {L(":srv 437 * first :Nick is temporarily unavailable")},
         {L("NICK second")},
         {{"Status", L("first - Nick is temporarily unavailable"), Hue::Fg},
          {"Status", L("Changing nick to second"), Hue::Fg}},
         nullptr, nicks({"first", "second"})},
        {"431 (no nick given) moves on as well", {}, {L(":srv 431 * :No nickname given")}, {L("NICK first")},
         {{"Status", L("No nickname given"), Hue::Fg}, {"Status", L("Changing nick to first"), Hue::Fg}}, nullptr,
         nicks({"first"})},
        {"empty settings are skipped", {}, {L(":srv 433 * x :Nickname is already in use")}, {L("NICK third")},
         {{"Status", L("x - Nickname is already in use"), Hue::Fg}, {"Status", L("Changing nick to third"), Hue::Fg}},
         nullptr, nicks({"", " ", "third"})},
        {"when the settings are used up Status says so and the first nick gets a _", {},
         {L(":srv 433 * first :Nickname is already in use"), L(":srv 433 * first_ :Nickname is already in use")},
         {L("NICK first_"), L("NICK firs_")},
         {{"Status", L("first - Nickname is already in use"), Hue::Fg},
          {"Status", L("Every nick in the settings is taken or refused; trying first_ instead."), Hue::Fg},
          {"Status", L("Changing nick to first_"), Hue::Fg},
          {"Status", L("first_ - Nickname is already in use"), Hue::Fg},
          {"Status", L("Changing nick to firs_"), Hue::Fg}},
         nullptr, nicks({"first"})},
        {"a nick at the server's length limit still changes", {L(":srv 005 me NICKLEN=5 :ok")},
         {L(":srv 433 * abcde :in use"), L(":srv 432 * abcd_ :in use")}, {L("NICK abcd_"), L("NICK abc__")},
         {{"Status", L("abcde - in use"), Hue::Fg},
          {"Status", L("Every nick in the settings is taken or refused; trying abcd_ instead."), Hue::Fg},
          {"Status", L("Changing nick to abcd_"), Hue::Fg},
          {"Status", L("abcd_ - in use"), Hue::Fg},
          {"Status", L("Changing nick to abc__"), Hue::Fg}},
         nullptr, nicks({"abcde"})},
        {"after the welcome a 433 answering /nick shows the server's text and sends nothing",
         {L(":srv 001 me :Welcome")}, {L(":srv 433 me taken :Nickname is already in use"), L(":srv 432 me b@d :Erroneous")},
         {}, {{"Status", L("taken - Nickname is already in use"), Hue::Fg}, {"Status", L("b@d - Erroneous"), Hue::Fg}},
         [](LineFixture& f) {
             // The 001 has ended registration, so a refusal now concerns a nick the user asked
             // for. Moving on to first or second would take away the nick me, which is still held.
             EXPECT_EQ(f.Srv()->Session.Nick, QStringLiteral("me"));
             EXPECT_TRUE(f.Srv()->Session.Registered);
         },
         nicks({"first", "second"})},
    });
}

} // namespace

TEST_F(ServerFormsTest, AMemberListingCutByALostConnectionIsForgotten)
{
    CreateForCase();
    for (const QString& line : InChannelA)
        Server->DispatchLine(line);
    // The connection is lost inside a listing; the next connection's listing stands alone.
    Server->DispatchLine(QStringLiteral(":srv.example.net 353 me = #a :ghost1 ghost2"));
    // Names from 353 lines are gathered until a 366 ends the listing. ghost1 and ghost2 are still
    // waiting at this point, and starting a connection has to drop them, or the next 366 would put
    // them in the list as well.
    Server->StartConnection();
    Server->DispatchLine(QStringLiteral(":srv.example.net 353 me = #a :me @op carol"));
    Server->DispatchLine(QStringLiteral(":srv.example.net 366 me #a :End of NAMES list"));
    // alice and bob, known from the first connection's finished listing, are gone too, since a
    // completed listing replaces the old members.
    EXPECT_EQ(Members(QStringLiteral("#a")), QStringList({"@op", "carol", "me"}));
}
