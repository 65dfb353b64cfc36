// Sessions recorded from a real InspIRCd and a real ngircd (tools/capture_sessions.cpp), replayed
// through the dispatcher. Each case names one recorded line: every line before it is fed first,
// then the line itself, and what it shows, sends and changes is checked. The recorded client is
// "me"; "op" made #k and is an operator; "bob" came from ::1.
#include "LineCases.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Keeps the case tables short. Literals are decoded as UTF-8, as the recorded files and the logs
// are.
QString L(const char* text) { return QString::fromUtf8(text); }

// "#" and 49 letters make 50 characters. The recorded lines spell the same name out, because Line
// has to match the file exactly.
const QString LongChannel = QStringLiteral("#") + QString(49, QLatin1Char('c'));

// One row of a table, filled in by position. Check and Sent come last with defaults, so a row that
// only shows text can stop after Shows.
struct CapturedCase {
    const char* What;
    const char* Line; // the recorded line under test, exactly as received
    // Window, text and colour of each expected line. An empty list is a statement too: the end of
    // NAMES and the own PART show nothing.
    std::vector<Shown> Shows;
    // Null means that nothing beyond the shown and sent lines is checked. More than one check is
    // combined with All().
    std::function<void(LineFixture&)> Check = nullptr;
    QStringList Sent = {};
};

// Returns a check to be run after the line was handled, so the arguments are captured by value.
// The lists are compared in order: once me is an operator, "@+me" has to come before "@op".
std::function<void(LineFixture&)> MembersAre(const QString& channel, const QStringList& members)
{
    return [=](LineFixture& f) { EXPECT_EQ(f.Members(channel), members) << channel.toStdString(); };
}

// The cases share one log directory: only the newest session of the file is this case's.
std::function<void(LineFixture&)> LogHolds(const QString& file, const QString& text)
{
    return [=](LineFixture& f) {
        const QString log = QString::fromUtf8(f.ReadFile(QStringLiteral("logs/") + file));
        // Cuts the file at its last session header, so text logged by an earlier case cannot
        // satisfy this one. Callers put "\r\n" into the text where the end of the logged line
        // matters as well.
        const QString session = log.mid(log.lastIndexOf(QStringLiteral("Session Start: ")));
        EXPECT_TRUE(session.contains(text)) << file.toStdString() << " lacks " << text.toStdString() << ":\n"
                                            << session.toStdString();
    };
}

// Joins several checks into the single function a row can hold. They run in order, and a failed
// ASSERT inside one lambda leaves only that lambda, so the later checks still run. An empty
// function must not be passed in, since calling it throws.
std::function<void(LineFixture&)> All(std::vector<std::function<void(LineFixture&)>> checks)
{
    return [=](LineFixture& f) {
        for (const auto& check : checks)
            check(f);
    };
}

