// Built commands: the wire form of every builder, and what happens to parameters that would
// break the line or cannot be written where they stand.
#include "core/IrcCommand.h"
#include "core/IrcMessage.h"

#include <gtest/gtest.h>

namespace {

// The character that opens and closes a CTCP message, as a string so that the tables can join it
// to literals with +.
const QString Ctcp(QChar(0x01));
// One character long and so not empty: QString keeps its length apart, and a NUL inside does not
// end the text.
const QString Nul(QChar(0));

struct Case {
    const char* What;
    CIrcCommand Command;
    QString Line; // the wire form without CR LF; empty: the command is invalid
};

// Checks one row both ways: the text the command gives, and what a parser makes of that text.
// Being a plain function, it lets an ASSERT end just this row, and the caller's loop goes on with
// the next.
void ExpectCase(const Case& c)
{
    SCOPED_TRACE(c.What);
    // The empty line stands for a refusal, which leaves no room for a valid command with empty
    // text; QString() and "" mean the same here.
    if (c.Line.isEmpty()) {
        EXPECT_FALSE(c.Command.IsValid()) << c.Command.ToText().toStdString();
        EXPECT_FALSE(c.Command.Problem().isEmpty()) << "a refusal says why";
        EXPECT_TRUE(c.Command.ToText().isEmpty());
        return;
    }
    ASSERT_TRUE(c.Command.IsValid()) << c.Command.Problem().toStdString();
    EXPECT_TRUE(c.Command.Problem().isEmpty());
    EXPECT_EQ(c.Command.ToText(), c.Line);
    // What a server reads back is the command as built, parameter for parameter.
    const IrcMessage read = IrcMessage::Parse(c.Command.ToText());
    EXPECT_EQ(read.Command, c.Command.Word());
    // Params() has to hold the cleaned values, not those passed in: for "hi\r\nQUIT :bye" both
    // sides are "#a" and "hiQUIT :bye". The colon before a last parameter belongs to the wire form
    // and is in neither.
    EXPECT_EQ(read.Params, c.Command.Params());
}

// Free text such as a message, a reason or a real name takes its ':' even as one word, while a
// nick, a password or a PONG token takes one only when it needs it, so "PART #a :bye" stands
// beside "PONG abc".
TEST(IrcCommand, EveryBuilderWritesItsWireForm)
{
    // An argument left out and an empty one can differ: Topic with the channel alone asks for the
    // topic, with QString() it writes "TOPIC #a :" and clears it. Keys in a JOIN go with channels
    // by position, so a short list is fine, and empty keys at its end can go without moving the
    // others.
    const Case cases[] = {
        {"PRIVMSG", irc::Privmsg(QStringLiteral("#a"), QStringLiteral("hello world")), QStringLiteral("PRIVMSG #a :hello world")},
        {"PRIVMSG of one word keeps its colon", irc::Privmsg(QStringLiteral("bob"), QStringLiteral("hi")), QStringLiteral("PRIVMSG bob :hi")},
        {"PRIVMSG with no text", irc::Privmsg(QStringLiteral("#a"), QString()), QStringLiteral("PRIVMSG #a :")},
        {"NOTICE", irc::Notice(QStringLiteral("bob"), QStringLiteral("psst")), QStringLiteral("NOTICE bob :psst")},
        {"ACTION", irc::Action(QStringLiteral("#a"), QStringLiteral("waves")), QStringLiteral("PRIVMSG #a :") + Ctcp + QStringLiteral("ACTION waves") + Ctcp},
        {"ACTION with no text keeps its space", irc::Action(QStringLiteral("#a"), QString()), QStringLiteral("PRIVMSG #a :") + Ctcp + QStringLiteral("ACTION ") + Ctcp},
        {"CTCP request", irc::CtcpRequest(QStringLiteral("bob"), QStringLiteral("VERSION")), QStringLiteral("PRIVMSG bob :") + Ctcp + QStringLiteral("VERSION") + Ctcp},
        {"CTCP VERSION answer", irc::CtcpReply(QStringLiteral("bob"), QStringLiteral("VERSION"), QStringLiteral("Kelvo:1.0:PocketPC")), QStringLiteral("NOTICE bob :") + Ctcp + QStringLiteral("VERSION Kelvo:1.0:PocketPC") + Ctcp},
        {"CTCP PING answer without an argument", irc::CtcpReply(QStringLiteral("bob"), QStringLiteral("PING")), QStringLiteral("NOTICE bob :") + Ctcp + QStringLiteral("PING") + Ctcp},
        {"CTCP PING answer keeps its whole argument", irc::CtcpReply(QStringLiteral("bob"), QStringLiteral("PING"), QStringLiteral("1234 5678")), QStringLiteral("NOTICE bob :") + Ctcp + QStringLiteral("PING 1234 5678") + Ctcp},
        {"JOIN one channel", irc::Join({QStringLiteral("#a")}), QStringLiteral("JOIN #a")},
        {"JOIN channels with keys", irc::Join({QStringLiteral("#a"), QStringLiteral("#b"), QStringLiteral("#c")}, {QStringLiteral("k1"), QStringLiteral("k2")}), QStringLiteral("JOIN #a,#b,#c k1,k2")},
        {"JOIN drops empty keys at the end", irc::Join({QStringLiteral("#a"), QStringLiteral("#b")}, {QStringLiteral("k1"), QString()}), QStringLiteral("JOIN #a,#b k1")},
        {"JOIN 0 leaves every channel", irc::Join({QStringLiteral("0")}), QStringLiteral("JOIN 0")},
        {"PART without a reason", irc::Part(QStringLiteral("#a")), QStringLiteral("PART #a")},
        {"PART with a reason", irc::Part(QStringLiteral("#a"), QStringLiteral("see you")), QStringLiteral("PART #a :see you")},
        {"PART with a one-word reason keeps its colon", irc::Part(QStringLiteral("#a"), QStringLiteral("bye")), QStringLiteral("PART #a :bye")},
        {"MODE query", irc::Mode(QStringLiteral("#a")), QStringLiteral("MODE #a")},
        {"MODE with arguments", irc::Mode(QStringLiteral("#a"), {QStringLiteral("+ov"), QStringLiteral("bob"), QStringLiteral("carol")}), QStringLiteral("MODE #a +ov bob carol")},
        {"NICK", irc::Nick(QStringLiteral("kelvo")), QStringLiteral("NICK kelvo")},
        {"QUIT with a reason", irc::Quit(QStringLiteral("gone fishing")), QStringLiteral("QUIT :gone fishing")},
        {"QUIT without a reason", irc::Quit(QString()), QStringLiteral("QUIT :")},
        {"WHOIS one nick", irc::Whois({QStringLiteral("bob")}), QStringLiteral("WHOIS bob")},
        {"WHOIS several nicks", irc::Whois({QStringLiteral("bob"), QStringLiteral("carol")}), QStringLiteral("WHOIS bob,carol")},
        {"WHOIS at a server", irc::Whois({QStringLiteral("bob")}, QStringLiteral("irc.example.net")), QStringLiteral("WHOIS irc.example.net bob")},
        {"WHOIS with the idle time", irc::WhoisWithIdle(QStringLiteral("bob")), QStringLiteral("WHOIS bob bob")},
        {"ISON", irc::Ison({QStringLiteral("alice"), QStringLiteral("bob")}), QStringLiteral("ISON alice bob")},
        {"PING", irc::Ping(QStringLiteral("irc.example.net")), QStringLiteral("PING :irc.example.net")},
        {"PONG", irc::Pong(QStringLiteral("abc")), QStringLiteral("PONG abc")},
        {"INVITE", irc::Invite(QStringLiteral("bob"), QStringLiteral("#a")), QStringLiteral("INVITE bob #a")},
        {"NAMES of a channel", irc::Names(QStringLiteral("#a")), QStringLiteral("NAMES #a")},
        {"NAMES alone", irc::Names(), QStringLiteral("NAMES")},
        {"TOPIC asked", irc::Topic(QStringLiteral("#a")), QStringLiteral("TOPIC #a")},
        {"TOPIC set", irc::Topic(QStringLiteral("#a"), QStringLiteral("new topic")), QStringLiteral("TOPIC #a :new topic")},
        {"TOPIC cleared", irc::Topic(QStringLiteral("#a"), QString()), QStringLiteral("TOPIC #a :")},
        {"CAP LS", irc::CapLs(), QStringLiteral("CAP LS 302")},
        {"CAP REQ of one", irc::CapReq({QStringLiteral("sasl")}), QStringLiteral("CAP REQ :sasl")},
        {"CAP REQ of several", irc::CapReq({QStringLiteral("multi-prefix"), QStringLiteral("-away-notify")}), QStringLiteral("CAP REQ :multi-prefix -away-notify")},
        {"CAP END", irc::CapEnd(), QStringLiteral("CAP END")},
        {"AUTHENTICATE a mechanism", irc::Authenticate(QStringLiteral("PLAIN")), QStringLiteral("AUTHENTICATE PLAIN")},
        {"AUTHENTICATE the empty answer", irc::Authenticate(QStringLiteral("+")), QStringLiteral("AUTHENTICATE +")},
        {"AUTHENTICATE a base64 chunk", irc::Authenticate(QStringLiteral("a2Vsdm8Aa2Vsdm8AaHVudGVyMg==")), QStringLiteral("AUTHENTICATE a2Vsdm8Aa2Vsdm8AaHVudGVyMg==")},
        {"PASS", irc::Pass(QStringLiteral("hunter2")), QStringLiteral("PASS hunter2")},
        {"USER as this client has always sent it", irc::User(QStringLiteral("kelvo"), QStringLiteral("irc.example.net"), QStringLiteral("Kelvo User")), QStringLiteral("USER kelvo \"dummy\" \"irc.example.net\" :Kelvo User")},
        {"USER with a one-word real name keeps its colon", irc::User(QStringLiteral("kelvo"), QStringLiteral("irc.example.net"), QStringLiteral("Kelvo")), QStringLiteral("USER kelvo \"dummy\" \"irc.example.net\" :Kelvo")},
        {"a raw line goes as typed", irc::Raw(QStringLiteral("MODE  #a +b  *!*@x :odd")), QStringLiteral("MODE  #a +b  *!*@x :odd")},
    };
    for (const Case& c : cases)
        ExpectCase(c);
}

// Cleaning comes before the checks. "\r\n" as a target is empty once cleaned and the command is
// refused; as a PART reason it leaves plain "PART #a". Checking first would let the target through
// as two characters and then write a line with a gap where it belongs.
TEST(IrcCommand, HostileParameters)
{
    // The ':' form exists only for the last parameter. "+k" with "my key" can be written, but with
    // "5" behind it a server would read "my" and "key" as two arguments, so the whole command is
    // refused instead of changed. An empty key before "k2" is refused for a like reason: dropped,
    // it would hand k2 to #a, though it was meant for #b. Inside an action or a CTCP answer the
    // delimiter goes as well, since it would end the wrapping early.
    const Case cases[] = {
        // A line break would start a second command: CR, LF and NUL go, the rest stays.
        {"CR LF inside a message's text", irc::Privmsg(QStringLiteral("#a"), QStringLiteral("hi\r\nQUIT :bye")), QStringLiteral("PRIVMSG #a :hiQUIT :bye")},
        {"a bare LF inside a nick", irc::Nick(QStringLiteral("ke\nlvo")), QStringLiteral("NICK kelvo")},
        {"NUL inside a PONG token", irc::Pong(QStringLiteral("ab") + Nul + QStringLiteral("c")), QStringLiteral("PONG abc")},
        {"CR inside a target", irc::Privmsg(QStringLiteral("#a\r"), QStringLiteral("x")), QStringLiteral("PRIVMSG #a :x")},
        {"CR LF in a QUIT reason", irc::Quit(QStringLiteral("bye\r\nJOIN #evil")), QStringLiteral("QUIT :byeJOIN #evil")},
        {"a CTCP delimiter inside an action", irc::Action(QStringLiteral("#a"), QStringLiteral("a") + Ctcp + QStringLiteral("b")), QStringLiteral("PRIVMSG #a :") + Ctcp + QStringLiteral("ACTION ab") + Ctcp},
        {"a CTCP delimiter inside a PING argument", irc::CtcpReply(QStringLiteral("bob"), QStringLiteral("PING"), QStringLiteral("1") + Ctcp + QStringLiteral("2")), QStringLiteral("NOTICE bob :") + Ctcp + QStringLiteral("PING 12") + Ctcp},
        // The last parameter may be anything: it goes after ':' when it needs to.
        {"a last parameter with a space", irc::Pong(QStringLiteral("irc.example.net x")), QStringLiteral("PONG :irc.example.net x")},
        {"a last parameter starting with ':'", irc::Nick(QStringLiteral(":x")), QStringLiteral("NICK ::x")},
        {"an empty last parameter", irc::Pong(QString()), QStringLiteral("PONG :")},
        {"a mode argument with a space", irc::Mode(QStringLiteral("#a"), {QStringLiteral("+k"), QStringLiteral("my key")}), QStringLiteral("MODE #a +k :my key")},
        {"a password with a space", irc::Pass(QStringLiteral("two words")), QStringLiteral("PASS :two words")},
        {"a password starting with ':'", irc::Pass(QStringLiteral(":secret")), QStringLiteral("PASS ::secret")},
        {"a reason starting with ':'", irc::Part(QStringLiteral("#a"), QStringLiteral(":)")), QStringLiteral("PART #a ::)")},
        {"a key with a space", irc::Join({QStringLiteral("#a")}, {QStringLiteral("my key")}), QStringLiteral("JOIN #a :my key")},
        {"a reason of only a line break is no reason", irc::Part(QStringLiteral("#a"), QStringLiteral("\r\n")), QStringLiteral("PART #a")},
        // Before the last one such a parameter cannot be written at all: the command is refused.
        {"an empty target", irc::Privmsg(QString(), QStringLiteral("x")), QString()},
        {"a target that is only a line break", irc::Notice(QStringLiteral("\r\n"), QStringLiteral("x")), QString()},
        {"a target with a space", irc::Privmsg(QStringLiteral("#a b"), QStringLiteral("x")), QString()},
        {"a target starting with ':'", irc::Privmsg(QStringLiteral(":bob"), QStringLiteral("x")), QString()},
        {"a mode argument with a space before the last", irc::Mode(QStringLiteral("#a"), {QStringLiteral("+kl"), QStringLiteral("my key"), QStringLiteral("5")}), QString()},
        {"an empty channel in a PART", irc::Part(QString(), QStringLiteral("bye")), QString()},
        {"an INVITE without a nick", irc::Invite(QString(), QStringLiteral("#a")), QString()},
        {"a USER without an ident", irc::User(QString(), QStringLiteral("irc.example.net"), QStringLiteral("Kelvo")), QString()},
        {"a USER with a space in the server", irc::User(QStringLiteral("kelvo"), QStringLiteral("irc example"), QStringLiteral("Kelvo")), QString()},
        {"an ISON nick with a space before the last", irc::Ison({QStringLiteral("a b"), QStringLiteral("c")}), QString()},
        {"a WHOIS at a server with a space", irc::Whois({QStringLiteral("bob")}, QStringLiteral("irc example")), QString()},
        // Builders that need something refuse to go without it.
        {"JOIN of no channel", irc::Join({}), QString()},
        {"JOIN with an empty channel among others", irc::Join({QStringLiteral("#a"), QString()}), QString()},
        {"JOIN with an empty key before a given one", irc::Join({QStringLiteral("#a"), QStringLiteral("#b")}, {QString(), QStringLiteral("k2")}), QString()},
        {"WHOIS of no nick", irc::Whois({}), QString()},
        {"WHOIS with an empty nick", irc::Whois({QStringLiteral("bob"), QString()}), QString()},
        {"ISON of no nick", irc::Ison({}), QString()},
        {"CAP REQ of nothing", irc::CapReq({}), QString()},
        {"a CTCP request of no word", irc::CtcpRequest(QStringLiteral("bob"), QString()), QString()},
        {"a CTCP request of two words", irc::CtcpRequest(QStringLiteral("bob"), QStringLiteral("TWO WORDS")), QString()},
        {"a command word with a space", CIrcCommand(QStringLiteral("PRIV MSG"), {QStringLiteral("#a")}), QString()},
        {"no command word", CIrcCommand(QString(), {QStringLiteral("#a")}), QString()},
        {"nothing built", CIrcCommand(), QString()},
    };
    for (const Case& c : cases)
        ExpectCase(c);
}

// Raw text is cut at its first CR, LF or NUL, where the builders take these characters out and
// join the rest. "JOIN #a\rQUIT :x" must give "JOIN #a"; joined it would be "JOIN #aQUIT :x", a
// different channel.
TEST(IrcCommand, RawLinesGoAsTypedUpToTheirFirstBreak)
{
    struct RawCase {
        const char* What;
        QString Typed;
        QString Line; // empty: refused
    };
    const RawCase cases[] = {
        {"kept as typed, spaces and case included", QStringLiteral("privmsg  #a :x  y "), QStringLiteral("privmsg  #a :x  y ")},
        {"a trailing CR LF goes", QStringLiteral("JOIN #a\r\n"), QStringLiteral("JOIN #a")},
        {"an inner CR ends the line", QStringLiteral("JOIN #a\rQUIT :x"), QStringLiteral("JOIN #a")},
        {"an inner NUL ends the line", QStringLiteral("JOIN #a") + Nul + QStringLiteral("QUIT"), QStringLiteral("JOIN #a")},
        {"empty", QString(), QString()},
        {"nothing before the first break", QStringLiteral("\nQUIT"), QString()},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.What);
        const CIrcCommand raw = irc::Raw(c.Typed);
        // IsRaw() tells how the command was made, not whether it can go: it holds for the refused
        // rows too.
        EXPECT_TRUE(raw.IsRaw());
        EXPECT_EQ(raw.IsValid(), !c.Line.isEmpty());
        EXPECT_EQ(raw.ToText(), c.Line);
    }
    // The word and parameters are read as a server would read them.
    const CIrcCommand mode = irc::Raw(QStringLiteral("MODE #a +k :my key"));
    // Only the text was given, so word and parameters come from reading it: the ':' goes and "my
    // key" is one parameter.
    EXPECT_EQ(mode.Word(), QStringLiteral("MODE"));
    EXPECT_EQ(mode.Params(), QStringList({QStringLiteral("#a"), QStringLiteral("+k"), QStringLiteral("my key")}));
}

