#include "core/Formatters.h"

#include "ProgramDirTest.h"

#include <functional>

namespace {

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
        {"control codes pass through", [] { return FormatPrivmsg("b\x02ob", "\x03" "04red"); },
         "<b\x02ob> \x03" "04red"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(c.Build(), c.Expected) << c.Description;
}

TEST_F(FormattersTest, UserHostFollowsTheSetting)
{
    Settings.ShowUserHost = 0;
    EXPECT_EQ(FormatJoin("bob", "b@h", "#a"), QStringLiteral("* bob has joined #a"));
    EXPECT_EQ(FormatPart("bob", "b@h", "#a", "x"), QStringLiteral("* bob has left #a (x)"));
    EXPECT_EQ(FormatQuit("bob", "b@h", ""), QStringLiteral("* bob has quit IRC"));
}

} // namespace
