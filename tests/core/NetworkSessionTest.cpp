// A session on its network: the channels it joins after a welcome, the logins it does not try
// again, and the certificates it pins per server.
#include "ClosedPort.h"
#include "ServerFixture.h"
#include "ScriptedServer.h"
#include "TestCerts.h"
#include "WaitUntil.h"
#include "config/Networks.h"
#include "core/JoinBatches.h"
#include "net/NetSocket.h"
#include "ui/ServerWnd.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

// One row of the table for BatchJoins. Expected holds one pair per JOIN line, in the order the
// lines are sent. Its key list is shorter than its channel list when channels without a key fill
// up the line behind the keyed ones.
struct BatchCase {
    const char* Description;
    QList<ChannelEntry> Channels;
    // Bytes allowed for one line, counted from "JOIN " to the last key and without the line end.
    int Limit;
    QList<QPair<QStringList, QStringList>> Expected; // channels and keys of each line
};

// A JOIN matches keys to channels by position, so a channel with a key may not stand behind one
// without. That is why #a, #b kb, #c, #d kd comes out as "#b,#d,#a,#c kb,kd": keyed ones first,
// each group in its given order.
TEST(JoinBatches, FewestLinesKeyedChannelsFirst)
{
    // Sixteen names from #channel0 to #channel15 take 150 bytes. With 15 commas and "JOIN " that
    // makes 170, far below 510, so a second line would be a needless split.
    QList<ChannelEntry> many;
    QStringList names;
    for (int i = 0; i < 16; ++i) {
        many.append({QStringLiteral("#channel%1").arg(i), QString()});
        names.append(QStringLiteral("#channel%1").arg(i));
    }
    // In the row for keys, "JOIN #a ka" has 10 bytes and fits into 15, but adding the second pair
    // would give 16, so #b moves to a line of its own together with its key. The 20-character name
    // makes 25 bytes against a limit of 12 and is still sent, alone, and the batching goes on
    // behind it.
    const BatchCase cases[] = {
        {"one channel", {{"#a", ""}}, 510, {{{"#a"}, {}}}},
        {"keyed ones go first, their keys in order", {{"#a", ""}, {"#b", "kb"}, {"#c", ""}, {"#d", "kd"}}, 510,
         {{{"#b", "#d", "#a", "#c"}, {"kb", "kd"}}}},
        {"sixteen channels in one line", many, 510, {{names, {}}}},
        {"repeats go once, whatever their case", {{"#a", ""}, {"#A", ""}}, 510, {{{"#a"}, {}}}},
        // "JOIN #a,#b" is 10 bytes; "JOIN #a,#b,#c" 13.
        {"cut where the next would not fit", {{"#a", ""}, {"#b", ""}, {"#c", ""}}, 12, {{{"#a", "#b"}, {}}, {{"#c"}, {}}}},
        {"exactly at the limit", {{"#a", ""}, {"#b", ""}, {"#c", ""}}, 13, {{{"#a", "#b", "#c"}, {}}}},
        // "JOIN #a,#b ka,kb" is 16 bytes.
        {"keys count too", {{"#a", "ka"}, {"#b", "kb"}}, 15, {{{"#a"}, {"ka"}}, {{"#b"}, {"kb"}}}},
        {"a name longer than the limit still gets its line", {{QString(20, 'x'), ""}, {"#b", ""}}, 12,
         {{{QString(20, 'x')}, {}}, {{"#b"}, {}}}},
        {"empty names go", {{"", "k"}, {"#b", ""}}, 510, {{{"#b"}, {}}}},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.Description);
        const QList<JoinBatch> batches = BatchJoins(c.Channels, 65001, c.Limit);
        QList<QPair<QStringList, QStringList>> got;
        for (const JoinBatch& batch : batches)
            got.append({batch.Channels, batch.Keys});
        // Compares the whole list, so a wrong split, a changed order or a key that left its
        // channel all fail here.
        EXPECT_EQ(got, c.Expected);
    }
}

