// A server window connected to a loopback server that misbehaves: endless lines, floods, empty
// and odd lines, giant nicks, broken CTCP, huge member lists, silence. The client must lose
// nothing it should keep, stay within bounded memory, keep answering and close at once.
#include "WaitUntil.h"
#include "ProcessMemory.h"
#include "ScriptedServer.h"
#include "ServerFixture.h"
#include "display/ConversationWnd.h"
#include "display/TextWnd.h"
#include "core/Channel.h"
#include "ui/ChannelWnd.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define KELVO_HOSTILE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVO_HOSTILE_ASAN 1
#endif
#endif

#ifdef KELVO_HOSTILE_ASAN
// Under the sanitizer every step is several times slower: the flood is a tenth as long and
// the endless member list a fifth.
constexpr bool Sanitized = true;
constexpr int FloodLines = 100000;
#else
constexpr bool Sanitized = false;
constexpr int FloodLines = 1000000;
#endif

const QByteArray Me = "kelvouser"; // the default Nick1

// The hostile cases read better with the time first.
bool WaitPumping(int timeoutMs, const std::function<bool()>& pred)
{
    return WaitUntil(pred, timeoutMs);
}

class HostileServer : public ServerFixture {
protected:
    void TearDown() override
    {
        ServerFixture::TearDown();
        EXPECT_TRUE(WaitPumping(6000, [] { return CSession::ReaderThreadsRunning() == 0; }))
            << "a reader thread outlived its window";
    }

    // A window connected to the scripted server, registered, and in #a.
    void Connect(ScriptedServer& wire, int secure = 0)
    {
        ASSERT_TRUE(wire.Listening());
        Create(false);
        Settings.Server = QStringLiteral("127.0.0.1");
        Settings.ServerPort = wire.Port();
        Settings.ServerSecure = secure;
        Settings.ServerSecureBehaviour = 1;
        Settings.AutoReconnect = 0; // a dropped hostile server stays dropped
        Server->StartConnection();
    }

    void ConnectAndJoin(ScriptedServer& wire)
    {
        Connect(wire);
        ASSERT_TRUE(WaitPumping(5000, [&] { return wire.WaitForLine("USER ", 0) >= 0; }));
        wire.Send(":srv 001 " + Me + " :Welcome\r\n:" + Me + "!u@h JOIN :#a\r\n");
        ASSERT_TRUE(WaitPumping(5000, [&] { return Server->FindConversation(QStringLiteral("#a")) != nullptr; }));
    }

    // Sends PING :token and waits for the client's PONG carrying it: everything sent before has
    // been read and dispatched.
    bool Answers(ScriptedServer& wire, const QByteArray& token, int timeoutMs = 10000)
    {
        const int from = int(wire.Lines().size());
        wire.Send("PING :" + token + "\r\n");
        return WaitPumping(timeoutMs, [&] {
            return wire.WaitForLineMatching(
                       [&](const QByteArray& l) { return l.startsWith("PONG ") && l.contains(token); }, 0, from)
                >= 0;
        });
    }

    // Streams count pieces made by make(i), keeping only a few queued, so that the test's own
    // memory does not grow with what it sends. The event loop runs all the while.
    bool Stream(ScriptedServer& wire, int count, const std::function<QByteArray(int)>& make, int timeoutMs,
                const std::function<void()>& sample = {})
    {
        QElapsedTimer timer;
        timer.start();
        int next = 0;
        while (next < count) {
            for (int i = 0; i < 2 && next < count; ++i)
                wire.Send(make(next++));
            while (!wire.WaitSent(0)) {
                if (timer.elapsed() > timeoutMs)
                    return false;
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                if (sample)
                    sample();
            }
        }
        return true;
    }

    CTextWnd* TextOf(const QString& name) const
    {
        CConversationWnd* window = Server->FindConversation(name);
        if (auto* channel = dynamic_cast<CChannelWnd*>(window))
            return channel->TextArea;
        return dynamic_cast<CTextWnd*>(window);
    }

    QByteArray LogOf(const QString& fileName) const
    {
        return ReadFile(QStringLiteral("logs/") + fileName);
    }

    // The channel's log under whichever of the two names the program uses.
    QByteArray ChannelLog(const QString& channel) const
    {
        const QByteArray plain = LogOf(channel + QStringLiteral(".log"));
        return plain.isEmpty() ? LogOf(QStringLiteral("_") + channel + QStringLiteral(".log")) : plain;
    }

