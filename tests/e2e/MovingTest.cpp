// Where the user is and how they move, in the real program on a private Xvfb display against
// ngircd with a raw peer in the channels: the title, the window keys, the nick menu on a nick
// that is not selected, and a disconnect seen in the channel.
#include "E2eSupport.h"
#include "IrcPeer.h"
#include "NgircdServer.h"
#include "Printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>
#include <memory>

using namespace e2e;

namespace {

#ifdef KELVO_E2E_SANITIZED
constexpr int Slow = 4;
#else
constexpr int Slow = 1;
#endif

const QByteArray Nick = "kelvomove";
const QByteArray PeerNick = "peerann";

class MovingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString missing = MissingDisplayTools();
        if (!missing.isEmpty())
            GTEST_SKIP() << "not installed: " << missing.toStdString() << " (scripts/test installs them)";
        Stem = CurrentTestFileStem();
        QString error;
        ASSERT_TRUE(Display.Start(QDir(OutputDirectory()).filePath(Stem + QStringLiteral(".xvfb.log")), &error))
            << error.toStdString();
        X = std::make_unique<XTool>(Display.Name());
        ASSERT_TRUE(Program.Valid());
        ASSERT_TRUE(Program.Install(&error)) << error.toStdString();
        Program.WriteEvents("[Connect]\r\n[Join]\r\n");
        Server = std::make_unique<NgircdServer>(NgircdServer::Options());
        ASSERT_TRUE(Server->Started()) << Server->Log().toStdString();
        ASSERT_TRUE(Peer.Connect(Server->Port()));
        ASSERT_TRUE(Peer.Register(PeerNick));
        ASSERT_TRUE(Peer.Join("#a"));
        ASSERT_TRUE(Peer.Join("#b"));
        Program.WriteSettings("AutoConnect=1\r\nServer=127.0.0.1\r\nServerPort=" + QByteArray::number(Server->Port())
                              + "\r\nServerSecure=0\r\nNick1=" + Nick
                              + "\r\nLogging=1\r\nLogDirectory=logs\r\nRejoinOnConnect=1\r\nAutoReconnect=0\r\n"
                                "CheckForUpdates=0\r\nCodepage=utf8\r\nConversationFont=DejaVu Sans\r\n"
                                "ButtonFont=DejaVu Sans\r\nNicklistFont=DejaVu Sans\r\n");
        const QString out = QDir(OutputDirectory()).filePath(Stem + QStringLiteral(".kelvo.log"));
        QFile::remove(out);
        ASSERT_TRUE(Program.Start(Display.Env(), out));
        WaitUntil(20000 * Slow, [&] {
            Window = X->FindWindow(Program.Process().Pid(), QStringLiteral(" @ "), 0);
            return Window != 0 || !Program.Process().Running();
        });
        ASSERT_NE(Window, 0u) << "no main window; output in " << out.toStdString();
        ASSERT_TRUE(X->Focus(Window));
    }
    void TearDown() override
    {
        if (Window && Program.Process().Running()) {
            QString error;
            X->Screenshot(Window, QDir(OutputDirectory()).filePath(Stem + QStringLiteral(".png")), &error);
        }
        Program.Process().Stop(3000);
        Display.Stop();
    }

    // The main window's title matches the pattern within the time.
    bool TitleMatches(const QString& pattern)
    {
        return X->FindWindow(Program.Process().Pid(), pattern, 5000 * Slow) == Window;
    }
    QString ChannelLog(const QString& channel) const
    {
        const QString plain = channel + QStringLiteral(".log");
        return QFileInfo::exists(Program.LogPath(plain)) ? plain : QStringLiteral("_") + plain;
    }
    // Every log file together: replies may be shown where they were asked or in Status.
    QByteArray AllLogs() const
    {
        QByteArray all;
        const QDir logs(Program.LogPath(QString()));
        for (const QFileInfo& f : logs.entryInfoList(QDir::Files))
            all += Program.ReadLog(f.fileName());
        return all;
    }
    void TypeLine(const QString& text)
    {
        ASSERT_TRUE(X->Type(text));
        ASSERT_TRUE(X->Keys({QStringLiteral("Return")}));
    }
    void Join(const char* channel)
    {
        const int from = Peer.LineCount();
        TypeLine(QStringLiteral("/join ") + QString::fromLatin1(channel));
        ASSERT_GE(Peer.WaitForLineMatching(
                      [&](const QByteArray& l) { return l.startsWith(":" + Nick + "!") && l.contains(" JOIN ") && l.endsWith(channel); },
                      10000 * Slow, from),
                  0);
    }
    // Dark pixels in a strip of the nick column's first lines: names drawn there.
    int NickColumnInk()
    {
        const QString png = QDir(OutputDirectory()).filePath(Stem + QStringLiteral(".column.png"));
        QString error;
        if (!X->Screenshot(Window, png, &error))
            return -1;
        const QImage shot(png);
        const auto [w, h] = X->WindowSize(Window);
        // A first start opens an area of 800 × 600 below the menu bar.
        const int menu = std::max(0, h - 600);
        int ink = 0;
        for (int y = menu + 2; y < menu + 36 && y < shot.height(); ++y)
            for (int x = std::max(0, w - 60); x < w - 18 && x < shot.width(); ++x)
                if (QColor(shot.pixel(x, y)).lightness() < 100)
                    ++ink;
        return ink;
    }

    QString Stem;
    XvfbDisplay Display;
    std::unique_ptr<XTool> X;
    KelvoProgram Program;
    std::unique_ptr<NgircdServer> Server;
    IrcPeer Peer;
    qulonglong Window = 0;
};