// Leaves out the third argument, so the default limit of BatchJoins is what is held to 510 bytes.
// Every third channel from the first on has a key, which makes 67 keyed and 133 unkeyed ones,
// enough to see the change from one kind to the other across several lines.
TEST(JoinBatches, EveryLineFitsTheProtocolLimit)
{
    QList<ChannelEntry> channels;
    for (int i = 0; i < 200; ++i)
        channels.append({QStringLiteral("#some-long-channel-name-%1").arg(i), i % 3 ? QString() : QStringLiteral("key%1").arg(i)});
    const QList<JoinBatch> batches = BatchJoins(channels, 65001);
    int total = 0;
    // Starts true because the first line may carry keys. From then on it tells whether the line
    // before was keyed throughout.
    bool keyedSeen = true;
    for (const JoinBatch& batch : batches) {
        // Rebuilds the line as it would be sent and counts UTF-8 bytes, not characters.
        QByteArray line = "JOIN " + batch.Channels.join(',').toUtf8();
        if (!batch.Keys.isEmpty())
            line += ' ' + batch.Keys.join(',').toUtf8();
        EXPECT_LE(line.size(), 510);
        // This holds for the last line too. Another number of channels or other name lengths could
        // leave a short remainder there and fail the test although the batching is right.
        EXPECT_GT(line.size(), 400) << "filled, not one channel a line";
        total += int(batch.Channels.size());
        // Once a line has an unkeyed channel, no later line has keys.
        if (!keyedSeen) {
            EXPECT_TRUE(batch.Keys.isEmpty());
        }
        // Equal sizes mean that each channel of the line had a key. A mixed line gives false, and
        // so does one without keys, so the keys must have ended there.
        keyedSeen = batch.Keys.size() == batch.Channels.size();
    }
    EXPECT_EQ(total, 200);
}

// The time limits belong to CSession as a whole and not to one session, so this fixture puts them
// back after each test. Otherwise the 100 ms or 60 s reconnect wait of one test would carry over
// into the next.
class NetworkSession : public ServerFixture {
protected:
    void TearDown() override
    {
        ServerFixture::TearDown();
        CSession::SetTimeLimitsForTests({});
    }
    QStringList Status() const { return LinesOf(QStringLiteral("Status")); }
    // Joined into one string for the failure messages, which then show what the session reported
    // up to the timeout.
    std::string StatusText() const { return Status().join(QLatin1Char('|')).toStdString(); }
};

// Remembered channels come before configured ones, and keyed before unkeyed within the result.
// #conf is in both lists and is joined once.
TEST_F(NetworkSession, WelcomeJoinsOpenConfiguredAndRememberedChannelsInOneLine)
{
    Settings.Channels = QStringLiteral("#conf, #keyed secret");
    Settings.OpenChannels = QStringLiteral("#last, #conf, #lastkeyed old");
    Create(true);
    // The welcome triggers the JOIN line. The JOIN of #open comes after it, so #open is not in
    // that line but counts as open for the second half. The other channels are never confirmed by
    // a server line and so do not become open.
    Feed({":srv 001 kelvouser :Welcome", ":kelvouser!u@h JOIN #open"});
    std::vector<QString> joins;
    for (const QString& line : TakeSent())
        if (line.startsWith(QLatin1String("JOIN ")))
            joins.push_back(line);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0], QStringLiteral("JOIN #lastkeyed,#keyed,#last,#conf old,secret"));

    // The next connection: the open channels with the key the channel had, the configured ones;
    // what was open at the last exit comes back once only.
    Feed({":srv 324 kelvouser #open +k chankey"});
    Server->Session.StartConnection();
    Feed({":srv 001 kelvouser :Welcome"});
    joins.clear();
    for (const QString& line : TakeSent())
        if (line.startsWith(QLatin1String("JOIN ")))
            joins.push_back(line);
    ASSERT_EQ(joins.size(), 1u);
    // #last and #lastkeyed are gone, since they were neither open nor configured. #open takes its
    // key from the 324 reply.
    EXPECT_EQ(joins[0], QStringLiteral("JOIN #open,#keyed,#conf chankey,secret"));
}

