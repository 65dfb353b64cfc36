/*
 * Runs update checks against a scripted server on the loopback address and judges them by what the
 * user would see. A test first scripts the reply, then starts a check and waits until the count of
 * running checks is back to zero; after that it looks at the boxes, opened addresses and status
 * lines. Host, port and timeouts are globals that the fixture redirects and later puts back. The
 * tests at the end call the length, version and address helpers directly, with no server.
 */
#include "ClosedPort.h"
#include "ProgramDirTest.h"
#include "ScriptedServer.h"
#include "WaitUntil.h"
#include "net/UpdateCheck.h"
#include "util/BuildVersion.h"

#include <arpa/inet.h>
#include <cerrno>
#include <QTimer>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Piece = ScriptedServer::Piece;

// Declares no length, so a reply built here is whole only when the server closes the connection.
QByteArray Http(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" + body;
}

// Points the checks at its own server for the length of one test. The settings are globals and
// outlive the fixture, so whatever a test changes must be put back in TearDown.
class UpdateCheckTest : public ProgramDirTest {
protected:
    void SetUp() override
    {
        ProgramDirTest::SetUp();
        ASSERT_TRUE(Server.Listening());
        UpdateServerHost = "127.0.0.1";
        // The port is known only once the server listens, hence the assertion before it.
        UpdateServerPort = Server.Port();
    }
    void TearDown() override
    {
        UpdateServerHost = DefaultUpdateServerHost;
        UpdateServerPort = DefaultUpdateServerPort;
        // Some tests set a read timeout of 300 or 60000 ms; left in place, it would change how
        // later tests wait.
        UpdateConnectTimeoutMs = DefaultUpdateTimeoutMs;
        UpdateReadTimeoutMs = DefaultUpdateTimeoutMs;
        ProgramDirTest::TearDown();
    }
    // The reply goes out once the request's empty line has arrived; then the server closes,
    // as "Connection: Close" asks, unless told to keep the connection open.
    void ReplyWith(QList<Piece> pieces, bool close = true)
    {
        // The closing piece carries no bytes, so an empty list with close set gives a connection
        // that ends without any reply, while an empty list without it gives a server that stays
        // silent.
        if (close)
            pieces.append({QByteArray(), 0, true});
        // The pieces are captured by value because the responder runs after this function has
        // returned. Request lines before the empty one get an empty list, that is, no answer yet.
        Server.SetScriptResponder([pieces](const QByteArray& line) {
            return line.isEmpty() ? pieces : QList<Piece>();
        });
    }
    // Starts a check and waits until it has been reported; returns the status lines it gave.
    QStringList Check(bool automatic)
    {
        QStringList lines;
        // The callback writes to a local list, so the check has to be over before this function
        // returns; the wait below serves that as well.
        RunUpdateCheck(automatic, [&lines](const QString& text) { lines.append(text); });
        EXPECT_TRUE(WaitUntil([] { return UpdateChecksRunning() == 0; }, 20000));
        return lines;
    }

    ScriptedServer Server;
};

struct Box {
    QString Caption;
    QString Text;
    bool Question;
};

// One reply and everything it should cause. Boxes and Urls are compared whole, so an extra box or
// an extra opened address fails the case just as a missing one does.
struct UpdateCase {
    const char* Description;
    bool Automatic;
    QList<Piece> Reply;
    // 1 queues Yes and 0 queues No.
    int Answer; // -1: none queued
    std::vector<Box> Boxes;
    QStringList Urls;
};

const QString Kelvo = QStringLiteral("Kelvo");
const QString Found = QStringLiteral("Update found!");
const QString NoNew = QStringLiteral("No new version is available");

QString Offer(const char* version)
{
    return QStringLiteral("New version %1 is available.\nVisit the Kelvo website now?").arg(QLatin1String(version));
}

