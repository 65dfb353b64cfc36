// The dispatcher against a real IRC server: the client under test and two raw peers share a
// channel on ngircd; what the peers do reaches the right windows (and their log files), the
// member list follows, and a CTCP VERSION is answered.
#include "IrcPeer.h"
#include "NgircdServer.h"
#include "ServerFixture.h"
#include "WaitUntil.h"
#include "display/ConversationWnd.h"
#include "core/Channel.h"
#include "ui/ChannelWnd.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

namespace {

class NgircdDispatch : public ServerFixture {
protected:
    CChannelWnd* Channel() const
    {
        return dynamic_cast<CChannelWnd*>(Server->FindConversation(QStringLiteral("#k")));
    }
    QStringList Members() const
    {
        CChannelWnd* channel = Channel();
        return channel ? channel->NickList->Lines() : QStringList();
    }
    // Waits for a line of the window that contains every one of the parts; gives its text.
    QString WaitForShown(const QString& window, const QStringList& parts)
    {
        QString found;
        WaitUntil([&] {
            for (const QString& line : LinesOf(window)) {
                bool all = true;
                for (const QString& part : parts)
                    all = all && line.contains(part);
                if (all) {
                    found = line;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    QString Log(const QString& name) const { return QString::fromUtf8(ReadFile(QStringLiteral("logs/") + name)); }
    std::string Debug() const
    {
        return (LinesOf(QStringLiteral("Debug")).join(QLatin1Char('\n')) + QStringLiteral("\n-- Status --\n")
                + LinesOf(Server->StatusWnd).join(QLatin1Char('\n')))
            .toStdString();
    }
};

TEST_F(NgircdDispatch, APeersEventsReachTheRightWindows)
{
    NgircdServer irc;
    ASSERT_TRUE(irc.Started()) << irc.Log().toStdString();
    IrcPeer peer;
    ASSERT_TRUE(peer.Connect(irc.Port()));
    ASSERT_TRUE(peer.Register("peer"));
    ASSERT_TRUE(peer.Join("#k")); // the first member is the channel's operator

    Create(false);
    Settings.Server = QStringLiteral("127.0.0.1");
    Settings.ServerPort = irc.Port();
    Settings.ServerSecure = 0;
    Settings.LogTimestamps = 0;
    Server->StartConnection();
    ASSERT_TRUE(WaitUntil([&] {
        return !LinesOf(Server->StatusWnd).filter(QStringLiteral("Welcome to the Internet Relay Network")).isEmpty();
    })) << Debug();
    EXPECT_EQ(Server->Session.Nick, QStringLiteral("kelvouser"));
    EXPECT_TRUE(WaitUntil([&] { return Server->Session.NetworkName == QStringLiteral("KelvoNet"); }));
    EXPECT_EQ(Server->StatusWnd->Name, QStringLiteral("Status: KelvoNet"));

    Server->SendLine(QStringLiteral("JOIN #k"));
    ASSERT_TRUE(WaitUntil([&] { return Members() == QStringList({"@peer", "kelvouser"}); }))
        << Members().join(' ').toStdString() << "\n" << Debug();
    EXPECT_EQ(LinesOf(QStringLiteral("#k")).value(0), QStringLiteral("* Now talking in #k"));

    IrcPeer third;
    ASSERT_TRUE(third.Connect(irc.Port()));
    ASSERT_TRUE(third.Register("third"));
    ASSERT_TRUE(third.Join("#k"));
    EXPECT_FALSE(WaitForShown(QStringLiteral("#k"), {"* third (", "@", ") has joined #k"}).isEmpty()) << Debug();
    EXPECT_TRUE(WaitUntil([&] { return Members() == QStringList({"@peer", "kelvouser", "third"}); }));

    // Talk, an action and a notice to the channel.
    peer.Send("PRIVMSG #k :hello from peer");
    EXPECT_EQ(WaitForShown(QStringLiteral("#k"), {"<peer> hello from peer"}), QStringLiteral("<peer> hello from peer"));
    peer.Send("PRIVMSG #k :\x01" "ACTION waves\x01");
    EXPECT_EQ(WaitForShown(QStringLiteral("#k"), {"* peer waves"}), QStringLiteral("* peer waves"));
    peer.Send("NOTICE #k :a notice");
    EXPECT_EQ(WaitForShown(QStringLiteral("#k"), {"-peer -> #k- a notice"}), QStringLiteral("-peer -> #k- a notice"));

    // Modes: the client becomes an operator, third is voiced.
    peer.Send("MODE #k +o kelvouser");
    EXPECT_FALSE(WaitForShown(QStringLiteral("#k"), {"* peer sets mode: +o kelvouser"}).isEmpty()) << Debug();
    EXPECT_TRUE(WaitUntil([&] { return Members() == QStringList({"@kelvouser", "@peer", "third"}); }))
        << Members().join(' ').toStdString();
    peer.Send("MODE #k +v third");
    EXPECT_TRUE(WaitUntil([&] { return Members() == QStringList({"@kelvouser", "@peer", "+third"}); }))
        << Members().join(' ').toStdString();

    peer.Send("TOPIC #k :a new topic");
    EXPECT_FALSE(WaitForShown(QStringLiteral("#k"), {"* peer sets topic to 'a new topic'"}).isEmpty());

    // A nick change keeps the operator's prefix.
    peer.Send("NICK peer2");
    EXPECT_FALSE(WaitForShown(QStringLiteral("#k"), {"* peer is now known as peer2"}).isEmpty());
    EXPECT_TRUE(WaitUntil([&] { return Members() == QStringList({"@kelvouser", "@peer2", "+third"}); }))
        << Members().join(' ').toStdString();

    // A CTCP VERSION is answered to its sender.
    const int before = peer.LineCount();
    peer.Send("PRIVMSG kelvouser :\x01VERSION\x01");
    // The client answers on this thread, so wait here with the event loop running.
    int answer = -1;
    WaitUntil([&] { return (answer = peer.WaitForLine("VERSION Kelvo:", 0, before)) >= 0; });
    ASSERT_GE(answer, 0) << Debug();
    EXPECT_TRUE(peer.Lines().at(answer).contains("NOTICE peer2 :\x01VERSION Kelvo:2009.12.26:PocketPC\x01"))
        << peer.Lines().at(answer).toStdString();

    // A private message opens the sender's query window.
    peer.Send("PRIVMSG kelvouser :psst");
    EXPECT_EQ(WaitForShown(QStringLiteral("peer2"), {"<peer2> psst"}), QStringLiteral("<peer2> psst"));

    // A KICK and a PART of the third member.
    peer.Send("KICK #k third :out");
    EXPECT_FALSE(WaitForShown(QStringLiteral("#k"), {"* third was kicked by peer2 (out)"}).isEmpty()) << Debug();
    EXPECT_TRUE(WaitUntil([&] { return Members() == QStringList({"@kelvouser", "@peer2"}); }));
    ASSERT_TRUE(third.Join("#k"));
    third.Send("PART #k :later");
    EXPECT_FALSE(WaitForShown(QStringLiteral("#k"), {"* third (", ") has left #k (later)"}).isEmpty()) << Debug();
    // The peer hands the operator's role on and quits: its QUIT reaches the channel and its query.
    ASSERT_TRUE(third.Join("#k"));
    ASSERT_TRUE(WaitUntil([&] { return Members().contains(QStringLiteral("third")); }));
    peer.Send("MODE #k +o third");
    EXPECT_TRUE(WaitUntil([&] { return Members() == QStringList({"@kelvouser", "@peer2", "@third"}); }))
        << Members().join(' ').toStdString();
    peer.Quit("see you");
    EXPECT_FALSE(WaitForShown(QStringLiteral("#k"), {"* peer2 (~peer@", ") has quit IRC (", "see you"}).isEmpty())
        << Debug();
    EXPECT_FALSE(WaitForShown(QStringLiteral("peer2"), {"* peer2 (~peer@", ") has quit IRC (", "see you"}).isEmpty())
        << Debug();
    EXPECT_TRUE(WaitUntil([&] { return Members() == QStringList({"@kelvouser", "@third"}); }));

    // Kicked: the channel window closes after its line.
    third.Send("KICK #k kelvouser :bye");
    ASSERT_TRUE(WaitUntil([&] { return Server->FindConversation(QStringLiteral("#k")) == nullptr; })) << Debug();

    // The logs hold what the windows showed.
    const QString channelLog = Log(QStringLiteral("#k.log"));
    for (const char* expected :
         {"* Now talking in #k\r\n", "<peer> hello from peer\r\n", "* peer waves\r\n", "-peer -> #k- a notice\r\n",
          "* peer sets mode: +o kelvouser\r\n", "* peer sets mode: +v third\r\n", "* peer sets topic to 'a new topic'\r\n",
          "* peer is now known as peer2\r\n", "* third was kicked by peer2 (out)\r\n",
          "has quit IRC (", "* kelvouser was kicked by third (bye)\r\nSession Close: "})
        EXPECT_TRUE(channelLog.contains(QString::fromUtf8(expected))) << expected << "\n" << channelLog.toStdString();
    EXPECT_FALSE(channelLog.contains(QStringLiteral("psst")));
    const QString queryLog = Log(QStringLiteral("peer2.log"));
    EXPECT_TRUE(queryLog.contains(QStringLiteral("<peer2> psst\r\n"))) << queryLog.toStdString();
    EXPECT_TRUE(queryLog.contains(QStringLiteral("has quit IRC"))) << queryLog.toStdString();
    EXPECT_FALSE(queryLog.contains(QStringLiteral("hello from peer")));

    Server->SendLine(QStringLiteral("QUIT :done"));
    EXPECT_TRUE(WaitUntil([&] { return !Server->IsThreadAlive(); }));
}

// A channel name of 50 characters, the longest ngircd takes: one window for the channel, typed
// text reaches it, and a reconnect rejoins it under its whole name.
TEST_F(NgircdDispatch, AFiftyCharacterChannelWorksEndToEnd)
{
    NgircdServer irc;
    ASSERT_TRUE(irc.Started()) << irc.Log().toStdString();
    const QByteArray channel = "#" + QByteArray(49, 'l');
    const QString name = QString::fromLatin1(channel);
    IrcPeer peer;
    ASSERT_TRUE(peer.Connect(irc.Port()));
    ASSERT_TRUE(peer.Register("peer"));
    ASSERT_TRUE(peer.Join(channel));

    Create(false);
    Settings.Server = QStringLiteral("127.0.0.1");
    Settings.ServerPort = irc.Port();
    Settings.ServerSecure = 0;
    Settings.RejoinOnConnect = 1;
    Server->StartConnection();
    ASSERT_TRUE(WaitUntil([&] { return Server->Session.NetworkName == QStringLiteral("KelvoNet"); })) << Debug();
    Server->SendLine(QStringLiteral("JOIN ") + name);
    ASSERT_TRUE(WaitUntil([&] {
        CChannel* state = Server->FindChannel(name);
        return state && state->Lines() == QStringList({"@peer", "kelvouser"});
    })) << Debug();
    EXPECT_EQ(Server->FindConversation(name)->Name, name);

    peer.Send("PRIVMSG " + channel + " :hello long channel");
    EXPECT_EQ(WaitForShown(name, {"<peer> hello long channel"}), QStringLiteral("<peer> hello long channel"));
    EXPECT_EQ(Server->FindConversation(QStringLiteral("peer")), nullptr) << "no query for a channel's speaker";

    Server->SelectWindow(Server->Windows.IndexOf(Server->FindConversation(name)));
    const int before = peer.LineCount();
    Server->ExecuteInput(QStringLiteral("typed to it"), 0);
    EXPECT_GE(peer.WaitForLine("PRIVMSG " + channel + " :typed to it", 5000, before), 0);

    // Lost and back: the welcome rejoins the channel by its whole name.
    Server->CloseConnection();
    ASSERT_NE(Server->FindConversation(name), nullptr);
    Server->StartConnection();
    EXPECT_FALSE(WaitForShown(name, {"Rejoined channel."}).isEmpty()) << Debug();
    EXPECT_TRUE(WaitUntil([&] {
        CChannel* state = Server->FindChannel(name);
        return state && state->Lines() == QStringList({"@peer", "kelvouser"});
    })) << Debug();
    EXPECT_EQ(Server->Windows.GetCount(), 3) << "no second window for a cut name";

    Server->SendLine(QStringLiteral("QUIT :done"));
    EXPECT_TRUE(WaitUntil([&] { return !Server->IsThreadAlive(); }));
}

} // namespace