TEST_F(NetworkSession, RememberedQueriesOpenAsWindowsAndOpenConversationsAreKept)
{
    Settings.OpenQueries = QStringLiteral("alice, bob");
    Create(true);
    // The query windows exist right after Create, before any line from the server.
    EXPECT_NE(Server->FindQuery(QStringLiteral("alice")), nullptr);
    EXPECT_NE(Server->FindQuery(QStringLiteral("bob")), nullptr);
    Feed({":srv 001 kelvouser :Welcome", ":kelvouser!u@h JOIN #one", ":kelvouser!u@h JOIN #two",
          ":srv 324 kelvouser #two +k k2"});
    Server->CloseWindowByName(QStringLiteral("bob"));
    // Returns whether the settings changed. Here the two channels are new and bob has gone from
    // the queries. The key from 324 is stored behind the channel name, the same form that the
    // welcome reads back.
    EXPECT_TRUE(Server->Session.RememberOpenConversations());
    EXPECT_EQ(Settings.OpenChannels, QStringLiteral("#one, #two k2"));
    EXPECT_EQ(Settings.OpenQueries, QStringLiteral("alice"));
    EXPECT_FALSE(Server->Session.RememberOpenConversations()) << "nothing changed";
}

TEST_F(NetworkSession, ConnectCommandsAndTheEventsFileRunForTheirOwnNetwork)
{
    WriteFile("Kelvo_events.ini", "[Connect]\r\n/raw FROMEVENTS\r\n");
    Settings.ConnectCommands = QStringLiteral("/raw FIRST");
    Create(true);
    Feed({":srv 001 kelvouser :Welcome"});
    QStringList sent = TakeSent();
    EXPECT_TRUE(sent.contains(QStringLiteral("FROMEVENTS")));
    EXPECT_TRUE(sent.contains(QStringLiteral("FIRST")));

    // A further network runs its own commands, neither the events file nor the first's.
    auto network = std::make_shared<CNetwork>();
    network->Values.ConnectCommands = QStringLiteral("/raw ONE; /raw TWO");
    ExtraNetworks.push_back(network);
    // Built by hand beside the fixture's own server window. Sink and network are set before
    // OnCreate, so that creation already works with them.
    auto* other = new CServerWnd(Stack.get(), &Host);
    other->Session.LineSink = &Sink;
    other->Session.Network = network;
    ASSERT_EQ(other->OnCreate(), 0);
    // Drops what was sent so far, so that the checks below see only what the welcome of this
    // network sends.
    TakeSent();
    other->DispatchLine(QStringLiteral(":srv 001 kelvouser :Welcome"));
    sent = TakeSent();
    EXPECT_TRUE(sent.contains(QStringLiteral("ONE")) && sent.contains(QStringLiteral("TWO"))) << sent.join('|').toStdString();
    EXPECT_FALSE(sent.contains(QStringLiteral("FROMEVENTS")));
    EXPECT_FALSE(sent.contains(QStringLiteral("FIRST")));
    // The test owns this window, so it has to take it down itself before deleting it.
    other->OnDestroy();
    delete other;
}

// Said is compared with whole lines of the status window, so a change in the wording of the
// message has to be repeated in the table.
struct RefusalCase {
    const char* Description;
    QByteArray Reply;
    QString Said;
};

