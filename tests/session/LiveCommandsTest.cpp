// The everyday commands against a real ngircd, with a second client in the channel: the
// server's answers show in the window the command was typed in, and the other client sees
// the operator commands.
#include "IrcPeer.h"
#include "NgircdServer.h"
#include "ProgramDirTest.h"
#include "RecordingView.h"
#include "WaitUntil.h"
#include "core/Channel.h"
#include "core/Session.h"

#include <gtest/gtest.h>

namespace {

class LiveCommands : public ProgramDirTest {};

TEST_F(LiveCommands, AwayWhoisOpAndKickAgainstNgircd)
{
    NgircdServer irc;
    ASSERT_TRUE(irc.Started()) << irc.Log().toStdString();
    WriteFile(QStringLiteral("Kelvo.ini"), "Nick1 = kelvolive\r\n");
    CSession session;
    RecordingView view;
    session.SetView(&view);
    ASSERT_EQ(session.OnCreate(), 0);
    Settings.Server = QStringLiteral("127.0.0.1");
    Settings.ServerPort = irc.Port();
    Settings.ServerSecure = 0;
    session.StartConnection();
    const auto debug = [&] {
        std::string out;
        for (const auto& [text, kind] : view.Of(session.DebugConv)->Lines)
            out += text.toStdString() + '\n';
        return out;
    };
    ASSERT_TRUE(WaitUntil([&] { return session.Registered; })) << debug();

    // The session makes the channel, so it is its operator.
    session.ExecuteInputFor(session.StatusConv, QStringLiteral("/join #live"), 0);
    ASSERT_TRUE(WaitUntil([&] {
        CChannel* channel = session.FindChannel(QStringLiteral("#live"));
        return channel && channel->HasNick(QStringLiteral("kelvolive"));
    })) << debug();
    CChannel* channel = session.FindChannel(QStringLiteral("#live"));
    IrcPeer bob;
    ASSERT_TRUE(bob.Connect(irc.Port()));
    ASSERT_TRUE(bob.Register("bobpeer"));
    ASSERT_TRUE(bob.Join("#live"));
    ASSERT_TRUE(WaitUntil([&] { return channel->HasNick(QStringLiteral("bobpeer")); })) << debug();

    // The server's own words, in the channel where /away was typed, not in Status.
    session.ExecuteInputFor(channel, QStringLiteral("/away out for lunch"), 0);
    EXPECT_TRUE(WaitUntil([&] { return view.Of(channel)->HasText(QStringLiteral("marked as being away")); }))
        << debug();
    EXPECT_FALSE(view.Of(session.StatusConv)->HasText(QStringLiteral("marked as being away")));
    session.ExecuteInputFor(channel, QStringLiteral("/back"), 0);
    EXPECT_TRUE(WaitUntil([&] { return view.Of(channel)->HasText(QStringLiteral("no longer marked")); })) << debug();

    session.ExecuteInputFor(channel, QStringLiteral("/whois bobpeer"), 0);
    EXPECT_TRUE(WaitUntil([&] { return view.Of(channel)->HasText(QStringLiteral("bobpeer is ")); })) << debug();

    // The other client sees the operator commands.
    const int before = bob.LineCount();
    session.ExecuteInputFor(channel, QStringLiteral("/op bobpeer"), 0);
    EXPECT_TRUE(WaitUntil([&] { return bob.WaitForLine("MODE #live +o bobpeer", 0, before) >= 0; }, 5000)) << debug();
    session.ExecuteInputFor(channel, QStringLiteral("/kick bobpeer out you go"), 0);
    EXPECT_TRUE(WaitUntil([&] { return bob.WaitForLine("KICK #live bobpeer :out you go", 0, before) >= 0; }, 5000))
        << debug();
    EXPECT_TRUE(WaitUntil([&] { return !channel->HasNick(QStringLiteral("bobpeer")); })) << debug();

    session.ExecuteInputFor(session.StatusConv, QStringLiteral("/quit done"), 0);
    EXPECT_TRUE(WaitUntil([&] { return !session.IsThreadAlive(); })) << debug();
    session.OnDestroy();
}

} // namespace
