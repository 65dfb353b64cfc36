// A whole session with no window at all: a real ngircd, a peer in the channel, and the session's
// typed events recorded by a view of plain objects, all under a QCoreApplication.
#include "IrcPeer.h"
#include "NgircdServer.h"
#include "ProgramDirTest.h"
#include "RecordingView.h"
#include "WaitUntil.h"
#include "core/Channel.h"
#include "core/Session.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace {

class HeadlessSession : public ProgramDirTest {};

TEST_F(HeadlessSession, RegistersJoinsTalksAnswersAndQuitsWithoutAWindow)
{
    ASSERT_FALSE(QCoreApplication::instance()->inherits("QGuiApplication")) << "no GUI application here";
    NgircdServer irc;
    ASSERT_TRUE(irc.Started()) << irc.Log().toStdString();
    // The first nick is taken: the session falls back to the second.
    IrcPeer bob;
    ASSERT_TRUE(bob.Connect(irc.Port()));
    ASSERT_TRUE(bob.Register("kelvotaken"));

    WriteFile(QStringLiteral("Kelvo.ini"), "Nick1 = kelvotaken\r\nNick2 = headless\r\n");
    CSession session;
    RecordingView view;
    session.SetView(&view);
    ASSERT_EQ(session.OnCreate(), 0);
    ASSERT_NE(session.StatusConv, nullptr);
    Settings.Server = QStringLiteral("127.0.0.1");
    Settings.ServerPort = irc.Port();
    Settings.ServerSecure = 0;
    session.StartConnection();
    const auto debug = [&] {
        std::string out;
        for (const auto& [text, kind] : view.Of(session.DebugConv)->Lines)
            out += text.toStdString() + '\n';
        return out + irc.Log().toStdString();
    };
    // The peer's lines are read while the session's event loop turns.
    const auto peerSees = [&](const QByteArray& needle, int from = 0) {
        return WaitUntil([&] { return bob.WaitForLine(needle, 0, from) >= 0; }, 5000);
    };
    ASSERT_TRUE(WaitUntil([&] { return session.Registered; })) << debug();
    EXPECT_EQ(session.Nick, QStringLiteral("headless")) << debug();
    EXPECT_TRUE(view.Nicks.contains(QStringLiteral("headless")));
    EXPECT_TRUE(view.Labels.contains(QStringLiteral("Disconnect")));

    // Join: the channel exists in the state and its view was made from the event.
    ASSERT_TRUE(bob.Join("#headless"));
    session.ExecuteInputFor(session.StatusConv, QStringLiteral("/join #headless"), 0);
    ASSERT_TRUE(WaitUntil([&] {
        CChannel* channel = session.FindChannel(QStringLiteral("#HEADLESS"));
        return channel && channel->HasNick(QStringLiteral("kelvotaken"));
    })) << debug();
    CChannel* channel = session.FindChannel(QStringLiteral("#headless"));
    ASSERT_NE(view.Of(channel), nullptr);
    EXPECT_EQ(session.FrontConversation(), channel) << "what the user joins comes to the front";

    // A message in the channel, and an action: both talk, each with its kind.
    ASSERT_TRUE(bob.Send("PRIVMSG #headless :hello from bob"));
    ASSERT_TRUE(bob.Send("PRIVMSG #headless :\x01" "ACTION waves\x01"));
    EXPECT_TRUE(WaitUntil([&] { return view.Of(channel)->Has(QStringLiteral("* kelvotaken waves"), LineKind::Action); }))
        << debug();
    EXPECT_TRUE(view.Of(channel)->Has(QStringLiteral("<kelvotaken> hello from bob"), LineKind::Talk));

    // Typed text goes out to the channel and shows as the user's own.
    session.ExecuteInputFor(channel, QStringLiteral("hi bob"), 0);
    EXPECT_TRUE(peerSees("PRIVMSG #headless :hi bob"));
    EXPECT_TRUE(view.Of(channel)->Has(QStringLiteral("<headless> hi bob"), LineKind::Own));

    // CTCP VERSION is answered.
    const int before = bob.LineCount();
    ASSERT_TRUE(bob.Send("PRIVMSG headless :\x01VERSION\x01"));
    EXPECT_TRUE(peerSees("NOTICE kelvotaken :\x01VERSION Kelvo", before)) << debug();

    // A private message opens a query behind the channel.
    ASSERT_TRUE(bob.Send("PRIVMSG headless :psst"));
    ASSERT_TRUE(WaitUntil([&] { return session.FindQuery(QStringLiteral("kelvotaken")) != nullptr; })) << debug();
    EXPECT_EQ(view.Opened.back().second, Opening::Behind);
    EXPECT_EQ(session.FrontConversation(), channel);

    // Part: the server's echo closes the conversation and its view.
    session.ExecuteInputFor(channel, QStringLiteral("/part"), 0);
    ASSERT_TRUE(WaitUntil([&] { return session.FindChannel(QStringLiteral("#headless")) == nullptr; })) << debug();
    EXPECT_TRUE(view.Closed.contains(QStringLiteral("#headless")));
    EXPECT_TRUE(peerSees("PART #headless"));

    // Quit: the session says goodbye, the server closes, and nothing reconnects.
    session.ExecuteInputFor(session.StatusConv, QStringLiteral("/quit headless bye"), 0);
    EXPECT_TRUE(WaitUntil([&] { return !session.IsThreadAlive(); })) << debug();
    EXPECT_TRUE(view.Of(session.DebugConv)->Has(QStringLiteral("[>>] QUIT :headless bye"), LineKind::Sent));
    EXPECT_FALSE(session.IsReconnectPending());
    EXPECT_EQ(view.Labels.last(), QStringLiteral("Connect"));
    session.OnDestroy();
    EXPECT_TRUE(view.Views.empty()) << "every view was told to go";
}

} // namespace