TEST_F(UpdateCheckTest, Replies)
{
    // "Same version" and "newer" below are relative to this date; with another build date the
    // expected boxes would be wrong, so the test stops here.
    ASSERT_EQ(GetBuildVersion(), QStringLiteral("2009.12.26")) << "these cases are written for the default build date";
    // Longer than the 10240 bytes that are read, so the version item placed after it is cut off
    // and the reply counts as having no version.
    const QByteArray padding(11000, 'p');
    // A manual run answers "no new version" with a box, an automatic one with silence, but both
    // ask when a newer version is found. One newer item is enough to ask, though the last one is
    // named: 2009.01.01, 2010.01.01, 2009.06.01 offers 2009.06.01. In the cut body, judging
    // "2009.1" alone would find nothing newer; joined with "2.27" it is 2009.12.27. The declared
    // length of 18 covers exactly "version=2009.12.26". The zero-byte case passes its size, 18 + 1
    // + 19 = 38, because a plain C string would end at the zero.
    const UpdateCase cases[] = {
        {"same version", false, {{Http("version=2009.12.26|url=http://kelvo.example/get\r\n")}}, -1,
         {{Kelvo, NoNew, false}}, {}},
        {"same version, automatic", true, {{Http("version=2009.12.26")}}, -1, {}, {}},
        {"newer with url and CR LF, Yes opens the address", false,
         {{Http("version=2010.01.02|url=http://kelvo.example/get\r\n")}}, 1,
         {{Found, Offer("2010.01.02"), true}}, {QStringLiteral("http://kelvo.example/get")}},
        {"newer, No opens nothing", false, {{Http("version=2010.01.02|url=http://kelvo.example/get\r\n")}}, 0,
         {{Found, Offer("2010.01.02"), true}}, {}},
        {"newer, automatic run asks too", true, {{Http("version=2010.01.02|url=https://kelvo.example/get")}}, 1,
         {{Found, Offer("2010.01.02"), true}}, {QStringLiteral("https://kelvo.example/get")}},
        {"address that is not a web address is never opened", false,
         {{Http("version=2010.01.02|url=file:///etc/passwd")}}, 1, {{Found, Offer("2010.01.02"), true}}, {}},
        {"program name as address is never opened", false, {{Http("version=2010.01.02|url=/usr/bin/xterm")}}, 1,
         {{Found, Offer("2010.01.02"), true}}, {}},
        {"upper-case keys and spaces around '=' and '|'", false,
         {{Http("  VERSION = 2010.01.02 |  URL = http://kelvo.example/x  \r\n")}}, 1,
         {{Found, Offer("2010.01.02"), true}}, {QStringLiteral("http://kelvo.example/x")}},
        {"compared as text: 2009.9.30 is newer", false, {{Http("version=2009.9.30")}}, 0,
         {{Found, Offer("2009.9.30"), true}}, {}},
        {"three versions: the second is newer, the last is named", false,
         {{Http("version=2009.01.01|version=2010.01.01|version=2009.06.01")}}, 0,
         {{Found, Offer("2009.06.01"), true}}, {}},
        {"runs of separators count as one", false, {{Http("||version==2010.01.02||url===http://k.example/")}}, 1,
         {{Found, Offer("2010.01.02"), true}}, {QStringLiteral("http://k.example/")}},
        {"no version item", false, {{Http("url=http://kelvo.example/|news=none")}}, -1, {{Kelvo, NoNew, false}}, {}},
        {"empty body", false, {{Http("")}}, -1, {{Kelvo, NoNew, false}}, {}},
        {"no empty line: silent", false, {{"HTTP/1.1 200 OK\r\nversion=2099.01.01\r\n"}}, -1, {}, {}},
        {"empty reply: silent", false, {}, -1, {}, {}},
        {"headers in one piece, the empty line and body in the next: read whole", false,
         {{"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", 300}, {"\r\nversion=2099.01.01"}}, 0,
         {{Found, Offer("2099.01.01"), true}}, {}},
        {"body in a later piece: read whole", false, {{"HTTP/1.1 200 OK\r\n\r\n", 300}, {"version=2099.01.01"}}, 0,
         {{Found, Offer("2099.01.01"), true}}, {}},
        {"body cut in the middle of its version", false,
         {{Http("version=2009.1"), 200}, {"2.27|url=http://k.example/"}}, 1, {{Found, Offer("2009.12.27"), true}},
         {QStringLiteral("http://k.example/")}},
        {"a declared length shorter than what comes: the rest is not judged", false,
         {{"HTTP/1.1 200 OK\r\nContent-Length: 18\r\n\r\nversion=2009.12.26|version=2099.01.01"}}, -1,
         {{Kelvo, NoNew, false}}, {}},
        {"a zero byte ends the reply", false,
         {{Http(QByteArray("version=2009.01.01\0|version=2099.01.01", 38))}}, -1, {{Kelvo, NoNew, false}}, {}},
        {"only the first 10240 bytes are read", false, {{Http("pad=" + padding + "|version=2099.01.01")}}, -1,
         {{Kelvo, NoNew, false}}, {}},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.Description);
        // Fresh for each case, so boxes and addresses from earlier cases do not count towards this
        // one.
        FakeDialogs dialogs;
        SetMessageBoxes(&dialogs);
        SetUrlOpener(&dialogs);
        // Queued before the check starts, since the question comes up while Check is still
        // waiting.
        if (c.Answer >= 0)
            dialogs.QueueAnswer(c.Answer == 1);
        ReplyWith(c.Reply);
        EXPECT_EQ(Check(c.Automatic), QStringList());
        const std::vector<FakeDialogs::Shown> shown = dialogs.Boxes();
        // Must hold before the loop, which indexes both lists with the same i.
        ASSERT_EQ(shown.size(), c.Boxes.size());
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].Caption, c.Boxes[i].Caption);
            EXPECT_EQ(shown[i].Text, c.Boxes[i].Text);
            EXPECT_EQ(shown[i].Question, c.Boxes[i].Question);
        }
        EXPECT_EQ(dialogs.Urls(), c.Urls);
        // Waiting for the disconnect before the script is cleared keeps one case's connection from
        // running into the next case.
        EXPECT_TRUE(Server.WaitForDisconnect()) << "the socket is closed";
        Server.ClearScript();
    }
    // The loop's dialogs are gone by now, so the fixture's own object has to take their place
    // again.
    SetMessageBoxes(&Dialogs);
    SetUrlOpener(&Dialogs);
}

