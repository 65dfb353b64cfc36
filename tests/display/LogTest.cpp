/*
 * Creates text windows, gives them lines, renames and destroys them, then compares the files left
 * under "logs" with the exact text expected. A window's start header is written when the event
 * loop runs or its first line arrives, and its close header when the window goes, so a test that
 * wants a finished log lets the window leave its scope before reading. Other tests call the
 * naming, formatting and appending functions directly. The settings are read while logging goes
 * on, so a test sets them before the step they are meant to affect.
 */
#include "display/Log.h"

#include "ProgramDirTest.h"
#include "TextWndSupport.h"
#include "platform/Codepage.h"

#include <QDir>
#include <QSignalSpy>
#include <QSet>
#include <QFileInfo>
#include <QRegularExpression>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <optional>
#include <thread>

namespace {

// Matches the date and time of a header, such as "2009/12/06 07:08:09". It is put in for %1 in the
// patterns below, since the real time of a run cannot be known.
const char* const Stamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)";

class LogTest : public ProgramDirTest {
protected:
    QString LogPath(const QString& name) const { return PathOf(QStringLiteral("logs/") + name); }
    QByteArray Log(const QString& name) const { return ReadFile(QStringLiteral("logs/") + name); }
    bool LogExists(const QString& name) const { return Exists(QStringLiteral("logs/") + name); }

    // A window's whole life: created, given lines, closed.
    void Converse(int kind, const QString& name, const QStringList& lines)
    {
        // The window is destroyed on return, which writes the close header, so a caller can read
        // the finished file at once. Running the event loop first lets the start header go out
        // before any line.
        auto w = MakeTextWnd(kind, name);
        QCoreApplication::processEvents();
        for (const QString& line : lines)
            w->AddLine(line, LineKind::Talk);
    }

    // The pattern must cover the whole text, so a stray entry before or after it fails the match.
    // Unlike "$", "\z" does not let a final line feed pass. Brackets and stars in the log text
    // have to be escaped by the caller.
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
        // The pattern describes the whole file, and a new session would be appended to the
        // previous case's log.
        QFile::remove(LogPath("alice.log"));
        Settings.LogTimestamps = c.LogTimestamps;
        Converse(KindQuery, "alice", {"one", "two"});
        const QByteArray log = Log("alice.log");
        EXPECT_TRUE(Matches(log, c.Pattern)) << c.Description << ": " << log.toStdString();
    }
}

TEST_F(LogTest, EntryAndHeaderTexts)
{
    // Single digits are padded, so 9, 5 and 3 give "[09:05:03]", and the control character in the
    // text goes to the log as it is.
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
    // Only the start header has an empty line before it, which sets sessions in one file apart.
    // The close header follows straight on the last entry.
    EXPECT_EQ(LogHeaderText("Start", t), QStringLiteral("\r\nSession Start: 2009/12/06 07:08:09\r\n"));
    EXPECT_EQ(LogHeaderText("Close", t), QStringLiteral("Session Close: 2009/12/06 07:08:09\r\n"));
}

TEST_F(LogTest, DebugWindowNeverLogs)
{
    // By the naming of plain windows this one's file would be "_Debug.log", the name checked
    // below.
    Converse(KindPlain, "Debug", {"[>>] NICK a", "[<<] PING :x"});
    EXPECT_FALSE(LogExists("_Debug.log"));
    EXPECT_FALSE(QFileInfo::exists(PathOf("logs"))) << "not even the directory";
}