    // Every line the client wrote is one IRC line that fits the 2048-byte buffer.
    void ExpectSaneOutput(const ScriptedServer& wire)
    {
        const QByteArray all = wire.Received();
        EXPECT_TRUE(all.isEmpty() || all.endsWith("\r\n"));
        for (const QByteArray& line : all.split('\n')) {
            EXPECT_LE(line.size(), 2047) << line.left(80).toStdString();
            EXPECT_FALSE(line.left(line.size() - 1).contains('\r')) << "a bare CR inside a line";
            EXPECT_FALSE(line.contains('\0'));
        }
    }

    void ExpectSaneWindows()
    {
        for (int i = 0; i < Server->Windows.GetCount(); ++i) {
            const QString name = Server->Windows.GetAt(i)->Name;
            EXPECT_FALSE(name.isEmpty()) << "window " << i << " has no name";
            EXPECT_LE(name.size(), 49) << name.left(60).toStdString();
        }
        EXPECT_GE(Server->VisibleIndex, 0);
        EXPECT_LT(Server->VisibleIndex, Server->Windows.GetCount());
    }
};

// The whole window drawn into an image holds some text (dark pixels on the white ground).
int DarkPixels(QWidget* window)
{
    QImage image(window->size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    image.fill(Qt::white);
    window->render(&image);
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    return dark;
}

TEST_F(HostileServer, HundredMegabytesWithoutALineFeedKeepMemoryBounded)
{
    ScriptedServer wire;
    ConnectAndJoin(wire);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Answers(wire, "before"));

    const QByteArray chunk(1 << 20, 'x'); // 1 MB, shared by every piece
    const int megabytes = 100;
    // The memory this takes is measured in bench_flood (BM_EndlessLine).
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(Stream(wire, megabytes, [&](int) { return chunk; }, 120000));
    // The endless line ends at last; the line after it must be read as usual.
    wire.Send("\r\n");
    ASSERT_TRUE(Answers(wire, "after-flood", 20000)) << "the client stopped answering";
    RecordProperty("Seconds", QString::number(timer.elapsed() / 1000.0, 'f', 1).toStdString());
    // Nothing of the giant line was kept whole anywhere.
    for (int i = 0; i < Server->Windows.GetCount(); ++i) {
        CTextWnd* text = TextOf(Server->Windows.GetAt(i)->Name);
        if (!text)
            continue;
        for (int k = 0; k < text->Lines.GetCount(); ++k)
            EXPECT_LT(text->Lines.GetAt(k)->Text.size(), 1 << 20) << Server->Windows.GetAt(i)->Name.toStdString();
    }
    EXPECT_TRUE(Server->IsThreadAlive());
    ExpectSaneOutput(wire);
}

TEST_F(HostileServer, MillionLinesInOneBurstAreAllLogged)
{
    ScriptedServer wire;
    ConnectAndJoin(wire);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Answers(wire, "before"));

    const int perPiece = 10000;
    const int pieces = FloodLines / perPiece;
    QElapsedTimer timer;
    timer.start();
    const long before = StatusKb("VmRSS");
    ResetPeakRss();
    ASSERT_TRUE(Stream(
        wire, pieces,
        [&](int piece) {
            QByteArray bytes;
            bytes.reserve(perPiece * 48);
            for (int i = piece * perPiece; i < (piece + 1) * perPiece; ++i)
                bytes += ":peer!p@host PRIVMSG #a :flood line " + QByteArray::number(i) + "\r\n";
            return bytes;
        },
        170000));
    ASSERT_TRUE(Answers(wire, "done", 170000)) << "the client stopped answering";
    const qint64 elapsed = timer.elapsed();
    const long peak = std::max(StatusKb("VmHWM"), StatusKb("VmRSS"));
    RecordProperty("Lines", FloodLines);
    RecordProperty("Seconds", QString::number(elapsed / 1000.0, 'f', 1).toStdString());
    RecordProperty("PeakGrowthMB", int((peak - before) / 1024));
    std::printf("%d lines: %.1f s (%.0f lines/s), peak RSS growth %ld MB\n", FloodLines, elapsed / 1000.0,
                FloodLines * 1000.0 / std::max<qint64>(elapsed, 1), (peak - before) / 1024);

    // Every line reached the log, once, in order.
    const QByteArray log = ChannelLog(QStringLiteral("#a"));
    const QByteArray marker = "flood line ";
    int expected = 0;
    int misplaced = 0;
    for (qsizetype at = log.indexOf(marker); at >= 0; at = log.indexOf(marker, at + 1)) {
        const qsizetype start = at + marker.size();
        const qsizetype end = log.indexOf('\r', start);
        const int n = log.mid(start, end - start).toInt();
        if (n != expected)
            ++misplaced;
        expected = n + 1;
    }
    EXPECT_EQ(expected, FloodLines) << "the log ends early";
    EXPECT_EQ(misplaced, 0) << "lines lost or out of order in the log";
    EXPECT_EQ(log.count(marker), FloodLines);

    // The window still paints, with the newest line at the bottom.
    CConversationWnd* channel = Server->FindConversation(QStringLiteral("#a"));
    ASSERT_NE(channel, nullptr);
    channel->resize(240, 305);
    QElapsedTimer paint;
    paint.start();
    EXPECT_GT(DarkPixels(channel), 0) << "the channel window drew no text";
    RecordProperty("PaintMs", int(paint.elapsed()));
    CTextWnd* text = TextOf(QStringLiteral("#a"));
    ASSERT_NE(text, nullptr);
    ASSERT_GT(text->Lines.GetCount(), 0);
    EXPECT_TRUE(text->Lines.GetAt(text->Lines.GetCount() - 1)->Text.endsWith(
        QStringLiteral("flood line %1").arg(FloodLines - 1)));
    EXPECT_TRUE(Server->IsThreadAlive());
}