// Where a message's text starts decides what can be cut; the source counts only for messages.
TEST(IrcCommand, MessagesKnowWhereTheirTextStarts)
{
    // Message and Text are separate answers: a raw line such as "PRIVMSG #a hi" is a message by
    // its word and still has no text that can be cut.
    struct TextCase {
        const char* What;
        CIrcCommand Command;
        bool Message;
        // Null and empty differ here, unlike in Case: QStringLiteral("") is not null and asks for
        // a start with nothing after it.
        QString Text; // null: no text that can be cut
    };
    // In these rows a raw line has a start when one space, one target, one space and ':' follow
    // the word; without the colon, with a second target or with a doubled space it has none. The
    // word is compared whole and without regard to case, so "privmsg" counts and "PRIVMSGX" does
    // not. In "PRIVMSG #a :a :b" the start is 12, just past the first " :", and the later colon
    // belongs to the text. An action's start is at its opening delimiter, so whoever cuts that
    // text has to keep the wrapping intact.
    const TextCase cases[] = {
        {"PRIVMSG", irc::Privmsg(QStringLiteral("#a"), QStringLiteral("a :b")), true, QStringLiteral("a :b")},
        {"NOTICE with no text", irc::Notice(QStringLiteral("bob"), QString()), true, QStringLiteral("")},
        {"ACTION: the text holds the wrapping", irc::Action(QStringLiteral("#a"), QStringLiteral("x")), true, Ctcp + QStringLiteral("ACTION x") + Ctcp},
        {"a raw PRIVMSG in any case", irc::Raw(QStringLiteral("privmsg #a :hi there")), true, QStringLiteral("hi there")},
        {"a raw NOTICE", irc::Raw(QStringLiteral("NOTICE bob :x")), true, QStringLiteral("x")},
        {"a raw PRIVMSG without a colon", irc::Raw(QStringLiteral("PRIVMSG #a hi")), true, QString()},
        {"a raw PRIVMSG to two targets", irc::Raw(QStringLiteral("PRIVMSG #a #b :hi")), true, QString()},
        {"a raw PRIVMSG with two spaces", irc::Raw(QStringLiteral("PRIVMSG  #a :hi")), true, QString()},
        {"a raw PRIVMSG word alone", irc::Raw(QStringLiteral("PRIVMSGX #a :hi")), false, QString()},
        {"TOPIC is no message", irc::Topic(QStringLiteral("#a"), QStringLiteral("x y")), false, QString()},
        {"QUIT is no message", irc::Quit(QStringLiteral("x")), false, QString()},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(c.Command.IsMessage(), c.Message);
        if (c.Text.isNull()) {
            EXPECT_EQ(c.Command.TextStart(), -1);
        } else {
            // Must stop before mid(): a negative position would make it return the line from its
            // front and blur the failure. In a test body ASSERT ends the whole test, not just this
            // row.
            ASSERT_GE(c.Command.TextStart(), 0);
            // With no text the start equals the line's length: "NOTICE bob :" has 12 characters
            // and the start is 12, where mid() gives an empty string.
            EXPECT_EQ(c.Command.ToText().mid(c.Command.TextStart()), c.Text);
        }
    }
}

} // namespace