TEST_F(LogTest, FileNamesByKindAndEscapedCharacters)
{
    // A plain window's file begins with an underscore, and a leading underscore in another
    // window's name is escaped, so the two cannot meet. An unsafe character becomes "%" and two
    // upper-case hex digits: "/" is 2F, so "a/b" gives "a%2Fb.log". Names of queries and channels
    // are also put in lower case, hence "%5Fstatus.log".
    const struct {
        const char* Description;
        int Kind;
        QString Name;
        QString File;
    } cases[] = {
        {"status window", KindPlain, "Status", "_Status.log"},
        {"status with a network name", KindPlain, "Status: Net", "_Status%3A Net.log"},
        {"query", KindQuery, "alice", "alice.log"},
        {"slash", KindQuery, "a/b", "a%2Fb.log"},
        {"a channel's text area logs as a channel", KindChannel, "#chat", "#chat.log"},
        {"every unsafe character", KindQuery, "\\/?*:|\"'<>", "%5C%2F%3F%2A%3A%7C%22%27%3C%3E.log"},
        {"no way out of the directory", KindQuery, "../../x", "..%2F..%2Fx.log"},
        {"a bar is not an underscore", KindQuery, "alice|away", "alice%7Caway.log"},
        {"an underscore stays inside a name", KindQuery, "alice_away", "alice_away.log"},
        {"a nick cannot take the Status log", KindQuery, "_Status", "%5Fstatus.log"},
        {"a nick named like Debug is logged", KindQuery, "_Debug", "%5Fdebug.log"},
        {"the escape character itself", KindChannel, "#100%", "#100%25.log"},
        {"a control character", KindQuery, QStringLiteral("a\x01" "b"), "a%01b.log"},
        {"non-ASCII stays readable", KindQuery, QStringLiteral(u"j\u00fcrgen"), QStringLiteral(u"j\u00fcrgen.log")},
    };
    for (const auto& c : cases) {
        Converse(c.Kind, c.Name, {"line"});
        EXPECT_TRUE(LogExists(c.File)) << c.Description;
        EXPECT_TRUE(Log(c.File).contains("line\r\n")) << c.Description;
    }
    // One file for each case shows that no two names fell together. Hidden is needed because
    // "..%2F..%2Fx.log" begins with a dot and would be left out of the listing.
    EXPECT_EQ(QDir(PathOf("logs")).entryList(QDir::Files | QDir::Hidden).size(), int(std::size(cases)))
        << QDir(PathOf("logs")).entryList(QDir::Files | QDir::Hidden).join(" ").toStdString();
    EXPECT_EQ(QDir(Dir()).entryList(QDir::Files).size(), 0) << "nothing outside the log directory";
}

TEST_F(LogTest, SpellingsOfOneNameShareOneFile)
{
    Settings.LogTimestamps = 0;
    Converse(KindChannel, "#Chan", {"first"});
    Converse(KindChannel, "#chan", {"second"});
    Converse(KindQuery, "BOB", {"from BOB"});
    Converse(KindPlain, "Status: Net", {"status"});
    {
        // Both spellings lead to "bob.log", where the query "BOB" has already left a session. The
        // last check therefore looks only from the last start header on.
        auto w = MakeTextWnd(KindQuery, "bob");
        w->AddLine("as bob", LineKind::Talk);
        w->SetName("Bob");
        w->AddLine("as Bob", LineKind::Talk);
    }
    EXPECT_EQ(QDir(PathOf("logs")).entryList(QDir::Files, QDir::Name),
              QStringList({"#chan.log", "_Status%3A Net.log", "bob.log"}))
        << "a plain window keeps its case";
    // Each of the two windows writes its own start header, although the file is the same.
    EXPECT_EQ(Log("#chan.log").count("Session Start"), 2);
    EXPECT_TRUE(Log("#chan.log").contains("first\r\n"));
    EXPECT_TRUE(Log("#chan.log").contains("second\r\n"));
    // A change of case only is no rename: one stretch holds both names' lines.
    EXPECT_TRUE(Matches(Log("bob.log").mid(Log("bob.log").lastIndexOf("\r\nSession Start")),
                        QStringLiteral("\r\nSession Start: %1\r\nas bob\r\nas Bob\r\nSession Close: %1\r\n").arg(Stamp)));
}