TEST_F(HostileServer, LinesOfOnlyColonsOrSpacesAreHarmless)
{
    const QList<QByteArray> lines = {
        ":", "::", ":::::::::::::::::::::::::::::::::::::::", ": :", ":  :  :", " ", "          ", "\t", " \t \t ",
        ":" + QByteArray(5000, ':'), QByteArray(5000, ' '), ": PRIVMSG", ":x", ":x ", "x :", " : : : ",
        "::: PRIVMSG :::", ":srv :", ":srv 001", ":srv 353", ":srv 353 " + Me + " = #a", ":srv 332 " + Me,
        "PRIVMSG", "PRIVMSG :", "PRIVMSG #a", "PRIVMSG  :", "JOIN", "JOIN :", ":x JOIN", ":x!y@z JOIN :",
        ":" + Me + "!u@h JOIN :", ":" + Me + "!u@h JOIN ::", ":x!y@z PART", ":x!y@z KICK", ":x!y@z KICK #a",
        ":x!y@z MODE", ":x!y@z MODE #a", ":x!y@z NICK", ":x!y@z NICK :", ":x!y@z TOPIC", "PING", "PING :",
        ":srv 005 " + Me + " PREFIX= CHANTYPES= :", ":srv 005 " + Me + " PREFIX=( CHANTYPES=:",
        ":srv 005 " + Me + " PREFIX=)( :x", ":srv 005 " + Me + " NETWORK= :x",
    };
    ScriptedServer wire;
    ConnectAndJoin(wire);
    ASSERT_FALSE(HasFatalFailure());
    // One at a time, each in a read of its own, then all in one burst.
    for (const QByteArray& line : lines) {
        SCOPED_TRACE(line.left(60).toStdString());
        wire.Send(line + "\r\n");
        ASSERT_TRUE(Answers(wire, "after-one")) << "the client stopped answering";
        ExpectSaneWindows();
    }
    QByteArray burst;
    for (const QByteArray& line : lines)
        burst += line + "\r\n";
    wire.Send(burst);
    ASSERT_TRUE(Answers(wire, "still-here")) << "the client stopped answering";
    ExpectSaneWindows();
    ExpectSaneOutput(wire);
    // The channel works after all of it.
    wire.Send(":peer!p@h PRIVMSG #a :normal again\r\n");
    ASSERT_TRUE(Answers(wire, "normal"));
    EXPECT_TRUE(ChannelLog(QStringLiteral("#a")).contains("normal again"));
}

