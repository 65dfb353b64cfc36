/*
 * Checks the exact text that the Format functions build for chat event lines. Two tests are tables
 * that pair a deferred formatter call with the whole line expected from it, so a new edge case is
 * one more row. Between them they fix two treatments: odd characters in names are spelled out
 * visibly, while message text keeps its characters and is fenced off where its direction could
 * spill over. The last test changes Settings first, because the output depends on them at the time
 * of the call.
 */
#include "core/Formatters.h"

#include "ProgramDirTest.h"

#include <functional>

namespace {

// Build runs in the test's loop, not while the table is filled. Description is printed on failure,
// as all rows of a table share one EXPECT_EQ.
struct FormatCase {
    const char* Description;
    std::function<QString()> Build;
    QString Expected;
};

class FormattersTest : public ProgramDirTest {};

// The edges of the event lines: empty parts, optional reasons, the order of a kick. The plain
// texts are checked where received lines are dispatched.
TEST_F(FormattersTest, BuildTheEventLines)
{
    // The literal "\x03" "04red" is in two pieces because a hex escape takes every hex digit that
    // follows: "\x0304" would be one escape instead of the character 3 followed by 04. In
    // "b\x02ob" the o ends the escape by itself.
    const FormatCase cases[] = {
        {"action with empty text keeps the space", [] { return FormatAction("bob", ""); }, "* bob "},
        {"join shows user and host", [] { return FormatJoin("bob", "b@h", "#a"); }, "* bob (b@h) has joined #a"},
        {"part without reason", [] { return FormatPart("bob", "b@h", "#a", ""); }, "* bob (b@h) has left #a"},
        {"part with reason", [] { return FormatPart("bob", "b@h", "#a", "bye"); }, "* bob (b@h) has left #a (bye)"},
        {"quit with reason", [] { return FormatQuit("bob", "b@h", "Ping timeout"); },
         "* bob (b@h) has quit IRC (Ping timeout)"},
        {"quit without reason", [] { return FormatQuit("bob", "b@h", ""); }, "* bob (b@h) has quit IRC"},
        {"kick writes the kicked nick first", [] { return FormatKick("op", "bob", ""); }, "* bob was kicked by op"},
        {"kick with reason", [] { return FormatKick("op", "bob", "spam"); }, "* bob was kicked by op (spam)"},
        {"empty topic", [] { return FormatTopicIs(""); }, "* Topic is ''"},
        {"sender without user and host still shows (@)", [] { return FormatJoin("bob", "@", "#a"); },
         "* bob (@) has joined #a"},
        {"control codes of the text pass through, a nick's are shown", [] { return FormatPrivmsg("b\x02ob", "\x03" "04red"); },
         QStringLiteral("<b\u2039U+0002\u203Aob> \x03" "04red")},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(c.Build(), c.Expected) << c.Description;
}

// Names from fellow users that would pass for others, or turn the line around.
TEST_F(FormattersTest, SpoofedNamesAreShownAndCannotReorderTheLine)
{
    // The visible form of U+202E, the right-to-left override, wherever it occurs in a name.
    const QString rlo = QStringLiteral("\u2039U+202E\u203A");
    // U+2068 and U+2069 open and close a directional isolate. An override inside them loses its
    // effect at U+2069, so the parenthesis after a reason stays in place. Plain "hi" gets no
    // isolate.
    const FormatCase cases[] = {
        {"an override in a nick is shown, not obeyed", [] { return FormatPrivmsg(QStringLiteral("\u202Eevil"), "hi"); },
         QStringLiteral("<") + rlo + QStringLiteral("evil> hi")},
        {"a zero-width space makes a nick that differs visibly",
         [] { return FormatPrivmsg(QStringLiteral("b\u200Bob"), "hi"); }, QStringLiteral("<b\u2039U+200B\u203Aob> hi")},
        {"an override in the text ends with the text",
         [] { return FormatPrivmsg("bob", QStringLiteral("\u202Eolleh")); },
         QStringLiteral("<bob> \u2068\u202Eolleh\u2069")},
        {"a right-to-left nick is a run of its own", [] { return FormatPrivmsg(QStringLiteral("\u05D0\u05D1"), "hi"); },
         QStringLiteral("<\u2068\u05D0\u05D1\u2069> hi")},
        {"a channel with an override joined", [] { return FormatJoin("bob", "b@h", QStringLiteral("#\u202Elanoitan")); },
         QStringLiteral("* bob (b@h) has joined #") + rlo + QStringLiteral("lanoitan")},
        {"a host with a line separator", [] { return FormatQuit("bob", QStringLiteral("b@h\u2028x"), ""); },
         QStringLiteral("* bob (b@h\u2039U+2028\u203Ax) has quit IRC")},
        {"a reason cannot turn the closing parenthesis", [] { return FormatPart("bob", "b@h", "#a", QStringLiteral("\u202Ebye")); },
         QStringLiteral("* bob (b@h) has left #a (\u2068\u202Ebye\u2069)")},
        {"both names of a nick change", [] { return FormatNickChange(QStringLiteral("bob"), QStringLiteral("bob\u2060")); },
         QStringLiteral("* bob is now known as bob\u2039U+2060\u203A")},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(c.Build(), c.Expected) << c.Description;
}

TEST_F(FormattersTest, UserHostFollowsTheSetting)
{
    // With 0 the whole "(b@h)" goes, along with one space; the parentheses around a reason stay.
    Settings.ShowUserHost = 0;
    EXPECT_EQ(FormatJoin("bob", "b@h", "#a"), QStringLiteral("* bob has joined #a"));
    EXPECT_EQ(FormatPart("bob", "b@h", "#a", "x"), QStringLiteral("* bob has left #a (x)"));
    EXPECT_EQ(FormatQuit("bob", "b@h", ""), QStringLiteral("* bob has quit IRC"));
}

} // namespace