TEST_F(LogTest, FileNamesReadBackToTheirWindow)
{
    // A name must come back exactly, even an empty one, one that already looks escaped, or one
    // with a lone surrogate, which has no UTF-8 form. "_Status" comes back with its capital, so
    // LogFileNameFor itself keeps the case.
    const struct {
        int Kind;
        QString Name;
    } names[] = {
        {KindPlain, "Status"}, {KindPlain, "Status: Net"}, {KindPlain, "_odd"}, {KindQuery, "_Status"},
        {KindQuery, "a%2Fb"}, {KindQuery, "a/b"}, {KindChannel, "#%"}, {KindQuery, "[x]_{y}"},
        {KindQuery, QString(QChar(0xD800)) + "x"}, {KindQuery, QStringLiteral(u"\U0001F600")},
        {KindQuery, QStringLiteral("tab\there")}, {KindQuery, ""},
    };
    for (const auto& n : names) {
        const QString file = LogFileNameFor(n.Kind, n.Name);
        bool plain = false;
        QString name;
        ASSERT_TRUE(ParseLogFileName(file, &plain, &name)) << file.toStdString();
        EXPECT_EQ(plain, n.Kind == KindPlain) << file.toStdString();
        EXPECT_EQ(name, n.Name) << file.toStdString();
        EXPECT_FALSE(file.contains('/')) << file.toStdString();
    }
    // Only the spelling that the naming function would produce is accepted, so that two file names
    // cannot stand for one window. Refused here are lower-case hex digits, cut or malformed
    // escapes, a missing ".log", and "%41", which escapes a letter that needs no escape.
    for (const char* never : {"a%2f.log", "a%2.log", "a%zz.log", "_x", "%u12.log", "a_b%.log", "%41.log"}) {
        bool plain = false;
        QString name;
        EXPECT_FALSE(ParseLogFileName(QString::fromLatin1(never), &plain, &name)) << never;
    }
}

TEST_F(LogTest, LongNamesFitAFileNameAndStayApart)
{
    // The channel has 1 + 49 = 50 characters and its file name 54 bytes, far below the length at
    // which names are shortened.
    const QString fifty = QStringLiteral("#") + QString(49, QLatin1Char('c'));
    EXPECT_EQ(LogFileNameFor(KindChannel, fifty), fifty + QStringLiteral(".log")) << "a 50-character channel keeps its name";
    const QString longA = QString(300, QLatin1Char('a'));
    // Each slash takes three bytes once escaped, so 300 of them would need 900 bytes.
    const QString slashes = QString(300, QLatin1Char('/'));
    // The limit counts bytes, not characters: each accented letter takes two bytes in UTF-8 and
    // the character in the middle takes four.
    const QString wide = QString(200, QChar(0x00E9)) + QStringLiteral(u"\U0001F600") + QString(100, QChar(0x00E9));
    QSet<QString> seen;
    // Two pairs differ only in their last character, far beyond 255 bytes. Plain cutting would
    // give both names of a pair the same file, so the shortened name has to depend on the whole
    // name.
    for (const QString& name : {longA, longA + QLatin1Char('b'), slashes, wide, wide + QLatin1Char('x')}) {
        const QString file = LogFileNameFor(KindQuery, name);
        EXPECT_LE(file.toUtf8().size(), 255) << file.toStdString();
        EXPECT_TRUE(file.endsWith(QStringLiteral(".log")));
        // Bytes of a character cut in the middle would decode to U+FFFD.
        EXPECT_FALSE(file.contains(QChar(0xFFFD))) << "no character cut in half";
        EXPECT_FALSE(seen.contains(file)) << file.toStdString();
        seen.insert(file);
        // Writing an entry shows that the file system really takes the shortened name.
        AppendToLog(file, QStringLiteral("x\r\n"));
        EXPECT_TRUE(QFile::exists(PathOf("logs/" + file))) << file.toStdString();
    }
}