TEST_F(HostileServer, TenThousandCharacterNick)
{
    const QByteArray giant(10000, 'n');
    const QByteArray from = ":" + giant + "!" + QByteArray(10000, 'u') + "@" + QByteArray(10000, 'h');
    struct Case {
        const char* Description;
        QByteArray Line;
    };
    const Case cases[] = {
        {"joins the channel", from + " JOIN :#a"},
        {"talks in the channel", from + " PRIVMSG #a :hi from a giant"},
        {"opens a query", from + " PRIVMSG " + Me + " :a private word"},
        {"sends a notice", from + " NOTICE " + Me + " :a notice"},
        {"asks CTCP VERSION (the reply names the nick)", from + " PRIVMSG " + Me + " :\x01VERSION\x01"},
        {"asks CTCP PING", from + " PRIVMSG " + Me + " :\x01PING 12345\x01"},
        {"does an action", from + " PRIVMSG #a :\x01" "ACTION stretches\x01"},
        {"changes its nick", from + " NICK :short"},
        {"a member list naming it", ":srv 353 " + Me + " = #a :@" + giant + " +" + giant + " " + Me},
        {"end of that list", ":srv 366 " + Me + " #a :End of /NAMES list."},
        {"the giant parts", from + " PART #a :bye"},
        {"the giant quits", from + " QUIT :gone"},
        {"kicks the own nick", from + " KICK #a " + Me + " :out"},
        {"whois reply about it", ":srv 311 " + Me + " " + giant + " " + giant + " " + giant + " * :" + giant},
        {"the own nick becomes the giant", ":" + Me + "!u@h NICK :" + giant},
        {"the giant own nick is welcomed", ":srv 001 " + giant + " :Welcome"},
        {"and asked for its version", ":peer!p@h PRIVMSG " + giant + " :\x01VERSION\x01"},
        {"nick in use", ":srv 433 * " + giant + " :Nickname is already in use"},
    };
    ScriptedServer wire;
    ConnectAndJoin(wire);
    ASSERT_FALSE(HasFatalFailure());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Description);
        wire.Send(c.Line + "\r\n");
        ASSERT_TRUE(Answers(wire, "ok")) << "the client stopped answering";
        ExpectSaneWindows();
    }
    ExpectSaneOutput(wire);
    // The window list holds nothing longer than a window name may be, and still paints.
    for (int i = 0; i < Server->Windows.GetCount(); ++i) {
        CConversationWnd* window = Server->Windows.GetAt(i);
        window->resize(240, 305);
        QImage image(window->size(), QImage::Format_RGB32);
        window->render(&image);
    }
    QImage bar(Server->size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    Server->render(&bar);
}

TEST_F(HostileServer, CtcpOfOneControlCharacter)
{
    const QList<QByteArray> lines = {
        ":peer!p@h PRIVMSG " + Me + " :\x01",
        ":peer!p@h PRIVMSG #a :\x01",
        ":peer!p@h NOTICE " + Me + " :\x01",
        ":peer!p@h NOTICE #a :\x01",
        ":peer!p@h PRIVMSG " + Me + " :\x01\x01",
        ":peer!p@h PRIVMSG " + Me + " :\x01\x01\x01",
        ":peer!p@h PRIVMSG " + Me + " :\x01 \x01",
        ":peer!p@h PRIVMSG " + Me + " :\x01PING",
        ":peer!p@h PRIVMSG " + Me + " :\x01VERSION",
        ":peer!p@h PRIVMSG " + Me + " :\x01" "ACTION",
        ":peer!p@h PRIVMSG #a :\x01" "ACTION\x01",
        ":peer!p@h PRIVMSG " + Me + " :\x01PING \x01",
        ":peer!p@h PRIVMSG " + Me + " \x01",
        ":\x01!\x01@\x01 PRIVMSG " + Me + " :\x01VERSION\x01",
    };
    ScriptedServer wire;
    ConnectAndJoin(wire);
    ASSERT_FALSE(HasFatalFailure());
    for (const QByteArray& line : lines) {
        SCOPED_TRACE(line.toPercentEncoding().toStdString());
        wire.Send(line + "\r\n");
        ASSERT_TRUE(Answers(wire, "ok")) << "the client stopped answering";
    }
    ExpectSaneWindows();
    ExpectSaneOutput(wire);
    // Nothing the client sent back is an empty CTCP that would loop between two clients.
    for (const QByteArray& sent : wire.Lines())
        EXPECT_FALSE(sent.endsWith(":\x01") || sent.endsWith(":\x01\x01")) << sent.toStdString();
}

