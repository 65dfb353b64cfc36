// The line parser alone: raw lines in, tags, source, command and parameters out.
#include "core/IrcMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Text is decoded as UTF-8. A null and an empty QString compare equal, so "" in a table matches
// whichever of the two the parser leaves behind.
QString L(const char* text) { return QString::fromUtf8(text); }

// Brackets each element so that empty strings and outer spaces can be seen in a failure: the list
// "me", "" prints as { [me] [] }.
std::string Show(const QStringList& list)
{
    std::string out = "{";
    for (const QString& s : list)
        out += " [" + s.toStdString() + "]";
    return out + " }";
}

// Rows fill these fields by position, so the order here must match the tables below. Reordering
// two neighbours of the same type would still compile and compare the wrong parts.
struct ParseCase {
    const char* What;
    const char* Line;
    QStringList Tags; // "key=value" after unescaping, in order; a bare tag as "key="
    // The whole prefix without its leading ':', compared separately from the three parts cut out
    // of it.
    const char* Source;
    // A prefix without '!' or '@' lands in one part only: "srv" and "carol" are expected as Nick,
    // while the dotted "irc.example.net" is expected as Host with Nick empty.
    const char* Nick;
    const char* User;
    const char* Host;
    const char* Command;
    QStringList Params;
    // Tells "PART :#chan" from "PART #chan", whose Params are equal. It stays false when no
    // parameter was read, as in ":srv :text", even though a ':' stands there.
    bool TrailingColon;
};

TEST(IrcMessageTest, Lines)
{
    // Tags are split at ';' before escapes are undone. In "c=\q\;d=x\" the backslash before ';'
    // therefore does not hide the separator: c gets "\q\", where the unknown escape keeps its
    // letter and the trailing backslash is dropped, leaving "q", and d becomes "x" the same way.
    // The known escapes give \s a space and \: a semicolon.
    const std::vector<ParseCase> cases = {
        {"a full line", ":bob!b@host.net PRIVMSG #chan :hello there", {}, "bob!b@host.net", "bob", "b", "host.net",
         "PRIVMSG", {"#chan", "hello there"}, true},
        {"no source", "PING :irc.example.net", {}, "", "", "", "", "PING", {"irc.example.net"}, true},
        {"a last parameter without ':'", ":bob!b@h PRIVMSG me hello", {}, "bob!b@h", "bob", "b", "h", "PRIVMSG",
         {"me", "hello"}, false},
        {"a one-word last parameter with ':'", ":bob!b@h PART :#chan", {}, "bob!b@h", "bob", "b", "h", "PART",
         {"#chan"}, true},
        {"an empty last parameter", ":srv 303 me :", {}, "srv", "srv", "", "", "303", {"me", ""}, true},
        {"':' inside middle parameters: an IPv6 host", ":srv 311 me carol ~c 2001:db8::1 * :Real carol", {}, "srv",
         "srv", "", "", "311", {"me", "carol", "~c", "2001:db8::1", "*", "Real carol"}, true},
        {"':' inside ISUPPORT values",
         ":irc.example.net 005 me CHANLIMIT=#:250 MAXLIST=bqeI:100 PREFIX=(ov)@+ :are supported by this server", {},
         "irc.example.net", "", "", "irc.example.net", "005",
         {"me", "CHANLIMIT=#:250", "MAXLIST=bqeI:100", "PREFIX=(ov)@+", "are supported by this server"}, true},
        {"a ':' inside the last parameter stays", ":a!b@c PRIVMSG #x :see: http://x:80/", {}, "a!b@c", "a", "b", "c",
         "PRIVMSG", {"#x", "see: http://x:80/"}, true},
        {"runs of spaces separate parameters and do not make empty ones",
         ":a!b@c   MODE   #x  +ov   alice  bob  ", {}, "a!b@c", "a", "b", "c", "MODE", {"#x", "+ov", "alice", "bob"},
         false},
        {"spaces inside the last parameter are kept", "PRIVMSG #x :  two  spaces ", {}, "", "", "", "", "PRIVMSG",
         {"#x", "  two  spaces "}, true},
        {"more than fifteen parameters are all kept, the last with spaces",
         "CMD 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 :eighteen and more", {}, "", "", "", "", "CMD",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17",
          "eighteen and more"},
         true},
        {"a line of only a source", ":irc.example.net", {}, "irc.example.net", "", "", "irc.example.net", "", {},
         false},
        {"a source and spaces", ":nick!u@h   ", {}, "nick!u@h", "nick", "u", "h", "", {}, false},
        {"the empty line", "", {}, "", "", "", "", "", {}, false},
        {"only spaces", "    ", {}, "", "", "", "", "", {}, false},
        {"only a colon", ":", {}, "", "", "", "", "", {}, false},
        {"a ':' where the command belongs", ":srv :text", {}, "srv", "srv", "", "", "", {}, false},
        {"a command without parameters", "QUIT", {}, "", "", "", "", "QUIT", {}, false},
        {"tags with escapes, kept in order",
         "@time=2026-12-22T06:25:09.000Z;msg=a\\sb\\:c\\\\d\\re\\nf;+example.com/x=1 :bob!b@h PRIVMSG #x :hi",
         {"time=2026-12-22T06:25:09.000Z", "msg=a b;c\\d\re\nf", "+example.com/x=1"}, "bob!b@h", "bob", "b", "h",
         "PRIVMSG", {"#x", "hi"}, true},
        {"bare tags, empty values, unknown escapes and a trailing backslash",
         "@a;b=;c=\\q\\;d=x\\ PING :t", {"a=", "b=", "c=q", "d=x"}, "", "", "", "", "PING", {"t"}, true},
        {"empty tags between semicolons are dropped", "@;;a=1;; CMD", {"a=1"}, "", "", "", "", "CMD", {}, false},
        {"tags without a source", "@id=7 PING x", {"id=7"}, "", "", "", "", "PING", {"x"}, false},
        {"a line of only tags", "@a=1", {"a=1"}, "", "", "", "", "", {}, false},
        {"the source with '!' but no '@'", ":nick!user CMD", {}, "nick!user", "nick", "", "nick!user", "CMD", {},
         false},
        {"a nick without user or host", ":carol JOIN #a", {}, "carol", "carol", "", "", "JOIN", {"#a"}, false},
        {"a command in lower case is kept as sent", "privmsg #x :hi", {}, "", "", "", "", "privmsg", {"#x", "hi"},
         true},
        {"tabs are not separators", "CMD a\tb :c", {}, "", "", "", "", "CMD", {"a\tb", "c"}, true},
    };
    for (const ParseCase& c : cases) {
        // EXPECT failures do not stop the loop, so the trace is what names the row a message
        // belongs to.
        SCOPED_TRACE(c.What);
        const IrcMessage m = IrcMessage::Parse(L(c.Line));
        // Joining key and value makes "@a" and "@a=" look alike here; the comparison covers order,
        // dropped empty tags and unescaped values.
        QStringList tags;
        for (const IrcTag& t : m.Tags)
            tags.append(t.Key + QLatin1Char('=') + t.Value);
        EXPECT_EQ(tags, c.Tags) << Show(tags);
        EXPECT_EQ(m.SourceText, L(c.Source));
        EXPECT_EQ(m.Source.Nick, L(c.Nick));
        EXPECT_EQ(m.Source.User, L(c.User));
        EXPECT_EQ(m.Source.Host, L(c.Host));
        EXPECT_EQ(m.Command, L(c.Command));
        EXPECT_EQ(m.Params, c.Params) << Show(m.Params);
        EXPECT_EQ(m.TrailingColon, c.TrailingColon);
    }
}

