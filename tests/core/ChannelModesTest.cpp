// A channel's modes as MODE changes and 324 leave them: which letters take which arguments,
// what a missing or extra argument does, the member prefix changes handed back, the bounds.
#include "Printers.h"
#include "core/ChannelModes.h"
#include "core/IrcMessage.h"

#include <gtest/gtest.h>

namespace {

// An InspIRCd-like set: two B letters, three C letters, five prefixes.
ChannelModeClasses Classes()
{
    // CHANMODES is four comma-separated classes: list letters, letters with an argument both ways,
    // letters with an argument only when set, and flags. So "+k key", "-k key" and "+l 5" read an
    // argument, while "-l" and "+n" do not.
    ChannelModeClasses classes;
    classes.SetChanModes(u"beIg,kL,lfj,imnpstcC");
    // PREFIX pairs letters and symbols by position: q with ~, a with &, down to v with +. The
    // EXPECT reports a refused PREFIX here, before the rows that rely on it fail for less obvious
    // reasons.
    EXPECT_TRUE(classes.SetPrefix(u"(qaohv)~&@%+"));
    return classes;
}

// Flattens the changes to text such as "+o bob", so that one EXPECT_EQ checks sign, letter, nick
// and order, and a failure prints readable lists.
QStringList MemberChanges(const ModeChangeResult& result)
{
    QStringList out;
    for (const MemberModeChange& change : result.Members)
        out.append((change.Set ? QStringLiteral("+") : QStringLiteral("-")) + change.Mode + QLatin1Char(' ')
                   + change.Nick);
    return out;
}

// "MODE #c <changes> <arguments>" as received.
ModeChangeResult ApplyLine(CChannelModes& modes, const QString& line, const ChannelModeClasses& classes)
{
    // The channel is parameter 0, the change text parameter 1, and the arguments follow from index
    // 2. A bare "MODE #c" has no parameter 1, and its row expects that to act as an empty change.
    const IrcMessage message = IrcMessage::Parse(line);
    return modes.Apply(message.Param(1), message.Params.mid(2), classes);
}

// Each row loads a starting state through Replace, applies one MODE line to it, then compares the
// kept settings, the member changes and the argument counts. Member prefixes are handed back in
// the result and do not show up in ModeString().
TEST(ChannelModes, ChangesAreReadByTheirClasses)
{
    struct Case {
        const char* What;
        const char* Before; // 324 text ("+ntk key") the channel starts from
        const char* Line;
        const char* After;  // ModeString()
        QStringList Members;
        // Missing counts letters that needed an argument and found none left: "+kntl" with no
        // arguments gives 2, for k and l. Unused counts arguments that no letter read.
        int Missing;
        int Unused;
    };
    // Arguments are dealt out left to right, each to the next letter whose class takes one. In
    // "+kol key bob 9", k reads "key", o reads "bob" and l reads "9". In "-l+k 5 key", -l reads
    // nothing, so k takes "5" and "key" is left over as Unused 1.
    const Case cases[] = {
        {"flags are kept in the order set", "", "MODE #c +nt", "+nt", {}, 0, 0},
        {"B and C letters keep their arguments", "", "MODE #c +ntkl key 50", "+ntkl key 50", {}, 0, 0},
        {"a change without a sign adds", "", "MODE #c nt", "+nt", {}, 0, 0},
        {"signs switch within one change", "+nt", "MODE #c +m-t+i", "+nmi", {}, 0, 0},
        {"-l takes no argument, so +k keeps its own", "+ntl 50", "MODE #c -l+k key", "+ntk key", {}, 0, 0},
        {"-k takes its argument, so +l keeps its own", "+k key", "MODE #c -k+l key 10", "+l 10", {}, 0, 0},
        {"-k without its key still unsets k", "+nk key", "MODE #c -k", "+n", {}, 1, 0},
        {"-L and +f read one argument each", "+L #over", "MODE #c -L+f #over 5:10", "+f 5:10", {}, 0, 0},
        {"lists take an argument both ways and are not kept", "", "MODE #c +b-b+l *!*@a *!*@b 5", "+l 5", {}, 0, 0},
        {"a list letter without its mask changes nothing", "+n", "MODE #c +b", "+n", {}, 1, 0},
        {"prefix letters take a nick and are handed back", "", "MODE #c +o-v+l bob alice 10", "+l 10", {"+o bob", "-v alice"}, 0, 0},
        {"every prefix letter of PREFIX", "", "MODE #c +qaohv a b c d e", "", {"+q a", "+a b", "+o c", "+h d", "+v e"}, 0, 0},
        {"a member change between settings keeps them apart", "", "MODE #c +kol key bob 9", "+kl key 9", {"+o bob"}, 0, 0},
        {"+l without its argument at the end is skipped", "", "MODE #c +kl key", "+k key", {}, 1, 0},
        {"+k without its argument at the end is skipped", "+n", "MODE #c +lk 7", "+nl 7", {}, 1, 0},
        {"a prefix letter without its nick is skipped", "", "MODE #c +ov bob", "", {"+o bob"}, 1, 0},
        {"every argument missing: flags still apply", "", "MODE #c +kntl", "+nt", {}, 2, 0},
        {"an empty argument counts as missing", "+n", "MODE #c +k :", "+n", {}, 1, 0},
        {"extra arguments are left over", "", "MODE #c +nt extra more", "+nt", {}, 0, 2},
        {"-l with an argument: the classes decide, the next letter reads it", "+l 5", "MODE #c -l+k 5 key", "+k 5", {}, 0, 1},
        {"an unknown letter reads as a flag and takes no argument", "", "MODE #c +Zk key", "+Zk key", {}, 0, 0},
        {"setting again replaces the argument in place", "+kl key 5", "MODE #c +l 10", "+kl key 10", {}, 0, 0},
        {"a new key replaces the old one", "+k old", "MODE #c +k new", "+k new", {}, 0, 0},
        {"unsetting what is not set changes nothing", "+n", "MODE #c -mk key", "+n", {}, 0, 0},
        {"signs alone change nothing", "+n", "MODE #c +-+", "+n", {}, 0, 0},
        {"an empty change changes nothing", "+n", "MODE #c", "+n", {}, 0, 0},
        {"arguments given in the trailing parameter count too", "", "MODE #c +kv key :bob", "+k key", {"+v bob"}, 0, 0},
    };
    const ChannelModeClasses classes = Classes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CChannelModes modes;
        // In a 324 the client's nick comes first, so the modes sit at index 2 and their arguments
        // from index 3, one place later than in a MODE line. An empty Before leaves no mode text,
        // and the channel starts without settings.
        const IrcMessage before = IrcMessage::Parse(QStringLiteral("324 me #c ") + QLatin1String(c.Before));
        modes.Replace(before.Param(2), before.Params.mid(3), classes);
        const ModeChangeResult result = ApplyLine(modes, QString::fromUtf8(c.Line), classes);
        // ModeString() gives one plus sign, the letters in the order they were set, then their
        // arguments in the same order. With nothing set it is empty, not a lone "+".
        EXPECT_EQ(modes.ModeString(), QString::fromUtf8(c.After));
        EXPECT_EQ(MemberChanges(result), c.Members);
        EXPECT_EQ(result.Missing, c.Missing);
        EXPECT_EQ(result.Unused, c.Unused);
        // These rows are all far too short to meet a bound, so a Cut here would mean that ordinary
        // changes are being truncated.
        EXPECT_FALSE(result.Cut);
    }
}

