#include "ClosedPort.h"
#include "ProgramDirTest.h"
#include "ScriptedServer.h"
#include "net/UpdateCheck.h"
#include "util/BuildVersion.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Piece = ScriptedServer::Piece;

QByteArray Http(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" + body;
}

class UpdateCheckTest : public ProgramDirTest {
protected:
    void SetUp() override
    {
        ProgramDirTest::SetUp();
        ASSERT_TRUE(Server.Listening());
        UpdateServerHost = "127.0.0.1";
        UpdateServerPort = Server.Port();
    }
    void TearDown() override
    {
        UpdateServerHost = DefaultUpdateServerHost;
        UpdateServerPort = DefaultUpdateServerPort;
        UpdateConnectTimeoutMs = DefaultUpdateTimeoutMs;
        UpdateReadTimeoutMs = DefaultUpdateTimeoutMs;
        ProgramDirTest::TearDown();
    }
    // The reply goes out once the request's empty line has arrived.
    void ReplyWith(const QList<Piece>& pieces)
    {
        Server.SetScriptResponder([pieces](const QByteArray& line) {
            return line.isEmpty() ? pieces : QList<Piece>();
        });
    }

    ScriptedServer Server;
};

struct Box {
    QString Caption;
    QString Text;
    bool Question;
};

struct UpdateCase {
    const char* Description;
    bool Automatic;
    QList<Piece> Reply;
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
    ASSERT_EQ(GetBuildVersion(), QStringLiteral("2009.12.26")) << "these cases are written for the default build date";
    const QByteArray padding(11000, 'p');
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
        {"empty reply: silent", false, {{QByteArray(), 0, true}}, -1, {}, {}},
        {"headers alone in the first piece: silent", false,
         {{"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", 300}, {"\r\nversion=2099.01.01"}}, -1, {}, {}},
        {"body in a later piece: judged as empty", false,
         {{"HTTP/1.1 200 OK\r\n\r\n", 300}, {"version=2099.01.01"}}, -1, {{Kelvo, NoNew, false}}, {}},
        {"a zero byte ends the reply", false,
         {{Http(QByteArray("version=2009.01.01\0|version=2099.01.01", 38))}}, -1, {{Kelvo, NoNew, false}}, {}},
        {"only the first 10240 bytes are read", false, {{Http("pad=" + padding + "|version=2099.01.01")}}, -1,
         {{Kelvo, NoNew, false}}, {}},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.Description);
        FakeDialogs dialogs;
        SetMessageBoxes(&dialogs);
        SetUrlOpener(&dialogs);
        if (c.Answer >= 0)
            dialogs.QueueAnswer(c.Answer == 1);
        ReplyWith(c.Reply);
        RunUpdateCheck(c.Automatic);
        const std::vector<FakeDialogs::Shown> shown = dialogs.Boxes();
        ASSERT_EQ(shown.size(), c.Boxes.size());
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].Caption, c.Boxes[i].Caption);
            EXPECT_EQ(shown[i].Text, c.Boxes[i].Text);
            EXPECT_EQ(shown[i].Question, c.Boxes[i].Question);
        }
        EXPECT_EQ(dialogs.Urls(), c.Urls);
        EXPECT_TRUE(Server.WaitForDisconnect()) << "the socket is closed";
        Server.ClearScript();
    }
    SetMessageBoxes(&Dialogs);
    SetUrlOpener(&Dialogs);
}

TEST_F(UpdateCheckTest, RequestBytes)
{
    ReplyWith({{Http("version=2000.01.01")}});
    RunUpdateCheck(true);
    EXPECT_EQ(Server.Received(), QByteArray("GET /update.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Close\r\n\r\n"));
    EXPECT_EQ(BuildUpdateRequest(DefaultUpdateServerHost),
              QByteArray("GET /update.php HTTP/1.1\r\nHost: ") + DefaultUpdateServerHost + "\r\nConnection: Close\r\n\r\n");
    EXPECT_TRUE(Dialogs.Boxes().empty());
}

TEST_F(UpdateCheckTest, UnreachableServer)
{
    UpdateServerPort = ClosedPort();
    RunUpdateCheck(true);
    EXPECT_TRUE(Dialogs.Boxes().empty()) << "automatic runs stay quiet";
    RunUpdateCheck(false);
    const std::vector<FakeDialogs::Shown> shown = Dialogs.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, Kelvo);
    EXPECT_EQ(shown[0].Text, QStringLiteral("Unable to open update URL: %1").arg(ECONNREFUSED));
    EXPECT_FALSE(shown[0].Question);
}

TEST_F(UpdateCheckTest, UnresolvableServerName)
{
    UpdateServerHost = "bad..host.invalid";
    RunUpdateCheck(false);
    const std::vector<FakeDialogs::Shown> shown = Dialogs.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].Text.startsWith(QStringLiteral("Unable to open update URL: "))) << shown[0].Text.toStdString();
}

TEST_F(UpdateCheckTest, SilentServerIsGivenUpOn)
{
    // The server accepts and never answers; the bounded read ends the wait.
    UpdateReadTimeoutMs = 300;
    const auto start = std::chrono::steady_clock::now();
    RunUpdateCheck(false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_TRUE(Dialogs.Boxes().empty()) << "a reply without an empty line says nothing";
}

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
