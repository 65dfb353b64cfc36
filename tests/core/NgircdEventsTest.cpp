// The events script against a real IRC server: [Connect] runs after the welcome, [Join]
// after each own join, and what they send reaches another member of the channel.
#include "IrcPeer.h"
#include "NgircdServer.h"
#include "ServerFixture.h"
#include "WaitUntil.h"
#include "display/ConversationWnd.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

namespace {

class NgircdEvents : public ServerFixture {};

TEST_F(NgircdEvents, ConnectJoinsAndJoinActs)
{
    NgircdServer irc;
    ASSERT_TRUE(irc.Started()) << irc.Log().toStdString();
    IrcPeer peer;
    ASSERT_TRUE(peer.Connect(irc.Port()));
    ASSERT_TRUE(peer.Register("watcher"));
    ASSERT_TRUE(peer.Join("#home"));

    WriteFile(QStringLiteral("Kelvo_events.ini"), "; run on every connection\r\n"
                                                  "[Connect]\r\n"
                                                  "/join #home ; the usual place\r\n"
                                                  "[Join]\r\n"
                                                  "/me waves\r\n");
    Create(false);
    Settings.Server = QStringLiteral("127.0.0.1");
    Settings.ServerPort = irc.Port();
    Settings.ServerSecure = 0;
    Server->StartConnection();

    ASSERT_TRUE(WaitUntil([&] { return Server->FindConversation(QStringLiteral("#home")) != nullptr; }))
        << LinesOf(QStringLiteral("Status")).join('|').toStdString() << "\n" << irc.Log().toStdString();
    const int action = peer.WaitForLine("PRIVMSG #home :\x01" "ACTION waves\x01", 10000);
    ASSERT_GE(action, 0) << irc.Log().toStdString();
    EXPECT_TRUE(peer.Lines().at(action).startsWith(":kelvouser!")) << peer.Lines().at(action).toStdString();
    EXPECT_TRUE(WaitUntil([&] { return LinesOf(QStringLiteral("#home")).contains(QStringLiteral("* kelvouser waves")); }))
        << LinesOf(QStringLiteral("#home")).join('|').toStdString();

    // The comment line before the first header never runs, and [Join] ran once for one join.
    int actions = 0;
    for (const QByteArray& line : peer.Lines())
        actions += line.contains("ACTION waves") ? 1 : 0;
    EXPECT_EQ(actions, 1);
}

} // namespace