// Compares the complete bytes the server received, so an added header or a changed order shows up.
// The Host line carries the name without the port, even though the test server's port is not the
// default.
TEST_F(UpdateCheckTest, RequestBytes)
{
    // An older version in an automatic run raises no box, so no answer needs to be queued.
    ReplyWith({{Http("version=2000.01.01")}});
    Check(true);
    EXPECT_EQ(Server.Received(), QByteArray("GET /update.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Close\r\n\r\n"));
    EXPECT_EQ(BuildUpdateRequest(DefaultUpdateServerHost),
              QByteArray("GET /update.php HTTP/1.1\r\nHost: ") + DefaultUpdateServerHost + "\r\nConnection: Close\r\n\r\n");
    EXPECT_TRUE(Dialogs.Boxes().empty());
}

// "version=3" is 9 bytes, sent as 5 and 4 after the headers. The header name is in lower case and
// its number has spaces around it, and both must be accepted for the check to end.
TEST_F(UpdateCheckTest, DeclaredLengthEndsTheWait)
{
    // The server keeps the connection open; the declared length says the reply is whole.
    ReplyWith({{"HTTP/1.1 200 OK\r\ncontent-length:  9 \r\n\r\n"}, {"versi", 100}, {"on=3"}}, false);
    // Longer than the 20000 ms that Check waits, so a check that ignored the length would fail
    // there.
    UpdateReadTimeoutMs = 60000; // a wait for the close would outlast the test's patience
    Dialogs.QueueAnswer(false);
    EXPECT_EQ(Check(false), QStringList());
    const std::vector<FakeDialogs::Shown> shown = Dialogs.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    // "3" counts as newer than "2009.12.26" because the first characters already decide it.
    EXPECT_EQ(shown[0].Text, Offer("3"));
}

// The same refused connection is tried twice: the automatic run says nothing, the manual one shows
// the error number in a box.
TEST_F(UpdateCheckTest, UnreachableServer)
{
    UpdateServerPort = ClosedPort();
    EXPECT_EQ(Check(true), QStringList());
    EXPECT_TRUE(Dialogs.Boxes().empty()) << "automatic runs stay quiet";
    EXPECT_EQ(Check(false), QStringList());
    const std::vector<FakeDialogs::Shown> shown = Dialogs.Boxes();
    // The fixture's dialogs collect boxes over both runs, so a count of one belongs to the manual
    // run.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, Kelvo);
    EXPECT_EQ(shown[0].Text, QStringLiteral("Unable to open update URL: %1").arg(ECONNREFUSED));
    EXPECT_FALSE(shown[0].Question);
}

// Two dots in a row leave an empty label, which is not a valid host name, so the check fails
// before any connection.
TEST_F(UpdateCheckTest, UnresolvableServerName)
{
    UpdateServerHost = "bad..host.invalid";
    Check(false);
    const std::vector<FakeDialogs::Shown> shown = Dialogs.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    // Only the fixed part is compared; the number after it comes from the failed lookup and is
    // left open.
    EXPECT_TRUE(shown[0].Text.startsWith(QStringLiteral("Unable to open update URL: "))) << shown[0].Text.toStdString();
}

