#include "display/Log.h"

#include "ProgramDirTest.h"
#include "TextWndSupport.h"
#include "platform/Codepage.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <sys/stat.h>
#include <thread>

namespace {

const char* const Stamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)";

class LogTest : public ProgramDirTest {
protected:
    QString LogPath(const QString& name) const { return PathOf(QStringLiteral("logs/") + name); }
    QByteArray Log(const QString& name) const { return ReadFile(QStringLiteral("logs/") + name); }
    bool LogExists(const QString& name) const { return Exists(QStringLiteral("logs/") + name); }

    // A window's whole life: created, given lines, closed.
    void Converse(int kind, const QString& name, const QStringList& lines)
    {
        auto w = MakeTextWnd(kind, name);
        QCoreApplication::processEvents();
        for (const QString& line : lines)
            w->AddLine(line, Settings.ForegroundColor);
    }

    static bool Matches(const QByteArray& bytes, const QString& pattern)
    {
        return QRegularExpression(QStringLiteral("\\A") + pattern + QStringLiteral("\\z"))
            .match(QString::fromUtf8(bytes))
            .hasMatch();
    }
};

TEST_F(LogTest, QueryLifeIsBracketedByHeaders)
{
    const struct {
        const char* Description;
        int LogTimestamps;
        QString Pattern;
    } cases[] = {
        {"with time stamps", 1,
         QStringLiteral("\r\nSession Start: %1\r\n\\[\\d\\d:\\d\\d:\\d\\d\\] one\r\n\\[\\d\\d:\\d\\d:\\d\\d\\] two\r\n"
                        "Session Close: %1\r\n")
             .arg(Stamp)},
        {"without time stamps", 0,
         QStringLiteral("\r\nSession Start: %1\r\none\r\ntwo\r\nSession Close: %1\r\n").arg(Stamp)},
    };
    for (const auto& c : cases) {
        QFile::remove(LogPath("alice.log"));
        Settings.LogTimestamps = c.LogTimestamps;
        Converse(KindQuery, "alice", {"one", "two"});
        const QByteArray log = Log("alice.log");
        EXPECT_TRUE(Matches(log, c.Pattern)) << c.Description << ": " << log.toStdString();
    }
}

TEST_F(LogTest, EntryAndHeaderTexts)
{
    TextLine line;
    line.Time.Hour = 9;
    line.Time.Minute = 5;
    line.Time.Second = 3;
    line.Text = QStringLiteral("\x02hi");
    Settings.LogTimestamps = 1;
    EXPECT_EQ(LogEntryText(line), QStringLiteral("[09:05:03] \x02hi\r\n"));
    Settings.LogTimestamps = 0;
    EXPECT_EQ(LogEntryText(line), QStringLiteral("\x02hi\r\n"));

    LocalTime t;
    t.Year = 2009;
    t.Month = 12;
    t.Day = 6;
    t.Hour = 7;
    t.Minute = 8;
    t.Second = 9;
    EXPECT_EQ(LogHeaderText("Start", t), QStringLiteral("\r\nSession Start: 2009/12/06 07:08:09\r\n"));
    EXPECT_EQ(LogHeaderText("Close", t), QStringLiteral("Session Close: 2009/12/06 07:08:09\r\n"));
}

TEST_F(LogTest, DebugWindowNeverLogs)
{
    Converse(KindPlain, "Debug", {"[>>] NICK a", "[<<] PING :x"});
    EXPECT_FALSE(LogExists("_Debug.log"));
    EXPECT_FALSE(QFileInfo::exists(PathOf("logs"))) << "not even the directory";
}

TEST_F(LogTest, FileNamesByKindAndReplacedCharacters)
{
    const struct {
        const char* Description;
        int Kind;
        QString Name;
        QString File;
    } cases[] = {
        {"status window", KindPlain, "Status", "_Status.log"},
        {"status with a network name", KindPlain, "Status: Net", "_Status_ Net.log"},
        {"query", KindQuery, "alice", "alice.log"},
        {"slash", KindQuery, "a/b", "a_b.log"},
        {"a channel's text area logs as a channel", KindChannel, "#chat", "#chat.log"},
        {"every replaced character", KindQuery, "\\/?*:|\"'<>", "__________.log"},
        {"no way out of the directory", KindQuery, "../../x", ".._.._x.log"},
    };
    for (const auto& c : cases) {
        Converse(c.Kind, c.Name, {"line"});
        EXPECT_TRUE(LogExists(c.File)) << c.Description;
        EXPECT_TRUE(Log(c.File).contains("line\r\n")) << c.Description;
    }
    EXPECT_EQ(QDir(PathOf("logs")).entryList(QDir::Files | QDir::Hidden).size(), 7)
        << QDir(PathOf("logs")).entryList(QDir::Files | QDir::Hidden).join(" ").toStdString();
    EXPECT_EQ(QDir(Dir()).entryList(QDir::Files).size(), 0) << "nothing outside the log directory";
}

TEST_F(LogTest, EntriesUseTheCodePage)
{
    const QString text = QStringLiteral("h\u00e9llo \u20ac");
    const struct {
        const char* Description;
        const char* Codepage;
        QByteArray Bytes;
    } cases[] = {
        {"utf8", "utf8", QByteArray("h\xc3\xa9llo \xe2\x82\xac")},
        // This platform's ANSI code page writes UTF-8.
        {"acp", "acp", QByteArray("h\xc3\xa9llo \xe2\x82\xac")},
        {"oem has no euro sign", "oem", QByteArray("h\x82llo ?")},
    };
    Settings.LogTimestamps = 0;
    for (const auto& c : cases) {
        Settings.Codepage = uint32_t(CodepageByName(c.Codepage));
        QFile::remove(LogPath("bytes.log"));
        AppendToLog("bytes.log", text + QStringLiteral("\r\n"));
        EXPECT_EQ(Log("bytes.log"), c.Bytes + "\r\n") << c.Description;
    }
}