TEST_F(HostileServer, NamesWithFiftyThousandMembers)
{
    const int members = 50000;
    ScriptedServer wire;
    ConnectAndJoin(wire);
    ASSERT_FALSE(HasFatalFailure());
    QElapsedTimer timer;
    timer.start();
    // 40 members a line, 25 lines a piece.
    const int perLine = 40;
    const int perPiece = perLine * 25;
    auto names = [&](const QByteArray& stem, bool prefixes) {
        return [=](int piece) {
            QByteArray bytes;
            for (int first = piece * perPiece; first < (piece + 1) * perPiece; first += perLine) {
                bytes += ":srv 353 " + Me + " = #a :";
                for (int i = first; i < first + perLine; ++i) {
                    if (prefixes && i % 97 == 0)
                        bytes += '@';
                    else if (prefixes && i % 13 == 0)
                        bytes += '+';
                    bytes += stem + QByteArray::number(i) + ' ';
                }
                if (prefixes && first == 0)
                    bytes += Me;
                bytes += "\r\n";
            }
            return bytes;
        };
    };
    ASSERT_TRUE(Stream(wire, members / perPiece, names("member", true), 60000));
    wire.Send(":srv 366 " + Me + " #a :End of /NAMES list.\r\n");
    ASSERT_TRUE(Answers(wire, "names", 60000));
    const qint64 listed = timer.elapsed();
    auto* channel = dynamic_cast<CChannelWnd*>(Server->FindConversation(QStringLiteral("#a")));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->NickList->Count(), members + 1);
    EXPECT_TRUE(channel->State().HasNick(QStringLiteral("member49999")));
    EXPECT_TRUE(channel->NickList->LineAt(0).startsWith(QLatin1Char('@'))) << "operators come first";

    // The list keeps working at that size: a join, a part, a nick change and a second listing.
    wire.Send(":newbie!n@h JOIN :#a\r\n:member123!m@h PART #a\r\n:member124!m@h NICK :renamed124\r\n");
    ASSERT_TRUE(Answers(wire, "changes", 20000));
    EXPECT_TRUE(channel->State().HasNick(QStringLiteral("newbie")));
    EXPECT_FALSE(channel->State().HasNick(QStringLiteral("member123")));
    EXPECT_TRUE(channel->State().HasNick(QStringLiteral("renamed124")));
    EXPECT_EQ(channel->NickList->Count(), members + 1);
    timer.restart();
    ASSERT_TRUE(Stream(wire, members / perPiece, names("again", false), 60000));
    wire.Send(":srv 366 " + Me + " #a :End of /NAMES list.\r\n");
    ASSERT_TRUE(Answers(wire, "names-again", 60000));
    EXPECT_EQ(channel->NickList->Count(), members) << "a new listing replaces the old one";
    channel->resize(240, 305);
    EXPECT_GT(DarkPixels(channel), 0);
    RecordProperty("ListMs", int(listed));
    RecordProperty("RelistMs", int(timer.elapsed()));
    std::printf("NAMES of %d members: %lld ms, again: %lld ms\n", members, (long long)listed,
                (long long)timer.elapsed());
}