// Feeds CHANMODES and PREFIX values into fresh classes and shows their effect through one MODE
// line, because a letter's class decides whether it reads an argument and where it ends up.
TEST(ChannelModes, ClassesFromIsupport)
{
    struct Case {
        const char* What;
        // Null and empty differ for both values: null means the setter is not called and the
        // defaults stay, while an empty PREFIX is set and takes away the member modes.
        const char* ChanModes;
        const char* Prefix;
        bool PrefixRead;
        const char* Line;
        const char* After;
        QStringList Members;
    };
    // "(ohv)@%" has three letters for two symbols: o and h are paired, and v falls back to a flag.
    // "+hv a" therefore gives "a" to h and keeps v as a plain setting.
    const Case cases[] = {
        {"the defaults before any 005", nullptr, nullptr, true, "MODE #c +kblo key mask 3 bob", "+kl key 3", {"+o bob"}},
        {"fewer than four classes: the missing ones are empty", "b,k", nullptr, true, "MODE #c +kl key", "+kl key", {}},
        {"a fifth class is left out: its letters read as flags", "b,k,l,n,X", nullptr, true, "MODE #c +Xk key", "+Xk key", {}},
        {"a prefix letter named in CHANMODES too is a member mode", "bo,k,l,n", nullptr, true, "MODE #c +o bob", "", {"+o bob"}},
        {"an empty PREFIX: o reads as a flag", nullptr, "", true, "MODE #c +o bob", "+o", {}},
        {"PREFIX with more modes than symbols keeps the pairs", nullptr, "(ohv)@%", true, "MODE #c +hv a", "+v", {"+h a"}},
        {"PREFIX not understood keeps what was known", nullptr, "ov@+", false, "MODE #c +ov a b", "", {"+o a", "+v b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // The setters change this object, so a shared one would carry one row's classes into the
        // next.
        ChannelModeClasses classes;
        if (c.ChanModes)
            classes.SetChanModes(QString::fromUtf8(c.ChanModes));
        if (c.Prefix) {
            // SetPrefix reports whether the text was understood. "ov@+" lacks the parentheses and
            // returns false, and the row then expects o and v to work as before.
            EXPECT_EQ(classes.SetPrefix(QString::fromUtf8(c.Prefix)), c.PrefixRead);
        }
        CChannelModes modes;
        const ModeChangeResult result = ApplyLine(modes, QString::fromUtf8(c.Line), classes);
        EXPECT_EQ(modes.ModeString(), QString::fromUtf8(c.After));
        EXPECT_EQ(MemberChanges(result), c.Members);
    }
}

// Replace must drop whatever the reply does not name. Each row begins with n, t and k set, so a
// letter that survives wrongly shows up in ModeString().
TEST(ChannelModes, ReplyReplacesTheWholeSet)
{
    struct Case {
        const char* What;
        const char* Reply; // 324 after "+ntk key" was set by MODE
        const char* After;
        int Missing;
    };
    const Case cases[] = {
        {"the reply's modes only", "324 me #c +ms", "+ms", 0},
        {"arguments come after the letters", "324 me #c +ntkl other 20", "+ntkl other 20", 0},
        {"an empty reply clears", "324 me #c +", "", 0},
        {"no mode text at all clears", "324 me #c", "", 0},
        {"a key hidden from the client (no argument) is not kept", "324 me #c +ntk", "+nt", 1},
        {"a key shown as * is kept as sent", "324 me #c +ntk *", "+ntk *", 0},
    };
    const ChannelModeClasses classes = Classes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CChannelModes modes;
        ApplyLine(modes, QStringLiteral("MODE #c +ntk key"), classes);
        const IrcMessage reply = IrcMessage::Parse(QString::fromUtf8(c.Reply));
        // For "+ntk" without a key, Replace counts k as missing and leaves it unset; the earlier
        // "key" is not carried over.
        const ModeChangeResult result = modes.Replace(reply.Param(2), reply.Params.mid(3), classes);
        EXPECT_EQ(modes.ModeString(), QString::fromUtf8(c.After));
        EXPECT_EQ(result.Missing, c.Missing);
    }
}

// Four separate limits are tried, each in its own block with fresh modes: letters read per change,
// settings kept, argument and nick length, and signs.
TEST(ChannelModes, BoundsHoldAgainstAHostileServer)
{
    const ChannelModeClasses classes = Classes();
    {
        SCOPED_TRACE("letters past the change limit are left alone, arguments included");
        CChannelModes modes;
        // Repeats of n count towards ChangeLimit although they set only one mode. The letters m
        // and k then lie past the limit, so k never reads "key", which is reported as the one
        // unused argument.
        QString change = QStringLiteral("+") + QString(CChannelModes::ChangeLimit, QLatin1Char('n')) + QStringLiteral("mk");
        const ModeChangeResult result = modes.Apply(change, {QStringLiteral("key")}, classes);
        EXPECT_TRUE(result.Cut);
        EXPECT_EQ(modes.ModeString(), QStringLiteral("+n"));
        EXPECT_EQ(result.Unused, 1);
    }
    {
        SCOPED_TRACE("settings past the kept limit are left out, the kept ones stay whole");
        CChannelModes modes;
        QString change = QStringLiteral("+");
        // The characters from U+0100 on are distinct and belong to no class, so each is kept as a
        // flag without an argument. Ten more than KeptLimit fill the set before k is reached.
        for (int i = 0; i < CChannelModes::KeptLimit + 10; ++i)
            change += QChar(0x100 + i);
        change += QLatin1Char('k');
        ModeChangeResult result = modes.Apply(change, {QStringLiteral("key")}, classes);
        EXPECT_TRUE(result.Cut);
        EXPECT_EQ(modes.Count(), CChannelModes::KeptLimit);
        EXPECT_FALSE(modes.Has(QLatin1Char('k')));
        EXPECT_TRUE(modes.Has(QChar(0x100)));
        // Room comes back once a setting goes.
        result = modes.Apply(u"-\u0100+k", {QStringLiteral("key")}, classes);
        // The change is read in order: removing U+0100 frees a place, and k takes it within the
        // same call. With the two swapped, k would meet a full set.
        EXPECT_FALSE(result.Cut);
        EXPECT_EQ(modes.Argument(QLatin1Char('k')), QStringLiteral("key"));
    }
    {
        SCOPED_TRACE("long arguments and nicks are cut");
        CChannelModes modes;
        const QString longText(5000, QLatin1Char('x'));
        const ModeChangeResult result = modes.Apply(u"+ko", {longText, longText}, classes);
        EXPECT_EQ(modes.Argument(QLatin1Char('k')).size(), CChannelModes::ArgumentChars);
        ASSERT_EQ(result.Members.size(), 1);
        EXPECT_EQ(result.Members[0].Nick.size(), CChannelModes::NickChars);
        // The cut key is what gets stored, so the text shown to the user is bounded as well.
        EXPECT_EQ(modes.ModeString().size(), 3 + CChannelModes::ArgumentChars); // "+k " and the key
    }
    {
        SCOPED_TRACE("a long run of signs is read without a letter counted");
        CChannelModes modes;
        // Signs must not use up ChangeLimit; otherwise the n at the end would be cut off and Cut
        // set.
        const ModeChangeResult result = modes.Apply(QString(100000, QLatin1Char('+')) + QStringLiteral("n"), {}, classes);
        EXPECT_FALSE(result.Cut);
        EXPECT_EQ(modes.ModeString(), QStringLiteral("+n"));
    }
}

} // namespace