TEST_F(NetworkSession, ARefusedLoginIsNotTriedAgain)
{
    CSession::TimeLimits limits;
    // A short wait, so that a reconnect scheduled by mistake would show within the 400 ms below,
    // four times this limit.
    limits.ReconnectMs = 100;
    CSession::SetTimeLimitsForTests(limits);
    const RefusalCase cases[] = {
        {"wrong password", ":srv 464 * :Password incorrect\r\nERROR :Closing link\r\n",
         "Not reconnecting: the server refused the password (464). Check it, then Connect."},
        {"banned", ":srv 465 * :You are banned\r\nERROR :Closing link\r\n",
         "Not reconnecting: the server refused the login (465, banned)."},
    };
    Create(false);
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.Description);
        // A new server for each case, so that its connection count starts afresh.
        ScriptedServer server;
        const QByteArray reply = c.Reply;
        server.SetScriptResponder([reply](const QByteArray& line) {
            return line.startsWith("USER ") ? QList<ScriptedServer::Piece>{{reply, 50}, {QByteArray(), 0, true}}
                                            : QList<ScriptedServer::Piece>();
        });
        Settings.Server = QStringLiteral("127.0.0.1");
        Settings.ServerPort = server.Port();
        Settings.ServerPass = QStringLiteral("wrong");
        Server->StartConnection();
        ASSERT_TRUE(WaitUntil([&] { return Status().contains(c.Said); })) << StatusText();
        QTest::qWait(400);
        EXPECT_FALSE(Server->IsReconnectPending());
        EXPECT_EQ(server.Connections(), 1);
        // The user's own Connect tries again at once.
        Server->StartConnection();
        ASSERT_TRUE(WaitUntil([&] { return server.Connections() == 2; })) << StatusText();
        Server->CloseConnection();
    }
}

// Two closed ports stand before the server that answers, so the connect has to move on twice,
// which the two "Trying the next server" lines count.
TEST_F(NetworkSession, AConnectTriesTheNetworksServersInTurn)
{
    ScriptedServer second;
    second.SetResponder([](const QByteArray& line) {
        return line.startsWith("USER ") ? QByteArray(":srv 001 kelvouser :Welcome\r\n") : QByteArray();
    });
    const int closed = ClosedPort();
    Create(false);
    Settings.Server = QStringLiteral("127.0.0.1:%1").arg(closed);
    Settings.Servers = QStringLiteral("127.0.0.1:%1, 127.0.0.1:%2").arg(ClosedPort()).arg(second.Port());
    Settings.ServerPass = QStringLiteral("netpass");
    Server->StartConnection();
    ASSERT_TRUE(WaitUntil([&] { return second.WaitForLine("USER ", 0) >= 0; })) << StatusText();
    EXPECT_GE(second.WaitForLine("PASS netpass", 0), 0) << "the network's login goes to each of its servers";
    EXPECT_EQ(Status().filter(QStringLiteral("Trying the next server of the network")).size(), 2) << StatusText();
    ASSERT_TRUE(WaitUntil([&] { return Server->IsConnected(); }));
    // The user's own connect starts at the first server again.
    Server->CloseConnection();
    // ServerTry counts from 0, so the third server is 2. Closing leaves it there, and only the
    // next StartConnection sets it back.
    EXPECT_EQ(Server->Session.ServerTry, 2);
    Server->StartConnection();
    EXPECT_EQ(Server->Session.ServerTry, 0);
    ASSERT_TRUE(WaitUntil([&] { return second.Connections() == 2; })) << StatusText();
    Server->CloseConnection();
}

TEST_F(NetworkSession, ConnectWhileAReconnectWaitsGoesAtOnce)
{
    CSession::TimeLimits limits;
    // With a minute to wait, a second connection within the 3 seconds allowed below can only come
    // from the explicit StartConnection.
    limits.ReconnectMs = 60000;
    CSession::SetTimeLimitsForTests(limits);
    ScriptedServer server;
    server.SetScriptResponder([](const QByteArray& line) {
        return line.startsWith("USER ")
            ? QList<ScriptedServer::Piece>{{":srv 001 kelvouser :Welcome\r\n", 50}, {QByteArray(), 0, true}}
            : QList<ScriptedServer::Piece>();
    });
    Create(false);
    Settings.Server = QStringLiteral("127.0.0.1");
    Settings.ServerPort = server.Port();
    Server->StartConnection();
    ASSERT_TRUE(WaitUntil([&] { return Server->IsReconnectPending(); })) << StatusText();
    Server->StartConnection();
    ASSERT_TRUE(WaitUntil([&] { return server.Connections() == 2; }, 3000)) << StatusText();
    Server->CloseConnection();
}

