/*
 * Feeds raw IRC lines to a client session and compares what it sends back, what it shows in which
 * window and colour, and what state remains. Most tests are tables: a case names its setup lines,
 * the lines under test, the expected outgoing lines, the expected window lines and an optional
 * check of window names, members or the log. The expectations presume that a case starts with just
 * the Debug and Status windows, so nothing may carry over from the case before. Prefix parsing is
 * tested directly on strings, and window activity by feeding lines one at a time, because it has
 * to be read between them.
 */
#include "LineCases.h"

#include <gtest/gtest.h>

namespace {

// The text ends at the first NUL, as for any C string, so a line that contains a NUL has to be put
// together from pieces.
QString L(const char* text) { return QString::fromUtf8(text); }

// Adds a table runner to the fixture, so that a test body can be one braced list of cases.
class DispatchTest : public LineFixture {
protected:
    // This name hides the fixture's own Run for a single case. The call below therefore needs the
    // LineFixture:: qualifier; the bare name would find just this overload, which takes a vector.
    void Run(const std::vector<LineCase>& cases)
    {
        for (const LineCase& c : cases)
            LineFixture::Run(c);
    }
};

// Covers lines answered or reported without any channel state. An unknown command is reported in
// Status by its command word alone, and that word is empty when the line holds no command.
TEST_F(DispatchTest, KeepAliveErrorAndUnknownLines)
{
    // The token becomes ab, NUL, c. The expected answer is "PONG abc", so the NUL must vanish
    // without cutting off what follows it.
    QString withNul = L("PING :ab");
    withNul += QChar(0);
    withNul += L("c");
    // The PONG carries a colon when its token contains a space: "PING :abc" is answered with "PONG
    // abc", but "PING :irc.example.net x" with "PONG :irc.example.net x". The CR case follows from
    // the same rule: dropping the CR leaves "abcQUIT :bye", which has a space, so the answer is
    // one line with a colon and no second command goes out.
    Run({
        {"PING with a colon", {}, {L("PING :abc")}, {L("PONG abc")}, {}},
        {"PING without a colon", {}, {L("PING abc")}, {L("PONG abc")}, {}},
        {"PING keeps everything after the colon", {}, {L("PING :irc.example.net x")}, {L("PONG :irc.example.net x")}, {}},
        {"a bare CR inside the PING token cannot start a second command",
         {}, {L("PING :abc\rQUIT :bye")}, {L("PONG :abcQUIT :bye")}, {}},
        {"a NUL inside the PING token is dropped", {}, {withNul}, {L("PONG abc")}, {}},
        {"PONG is ignored", {}, {L(":srv.example.net PONG srv.example.net :me")}, {}, {}},
        {"ERROR shows its trailing text", {}, {L("ERROR :Closing Link: me (Bye)")}, {},
         {{"Status", L("ERROR: Closing Link: me (Bye)"), Hue::Part}},
         [](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status"})); }},
        {"a lower-case command word is unknown", {}, {L(":a!b@c privmsg #x :hi")}, {},
         {{"Status", L("Unknown command from server: privmsg"), Hue::Part}}},
        {"a command without parameters is still that command", InChannelA, {L(":bob!b@h QUIT")}, {},
         {{"#a", L("* bob (b@h) has quit IRC"), Hue::Part}}},
        {"a line of tags and a source only has no command", {}, {L("@t=1 :srv.example.net")}, {},
         {{"Status", L("Unknown command from server: "), Hue::Part}}},
        {"the empty line is echoed and unknown", {}, {L("")}, {},
         {{"Status", L("Unknown command from server: "), Hue::Part}},
         [](LineFixture& f) { EXPECT_EQ(f.LinesOf(QStringLiteral("Debug")).last(), QStringLiteral("[<<] ")); }},
        {"a prefix without a space stays in the remainder", {}, {L(":abc")}, {},
         {{"Status", L("Unknown command from server: "), Hue::Part}}},
        {"every line is echoed to Debug first", {}, {L(":a!b@c FOO bar")}, {},
         {{"Status", L("Unknown command from server: FOO"), Hue::Part}},
         [](LineFixture& f) { EXPECT_EQ(f.LinesOf(QStringLiteral("Debug")).last(), QStringLiteral("[<<] :a!b@c FOO bar")); }},
    });
}

// The same command takes different paths for the own nick and for others. An own JOIN opens or
// reuses a window and an own PART closes it, while for another member the list changes and a line
// is shown.
TEST_F(DispatchTest, JoinPartQuit)
{
    // An empty channel name, from "JOIN " or "JOIN :", must be caught before a window is opened;
    // otherwise a window without a usable name would appear. For another member, a missing user
    // and host are still printed, as "(@)".
    Run({
        {"JOIN #x and JOIN :#x name the same channel", InChannelA,
         {L(":carol!c@h JOIN #a"), L(":dave!d@h JOIN :#a")}, {},
         {{"#a", L("* carol (c@h) has joined #a"), Hue::Join}, {"#a", L("* dave (d@h) has joined #a"), Hue::Join}},
         [](LineFixture& f) {
             // Operators come first, then plain members by name, so the two new nicks land before
             // "me" and not at the end.
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@op", "alice", "bob", "carol", "dave", "me"}));
         }},
        {"an own JOIN opens the channel window and shows it", {}, {L(":me!u@h JOIN :#x")}, {},
         {{"#x", L("* Now talking in #x"), Hue::Mode}},
         [](LineFixture& f) {
             // A failed ASSERT returns from this lambda alone, not from the test that runs the
             // table.
             ASSERT_NE(f.Channel(QStringLiteral("#x")), nullptr);
             EXPECT_EQ(f.Srv()->VisibleWindow()->Name, QStringLiteral("#x"));
             // The name does not tell a channel window from a query or a plain window, so the kind
             // is checked too.
             EXPECT_EQ(f.Srv()->VisibleWindow()->Kind, int(KindChannel));
         }},
        {"an own JOIN into an open window says so", InChannelA, {L(":me!u@h JOIN #a")}, {},
         {{"#a", L("Rejoined channel."), Hue::Join}},
         [](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status", "#a"})); }},
        {"the own nick is compared as the server folds it", {}, {L(":Me!u@h JOIN #x")}, {},
         {{"#x", L("* Now talking in #x"), Hue::Mode}},
         [](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status", "#x"})); }},
        {"another spelling of the own nick is the user rejoining", InChannelA, {L(":ME!u@h JOIN #a")}, {},
         {{"#a", L("Rejoined channel."), Hue::Join}},
         [](LineFixture& f) {
             // "ME" and "me" are one nick after folding. The rejoin must neither add a second
             // entry nor change the spelling already listed.
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@op", "alice", "bob", "me"}));
         }},
        {"an own JOIN without a channel opens nothing", {}, {L(":me!u@h JOIN ")}, {}, {},
         [](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status"})); }},
        {"an own JOIN with an empty trailing opens no window named ':'", {}, {L(":me!u@h JOIN :")}, {}, {},
         [](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status"})); }},
        {"a JOIN to a channel without a window shows nothing", {}, {L(":bob!b@h JOIN #zzz")}, {}, {}},
        {"a sender without user and host still shows (@)", InChannelA, {L(":carol JOIN #a")}, {},
         {{"#a", L("* carol (@) has joined #a"), Hue::Join}}},
        {"a PART of another member", InChannelA, {L(":bob!b@h PART #a :bye now")}, {},
         {{"#a", L("* bob (b@h) has left #a (bye now)"), Hue::Part}},
         [](LineFixture& f) { EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@op", "alice", "me"})); }},
        {"a PART without reason", InChannelA, {L(":bob!b@h PART #a")}, {},
         {{"#a", L("* bob (b@h) has left #a"), Hue::Part}}},
        {"the own PART closes the window and shows nothing", InChannelA, {L(":me!u@h PART #a :bye")}, {}, {},
         [](LineFixture& f) {
             EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status"}));
             // Debug has index 0 and Status index 1, so closing the channel that was in view
             // brings Status forward.
             EXPECT_EQ(f.Srv()->VisibleIndex, 1);
         }},
        {"a QUIT reaches every channel listing the nick and its query",
         InChannelA + QStringList{L(":me!u@h JOIN #b"), L(":srv 353 me = #b :me BOB"), L(":srv 366 me #b :End"),
                                  L(":me!u@h JOIN #c"), L(":srv 353 me = #c :me carol"), L(":srv 366 me #c :End"),
                                  L(":bob!b@h PRIVMSG me :hi"), L(":carol!c@h PRIVMSG me :yo")},
         {L(":bob!b@h QUIT :Ping timeout")}, {},
         {{"#a", L("* bob (b@h) has quit IRC (Ping timeout)"), Hue::Part},
          {"#b", L("* bob (b@h) has quit IRC (Ping timeout)"), Hue::Part},
          {"bob", L("* bob (b@h) has quit IRC (Ping timeout)"), Hue::Part}},
         [](LineFixture& f) {
             // Five conversations are open: #a, #b, #c and the queries bob and carol. The quit
             // line is expected in three of them, since neither #c nor carol's query involves bob.
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@op", "alice", "me"}));
             // The names reply listed him as "BOB" while the QUIT says "bob", so the removal has
             // to compare folded nicks.
             EXPECT_EQ(f.Members(QStringLiteral("#b")), QStringList({"me"}));
             EXPECT_EQ(f.Members(QStringLiteral("#c")), QStringList({"carol", "me"}));
         }},
        {"the own QUIT does nothing", InChannelA, {L(":me!u@h QUIT :gone")}, {}, {},
         [](LineFixture& f) { EXPECT_EQ(f.Members(QStringLiteral("#a")).size(), 4); }},
    });
}

// A rename touches several places at once: the entry in each channel that lists the nick, the
// query named after it and, for the own nick, the session.
TEST_F(DispatchTest, NickChanges)
{
    // Bob is an operator in both channels and has a query open. The names replies list him after a
    // plain member, so the order checked later comes from sorting and not from the reply.
    const QStringList operatorInTwo = {
        L(":me!u@h JOIN #a"), L(":srv 353 me = #a :me @bob"), L(":srv 366 me #a :End"),
        L(":me!u@h JOIN #b"), L(":srv 353 me = #b :alice @bob me"), L(":srv 366 me #b :End"),
        L(":bob!b@h PRIVMSG me :hi"),
    };
    // Shared by the forms with and without a colon, which must end in exactly the same state.
    const auto renamed = [](LineFixture& f) {
        EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@robert", "me"}));
        EXPECT_EQ(f.Members(QStringLiteral("#b")), QStringList({"@robert", "alice", "me"}));
        // The query keeps its place at the end and just changes its name; no second window opens.
        EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status", "#a", "#b", "robert"}));
        // Looking up another spelling shows that the entry is found under the new nick, folded.
        // Bit value 1 is operator status, which must survive the rename.
        EXPECT_EQ(f.Channel(QStringLiteral("#b"))->FindNickEntry(QStringLiteral("ROBERT"))->PrefixBits, 1u);
        // Renaming somebody else must leave the own nick alone.
        EXPECT_EQ(f.Srv()->Session.Nick, QStringLiteral("me"));
    };
    // The third line is expected under "robert", the name the query has afterwards. If another
    // query already has the new name, the window stays "bob" although its line announces "rob". A
    // change from bob to Bob folds to the same name, yet it must not count as such a clash,
    // because the window it meets is the query itself.
    Run({
        {"an operator in two channels keeps @ in both and the query follows", operatorInTwo,
         {L(":bob!b@h NICK :robert")}, {},
         {{"#a", L("* bob is now known as robert"), Hue::Mode},
          {"#b", L("* bob is now known as robert"), Hue::Mode},
          {"robert", L("* bob is now known as robert"), Hue::Mode}},
         renamed},
        {"without a colon the new nick is the last word", operatorInTwo, {L(":bob!b@h NICK robert")}, {},
         {{"#a", L("* bob is now known as robert"), Hue::Mode},
          {"#b", L("* bob is now known as robert"), Hue::Mode},
          {"robert", L("* bob is now known as robert"), Hue::Mode}},
         renamed},
        {"the own nick follows the server", InChannelA, {L(":me!u@h NICK :me2")}, {},
         {{"#a", L("* me is now known as me2"), Hue::Mode}},
         [](LineFixture& f) {
             // The session's nick and the member entry must change together, since later lines are
             // judged as own or foreign by the nick.
             EXPECT_EQ(f.Srv()->Session.Nick, QStringLiteral("me2"));
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@op", "alice", "bob", "me2"}));
         }},
        {"a query is not renamed onto the name of another open query",
         {L(":bob!b@h PRIVMSG me :hi"), L(":rob!r@h PRIVMSG me :yo")}, {L(":bob!b@h NICK :rob")}, {},
         {{"bob", L("* bob is now known as rob"), Hue::Mode}},
         [](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status", "bob", "rob"})); }},
        {"a NICK without a new nick changes nothing", {L(":bob!b@h PRIVMSG me :hi")},
         {L(":bob!b@h NICK "), L(":me!u@h NICK ")}, {}, {},
         [](LineFixture& f) {
             // An empty new nick must be rejected before anything is renamed; otherwise the query
             // or the session would end up with an empty name.
             EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status", "bob"}));
             EXPECT_EQ(f.Srv()->Session.Nick, QStringLiteral("me"));
         }},
        {"a change of letter case renames the query", {L(":bob!b@h PRIVMSG me :hi")}, {L(":bob!b@h NICK :Bob")}, {},
         {{"Bob", L("* bob is now known as Bob"), Hue::Mode}},
         [](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status", "Bob"})); }},
    });
}

// The mode line is shown as received, even when an argument is missing or names nobody; just the
// member list depends on the letters being matched to their arguments.
TEST_F(DispatchTest, ModesKicksTopicsInvites)
{
    // Expected after modes that are displayed but have no member to act on.
    const auto unchanged = [](LineFixture& f) {
        EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@op", "alice", "bob", "me"}));
    };
    // Arguments are used up from left to right by the letters that take one. In "+ov-b alice bob
    // *!*@h", o takes alice, v takes bob and b takes the mask. A letter wrongly counted as taking
    // or not taking an argument would shift all those after it.
    Run({
        {"+ov-b gives alice o and bob v and consumes the mask for b", InChannelA,
         {L(":op!o@h MODE #a +ov-b alice bob *!*@h")}, {},
         {{"#a", L("* op sets mode: +ov-b alice bob *!*@h"), Hue::Mode}},
         [](LineFixture& f) {
             // The order is operators, then voiced members, then plain ones, by name within each
             // group; alice therefore moves ahead of op.
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@alice", "@op", "+bob", "me"}));
             // Voice is bit value 2, next to 1 for operator.
             EXPECT_EQ(f.Channel(QStringLiteral("#a"))->FindNickEntry(QStringLiteral("bob"))->PrefixBits, 2u);
         }},
        {"-l takes no argument, so -l+o bob ops bob", InChannelA, {L(":op!o@h MODE #a -l+o bob")}, {},
         {{"#a", L("* op sets mode: -l+o bob"), Hue::Mode}},
         [](LineFixture& f) {
             // If -l used up an argument, it would take "bob", leave +o with none, and the list
             // would stay unchanged.
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@bob", "@op", "alice", "me"}));
         }},
        {"-o takes the prefix away", InChannelA, {L(":op!o@h MODE #a -o op")}, {},
         {{"#a", L("* op sets mode: -o op"), Hue::Mode}},
         [](LineFixture& f) {
             // Without the prefix, op is sorted among the plain members and drops from first to
             // last.
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"alice", "bob", "me", "op"}));
         }},
        {"a missing argument changes nothing", InChannelA, {L(":op!o@h MODE #a +o")}, {},
         {{"#a", L("* op sets mode: +o"), Hue::Mode}}, unchanged},
        {"a mode for an unknown member changes nothing", InChannelA, {L(":op!o@h MODE #a +v nobody")}, {},
         {{"#a", L("* op sets mode: +v nobody"), Hue::Mode}}, unchanged},
        {"a server sets modes under its name", InChannelA, {L(":srv.example.net MODE #a +v bob")}, {},
         {{"#a", L("* srv.example.net sets mode: +v bob"), Hue::Mode}},
         [](LineFixture& f) {
             EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@op", "+bob", "alice", "me"}));
         }},
        {"a user mode with a colon goes to Status", {}, {L(":me MODE me :+i")}, {},
         {{"Status", L("* me sets mode: +i"), Hue::Mode}}},
        {"a user mode without a colon shows its change", {}, {L(":me MODE me +i")}, {},
         {{"Status", L("* me sets mode: +i"), Hue::Mode}}},
        {"a mode for a query window's name shows nothing", {L(":bob!b@h PRIVMSG me :hi")},
         {L(":bob!b@h MODE bob +i")}, {}, {}},
        {"a KICK of another member", InChannelA, {L(":op!o@h KICK #a bob :flood")}, {},
         {{"#a", L("* bob was kicked by op (flood)"), Hue::Mode}},
         [](LineFixture& f) { EXPECT_EQ(f.Members(QStringLiteral("#a")), QStringList({"@op", "alice", "me"})); }},
        {"a KICK of the own nick closes the window right after its line and tells Status why", InChannelA,
         {L(":op!o@h KICK #a me :bye")}, {}, {{"Status", L("* You were kicked from #a by op (bye)"), Hue::Mode}},
         [](LineFixture& f) {
             // The channel window is gone by now, so the reason for the kick has to be readable in
             // Status.
             EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status"}));
             // With the window closed, its log is the remaining evidence that the kick line was
             // written there.
             const QString log = QString::fromUtf8(f.ReadFile(QStringLiteral("logs/#a.log")));
             // Matching the line break and the closing mark in one string proves that nothing was
             // logged between the kick line and the close.
             EXPECT_TRUE(log.contains(QStringLiteral("* me was kicked by op (bye)\r\nSession Close: "))) << log.toStdString();
         }},
        {"a KICK for a channel without a window shows nothing", {}, {L(":op!o@h KICK #a bob")}, {}, {}},
        {"a TOPIC change", InChannelA, {L(":bob!b@h TOPIC #a :new: topic")}, {},
         {{"#a", L("* bob sets topic to 'new: topic'"), Hue::Mode}}},
        {"an INVITE names the channel, not the colon before it", {}, {L(":a!b@c INVITE me :#x")}, {},
         {{"Status", L("* a has invited you to #x"), Hue::Mode}},
         [](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status"})); }},
    });
}

// Routing depends on the target and on whether the sender has a nick. Private talk goes to a query
// named after the sender, and talk for a channel without a window goes there too. A sender without
// a nick, such as a server, goes to Status, since a query would have no name.
TEST_F(DispatchTest, MessagesAndNotices)
{
    // A target that matches a plain window, such as "Status", shows nothing, so a remote user
    // cannot write into that window by naming it. In the CTCP case the hex escape ends before
    // "VERSION" because V is no hex digit; a text starting with A to F would be read as part of
    // the escape.
    Run({
        {"a private message opens a query, and the next one reuses it", {},
         {L(":a!b@c PRIVMSG me :hi"), L(":a!b@c PRIVMSG me :again")}, {},
         {{"a", L("<a> hi"), Hue::Fg}, {"a", L("<a> again"), Hue::Fg}},
         [](LineFixture& f) {
             EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status", "a"}));
             // Opening a query must not take the view away from the window being read.
             EXPECT_EQ(f.Srv()->VisibleWindow()->Name, QStringLiteral("Status")) << "opened behind";
         }},
        {"a channel message", InChannelA, {L(":bob!b@h PRIVMSG #a :hello: all")}, {},
         {{"#a", L("<bob> hello: all"), Hue::Fg}}},
        {"a message to a channel without a window goes to the sender's query", {},
         {L(":bob!b@h PRIVMSG #zzz :hi")}, {}, {{"bob", L("<bob> hi"), Hue::Fg}}},
        {"a message from a server goes to Status, not to a nameless query", {},
         {L(":srv.example.net PRIVMSG me :hi"), L("PRIVMSG me :bare")}, {},
         {{"Status", L("<srv.example.net> hi"), Hue::Fg}, {"Status", L("<> bare"), Hue::Fg}},
         [](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status"})); }},
        {"a message named like a plain window shows nothing", {}, {L(":bob!b@h PRIVMSG Status :hi")}, {}, {},
         [](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status"})); }},
        {"a notice to the own nick", {}, {L(":a!b@c NOTICE me :hi there")}, {},
         {{"Status", L("-a- hi there"), Hue::Notice}}},
        {"a server notice to the own nick", {}, {L(":srv.example.net NOTICE me :*** hi")}, {},
         {{"Status", L("-srv.example.net- *** hi"), Hue::Notice}}},
        {"a notice without a sender shows the text alone", {}, {L("NOTICE me :plain")}, {},
         {{"Status", L("plain"), Hue::Notice}}},
        {"a notice before registration", {}, {L(":srv.example.net NOTICE AUTH :*** Looking up your hostname")}, {},
         {{"Status", L("-srv.example.net- *** Looking up your hostname"), Hue::Notice}}},
        {"a notice to a channel", InChannelA, {L(":bob!b@h NOTICE #a :hello all")}, {},
         {{"#a", L("-bob -> #a- hello all"), Hue::Notice}}},
        {"a notice named like a plain window shows nothing", {}, {L(":bob!b@h NOTICE Status :x")}, {}, {}},
        {"a CTCP reply nobody asked for shows in Status, decoded", {}, {L(":bob!b@h NOTICE me :\x01VERSION x\x01")},
         {}, {{"Status", L("[bob VERSION reply] x"), Hue::Action}}},
    });
}

// Splits a message source into nick, user and host, including incomplete and misordered forms that
// a server may send.
TEST(ParsePrefixTest, Forms)
{
    struct Case {
        const char* Prefix;
        const char* Nick;
        const char* User;
        const char* Host;
    };
    // With neither '!' nor '@', a dot decides: "irc.example.net" is a host, "nick" is a nick. In
    // "nick!user" the '@' is missing, so the user stays empty and the whole text becomes the host.
    // In "a@b!c" the separators are in the wrong order: the nick runs up to '!', the host starts
    // after '@', and no user lies between them.
    const Case cases[] = {
        {"nick!user@host", "nick", "user", "host"},
        {"nick@host", "nick", "", "host"},
        {"irc.example.net", "", "", "irc.example.net"},
        {"nick", "nick", "", ""},
        {"nick!user", "nick", "", "nick!user"},
        {"", "", "", ""},
        {"!@", "", "", ""},
        {"a@b!c", "a@b", "", "b!c"},
    };
    for (const Case& c : cases) {
        // Adds the prefix to each failure message, as the checks below are the same for every row.
        SCOPED_TRACE(c.Prefix);
        const MessagePrefix p = ParsePrefix(QString::fromUtf8(c.Prefix));
        EXPECT_EQ(p.Nick, QString::fromUtf8(c.Nick));
        EXPECT_EQ(p.User, QString::fromUtf8(c.User));
        EXPECT_EQ(p.Host, QString::fromUtf8(c.Host));
    }
    // A null string rather than the empty one in the table. The '@' is written even between two
    // empty parts, which is where the "(@)" in the JOIN line comes from.
    const MessagePrefix empty = ParsePrefix(QString());
    EXPECT_EQ(empty.GetUserHost(), QStringLiteral("@"));
    // Without a nick the host serves as the display name, so lines from a server still show who
    // sent them.
    EXPECT_EQ(ParsePrefix(QStringLiteral("srv.net")).GetDisplayName(), QStringLiteral("srv.net"));
    EXPECT_EQ(ParsePrefix(QStringLiteral("a!b@c")).GetDisplayName(), QStringLiteral("a"));
    // Parts are cut to 100, 100 and 1024 characters.
    const QString longPrefix = QString(150, 'n') + '!' + QString(150, 'u') + '@' + QString(2000, 'h');
    // Each part is longer than its limit. A full-length user and host show that the text is split
    // first and each part cut afterwards; cutting the whole text to 100 would have left no user or
    // host.
    const MessagePrefix cut = ParsePrefix(longPrefix);
    EXPECT_EQ(cut.Nick.size(), 100);
    EXPECT_EQ(cut.User.size(), 100);
    EXPECT_EQ(cut.Host.size(), 1024);
}

// A separate suite that needs no table runner, because activity is checked after single lines and
// not once at the end.
class DispatchActivity : public LineFixture {};

// Activity runs from 0 for nothing new through 1 for an event and 2 for channel talk to 3 for a
// private message. It rises in hidden windows and is cleared when a window is selected.
TEST_F(DispatchActivity, HiddenWindowsRiseAndTheVisibleOneStaysClear)
{
    // Feeding by hand bypasses the table runner, so the session is set up here before the first
    // line.
    CreateForCase();
    for (const QString& line : InChannelA)
        Feed(line);
    Feed(QStringLiteral(":bob!b@h PRIVMSG me :hi")); // opens the query "bob" behind #a
    // Both pointers are used until the end of the test, which works because no later line closes
    // either window; the PART below belongs to carol, not to the own nick.
    CConversationWnd* query = Srv()->FindConversation(QStringLiteral("bob"));
    CConversationWnd* channel = Srv()->FindConversation(QStringLiteral("#a"));
    // The checks below depend on which window is hidden, so the test stops here if the private
    // message changed the view.
    ASSERT_EQ(Srv()->VisibleWindow(), channel);
    EXPECT_EQ(query->Activity, 3) << "a private message";
    // Selecting the query clears its level and also hides #a, whose level can rise from here on.
    Srv()->SelectWindow(Srv()->Windows.IndexOf(query));
    EXPECT_EQ(query->Activity, 0);

    Feed(QStringLiteral(":carol!c@h JOIN #a"));
    EXPECT_EQ(channel->Activity, 1) << "an event line";
    Feed(QStringLiteral(":carol!c@h PRIVMSG #a :hello"));
    EXPECT_EQ(channel->Activity, 2) << "talk";
    Feed(QStringLiteral(":carol!c@h PART #a"));
    // A PART alone would give 1, but the level keeps the highest value reached since the window
    // was last seen.
    EXPECT_EQ(channel->Activity, 2) << "an event never lowers talk";
    Feed(QStringLiteral(":bob!b@h PRIVMSG me :again"));
    // The same kind of line raised the query to 3 while it was hidden.
    EXPECT_EQ(query->Activity, 0) << "the visible window, though the line went into it";
}

} // namespace
