// The everyday commands through a headless session: what each sends, and where it and the
// server's replies to it are shown (the window it was typed in; Status for what nobody asked).
#include "CommandCases.h"
#include "core/Channel.h"

namespace {

// Types commands into a session without socket or window, feeds it server lines and compares what
// was sent and which conversation showed which text. The table tests hand rows to Run, which gives
// each row a new session and default Settings, so no row can lean on the settings or windows of an
// earlier one. Sent and shown lines are compared exactly: an empty list in a row claims that
// nothing was sent or shown. Optional callbacks follow in the order Check, Before, Between, though
// Before runs first and Check last. The final two tests drive a session by hand, one through the
// settings file and one through a SASL login.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// The byte that frames a CTCP message, kept as a string of its own to be joined between L()
// pieces. Inside a literal, \x takes in every hex digit after it, so \x01 directly before a letter
// from A to F would be read as a longer number.
const QString Ctcp(QChar(0x01));

// A typed question ties its replies to the window it was typed in, until the closing numeric
// arrives (318 for WHOIS) or CAskedReplies::LifetimeMs runs out. Replies without such a question
// go to Status, with two exceptions: an error about an open channel shows in that channel, as 404
// for #a does, and the names of a channel that is not joined show nothing.
TEST_F(CommandTable, AwayTopicNamesWhoisAnswerWhereAsked)
{
    // In the late answer row, Between moves the frozen clock one millisecond past the lifetime
    // before the 311 arrives. The clock is frozen once per test, so later rows run at the moved
    // time, but their new sessions hold no older questions. Dates are expected in UTC: 1261833600
    // is 14,604 days and 48,000 seconds, which gives 2009-12-26 13:20:00. A zero is a value and
    // not a gap: idle 0 shows as 0 s, and a topic time of 0 as 1970-01-01 00:00:00.
    Run({
        {"/away is answered in the channel it was typed in", {}, "#a", {L("/away out for lunch")},
         {L(":srv 306 me :You have been marked as being away")}, {L("AWAY :out for lunch")},
         {{"#a", L("You have been marked as being away")}}},
        {"/away without text is back; /back the same", {}, "bob", {L("/away"), L("/back")},
         {L(":srv 305 me :You are no longer marked as being away")}, {L("AWAY"), L("AWAY")},
         {{"bob", L("You are no longer marked as being away")}}},
        {"an away reply nobody asked for stays in Status", {}, "#a", {},
         {L(":srv 306 me :You have been marked as being away")}, {},
         {{"Status", L("You have been marked as being away")}}},
        {"/whois in a channel: every reply there, idle 0 s and the sign-on as a date", {}, "#a",
         {L("/whois bob")},
         {L(":srv 311 me bob b h * :Bob B"), L(":srv 330 me bob bobacct :is logged in as"),
          L(":srv 317 me bob 0 1261833600 :seconds idle, signon time"), L(":srv 318 me bob :End of /WHOIS list")},
         {L("WHOIS bob")},
         {{"#a", L("bob is b@h - Bob B")},
          {"#a", L("bob is logged in as bobacct")},
          {"#a", L("bob has been idle 0 s, signed on 2009-12-26 13:20:00")},
          {"#a", L("bob End of /WHOIS list")}}},
        {"/whois nick nick asks the nick's server", {}, "Status", {L("/whois bob bob")}, {}, {L("WHOIS bob bob")}, {}},
        {"after the end of a WHOIS, a later one nobody asked for goes to Status", {}, "#a", {L("/whois bob")},
         {L(":srv 318 me bob :End of /WHOIS list"), L(":srv 311 me bob b h * :Bob B")}, {L("WHOIS bob")},
         {{"#a", L("bob End of /WHOIS list")}, {"Status", L("bob is b@h - Bob B")}}},
        {"an answer long after the question goes to Status", {}, "#a", {L("/whois bob")},
         {L(":srv 311 me bob b h * :Bob B")}, {L("WHOIS bob")}, {{"Status", L("bob is b@h - Bob B")}}, nullptr,
         nullptr, [](CSession&) { AdvanceSendingClockForTests(CAskedReplies::LifetimeMs + 1); }},
        {"no such nick: the error where it was asked", {}, "bob", {L("/whois nobody")},
         {L(":srv 401 me nobody :No such nick/channel")}, {L("WHOIS nobody")},
         {{"bob", L("nobody No such nick/channel")}}},
        {"/names in a channel lists its names there and reads the member list", {}, "#a", {L("/names")},
         {L(":srv 353 me = #a :me @op bob alice carol"), L(":srv 366 me #a :End of NAMES list")}, {L("NAMES #a")},
         {{"#a", L("* Users on #a: me @op bob alice carol")}},
         [](CSession& s, RecordingView&) { EXPECT_TRUE(s.FindChannel(QStringLiteral("#a"))->HasNick(QStringLiteral("carol"))); }},
        {"/names of a channel not joined, asked in Status", {}, "Status", {L("/names #b")},
         {L(":srv 353 me = #b :x y"), L(":srv 366 me #b :End of NAMES list")}, {L("NAMES #b")},
         {{"Status", L("* Users on #b: x y")}}},
        {"the names of a channel that shows none", {}, "#a", {L("/names #secret")},
         {L(":srv 366 me #secret :End of NAMES list")}, {L("NAMES #secret")}, {{"#a", L("* No one visible in #secret")}}},
        {"the names of a channel nobody asked for show nothing", {}, "#a", {},
         {L(":srv 353 me = #b :x y"), L(":srv 366 me #b :End of NAMES list")}, {}, {}},
        {"/names in a query names no channel: said there", {}, "bob", {L("/names")}, {}, {},
         {{"bob", L("/names: type it in a channel, or name the channel first.")},
          {"bob", L("Usage: /names [#channel] - who is in the channel")}}},
        {"/topic asks for this channel's topic", {}, "#a", {L("/topic")},
         {L(":srv 332 me #a :the topic"), L(":srv 333 me #a op 0")}, {L("TOPIC #a")},
         {{"#a", L("* Topic is 'the topic'")}, {"#a", L("* Set by op at 1970-01-01 00:00:00")}}},
        {"/topic of another channel shows here with its name", {}, "#a", {L("/topic #b")},
         {L(":srv 332 me #b :theirs"), L(":srv 333 me #b op 0")}, {L("TOPIC #b")},
         {{"#a", L("* Topic of #b is 'theirs'")}, {"#a", L("* Set by op at 1970-01-01 00:00:00")}}},
        {"/topic with text sets it, its spaces kept", {}, "#a", {L("/topic new   words")}, {},
         {L("TOPIC #a :new   words")}, {}},
        {"/topic #chan text sets another channel's", {}, "bob", {L("/topic #b hello there")}, {},
         {L("TOPIC #b :hello there")}, {}},
        {"no topic set", {}, "#a", {L("/topic")}, {L(":srv 331 me #a :No topic is set")}, {L("TOPIC #a")},
         {{"#a", L("* #a has no topic")}}},
        {"/help answers where typed", {}, "#a", {L("/help away")}, {}, {},
         {{"#a", L("/away [text] - mark yourself away; without text, back")}}},
        {"a join refused: the error where /join was typed", {}, "#a", {L("/join #x")},
         {L(":srv 475 me #x :Cannot join channel (+k)")}, {L("JOIN #x")},
         {{"#a", L("#x Cannot join channel (+k)")}}},
        {"an error about an open channel nobody asked about shows in that channel", {}, "Status", {},
         {L(":srv 404 me #a :Cannot send to channel")}, {}, {{"#a", L("#a Cannot send to channel")}}},
        {"a command passed raw: its error where it was typed", {}, "#a", {L("/knock #x")},
         {L(":srv 421 me KNOCK :Unknown command")}, {L("knock #x")}, {{"#a", L("KNOCK Unknown command")}}, nullptr,
         [](CSession&) { Settings.PassCommandsRaw = 1; }},
        {"plain text in Status says why it was not sent", {}, "Status", {L("hello")}, {}, {},
         {{"Status",
           L("Not sent: this window talks to no one. Type in a channel or a query (/join #channel, /query nick), or /msg "
             "nick text.")}}},
    });
}

// These commands act on the channel they are typed in unless a channel is named first, as in /kick
// #b bob bye. Typed in a query without one, /op sends nothing and explains itself in two lines,
// the reason and then the usage.
TEST_F(CommandTable, ChannelOperatorCommands)
{
    // Nicks are packed into MODE lines by the server's MODES value, or three a line when it gave
    // none: four nicks make +ooo and +o by default, but a single +oooo with MODES=4. That 005 line
    // stands in Setup because the limit must be known before the command is typed. In the ban row,
    // eve's JOIN supplies her host, so she becomes *!*@spam.example; nobody has no known host and
    // becomes nobody!*@*; x!y@z is already a mask. Double spaces are skipped between nicks but
    // kept in a kick reason.
    Run({
        {"/kick with a reason", {}, "#a", {L("/kick bob go  away")}, {}, {L("KICK #a bob :go  away")}, {}},
        {"/kick refused: the error in the channel", {}, "#a", {L("/kick bob")},
         {L(":srv 482 me #a :You're not channel operator")}, {L("KICK #a bob")},
         {{"#a", L("#a You're not channel operator")}}},
        {"/kick without a nick", {}, "#a", {L("/kick")}, {}, {},
         {{"#a", L("Usage: /kick nick [reason] - put someone out of this channel")}}},
        {"/kick #chan nick from elsewhere", {}, "Status", {L("/kick #b bob bye")}, {}, {L("KICK #b bob :bye")}, {}},
        {"/op of four nicks: three a line by default", {}, "#a", {L("/op bob alice carol dave")}, {},
         {L("MODE #a +ooo bob alice carol"), L("MODE #a +o dave")}, {}},
        {"/op as many a line as MODES allows", {L(":srv 005 me MODES=4 :are supported")}, "#a",
         {L("/op bob alice carol dave")}, {}, {L("MODE #a +oooo bob alice carol dave")}, {}},
        {"MODES=1: one a line", {L(":srv 005 me MODES=1 :are supported")}, "#a", {L("/voice bob alice")}, {},
         {L("MODE #a +v bob"), L("MODE #a +v alice")}, {}},
        {"/deop, /devoice", {}, "#a", {L("/deop bob"), L("/devoice alice  bob")}, {},
         {L("MODE #a -o bob"), L("MODE #a -vv alice bob")}, {}},
        {"/op in a query names no channel", {}, "bob", {L("/op bob")}, {}, {},
         {{"bob", L("/op: type it in a channel, or name the channel first.")},
          {"bob", L("Usage: /op nick... - give channel operator status")}}},
        {"/ban by host when it is known, a nick's mask when not, a mask as given",
         {L(":eve!e@spam.example JOIN #a")}, "#a", {L("/ban eve nobody x!y@z")}, {},
         {L("MODE #a +bbb *!*@spam.example nobody!*@* x!y@z")}, {}},
        {"/ban alone lists the bans, here", {}, "#a", {L("/ban")},
         {L(":srv 367 me #a *!*@x op 0"), L(":srv 368 me #a :End of channel ban list")}, {L("MODE #a +b")},
         {{"#a", L("#a *!*@x op 0")}, {"#a", L("#a End of channel ban list")}}},
        {"/unban", {}, "#a", {L("/unban *!*@x")}, {}, {L("MODE #a -b *!*@x")}, {}},
        {"/invite to this channel, answered here", {}, "#a", {L("/invite carol")},
         {L(":srv 341 me carol #a")}, {L("INVITE carol #a")}, {{"#a", L("carol #a")}}},
        {"/invite to another channel", {}, "bob", {L("/invite carol #b")}, {}, {L("INVITE carol #b")}, {}},
    });
}

// Outgoing notices and CTCP requests are echoed where they were typed, even when a query with the
// target is open: bob has one in every row, yet the line shows in #a. The CTCP answer comes back
// as a NOTICE from bob and follows the request to the same window.
TEST_F(CommandTable, MessagesWindowsAndTheList)
{
    // Closing a query is local and sends nothing, while closing a channel only sends PART; the
    // window goes when the server echoes that PART, which is why the row needs a reply. For /ctcp
    // just the command word is put in upper case, so "ping 123" goes out as PING 123. A /list
    // diverts the 322 lines into Listing, and the start and the count are told where it was typed;
    // without a running list, the same 322 line is ordinary text for Status.
    Run({
        {"/notice keeps its spaces and shows where typed", {}, "#a", {L("/notice bob hi  there")}, {},
         {L("NOTICE bob :hi  there")}, {{"#a", L("-> -bob- hi  there")}}},
        {"/notice without text", {}, "#a", {L("/notice bob")}, {}, {},
         {{"#a", L("Usage: /notice target text - send a notice")}}},
        {"/ctcp in upper case, the answer where it was asked", {}, "#a", {L("/ctcp bob version")},
         {L(":bob!b@h NOTICE me :\x01VERSION Foo 1.0\x01")}, {L("PRIVMSG bob :") + Ctcp + L("VERSION") + Ctcp},
         {{"#a", L("-> [bob] VERSION")}, {"#a", L("[bob VERSION reply] Foo 1.0")}}},
        {"/ctcp with arguments", {}, "Status", {L("/ctcp bob ping 123")}, {},
         {L("PRIVMSG bob :") + Ctcp + L("PING 123") + Ctcp}, {{"Status", L("-> [bob] PING 123")}}},
        {"/close a query closes it", {}, "bob", {L("/close")}, {}, {}, {},
         [](CSession& s, RecordingView&) { EXPECT_EQ(s.FindQuery(QStringLiteral("bob")), nullptr); }},
        {"/close a channel parts it; the echo closes it", {}, "#a", {L("/close")}, {L(":me!u@h PART #a")},
         {L("PART #a")}, {},
         [](CSession& s, RecordingView&) { EXPECT_EQ(s.FindChannel(QStringLiteral("#a")), nullptr); }},
        {"/close in Status says what it cannot do", {}, "Status", {L("/close")}, {}, {},
         {{"Status", L("Status and Debug stay open: /disconnect ends the connection.")}}},
        {"/clear empties the window typed in only", {}, "#a", {L("/clear")}, {}, {}, {},
         [](CSession& s, RecordingView& v) {
             // The count is kept per conversation, so one clear in #a and none in Status shows
             // that /clear stayed in its window.
             EXPECT_EQ(v.Of(s.FindChannel(QStringLiteral("#a")))->Clears, 1);
             EXPECT_EQ(v.Of(s.StatusConv)->Clears, 0);
         }},
        {"/list: the channels go into the listing, the count where it was typed", {}, "Status", {L("/list")},
         {L(":srv 321 me Channel :Users  Name"), L(":srv 322 me #big 120 :[+nt] a big one"),
          L(":srv 322 me #small 3 :"), L(":srv 322 me #odd x :no number"), L(":srv 323 me :End of LIST")},
         {L("LIST")},
         {{"Status", L("Listing the channels: they show in a window of their own.")},
          {"Status", L("3 channels listed.")}},
         [](CSession& s, RecordingView& v) {
             // A wrong size ends the callback here, before the lines below index into the entries.
             // The 321 header makes no entry, so three 322 lines give three.
             ASSERT_EQ(s.Listing.Entries().size(), 3u);
             EXPECT_EQ(s.Listing.Entries()[0].Name, QStringLiteral("#big"));
             EXPECT_EQ(s.Listing.Entries()[0].Users, 120);
             EXPECT_EQ(s.Listing.Entries()[0].Topic, QStringLiteral("[+nt] a big one"));
             // The third entry came with "x" in place of a number: it is kept with 0 users and
             // still counts towards the 3 listed.
             EXPECT_EQ(s.Listing.Entries()[2].Users, 0);
             EXPECT_FALSE(s.Listing.IsRunning());
             // A lower bound only: how often the view is told of changes while entries arrive is
             // left open.
             EXPECT_GE(v.ListChanges, 2);
         }},
        {"a list cut short by a closed connection stops waiting", {}, "Status", {L("/list")},
         {L(":srv 322 me #big 120 :t")}, {L("LIST")},
         {{"Status", L("Listing the channels: they show in a window of their own.")}},
         [](CSession& s, RecordingView&) {
             // Detached first, so that closing writes nothing to the recorder; the sent lines were
             // compared before Check ran.
             s.LineSink = nullptr;
             s.CloseConnection();
             // No 323 arrives in this row, so the closing connection is the only thing that can
             // end the listing.
             EXPECT_FALSE(s.Listing.IsRunning());
             EXPECT_EQ(s.Listing.Entries().size(), 1u) << "what came is kept";
         }},
        {"/list with a mask", {}, "#a", {L("/list *linux*")}, {}, {L("LIST *linux*")},
         {{"#a", L("Listing the channels matching *linux*: they show in a window of their own.")}}},
        {"list replies nobody asked for stay in Status", {}, "#a", {},
         {L(":srv 322 me #big 120 :topic")}, {}, {{"Status", L("#big 120 topic")}},
         [](CSession& s, RecordingView&) { EXPECT_TRUE(s.Listing.Entries().empty()); }},
    });
}

// A short pattern is filled out to nick!user@host before it is stored: eve becomes eve!*@*, and
// *@spam.example becomes *!*@spam.example. Without a type the entry covers all of them. Nicks
// match without regard to case, so EVE is dropped by an entry for eve, and /unignore EVE removes
// it.
TEST_F(CommandTable, Ignore)
{
    // The empty Sent list of the first row matters too: eve's CTCP VERSION gets no answer. Rows
    // that need an existing list set Settings.IgnoreList in Before, in its stored form, where
    // commas part the entries and a plus sign joins the types, as in "*!*@x notices+invites". The
    // row with *!*@* matches everyone, the user included, and still shows the user's own topic
    // change.
    Run({
        {"an ignored nick's message, notice, CTCP, invite and channel talk are dropped before anything opens", {},
         "#a", {L("/ignore eve")},
         {L(":eve!e@h PRIVMSG me :psst"), L(":eve!e@h NOTICE me :n"), L(":eve!e@h PRIVMSG me :\x01VERSION\x01"),
          L(":eve!e@h INVITE me #x"), L(":eve!e@h PRIVMSG #a :hi all"), L(":EVE!e@h PRIVMSG me :case")},
         {},
         {{"#a", L("Ignoring eve!*@* (all)")}},
         [](CSession& s, RecordingView& v) {
             EXPECT_EQ(s.FindQuery(QStringLiteral("eve")), nullptr);
             // RunOne opens the query with bob last, so a window opened for eve would stand behind
             // it in the list.
             EXPECT_EQ(v.Opened.back().first, QStringLiteral("bob")) << "no window opened";
             EXPECT_EQ(Settings.IgnoreList, QStringLiteral("eve!*@* all"));
         }},
        {"only the types asked for: messages from a host dropped, its notices shown", {}, "Status",
         {L("/ignore *@spam.example msgs")},
         {L(":x!u@spam.example PRIVMSG me :buy"), L(":x!u@spam.example NOTICE me :note")}, {},
         {{"Status", L("Ignoring *!*@spam.example (msgs)")}, {"Status", L("-x- note")}},
         [](CSession& s, RecordingView&) { EXPECT_EQ(s.FindQuery(QStringLiteral("x")), nullptr); }},
        {"others are still heard", {}, "#a", {L("/ignore eve")}, {L(":bob!b@h PRIVMSG #a :hi")}, {},
         {{"#a", L("Ignoring eve!*@* (all)")}, {"#a", L("<bob> hi")}}},
        {"the user's own lines are never ignored", {}, "#a", {L("/ignore *!*@*")}, {L(":me!u@h TOPIC #a :mine")},
         {}, {{"#a", L("Ignoring *!*@* (all)")}, {"#a", L("* me sets topic to 'mine'")}}},
        {"a word that is no type", {}, "#a", {L("/ignore eve bogus")}, {}, {},
         {{"#a", L("Not a kind of line to ignore: bogus (msgs, notices, ctcps, invites or all)")}},
         [](CSession&, RecordingView&) { EXPECT_TRUE(Settings.IgnoreList.isEmpty()); }},
        {"/ignore alone lists them", {}, "#a", {L("/ignore")}, {}, {},
         {{"#a", L("Ignoring:")}, {"#a", L("  eve!*@* (all)")}, {"#a", L("  *!*@x (notices+invites)")}}, nullptr,
         [](CSession&) { Settings.IgnoreList = QStringLiteral("eve!*@* all,*!*@x notices+invites"); }},
        {"an empty list says so", {}, "#a", {L("/ignore")}, {}, {}, {{"#a", L("The ignore list is empty.")}}},
        {"/unignore hears again", {}, "#a", {L("/unignore EVE")}, {L(":eve!e@h PRIVMSG #a :back")}, {},
         {{"#a", L("No longer ignoring EVE!*@*")}, {"#a", L("<eve> back")}},
         [](CSession&, RecordingView&) { EXPECT_TRUE(Settings.IgnoreList.isEmpty()); },
         [](CSession&) { Settings.IgnoreList = QStringLiteral("eve!*@* all"); }},
        {"/unignore of someone not listed", {}, "#a", {L("/unignore carol")}, {}, {},
         {{"#a", L("carol!*@* is not on the ignore list (/ignore shows it).")}}},
    });
}

// NicklistWidth is 90 in the file and 50 in memory when /ignore saves. Finding 90 afterwards shows
// that the save wrote its own key and did not dump the settings in memory.
TEST_F(CommandTable, TheIgnoreListIsKeptInTheSettingsFileAlone)
{
    // A /set made for the session is not written along with it.
    WriteFile(QStringLiteral("Kelvo.ini"), "Nick1 = keeper\r\nNicklistWidth = 90\r\n");
    // Loaded before the session is created, so memory and file agree until /set changes the one
    // value.
    LoadSettings();
    CSession session;
    RecordingView view;
    SinkRecorder sink;
    session.SetView(&view);
    ASSERT_EQ(session.OnCreate(), 0);
    session.LineSink = &sink;
    // Has to come before /ignore, whose save is what could carry the 50 into the file.
    session.ExecuteInputFor(session.StatusConv, QStringLiteral("/set NicklistWidth 50"), 0);
    session.ExecuteInputFor(session.StatusConv, QStringLiteral("/ignore eve ctcps"), 0);
    const QByteArray file = ReadFile(QStringLiteral("Kelvo.ini"));
    EXPECT_TRUE(file.contains("IgnoreList = eve!*@* ctcps")) << file.toStdString();
    EXPECT_TRUE(file.contains("NicklistWidth = 90")) << file.toStdString();
    EXPECT_TRUE(file.contains("Nick1 = keeper"));
    // Read back as a new start would.
    Settings = CSettings();
    // Settings were put back to their defaults just before, so the list checked below can only
    // have come from the file.
    LoadSettings();
    EXPECT_EQ(Settings.IgnoreList, QStringLiteral("eve!*@* ctcps"));
    // The entry names ctcps alone, so the same sender is ignored for that type and still heard for
    // messages.
    EXPECT_TRUE(session.IsIgnored(QStringLiteral("eve!e@h"), ignore::Ctcps));
    EXPECT_FALSE(session.IsIgnored(QStringLiteral("eve!e@h"), ignore::Messages));
    // The view and the sink are declared after the session and so destroyed before it; it is shut
    // down while both still exist.
    session.OnDestroy();
}

// A 904 is both a numeric that could be shown as it came and the end of a login that reports its
// own failure. Only the second may appear in Status, with the server's text inside it.
TEST_F(CommandTable, ASaslFailureIsToldOnce)
{
    CSession session;
    RecordingView view;
    SinkRecorder sink;
    session.SetView(&view);
    ASSERT_EQ(session.OnCreate(), 0);
    session.LineSink = &sink;
    session.Caps.Start({QStringLiteral("PLAIN"), QStringLiteral("me"), QStringLiteral("wrong"), false});
    // The login has to be under way for 904 to end it: the server offers sasl, grants it, and asks
    // for the credentials with "AUTHENTICATE +". What the session sends in between is recorded but
    // not checked.
    session.DispatchLine(QStringLiteral(":srv CAP * LS :sasl"));
    session.DispatchLine(QStringLiteral(":srv CAP * ACK :sasl"));
    session.DispatchLine(QStringLiteral("AUTHENTICATE +"));
    // Taken after the handshake, so that lines shown on the way to the failure are not counted as
    // part of it.
    const size_t before = view.Of(session.StatusConv)->Lines.size();
    session.DispatchLine(QStringLiteral(":srv 904 me :SASL authentication failed"));
    QStringList added;
    const auto& lines = view.Of(session.StatusConv)->Lines;
    for (size_t i = before; i < lines.size(); ++i)
        added.append(lines[i].first);
    // The whole list is compared, so a second line about the same failure would break the test as
    // surely as a missing one.
    EXPECT_EQ(added, QStringList({QStringLiteral("SASL login failed: SASL authentication failed")}));
    session.OnDestroy();
}

} // namespace