// Tag() answers with an optional because an empty value and a missing tag mean different things:
// "bare" and "empty" are present with "", "absent" is not there at all.
TEST(IrcMessageTest, TagLookupTellsAbsentFromEmpty)
{
    const IrcMessage m = IrcMessage::Parse(L("@bare;empty=;full=a\\sb;dup=1;dup=2 :s CMD"));
    struct Case {
        const char* Key;
        bool Present;
        const char* Value;
    };
    // The later duplicate wins, so dup=1;dup=2 reads "2". Keys match by exact case, which is why
    // "Full" misses "full", and an empty key finds nothing.
    const Case cases[] = {
        {"bare", true, ""}, {"empty", true, ""}, {"full", true, "a b"}, {"dup", true, "2"},
        {"absent", false, ""}, {"Full", false, ""}, {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Key);
        const std::optional<QString> value = m.Tag(L(c.Key));
        EXPECT_EQ(value.has_value(), c.Present);
        // Dereferencing an empty optional is undefined, so rows expecting absence stop at the
        // has_value() check.
        if (value) {
            EXPECT_EQ(*value, L(c.Value));
        }
    }
    EXPECT_FALSE(IrcMessage::Parse(L("PING x")).Tag(L("bare")).has_value());
}

TEST(IrcMessageTest, NumericsAndParameterAccess)
{
    struct Case {
        const char* Line;
        int Numeric;
    };
    // Only a command of exactly three digits counts: "001" gives 1, while "0012", "01" and "1a3"
    // give -1, as do a word and an empty command.
    const Case cases[] = {
        {":srv 001 me :hi", 1}, {":srv 433 * me :in use", 433}, {":srv 0012 me :x", -1},
        {":srv 01 me :x", -1}, {":srv 1a3 me", -1}, {"PRIVMSG a b", -1}, {"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        EXPECT_EQ(IrcMessage::Parse(L(c.Line)).Numeric(), c.Numeric);
    }
    // Parameters count from 0 and leave the command out: "#a" is 0 and "bob" is 1. Indexes on
    // either side of the list read as an empty string, so callers need no size check first.
    const IrcMessage m = IrcMessage::Parse(L("KICK #a bob"));
    EXPECT_EQ(m.Param(1), L("bob"));
    EXPECT_EQ(m.Param(2), QString()) << "a parameter past the end reads empty";
    EXPECT_EQ(m.Param(-1), QString());
}

TEST(IrcMessageTest, PrefixPartsAreCut)
{
    // Each part is longer than its limit: 150 against 100 for nick and user, 2000 against 1024 for
    // the host. The parts must be found before they are cut, or the 'u' run would not start where
    // expected.
    const QString longPrefix = QString(150, 'n') + '!' + QString(150, 'u') + '@' + QString(2000, 'h');
    const IrcMessage m = IrcMessage::Parse(QLatin1Char(':') + longPrefix + QStringLiteral(" JOIN #a"));
    EXPECT_EQ(m.Source.Nick, QString(100, 'n'));
    EXPECT_EQ(m.Source.User, QString(100, 'u'));
    EXPECT_EQ(m.Source.Host, QString(1024, 'h'));
    EXPECT_EQ(m.SourceText, longPrefix) << "the source as sent stays whole";
    // The cut shortens only the stored parts; reading resumes after the full prefix, so the
    // parameter is intact.
    EXPECT_EQ(m.Params, QStringList({"#a"}));
}

} // namespace