// Both servers use the name localhost with different certificates, so only a pin kept by host and
// port can tell them apart. A pin kept by host alone would make the second server look like a
// changed certificate.
TEST_F(NetworkSession, TwoSelfSignedServersOnTwoPortsAreEachPinnedAndUsed)
{
    const TestCerts& certs = TestCerts::Get();
    const TestCertFiles one = certs.MakeLeaf(QStringLiteral("one"), {QStringLiteral("DNS:localhost")}, true);
    const TestCertFiles two = certs.MakeLeaf(QStringLiteral("two"), {QStringLiteral("DNS:localhost")}, true);
    ScriptedServer first(one.Cert, one.Key), second(two.Cert, two.Key);
    for (ScriptedServer* server : {&first, &second})
        server->SetResponder([](const QByteArray& line) {
            return line.startsWith("USER ") ? QByteArray(":srv 001 kelvouser :Welcome\r\n") : QByteArray();
        });
    Create(false);
    Settings.Server = QStringLiteral("localhost");
    Settings.ServerPort = first.Port();
    Settings.ServerSecure = 1;
    Settings.ServerSecureBehaviour = 0;
    // A pin as older files hold it, for another certificate of the first server's host and port,
    // stays that server's alone.
    Settings.ServerFingerprints = QString(64, QLatin1Char('B'));
    // The answer has to be queued before the command, because the question comes up while the
    // connection is being made.
    Dialogs.QueueAnswer(true);
    Server->ExecuteInput(QStringLiteral("/serversecure localhost %1").arg(second.Port()), 0);
    ASSERT_TRUE(WaitUntil([&] { return Settings.ServerPins.contains(QStringLiteral(":%1=").arg(second.Port())); }))
        << StatusText();
    EXPECT_EQ(Dialogs.QuestionCount(), 1) << "asked, not refused as a changed certificate";
    EXPECT_TRUE(Status().filter(QStringLiteral("has changed")).isEmpty()) << StatusText();

    // The first server: its old pin does not match, so it is refused as changed.
    Server->ExecuteInput(QStringLiteral("/serversecure localhost %1").arg(first.Port()), 0);
    // No answer is queued for this attempt. The question count of 2 further down confirms that the
    // refusal did not ask.
    ASSERT_TRUE(WaitUntil([&] { return !Status().filter(QStringLiteral("has changed")).isEmpty(); })) << StatusText();
    // Without the old pin it is asked for, and pinned beside the other.
    Settings.ServerFingerprints.clear();
    Dialogs.QueueAnswer(true);
    Server->ExecuteInput(QStringLiteral("/serversecure localhost %1").arg(first.Port()), 0);
    ASSERT_TRUE(WaitUntil([&] { return Settings.ServerPins.contains(QStringLiteral(":%1=").arg(first.Port())); }))
        << StatusText();
    EXPECT_EQ(Dialogs.QuestionCount(), 2);
    // Pins are stored in upper case without colons, so the fingerprint is brought into that form
    // first. The list has exactly one entry, so the other server's pin did not end up under this
    // port.
    EXPECT_EQ(PinsAt(Settings.ServerPins, QStringLiteral("localhost:%1").arg(first.Port())),
              QStringList{TestCerts::Fingerprint(one.Cert).toUpper().remove(QLatin1Char(':'))});

    // Both are used from now on without a question.
    for (ScriptedServer* server : {&second, &first}) {
        Server->ExecuteInput(QStringLiteral("/serversecure localhost %1").arg(server->Port()), 0);
        ASSERT_TRUE(WaitUntil([&] { return Server->IsConnected(); })) << StatusText();
    }
    // Still 2, so neither of the two last connects asked again.
    EXPECT_EQ(Dialogs.QuestionCount(), 2);
    Server->CloseConnection();
}

} // namespace