// A timeout gives a status line and no box, in manual and automatic runs alike. The half reply
// names a version, but with neither a declared length nor a close it is incomplete and must not
// lead to an offer.
TEST_F(UpdateCheckTest, SilentServerLeavesTheThreadFreeAndTimesOut)
{
    struct Case {
        const char* Desc;
        bool Automatic;
        QList<Piece> Reply; // then silence
    };
    const Case cases[] = {
        {"accepts and never answers, manual", false, {}},
        {"accepts and never answers, automatic", true, {}},
        {"half a reply, then silence", false, {{"HTTP/1.1 200 OK\r\n\r\nversion=2099"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desc);
        ReplyWith(c.Reply, false);
        UpdateReadTimeoutMs = 300;
        QStringList lines;
        // Called directly, not through Check, which would return only after the timeout and hide
        // whether this call blocks.
        RunUpdateCheck(c.Automatic, [&lines](const QString& text) { lines.append(text); });
        // The call returned while the check waits; the event loop keeps turning meanwhile.
        EXPECT_EQ(UpdateChecksRunning(), 1);
        ASSERT_TRUE(Server.WaitForConnection());
        bool turned = false;
        // A zero timer fires only from the event loop, so the flag proves that the loop runs on
        // this thread.
        QTimer::singleShot(0, [&turned] { turned = true; });
        EXPECT_TRUE(WaitUntil([&] { return turned; }));
        EXPECT_TRUE(WaitUntil([] { return UpdateChecksRunning() == 0; }));
        EXPECT_EQ(lines, QStringList({QStringLiteral("The update check timed out")}));
        EXPECT_TRUE(Dialogs.Boxes().empty()) << "a half reply is not judged";
        EXPECT_TRUE(Server.WaitForDisconnect()) << "the socket is closed";
        Server.ClearScript();
    }
}

// The silent server and the long timeout hold the first check open, so the second call meets a
// running one. It is turned away with a status line and starts nothing.
TEST_F(UpdateCheckTest, OneCheckAtATime)
{
    ReplyWith({}, false);
    UpdateReadTimeoutMs = 60000;
    QStringList lines;
    RunUpdateCheck(false, [&lines](const QString& text) { lines.append(text); });
    ASSERT_TRUE(Server.WaitForConnection());
    RunUpdateCheck(false, [&lines](const QString& text) { lines.append(text); });
    EXPECT_EQ(lines, QStringList({QStringLiteral("An update check is already running")}));
    // Exit cuts the waiting check short; it reports nothing afterwards.
    CancelUpdateChecks(5000);
    EXPECT_TRUE(WaitUntil([] { return UpdateChecksRunning() == 0; }));
    // Still just the line from the refused second call: the cancelled check added neither a
    // timeout line nor a box.
    EXPECT_EQ(lines.size(), 1);
    EXPECT_TRUE(Dialogs.Boxes().empty());
}

// A length counts only if it stands in a finished header block, under exactly that name in any
// case, and is a non-negative number that fits in qint64. Otherwise the result is -1 and the reply
// is not complete, however much has arrived; then the close has to end it. A length of 0 is
// complete as soon as the empty line is there.
TEST(UpdateReplyLengthTest, DeclaredLength)
{
    const struct {
        const char* Reply;
        qint64 Length;
        bool Complete;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde", 5, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", 5, false},
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH:0\r\n\r\n", 0, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", -1, false},
        {"HTTP/1.1 200 OK\r\n\r\nContent-Length: 5\r\n\r\n", -1, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\n", -1, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: lots\r\n\r\nx", -1, false},
        {"HTTP/1.1 200 OK\r\nX-Content-Length: 1\r\n\r\nx", -1, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", -1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeclaredBodyLength(c.Reply), c.Length) << c.Reply;
        EXPECT_EQ(ReplyIsComplete(c.Reply), c.Complete) << c.Reply;
    }
}

// Plain character order, not dates: "2009.9.30" beats "2009.12.26" because '9' sorts after '1'.
// Where one text begins with the other, the longer is greater, so a trailing space makes a version
// newer and "2009.12.2" is older. Equal texts are not greater.
TEST(UpdateVersionTest, ComparedAsText)
{
    const struct {
        const char* Value;
        bool Greater;
    } cases[] = {
        {"2009.12.26", false}, {"2009.12.25", false}, {"2009.12.27", true}, {"2010.01.02", true},
        {"2009.9.30", true},   {"2009.12.26a", true}, {"2009.12.2", false}, {"", false},
        {"2009.12.26 ", true}, {"1", false},          {"3", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsGreaterVersion(QString::fromLatin1(c.Value), QStringLiteral("2009.12.26")), c.Greater) << c.Value;
}

TEST(UpdateVersionTest, WebAddresses)
{
    const struct {
        const char* Url;
        bool Web;
    } cases[] = {
        {"http://kelvo.example/", true}, {"HTTPS://kelvo.example/", true}, {"https://x", true},
        {"httpfoo://x", false},          {"file:///etc/passwd", false},    {"/usr/bin/xterm", false},
        {"", false},                     {"javascript:alert(1)", false},   {" http://x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsWebAddress(QString::fromLatin1(c.Url)), c.Web) << c.Url;
}

} // namespace