TEST_F(LogTest, LoggingOffWritesNothing)
{
    Settings.Logging = 0;
    Converse(KindQuery, "alice", {"one"});
    EXPECT_FALSE(QFileInfo::exists(PathOf("logs")));
}

TEST_F(LogTest, LoggingTurnedOffMidwayWritesNoCloseHeader)
{
    {
        auto w = MakeTextWnd(KindQuery, "alice");
        w->AddLine("one", Settings.ForegroundColor);
        Settings.Logging = 0;
        w->AddLine("two", Settings.ForegroundColor);
    }
    const QByteArray log = Log("alice.log");
    EXPECT_TRUE(log.contains("Session Start"));
    EXPECT_TRUE(log.contains("one"));
    EXPECT_FALSE(log.contains("two"));
    EXPECT_FALSE(log.contains("Session Close"));
}

TEST_F(LogTest, ReopeningAppendsAnotherSession)
{
    Settings.LogTimestamps = 0;
    Converse(KindQuery, "alice", {"first"});
    Converse(KindQuery, "alice", {"second"});
    EXPECT_TRUE(Matches(Log("alice.log"),
                        QStringLiteral("\r\nSession Start: %1\r\nfirst\r\nSession Close: %1\r\n"
                                       "\r\nSession Start: %1\r\nsecond\r\nSession Close: %1\r\n")
                            .arg(Stamp)));
}

TEST_F(LogTest, StartHeaderIsWrittenOnceTheEventLoopRuns)
{
    auto w = MakeTextWnd(KindQuery, "quiet");
    QCoreApplication::processEvents();
    EXPECT_TRUE(Matches(Log("quiet.log"), QStringLiteral("\r\nSession Start: %1\r\n").arg(Stamp)));
    w->AddLine("x", Settings.ForegroundColor);
    EXPECT_EQ(Log("quiet.log").count("Session Start"), 1);
}

TEST_F(LogTest, RenamingClosesTheOldFileAndStartsTheNew)
{
    Settings.LogTimestamps = 0;
    {
        auto w = MakeTextWnd(KindQuery, "bob");
        w->AddLine("as bob", Settings.ForegroundColor);
        w->SetName("rob");
        EXPECT_EQ(w->LogFileName(), QStringLiteral("rob.log"));
        w->AddLine("as rob", Settings.ForegroundColor);
    }
    EXPECT_TRUE(Matches(Log("bob.log"),
                        QStringLiteral("\r\nSession Start: %1\r\nas bob\r\nSession Close: %1\r\n").arg(Stamp)));
    EXPECT_TRUE(Matches(Log("rob.log"),
                        QStringLiteral("\r\nSession Start: %1\r\nas rob\r\nSession Close: %1\r\n").arg(Stamp)));
}

TEST_F(LogTest, FilesAndDirectoryAreOwnerOnly)
{
    AppendToLog("private.log", "secret\r\n");
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(PathOf("logs")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(QFile::encodeName(LogPath("private.log")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, LongEntryIsWrittenWhole)
{
    const QString text = QString(5000, QLatin1Char('z')) + QStringLiteral("\r\n");
    AppendToLog("long.log", text);
    EXPECT_EQ(Log("long.log"), text.toLatin1());
}

TEST_F(LogTest, TwoThreadsLeaveEveryEntryWhole)
{
    constexpr int PerThread = 400;
    auto writer = [](char mark) {
        const QString entry = QString(3000, QLatin1Char(mark)) + QStringLiteral("\r\n");
        for (int i = 0; i < PerThread; ++i)
            AppendToLog("shared.log", entry);
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    const QList<QByteArray> entries = Log("shared.log").split('\n');
    ASSERT_EQ(entries.size(), 2 * PerThread + 1);
    int as = 0, bs = 0;
    for (int i = 0; i < 2 * PerThread; ++i) {
        const QByteArray& e = entries[i];
        ASSERT_EQ(e.size(), 3001) << i;
        ASSERT_EQ(e.back(), '\r');
        const char mark = e[0];
        ASSERT_EQ(e.count(mark), 3000) << "entry " << i << " is mixed";
        (mark == 'a' ? as : bs)++;
    }
    EXPECT_EQ(as, PerThread);
    EXPECT_EQ(bs, PerThread);
    EXPECT_TRUE(entries.last().isEmpty());
}

TEST_F(LogTest, ReaderThreadLinesAreLoggedExactlyOnce)
{
    Settings.LogTimestamps = 0;
    {
        auto w = MakeTextWnd(KindPlain, "Status");
        std::thread reader([&] {
            for (int i = 0; i < 50; ++i)
                w->AddLine(QStringLiteral("r%1").arg(i), Settings.ModeColor);
        });
        reader.join();
        QCoreApplication::processEvents();
        // Queued but never stored before the window goes: still logged, once.
        std::thread late([&] { w->AddLine("late", Settings.ModeColor); });
        late.join();
    }
    const QByteArray log = Log("_Status.log");
    QString expected = QStringLiteral("\r\nSession Start: %1\r\n").arg(Stamp);
    for (int i = 0; i < 50; ++i)
        expected += QStringLiteral("r%1\r\n").arg(i);
    expected += QStringLiteral("late\r\nSession Close: %1\r\n").arg(Stamp);
    EXPECT_TRUE(Matches(log, expected)) << log.toStdString();
}

} // namespace