TEST_F(MovingTest, TitleKeysNickMenuAndDisconnect)
{
    ASSERT_TRUE(TitleMatches(QStringLiteral("^kelvomove @ KelvoNet / Status$"))) << "welcomed, in Status";
    Join("#a");
    ASSERT_TRUE(TitleMatches(QStringLiteral("^kelvomove @ KelvoNet / #a$")));
    Join("#b");
    ASSERT_TRUE(TitleMatches(QStringLiteral("^kelvomove @ KelvoNet / #b$")));

    // Bar: Status #a #b. Alt+2, Alt+3 pick by place; Ctrl+PgDn goes round the end.
    struct Step {
        const char* Keys;
        const char* Title;
    };
    const Step steps[] = {
        {"alt+2", "^kelvomove @ KelvoNet / #a$"},
        {"alt+3", "^kelvomove @ KelvoNet / #b$"},
        {"ctrl+Page_Down", "^kelvomove @ KelvoNet / Status$"},
        {"ctrl+Page_Down", "^kelvomove @ KelvoNet / #a$"},
        {"ctrl+Page_Up", "^kelvomove @ KelvoNet / Status$"},
        {"alt+2", "^kelvomove @ KelvoNet / #a$"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Keys);
        ASSERT_TRUE(X->Keys({QString::fromLatin1(s.Keys)}));
        EXPECT_TRUE(TitleMatches(QString::fromLatin1(s.Title)));
    }
    // None of them typed into the input line: an Enter now sends nothing to #a.
    const int quietFrom = Peer.LineCount();
    ASSERT_TRUE(X->Keys({QStringLiteral("Return")}));
    EXPECT_LT(Peer.WaitForLineMatching([](const QByteArray& l) { return l.contains("PRIVMSG #a"); }, 1000 * Slow, quietFrom),
              0);

    // The nick menu on a line nothing selected: a right click on the peer's line, then Whois.
    ASSERT_TRUE(WaitUntil(5000 * Slow, [&] { return NickColumnInk() > 10; })) << "no names in the column";
    const auto [w, h] = X->WindowSize(Window);
    const int menu = std::max(0, h - 600);
    ASSERT_TRUE(X->Click(Window, w - 30, menu + 9, 3));
    // The menu takes the keyboard as it opens.
    WaitUntil(500 * Slow, [] { return false; });
    ASSERT_TRUE(X->Keys({QStringLiteral("w")}));
    EXPECT_TRUE(WaitUntil(5000 * Slow, [&] { return AllLogs().contains(PeerNick + " is "); }))
        << "no WHOIS reply for the line right-clicked";

    // Disconnect asks; Yes. The channel says so, its column empties, typing is not shown as said.
    const QString log = ChannelLog(QStringLiteral("#a"));
    ASSERT_TRUE(X->Focus(Window));
    ASSERT_TRUE(X->Keys({QStringLiteral("ctrl+shift+o")}));
    const qulonglong question = X->FindWindow(Program.Process().Pid(), QStringLiteral("^Kelvo$"), 5000 * Slow);
    ASSERT_NE(question, 0u) << "Disconnect did not ask";
    ASSERT_TRUE(X->Focus(question));
    ASSERT_TRUE(X->Keys({QStringLiteral("y")}));
    EXPECT_TRUE(Program.WaitForLog(log, "* Disconnected.", 5000 * Slow)) << Program.ReadLog(log).toStdString();
    EXPECT_TRUE(Peer.WaitForLineMatching([](const QByteArray& l) { return l.startsWith(":" + Nick + "!") && l.contains(" QUIT"); },
                                         5000 * Slow)
                >= 0);
    ASSERT_TRUE(X->Focus(Window));
    EXPECT_TRUE(TitleMatches(QStringLiteral("^kelvomove @ KelvoNet / #a \\(not connected\\)$")));
    EXPECT_TRUE(WaitUntil(5000 * Slow, [&] { return NickColumnInk() == 0; })) << "the column still lists names";
    const int peerFrom = Peer.LineCount();
    TypeLine(QStringLiteral("anyone there"));
    EXPECT_TRUE(Program.WaitForLog(log, "Not sent (not connected): anyone there", 5000 * Slow));
    EXPECT_FALSE(Program.ReadLog(log).contains("<" + Nick + "> anyone there"));
    EXPECT_LT(Peer.WaitForLineMatching([](const QByteArray& l) { return l.contains("anyone there"); }, 500, peerFrom), 0);
}

} // namespace