TEST_F(LogTest, OnlyRegularFilesAreWritten)
{
    ASSERT_TRUE(QDir(Dir()).mkpath("logs"));
    ASSERT_EQ(mkfifo(QFile::encodeName(LogPath("fifo.log")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(PathOf("logs")).mkdir("folder.log"));
    // No reader on the FIFO and none ever comes: the open must not wait for one.
    Converse(KindQuery, "fifo", {"line"});
    Converse(KindQuery, "folder", {"line"});
    struct stat st {};
    // After the attempts to log, the FIFO and the directory must still be there. lstat looks at
    // the entry itself, so a symbolic link put in its place would not pass.
    ASSERT_EQ(lstat(QFile::encodeName(LogPath("fifo.log")).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat(QFile::encodeName(LogPath("folder.log")).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Two windows that could not log must not keep a third from doing so.
    Converse(KindQuery, "fine", {"line"});
    EXPECT_TRUE(Log("fine.log").contains("line\r\n"));
}

TEST_F(LogTest, EntriesUseTheCodePage)
{
    const QString text = QStringLiteral("h\u00e9llo \u20ac");
    // The same text gives different bytes: the accented letter is C3 A9 in UTF-8 but the single
    // byte 82 in the OEM page, where the missing euro sign becomes "?".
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
        // Each case compares the whole file, so the bytes of the case before must be gone.
        QFile::remove(LogPath("bytes.log"));
        AppendToLog("bytes.log", text + QStringLiteral("\r\n"));
        EXPECT_EQ(Log("bytes.log"), c.Bytes + "\r\n") << c.Description;
    }
}

TEST_F(LogTest, LoggingOffWritesNothing)
{
    Settings.Logging = 0;
    Converse(KindQuery, "alice", {"one"});
    // The directory itself must be missing, so with logging off nothing may be created in advance.
    EXPECT_FALSE(QFileInfo::exists(PathOf("logs")));
}

TEST_F(LogTest, LoggingTurnedOffMidwayWritesNoCloseHeader)
{
    {
        auto w = MakeTextWnd(KindQuery, "alice");
        w->AddLine("one", LineKind::Talk);
        // The setting counts when an entry is written, not when the window was made. The log keeps
        // what it has and simply stops, without the line "two" and without a close header.
        Settings.Logging = 0;
        w->AddLine("two", LineKind::Talk);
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
    // No line has been added yet, so the header can come only from the event loop.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Matches(Log("quiet.log"), QStringLiteral("\r\nSession Start: %1\r\n").arg(Stamp)));
    w->AddLine("x", LineKind::Talk);
    // The first line must not bring a second start header with it.
    EXPECT_EQ(Log("quiet.log").count("Session Start"), 1);
}

TEST_F(LogTest, RenamingClosesTheOldFileAndStartsTheNew)
{
    Settings.LogTimestamps = 0;
    {
        auto w = MakeTextWnd(KindQuery, "bob");
        w->AddLine("as bob", LineKind::Talk);
        // The rename ends the session in "bob.log", which stays because it holds talk, and the new
        // file gets a session of its own.
        w->SetName("rob");
        EXPECT_EQ(w->LogFileName(), QStringLiteral("rob.log"));
        w->AddLine("as rob", LineKind::Talk);
    }
    EXPECT_TRUE(Matches(Log("bob.log"),
                        QStringLiteral("\r\nSession Start: %1\r\nas bob\r\nSession Close: %1\r\n").arg(Stamp)));
    EXPECT_TRUE(Matches(Log("rob.log"),
                        QStringLiteral("\r\nSession Start: %1\r\nas rob\r\nSession Close: %1\r\n").arg(Stamp)));
}

TEST_F(LogTest, QueryFollowingManyNickChangesLeavesNoFilePerNick)
{
    Settings.LogTimestamps = 0;
    // Enough changes that a file left behind for each nick would show up as thousands of files.
    constexpr int Changes = 10000;
    {
        auto w = MakeTextWnd(KindQuery, "bob");
        QCoreApplication::processEvents();
        // This line is talk under the first name. Its file stays as "bob.log", while the file
        // begun after the first rename moves along with each later nick.
        w->AddLine("hi", LineKind::Talk);
        QString nick = "bob";
        for (int i = 1; i <= Changes; ++i) {
            // As the server window does: the notice under the old name, then the rename.
            const QString next = QStringLiteral("n%1").arg(i);
            w->AddLine("* " + nick + " is now known as " + next, LineKind::Mode);
            w->SetName(next);
            nick = next;
        }
    }
    const QStringList files = QDir(PathOf("logs")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    // Just the first and the last name remain: "bob.log" and "n10000.log".
    EXPECT_EQ(files, QStringList({"bob.log", QStringLiteral("n%1.log").arg(Changes)}));
    EXPECT_TRUE(Matches(Log("bob.log"), QStringLiteral("\r\nSession Start: %1\r\nhi\r\n\\* bob is now known as n1\r\n"
                                                       "Session Close: %1\r\n")
                                            .arg(Stamp)));
    // Every notice after the first rename is kept, in order, in the one file that followed the nick.
    QByteArray notices;
    // Starts at n1 because the notice from "bob" to "n1" was written before the first rename and
    // belongs to "bob.log". That leaves 9,999 notices for the file that moved.
    for (int i = 1; i < Changes; ++i)
        notices += QStringLiteral("* n%1 is now known as n%2\r\n").arg(i).arg(i + 1).toLatin1();
    const QByteArray followed = Log(QStringLiteral("n%1.log").arg(Changes));
    // The start header begins with a line end at offset 0, so the search from 2 finds the end of
    // the header line, and adding 2 gives the first entry. If none were found, the result would be
    // -1 + 2 = 1, which the check for more than 2 catches.
    const qsizetype body = followed.indexOf("\r\n", 2) + 2;
    const qsizetype close = followed.lastIndexOf("Session Close: ");
    ASSERT_GT(body, 2);
    ASSERT_GT(close, body);
    EXPECT_TRUE(Matches(followed.left(body), QStringLiteral("\r\nSession Start: %1\r\n").arg(Stamp)));
    // The entries are compared as bytes, so a missing, doubled or misplaced notice fails.
    EXPECT_EQ(followed.mid(body, close - body), notices);
    EXPECT_TRUE(Matches(followed.mid(close), QStringLiteral("Session Close: %1\r\n").arg(Stamp)));
}

TEST_F(LogTest, RenamedQueryKeepsFilesThatHoldMoreThanItsRename)
{
    Settings.LogTimestamps = 0;
    // The file under "b" moves on to "c" only if it holds nothing but its header and the rename
    // notice, and "c.log" does not exist yet. The file under "a" stays in each case, though it too
    // holds just a notice, because it was not begun by a rename.
    const struct {
        const char* Description;
        QByteArray Existing;  // what "c.log" held before, if anything
        QStringList UnderB;   // lines written while the query was "b", before the notice
        QStringList Files;    // files afterwards
    } cases[] = {
        {"talk under the middle name keeps its file", "", {"hello"}, {"a.log", "b.log", "c.log"}},
        {"a file with history under the next name is appended to", "old\r\n", {}, {"a.log", "b.log", "c.log"}},
        {"nothing under the middle name: its file follows", "", {}, {"a.log", "c.log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        QDir(PathOf("logs")).removeRecursively();
        if (!c.Existing.isEmpty()) {
            ASSERT_TRUE(QDir(Dir()).mkpath("logs"));
            WriteFile("logs/c.log", c.Existing);
        }
        {
            auto w = MakeTextWnd(KindQuery, "a");
            w->AddLine("* a is now known as b", LineKind::Mode);
            w->SetName("b");
            for (const QString& line : c.UnderB)
                w->AddLine(line, LineKind::Talk);
            w->AddLine("* b is now known as c", LineKind::Mode);
            w->SetName("c");
            w->AddLine("in c", LineKind::Talk);
        }
        EXPECT_EQ(QDir(PathOf("logs")).entryList(QDir::Files, QDir::Name), c.Files);
        const QByteArray last = Log("c.log");
        EXPECT_TRUE(last.startsWith(c.Existing));
        EXPECT_TRUE(last.endsWith("in c\r\n" + last.mid(last.lastIndexOf("Session Close")))) << last.toStdString();
        // A file that moved along must not carry a close header from its time under the name "b".
        EXPECT_EQ(last.count("Session Close"), 1);
        // No line is lost: each one is in exactly one file.
        QByteArray all;
        // The files are joined so that the count of one below rules out both a lost line and one
        // left in two files.
        for (const QString& f : c.Files)
            all += Log(f);
        for (const char* line : {"* a is now known as b", "* b is now known as c", "in c"})
            EXPECT_EQ(all.count(QByteArray(line) + "\r\n"), 1) << line;
    }
}

TEST_F(LogTest, FilesAndDirectoryAreOwnerOnly)
{
    AppendToLog("private.log", "secret\r\n");
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(PathOf("logs")).constData(), &st), 0);
    // Masking with 0777 drops the file type bits. Logs hold private talk, so group and others get
    // no rights on the directory or the file.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(QFile::encodeName(LogPath("private.log")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
TEST_F(LogTest, LongEntryIsWrittenWhole)
{
    const QString text = QString(5000, QLatin1Char('z')) + QStringLiteral("\r\n");
    AppendToLog("long.log", text);
    // All 5,002 bytes must arrive, so a long entry may not be cut or split.
    EXPECT_EQ(Log("long.log"), text.toLatin1());
}

TEST_F(LogTest, TwoThreadsLeaveEveryEntryWhole)
{
    constexpr int PerThread = 400;
    // PerThread can be used without a capture because it is a compile-time constant, and each
    // thread gets its own copy of the lambda.
    auto writer = [](char mark) {
        const QString entry = QString(3000, QLatin1Char(mark)) + QStringLiteral("\r\n");
        for (int i = 0; i < PerThread; ++i)
            AppendToLog("shared.log", entry);
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    const QList<QByteArray> entries = Log("shared.log").split('\n');
    // Each entry ends in a line feed, so the split gives 800 entries and one empty piece after the
    // last.
    ASSERT_EQ(entries.size(), 2 * PerThread + 1);
    int as = 0, bs = 0;
    for (int i = 0; i < 2 * PerThread; ++i) {
        const QByteArray& e = entries[i];
        // 3,000 marks and the carriage return make 3,001 bytes. Asserting the size first also
        // keeps the reads of the last and first byte below off an empty entry.
        ASSERT_EQ(e.size(), 3001) << i;
        ASSERT_EQ(e.back(), '\r');
        const char mark = e[0];
        // An entry broken up by the other thread would hold both letters, so fewer than 3,000
        // would equal the first one. The order in which the threads took turns is left open.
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
                w->AddLine(QStringLiteral("r%1").arg(i), LineKind::Mode);
        });
        // The thread uses the window through a reference, so it must have ended before the window
        // goes. The event loop then deals with the lines it queued.
        reader.join();
        QCoreApplication::processEvents();
        // Queued but never stored before the window goes: still logged, once.
        std::thread late([&] { w->AddLine("late", LineKind::Mode); });
        late.join();
    }
    const QByteArray log = Log("_Status.log");
    // The pattern spells out the whole file, so a line logged both when queued and when stored
    // would fail it. "late" must come before the close header, although the event loop never ran
    // for it.
    QString expected = QStringLiteral("\r\nSession Start: %1\r\n").arg(Stamp);
    for (int i = 0; i < 50; ++i)
        expected += QStringLiteral("r%1\r\n").arg(i);
    expected += QStringLiteral("late\r\nSession Close: %1\r\n").arg(Stamp);
    EXPECT_TRUE(Matches(log, expected)) << log.toStdString();
}

// Descriptors this process holds open on a file.
int OpenDescriptorsOn(const QString& path)
{
    // The links in /proc name the resolved path, so the wanted path is resolved as well. For a
    // missing file the result is empty, and the count stays 0.
    const QString wanted = QFileInfo(path).canonicalFilePath();
    int count = 0;
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
        if (!wanted.isEmpty() && fd.symLinkTarget() == wanted)
            ++count;
    return count;
}

TEST_F(LogTest, WindowsSharingALogHoldOneDescriptorUntilTheLastCloses)
{
    Settings.LogTimestamps = 0;
    auto first = MakeTextWnd(KindPlain, "Status");
    // A second window of the same kind and name, and so with the same log file.
    auto second = MakeTextWnd(KindPlain, "Status");
    first->AddLine("one", LineKind::Talk);
    second->AddLine("two", LineKind::Talk);
    EXPECT_EQ(OpenDescriptorsOn(LogPath("_Status.log")), 1);
    // The first window to go must leave the file open for the other, which writes to it again
    // below.
    first.reset();
    EXPECT_EQ(OpenDescriptorsOn(LogPath("_Status.log")), 1);
    second->AddLine("three", LineKind::Talk);
    second.reset();
    EXPECT_EQ(OpenDescriptorsOn(LogPath("_Status.log")), 0);
    const QByteArray log = Log("_Status.log");
    EXPECT_LT(log.indexOf("one\r\n"), log.indexOf("two\r\n"));
    EXPECT_LT(log.indexOf("two\r\n"), log.indexOf("three\r\n"));
    // Sharing the file does not merge the sessions: each window writes its own close header.
    EXPECT_EQ(log.count("Session Close"), 2);
    // A rename lets go of the old file.
    auto query = MakeTextWnd(KindQuery, "ann");
    query->AddLine("hi", LineKind::Talk);
    EXPECT_EQ(OpenDescriptorsOn(LogPath("ann.log")), 1);
    query->SetName("anne");
    query->AddLine("hi again", LineKind::Talk);
    EXPECT_EQ(OpenDescriptorsOn(LogPath("ann.log")), 0);
    EXPECT_EQ(OpenDescriptorsOn(LogPath("anne.log")), 1);
}

TEST_F(LogTest, BatchKeepsEveryEntryInOrderAcrossWindowsClosesAndRenames)
{
    Settings.LogTimestamps = 0;
    auto status = MakeTextWnd(KindPlain, "Status");
    auto other = MakeTextWnd(KindPlain, "Status");
    auto query = MakeTextWnd(KindQuery, "bob");
    // Puts the three start headers in the files before the batch begins, so that the batch holds
    // only lines.
    QCoreApplication::processEvents();
    {
        const CLogBatch batch;
        for (int i = 0; i < 3; ++i) {
            status->AddLine(QStringLiteral("s%1").arg(i), LineKind::Talk);
            other->AddLine(QStringLiteral("o%1").arg(i), LineKind::Talk);
            query->AddLine(QStringLiteral("q%1").arg(i), LineKind::Talk);
        }
        // Closed and renamed inside the batch: what it held goes first.
        other.reset();
        query->SetName("rob");
        query->AddLine("as rob", LineKind::Talk);
        status->AddLine("last", LineKind::Talk);
        // An entry appended without a window keeps its place too: it comes after "last", which was
        // added just before it.
        AppendToLog("_Status.log", "direct\r\n");
    }
    // Either header fits this pattern. The parentheses keep the alternatives from splitting the
    // whole expression in two.
    const QString stamp = QStringLiteral("Session (Start|Close): %1\r\n").arg(Stamp);
    // Two windows share the Status log, so it opens with two start headers.
    const QString startBoth = QStringLiteral("\r\n") + stamp + QStringLiteral("\r\n") + stamp;
    // One window is still open here, so the only header after the lines is the close header of the
    // one that went inside the batch.
    EXPECT_TRUE(Matches(Log("_Status.log"), startBoth + QStringLiteral("s0\r\no0\r\ns1\r\no1\r\ns2\r\no2\r\n") + stamp
                                                + QStringLiteral("last\r\ndirect\r\n")))
        << Log("_Status.log").toStdString();
    EXPECT_TRUE(Matches(Log("bob.log"), QStringLiteral("\r\n") + stamp + QStringLiteral("q0\r\nq1\r\nq2\r\n") + stamp));
    EXPECT_TRUE(Log("rob.log").endsWith("as rob\r\n"));
}

TEST_F(LogTest, FailedWriteIsToldOnceAndTheNextEntryTriesAgain)
{
    Settings.LogTimestamps = 0;
    auto w = MakeTextWnd(KindQuery, "full");
    QSignalSpy told(w.get(), &CTextWnd::LogWriteFailed);
    // Opens the file and writes to it while writing still works, so the failures below strike a
    // log already in use.
    w->AddLine("kept 1", LineKind::Talk);
    const struct {
        const char* Description;
        bool Batch;
    } cases[] = {{"entry by entry", false}, {"in a batch", true}};
    int round = 0;
    for (const auto& c : cases) {
        // Only the signals of this case are counted. The second case expects a new one, so a
        // successful write in between makes the next failure worth telling again.
        told.clear();
        SetLogWriteFault(true);
        {
            // The batch must end before the fault is lifted. Otherwise its lines would be written
            // after all and nothing would fail.
            std::optional<CLogBatch> batch;
            if (c.Batch)
                batch.emplace();
            for (int i = 0; i < 3; ++i)
                w->AddLine(QStringLiteral("lost %1 %2").arg(round).arg(i), LineKind::Talk);
        }
        SetLogWriteFault(false);
        // Told from the event loop.
        QCoreApplication::processEvents();
        // Three entries fail but one signal comes, naming the file and the system's text for a
        // full disk.
        ASSERT_EQ(told.size(), 1) << c.Description;
        EXPECT_TRUE(told[0][0].toString().contains("full.log")) << c.Description;
        EXPECT_TRUE(told[0][0].toString().contains(QString::fromLocal8Bit(strerror(ENOSPC)))) << c.Description;
        // Follows on from "kept 1": round 0 writes "kept 2" and round 1 "kept 3". The entry must
        // reach the file without the window being reopened.
        w->AddLine(QStringLiteral("kept %1").arg(round + 2), LineKind::Talk);
        EXPECT_TRUE(Log("full.log").endsWith(QStringLiteral("kept %1\r\n").arg(round + 2).toUtf8())) << c.Description;
        // The lost entries are dropped for good and must not turn up with the next successful
        // write.
        EXPECT_FALSE(Log("full.log").contains("lost")) << c.Description;
        // Gives a late second signal the chance to arrive before the count is checked again.
        QCoreApplication::processEvents();
        EXPECT_EQ(told.size(), 1) << c.Description;
        ++round;
    }
}

} // namespace