// 100 MB of 353 lines and no 366: past the bounds the rest of the names is dropped with one
// Status line, memory stays bounded, and the 366 that comes at last lists what was kept.
TEST_F(HostileServer, NamesThatNeverEndAreBounded)
{
    ScriptedServer wire;
    ConnectAndJoin(wire);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Answers(wire, "before"));
    CChannel* channel = Server->FindChannel(QStringLiteral("#a"));
    ASSERT_NE(channel, nullptr);
    const int statusBefore = int(LinesOf(QStringLiteral("Status")).size());

    // 15 names of 255 characters a line, 64 lines a piece of about 250 kB.
    const QByteArray stem(250, 'n');
    const int megabytes = Sanitized ? 20 : 100;
    const int pieces = megabytes * 4;
    auto piece = [&](int p) {
        QByteArray bytes;
        for (int line = 0; line < 64; ++line) {
            bytes += ":srv 353 " + Me + " = #a :";
            for (int k = 0; k < 15; ++k)
                bytes += stem + QByteArray::number(10000 + (p * 64 + line) * 15 + k).right(5) + ' ';
            bytes += "\r\n";
        }
        return bytes;
    };
    // The memory this takes is measured in bench_flood (BM_NamesWithoutEnd).
    qsizetype largestBuffer = 0;
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(Stream(wire, pieces, piece, 180000, [&] {
        largestBuffer = std::max(largestBuffer, channel->NamesBuffer.size());
    }));
    ASSERT_TRUE(Answers(wire, "flooded", 60000)) << "the client stopped answering";
    largestBuffer = std::max(largestBuffer, channel->NamesBuffer.size());
    wire.Send(":srv 366 " + Me + " #a :End of /NAMES list.\r\n");
    ASSERT_TRUE(Answers(wire, "names", 60000));
    RecordProperty("Seconds", QString::number(timer.elapsed() / 1000.0, 'f', 1).toStdString());

    EXPECT_LE(largestBuffer, CChannel::NamesTextLimit);
    // Each name takes 256 characters of the collected text.
    const int kept = channel->MemberCount();
    EXPECT_LE(kept, int(CChannel::NamesTextLimit / 256));
    EXPECT_GT(kept, int(CChannel::NamesTextLimit / 256) - 15);
    EXPECT_EQ(channel->LineCount(), kept);
    EXPECT_TRUE(channel->HasNick(QString::fromLatin1(stem) + QStringLiteral("10000")));
    EXPECT_EQ(LinesOf(QStringLiteral("Status")).mid(statusBefore),
              QStringList({"The member list of #a is too long: the rest of it is left out."}));

    // The next listing is read whole again.
    wire.Send(":srv 353 " + Me + " = #a :@op x\r\n:srv 366 " + Me + " #a :End of /NAMES list.\r\n");
    ASSERT_TRUE(Answers(wire, "again"));
    EXPECT_EQ(channel->Lines(), QStringList({"@op", "x"}));
    EXPECT_TRUE(Server->IsThreadAlive());
    ExpectSaneOutput(wire);
}

// Accepts, then never says a word: the connection can be cancelled at once, whether the client
// waits for the registration replies or hangs in a TLS handshake, and the window then closes at
// once too.
TEST_F(HostileServer, SilentServerIsCancelledAtOnce)
{
    struct Case {
        const char* Description;
        int Secure;
    };
    const Case cases[] = {
        {"plain: registration sent, never answered", 0},
        {"TLS: the handshake never answered", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Description);
        ScriptedServer wire;
        Connect(wire, c.Secure);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(WaitPumping(5000, [&] { return wire.ClientConnected() || wire.Connections() > 0; }));
        if (c.Secure == 0) {
            ASSERT_TRUE(WaitPumping(5000, [&] { return wire.WaitForLine("USER ", 0) >= 0; }));
        } else {
            // The ClientHello has arrived and will never be answered.
            ASSERT_TRUE(WaitPumping(5000, [&] { return !wire.Received().isEmpty(); }));
        }
        WaitPumping(200, [] { return false; });
        ASSERT_TRUE(Server->IsThreadAlive());

        // What the menu's Connect does while the reader runs.
        QElapsedTimer timer;
        timer.start();
        Server->CloseConnection();
        const qint64 cancelMs = timer.elapsed();
        EXPECT_LT(cancelMs, 1000) << "cancelling took " << cancelMs << " ms";
        EXPECT_FALSE(Server->IsThreadAlive());
        EXPECT_TRUE(LinesOf(QStringLiteral("Status")).contains(QStringLiteral("Disconnected.")));
        EXPECT_FALSE(LinesOf(QStringLiteral("Status")).contains(QStringLiteral("Thread stuck, terminating...")));
        EXPECT_TRUE(WaitPumping(3000, [] { return CSession::ReaderThreadsRunning() == 0; }));
        EXPECT_TRUE(wire.WaitForDisconnect(3000));

        // And a second attempt, this time closed by destroying the window, as Exit does.
        Server->StartConnection();
        ASSERT_TRUE(WaitPumping(5000, [&] { return wire.Connections() >= 2; }));
        WaitPumping(300, [] { return false; });
        timer.restart();
        Server->OnDestroy();
        const qint64 destroyMs = timer.elapsed();
        EXPECT_LT(destroyMs, 1000) << "closing the window took " << destroyMs << " ms";
        delete Server;
        Server = nullptr;
        EXPECT_TRUE(WaitPumping(3000, [] { return CSession::ReaderThreadsRunning() == 0; }));
        RecordProperty(c.Secure ? "TlsCancelMs" : "PlainCancelMs", int(cancelMs));
        RecordProperty(c.Secure ? "TlsDestroyMs" : "PlainDestroyMs", int(destroyMs));
        Host.Servers.clear();
    }
}

} // namespace