class CapturedSession : public LineFixture {
protected:
    // Returns the recording as a list of lines, empty if the file cannot be opened.
    QStringList Recorded(const char* file)
    {
        QFile f(QStringLiteral(KELVO_TEST_DATA_DIR "/") + QString::fromLatin1(file));
        // ASSERT cannot be used in a function that returns a value. After a failed open there is
        // nothing to read, the list ends up empty, and Replay() stops on that.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file;
        // Only the line feed is cut off. A carriage return would stay on the line and keep it from
        // matching any row.
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        // The final line feed leaves an empty element behind the last line; empty lines in the
        // middle are kept.
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    // Runs every row against the recording. Each row starts again from the first recorded line
    // instead of continuing from the row before, so rows can be added, removed or reordered
    // without affecting each other.
    void Replay(const char* file, const std::vector<CapturedCase>& cases)
    {
        const QStringList recorded = Recorded(file);
        ASSERT_FALSE(recorded.isEmpty()) << file;
        for (const CapturedCase& c : cases) {
            // The whole line must be equal, and the first match wins. A line that occurs twice in
            // the recording can therefore only be tested at its first place.
            const qsizetype at = recorded.indexOf(QString::fromUtf8(c.Line));
            // A row whose line is gone from the recording, for instance after a new capture, is
            // reported and skipped, so the other rows are still run.
            if (at < 0) {
                ADD_FAILURE() << c.What << ": " << file << " holds no line " << c.Line;
                continue;
            }
            // With the line at index 12, entries 0 to 11 are fed as the preparation and entry 12
            // as the line under test. At index 0 the preparation is empty.
            LineCase run{c.What, recorded.mid(0, at), {recorded[at]}, c.Sent, c.Shows, c.Check};
            Run(run);
        }
    }
};

// Here the last parameter often follows a ':' even when it is a single word, as in "MODE #k +o
// :me" or "PART :#k". The colon must not end up in a nick, a channel name or a time.
TEST_F(CapturedSession, InspIRCd)
{
    const QString channelLog = QStringLiteral("#k.log");
    // The expected times are in UTC: 1797925601 is 28001 s past a UTC midnight, which is 07:46:41.
    // In the MODE rows each letter that needs an argument takes the next one, so "-l+v :me" gives
    // the voice to me.
    Replay("inspircd-session.irc", {
        {"the second 005 names the network and the prefixes; Status is renamed",
         ":irc.kelvo.test 251 me :There are 1 users and 0 invisible on 1 servers",
         {{"Status: KelvoNet", L("There are 1 users and 0 invisible on 1 servers"), Hue::Fg}},
         All({[](LineFixture& f) {
                  // The name comes from a 005 line fed before this 251, so the row also proves
                  // that the earlier lines took effect.
                  EXPECT_EQ(f.Srv()->Session.NetworkName, QStringLiteral("KelvoNet"));
                  // PrefixChars and PrefixModes belong together by position: q is ~, a is &, o is
                  // @, h is % and v is +. That is why "+qaohv" turns bob into "~&@%+bob", and
                  // "-qa" leaves "@%+bob".
                  EXPECT_EQ(f.Srv()->Session.PrefixChars, QStringLiteral("~&@%+"));
                  EXPECT_EQ(f.Srv()->Session.PrefixModes, QStringLiteral("qaohv"));
                  // The log is named after the renamed window, with the ':' written as %3A, so the
                  // LogHolds() check that follows depends on the renaming too.
                  EXPECT_EQ(f.Srv()->StatusWnd->Name, QStringLiteral("Status: KelvoNet"));
              },
              LogHolds(QStringLiteral("_Status%3A KelvoNet.log"), L("There are 1 users and 0 invisible on 1 servers\r\n"))})},
        {"the own JOIN opens #k", ":me!me@127.0.0.1 JOIN :#k",
         {{"#k", L("* Now talking in #k"), Hue::Mode}},
         [](LineFixture& f) { EXPECT_EQ(f.Srv()->VisibleWindow()->Name, QStringLiteral("#k")); }},
        {"the topic on joining", ":irc.kelvo.test 332 me #k :the first topic",
         {{"#k", L("* Topic is 'the first topic'"), Hue::Mode}}},
        {"its setter and time, the time after a ':'", ":irc.kelvo.test 333 me #k op :1797925601",
         {{"#k", L("* Set by op at 2026-12-22 07:46:41"), Hue::Mode}},
         LogHolds(channelLog, L("* Set by op at 2026-12-22 07:46:41\r\n"))},
        {"the member list", ":irc.kelvo.test 366 me #k :End of /NAMES list.", {},
         MembersAre(QStringLiteral("#k"), {"@op", "me"})},
        {"bob joins from ::1", ":bob!bob@0::1 JOIN :#k",
         {{"#k", L("* bob (bob@0::1) has joined #k"), Hue::Join}},
         MembersAre(QStringLiteral("#k"), {"@op", "bob", "me"})},
        {"every prefix at once, the last nick after a ':'", ":op!op@127.0.0.1 MODE #k +qaohv bob bob bob bob :bob",
         {{"#k", L("* op sets mode: +qaohv bob bob bob bob bob"), Hue::Mode}},
         MembersAre(QStringLiteral("#k"), {"~&@%+bob", "@op", "me"})},
        {"founder and admin taken back", ":op!op@127.0.0.1 MODE #k -qa bob :bob",
         {{"#k", L("* op sets mode: -qa bob bob"), Hue::Mode}},
         MembersAre(QStringLiteral("#k"), {"@%+bob", "@op", "me"})},
        {"a limit changes no member", ":op!op@127.0.0.1 MODE #k +l :10",
         {{"#k", L("* op sets mode: +l 10"), Hue::Mode}},
         MembersAre(QStringLiteral("#k"), {"@%+bob", "@op", "me"})},
        {"a bare -l takes no argument, so the voice reaches me", ":op!op@127.0.0.1 MODE #k -l+v :me",
         {{"#k", L("* op sets mode: -l+v me"), Hue::Mode}},
         MembersAre(QStringLiteral("#k"), {"@%+bob", "@op", "+me"})},
        {"the own nick made an operator", ":op!op@127.0.0.1 MODE #k +o :me",
         {{"#k", L("* op sets mode: +o me"), Hue::Mode}},
         All({MembersAre(QStringLiteral("#k"), {"@%+bob", "@+me", "@op"}),
              LogHolds(channelLog, L("* op sets mode: +o me\r\n"))})},
        {"a topic change", ":op!op@127.0.0.1 TOPIC #k :a new topic",
         {{"#k", L("* op sets topic to 'a new topic'"), Hue::Mode}}},
        {"WHOIS of bob from ::1: the host holds colons", ":irc.kelvo.test 311 me bob bob 0::1 * :Kelvo test peer",
         {{"Status: KelvoNet", L("bob is bob@0::1 - Kelvo test peer"), Hue::Fg}},
         LogHolds(QStringLiteral("_Status%3A KelvoNet.log"), L("bob is bob@0::1 - Kelvo test peer\r\n"))},
        {"WHOIS channels", ":irc.kelvo.test 319 me bob :@#k", {{"Status: KelvoNet", L("bob is on @#k"), Hue::Fg}}},
        {"WHOIS server", ":irc.kelvo.test 312 me bob irc.kelvo.test :Kelvo test server",
         {{"Status: KelvoNet", L("bob is using irc.kelvo.test - Kelvo test server"), Hue::Fg}}},
        {"bob parts without a reason, the channel after a ':'", ":bob!bob@0::1 PART :#k",
         {{"#k", L("* bob (bob@0::1) has left #k"), Hue::Part}},
         All({MembersAre(QStringLiteral("#k"), {"@+me", "@op"}), LogHolds(channelLog, L("* bob (bob@0::1) has left #k\r\n"))})},
        {"bob parts with a reason", ":bob!bob@0::1 PART #k :see you later",
         {{"#k", L("* bob (bob@0::1) has left #k (see you later)"), Hue::Part}},
         MembersAre(QStringLiteral("#k"), {"@+me", "@op"})},
        {"a 50-character channel keeps its whole name",
         ":me!me@127.0.0.1 JOIN :#ccccccccccccccccccccccccccccccccccccccccccccccccc",
         {{LongChannel, L("* Now talking in ") + LongChannel, Hue::Mode}},
         [](LineFixture& f) {
             // The window is dereferenced on the next line, so a missing one has to end the check
             // here.
             ASSERT_NE(f.Channel(LongChannel), nullptr);
             // Compares the full 50 characters, so a name cut at some shorter limit would fail.
             // The window list below would also reveal a second window opened under a shortened
             // name.
             EXPECT_EQ(f.Channel(LongChannel)->Name, LongChannel);
             EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status: KelvoNet", "#k", LongChannel}));
         }},
        {"its members", ":irc.kelvo.test 366 me #ccccccccccccccccccccccccccccccccccccccccccccccccc :End of /NAMES list.", {},
         MembersAre(LongChannel, {"@me"})},
        {"talk in it stays in it",
         ":bob!bob@0::1 PRIVMSG #ccccccccccccccccccccccccccccccccccccccccccccccccc :hello in a long channel",
         {{LongChannel, L("<bob> hello in a long channel"), Hue::Fg}},
         All({[](LineFixture& f) {
                  // The sender is bob but the target is the channel. Routing by sender would add a
                  // window named bob to this list.
                  EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status: KelvoNet", "#k", LongChannel}))
                      << "no query window for bob";
              },
              LogHolds(LongChannel + QStringLiteral(".log"), L("<bob> hello in a long channel\r\n"))})},
        {"bob's quit reaches only the channel that lists him", ":bob!bob@0::1 QUIT :gone home",
         {{LongChannel, L("* bob (bob@0::1) has quit IRC (gone home)"), Hue::Part}},
         MembersAre(LongChannel, {"@me"})},
        {"the own PART of the long channel, after a ':', closes its window",
         ":me!me@127.0.0.1 PART :#ccccccccccccccccccccccccccccccccccccccccccccccccc", {},
         All({[](LineFixture& f) {
                  // Only the parted channel's window goes. The log text that follows spans two
                  // lines, with bob's quit directly before "Session Close: ", so the own PART must
                  // leave no line of its own in the file.
                  EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status: KelvoNet", "#k"}));
              },
              LogHolds(LongChannel + QStringLiteral(".log"), L("has quit IRC (gone home)\r\nSession Close: "))})},
        {"the own PART of #k closes it", ":me!me@127.0.0.1 PART #k :done here", {},
         All({[](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status: KelvoNet"})); },
              LogHolds(channelLog, L("(see you later)\r\nSession Close: "))})},
        {"the server's farewell", "ERROR :Closing link: (me@127.0.0.1) [bye]",
         {{"Status: KelvoNet", L("ERROR: Closing link: (me@127.0.0.1) [bye]"), Hue::Part}}},
    });
}

// The same course of events as in the other recording, written differently: users carry a "~",
// IPv6 hosts stand in brackets, single-word parameters mostly come without a ':', and a PART
// without a reason ends in an empty one.
TEST_F(CapturedSession, Ngircd)
{
    const QString channelLog = QStringLiteral("#k.log");
    // An empty reason has to show like a missing one, without "()" after the channel. The quotes
    // in the QUIT and ERROR texts are part of what the server sent and are kept in the window and
    // in the log.
    Replay("ngircd-session.irc", {
        {"the 005s name the network and the prefixes; Status is renamed",
         ":irc.kelvo.test 251 me :There are 2 users and 0 services on 1 servers",
         {{"Status: KelvoNet", L("There are 2 users and 0 services on 1 servers"), Hue::Fg}},
         All({[](LineFixture& f) {
                  // The state built from the 005 lines is the same as with the other server, so
                  // the later rows can expect the same prefixes and window names.
                  EXPECT_EQ(f.Srv()->Session.NetworkName, QStringLiteral("KelvoNet"));
                  EXPECT_EQ(f.Srv()->Session.PrefixChars, QStringLiteral("~&@%+"));
                  EXPECT_EQ(f.Srv()->Session.PrefixModes, QStringLiteral("qaohv"));
                  // "+" is both a channel type and the voice prefix on this server. The MODE and
                  // NAMES rows below must still read it as a prefix in front of a nick.
                  EXPECT_EQ(f.Srv()->Session.ChanTypes, QStringLiteral("#&+"));
                  // The rows below expect WHOIS replies, notices and the farewell in a window of
                  // this name, so a failed renaming would make them fail as well.
                  EXPECT_EQ(f.Srv()->StatusWnd->Name, QStringLiteral("Status: KelvoNet"));
              },
              LogHolds(QStringLiteral("_Status%3A KelvoNet.log"), L("There are 2 users and 0 services on 1 servers\r\n"))})},
        {"the own JOIN opens #k", ":me!~me@127.0.0.1 JOIN :#k",
         {{"#k", L("* Now talking in #k"), Hue::Mode}},
         [](LineFixture& f) { EXPECT_EQ(f.Srv()->VisibleWindow()->Name, QStringLiteral("#k")); }},
        {"the topic on joining", ":irc.kelvo.test 332 me #k :the first topic",
         {{"#k", L("* Topic is 'the first topic'"), Hue::Mode}}},
        {"its setter and time", ":irc.kelvo.test 333 me #k op 1797925600",
         {{"#k", L("* Set by op at 2026-12-22 07:46:40"), Hue::Mode}},
         LogHolds(channelLog, L("* Set by op at 2026-12-22 07:46:40\r\n"))},
        {"the member list", ":irc.kelvo.test 366 me #k :End of NAMES list", {},
         MembersAre(QStringLiteral("#k"), {"@op", "me"})},
        {"bob joins from ::1", ":bob!~bob@[0::1] JOIN :#k",
         {{"#k", L("* bob (~bob@[0::1]) has joined #k"), Hue::Join}},
         MembersAre(QStringLiteral("#k"), {"@op", "bob", "me"})},
        {"every prefix at once", ":op!~op@127.0.0.1 MODE #k +qaohv bob bob bob bob bob",
         {{"#k", L("* op sets mode: +qaohv bob bob bob bob bob"), Hue::Mode}},
         MembersAre(QStringLiteral("#k"), {"~&@%+bob", "@op", "me"})},
        {"founder and admin taken back", ":op!~op@127.0.0.1 MODE #k -qa bob bob",
         {{"#k", L("* op sets mode: -qa bob bob"), Hue::Mode}},
         MembersAre(QStringLiteral("#k"), {"@%+bob", "@op", "me"})},
        {"a limit changes no member", ":op!~op@127.0.0.1 MODE #k +l 10",
         {{"#k", L("* op sets mode: +l 10"), Hue::Mode}},
         MembersAre(QStringLiteral("#k"), {"@%+bob", "@op", "me"})},
        {"a bare -l takes no argument, so the voice reaches me", ":op!~op@127.0.0.1 MODE #k -l+v me",
         {{"#k", L("* op sets mode: -l+v me"), Hue::Mode}},
         MembersAre(QStringLiteral("#k"), {"@%+bob", "@op", "+me"})},
        {"the own nick made an operator", ":op!~op@127.0.0.1 MODE #k +o me",
         {{"#k", L("* op sets mode: +o me"), Hue::Mode}},
         All({MembersAre(QStringLiteral("#k"), {"@%+bob", "@+me", "@op"}),
              LogHolds(channelLog, L("* op sets mode: +o me\r\n"))})},
        {"a topic change", ":op!~op@127.0.0.1 TOPIC #k :a new topic",
         {{"#k", L("* op sets topic to 'a new topic'"), Hue::Mode}}},
        {"WHOIS of bob from ::1: the host holds colons",
         ":irc.kelvo.test 311 me bob ~bob [0::1] * :Kelvo test peer",
         {{"Status: KelvoNet", L("bob is ~bob@[0::1] - Kelvo test peer"), Hue::Fg}},
         LogHolds(QStringLiteral("_Status%3A KelvoNet.log"), L("bob is ~bob@[0::1] - Kelvo test peer\r\n"))},
        {"WHOIS server", ":irc.kelvo.test 312 me bob irc.kelvo.test :Kelvo test server",
         {{"Status: KelvoNet", L("bob is using irc.kelvo.test - Kelvo test server"), Hue::Fg}}},
        {"WHOIS channels", ":irc.kelvo.test 319 me bob :@#k", {{"Status: KelvoNet", L("bob is on @#k"), Hue::Fg}}},
        {"bob parts with an empty reason", ":bob!~bob@[0::1] PART #k :",
         {{"#k", L("* bob (~bob@[0::1]) has left #k"), Hue::Part}},
         All({MembersAre(QStringLiteral("#k"), {"@+me", "@op"}),
              LogHolds(channelLog, L("* bob (~bob@[0::1]) has left #k\r\n"))})},
        {"bob parts with a reason", ":bob!~bob@[0::1] PART #k :see you later",
         {{"#k", L("* bob (~bob@[0::1]) has left #k (see you later)"), Hue::Part}},
         MembersAre(QStringLiteral("#k"), {"@+me", "@op"})},
        {"a 50-character channel keeps its whole name",
         ":me!~me@127.0.0.1 JOIN :#ccccccccccccccccccccccccccccccccccccccccccccccccc",
         {{LongChannel, L("* Now talking in ") + LongChannel, Hue::Mode}},
         [](LineFixture& f) {
             // Channel() returns null for a window that is not there, and the next line reads its
             // Name.
             ASSERT_NE(f.Channel(LongChannel), nullptr);
             EXPECT_EQ(f.Channel(LongChannel)->Name, LongChannel);
             // The order counts: the new channel is listed after #k, and no extra window has
             // appeared.
             EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status: KelvoNet", "#k", LongChannel}));
         }},
        {"its members", ":irc.kelvo.test 366 me #ccccccccccccccccccccccccccccccccccccccccccccccccc :End of NAMES list", {},
         MembersAre(LongChannel, {"@me"})},
        {"talk in it stays in it",
         ":bob!~bob@[0::1] PRIVMSG #ccccccccccccccccccccccccccccccccccccccccccccccccc :hello in a long channel",
         {{LongChannel, L("<bob> hello in a long channel"), Hue::Fg}},
         All({[](LineFixture& f) {
                  // A message to a channel must not open a query with its sender, even where the
                  // sender's host is a bracketed IPv6 address.
                  EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status: KelvoNet", "#k", LongChannel}))
                      << "no query window for bob";
              },
              LogHolds(LongChannel + QStringLiteral(".log"), L("<bob> hello in a long channel\r\n"))})},
        {"bob's quit reaches only the channel that lists him", ":bob!~bob@[0::1] QUIT :\"gone home\"",
         {{LongChannel, L("* bob (~bob@[0::1]) has quit IRC (\"gone home\")"), Hue::Part}},
         MembersAre(LongChannel, {"@me"})},
        {"the own PART of the long channel closes its window",
         ":me!~me@127.0.0.1 PART #ccccccccccccccccccccccccccccccccccccccccccccccccc :", {},
         All({[](LineFixture& f) {
                  // The PART ends in an empty reason after the channel name. That empty parameter
                  // must neither keep the window open nor be taken for the channel.
                  EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status: KelvoNet", "#k"}));
              },
              LogHolds(LongChannel + QStringLiteral(".log"), L("has quit IRC (\"gone home\")\r\nSession Close: "))})},
        {"the own PART of #k closes it", ":me!~me@127.0.0.1 PART #k :done here", {},
         All({[](LineFixture& f) { EXPECT_EQ(f.WindowNames(), QStringList({"Debug", "Status: KelvoNet"})); },
              LogHolds(channelLog, L("(see you later)\r\nSession Close: "))})},
        {"the server's notice to the own nick", ":irc.kelvo.test NOTICE me :Connection statistics: client 0.2 kb, server 2.8 kb.",
         {{"Status: KelvoNet", L("-irc.kelvo.test- Connection statistics: client 0.2 kb, server 2.8 kb."), Hue::Notice}}},
        {"the server's farewell", "ERROR :\"bye\"", {{"Status: KelvoNet", L("ERROR: \"bye\""), Hue::Part}}},
    });
}

} // namespace