namespace {

// Away drops a message that is empty after cleaning and writes the bare word, which tells the
// server the user is back; Quit given an empty reason writes "QUIT :" instead.
TEST(IrcCommand, CommandsOfTheInputLine)
{
    // With no reason the nick is the last parameter, where an empty value could be written as
    // "KICK #a :", the way Pong does it. Kick refuses it all the same, so this rule is its own and
    // not the general one.
    const Case cases[] = {
        {"AWAY with a message", irc::Away(QStringLiteral("out for lunch")), QStringLiteral("AWAY :out for lunch")},
        {"AWAY of one word keeps its colon", irc::Away(QStringLiteral("gone")), QStringLiteral("AWAY :gone")},
        {"AWAY alone is back", irc::Away(), QStringLiteral("AWAY")},
        {"AWAY of a line break alone is back", irc::Away(QStringLiteral("\r\n")), QStringLiteral("AWAY")},
        {"KICK without a reason", irc::Kick(QStringLiteral("#a"), QStringLiteral("bob")), QStringLiteral("KICK #a bob")},
        {"KICK with a reason", irc::Kick(QStringLiteral("#a"), QStringLiteral("bob"), QStringLiteral("go away")), QStringLiteral("KICK #a bob :go away")},
        {"KICK of no one is refused", irc::Kick(QStringLiteral("#a"), QString()), QString()},
        {"KICK of a nick with a space cannot be written", irc::Kick(QStringLiteral("#a"), QStringLiteral("b c"), QStringLiteral("x")), QString()},
        {"LIST", irc::List(), QStringLiteral("LIST")},
        {"LIST with a mask", irc::List(QStringLiteral("*linux*")), QStringLiteral("LIST *linux*")},
        {"a line break cannot start a second command", irc::Kick(QStringLiteral("#a"), QStringLiteral("bob"), QStringLiteral("x\r\nQUIT :y")), QStringLiteral("KICK #a bob :xQUIT :y")},
    };
    for (const Case& c : cases)
        ExpectCase(c);
}

// The targets are shared out in order, with the mode letter repeated once for each target in the
// line: four at three a line give "-vvv a b c" and then "-v d". A line ends when it holds PerLine
// targets or would grow too long, whichever comes first.
TEST(IrcCommand, MemberModesFitTheServersModes)
{
    struct ModeCase {
        const char* What;
        bool Set;
        char Mode;
        QStringList Targets;
        // The most mode changes one line may carry. 0 counts as 1, as a limit of none could never
        // place a target.
        int PerLine;
        QStringList Lines;
    };
    // Two of these make a line of 253 characters: 12 for "MODE #a +oo ", twice 120 and a space. A
    // third would bring it to 375, and although PerLine is 12 and 375 is still below the 450
    // checked further down, it has to start a new line. The length at which MemberModes splits is
    // therefore lower than that bound.
    const QString longNick(120, QLatin1Char('n'));
    // An empty target takes its letter with it: {"", "a", ""} gives "+o a" and not "+ooo a", where
    // the letters would outnumber the nicks.
    const ModeCase cases[] = {
        {"one nick", true, 'o', {"bob"}, 3, {"MODE #a +o bob"}},
        {"three in one line", true, 'o', {"a", "b", "c"}, 3, {"MODE #a +ooo a b c"}},
        {"four in two lines of three", false, 'v', {"a", "b", "c", "d"}, 3, {"MODE #a -vvv a b c", "MODE #a -v d"}},
        {"MODES=6 takes six", true, 'b', {"a", "b", "c", "d", "e", "f"}, 6, {"MODE #a +bbbbbb a b c d e f"}},
        {"one a line", true, 'v', {"a", "b"}, 1, {"MODE #a +v a", "MODE #a +v b"}},
        {"a nonsense limit counts as one", true, 'v', {"a", "b"}, 0, {"MODE #a +v a", "MODE #a +v b"}},
        {"empty targets are skipped", true, 'o', {"", "a", ""}, 3, {"MODE #a +o a"}},
        {"no targets, no line", true, 'o', {}, 3, {}},
        {"long nicks split by length too", true, 'o', {longNick, longNick, longNick, longNick}, 12,
         {"MODE #a +oo " + longNick + " " + longNick, "MODE #a +oo " + longNick + " " + longNick}},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.What);
        QStringList lines;
        for (const CIrcCommand& command :
             irc::MemberModes(QStringLiteral("#a"), c.Set, QLatin1Char(c.Mode), c.Targets, c.PerLine)) {
            EXPECT_TRUE(command.IsValid()) << command.Problem().toStdString();
            // Counted in UTF-8 bytes, as QString's own size() counts UTF-16 units and comes out
            // smaller for nicks outside ASCII.
            EXPECT_LT(command.ToText().toUtf8().size(), 450);
            lines.append(command.ToText());
        }
        EXPECT_EQ(lines, c.Lines);
    }
}

} // namespace
