/*
 * Drives the events script through real files: a test writes Kelvo_events.ini, loads it, then
 * compares the sections or runs one and compares the lines sent and shown. Section 0 holds what
 * stands before the first header, 1 is [Connect] and 2 is [Join]. Parsing tests load a script of
 * their own, while tests of running use the one inside the server window that Create makes. The
 * file has to exist before Create, because the window reads it at that moment. Notices about
 * unusable files collect in a list outside the script until they are taken.
 */
#include "ServerFixture.h"
#include "config/EventsScript.h"
#include "display/ConversationWnd.h"

#include "platform/System.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>
#include <QFileInfo>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class EventsScript : public ServerFixture {};

TEST_F(EventsScript, FileIsCutIntoSections)
{
    // Before, Connect and Join are the expected sections 0, 1 and 2, where each line ends in CR LF
    // whatever the file used.
    struct Case {
        const char* Desc;
        QByteArray File;
        QString Before, Connect, Join;
    };
    // A line feed at the end of the file leaves one more, empty line, so "/join #a\r\n" becomes
    // "/join #a\r\n\r\n". Only directly adjacent line feeds merge: "\n\n\n" is one break, but in
    // "\r\n\r\n" a CR stands between them and the empty line stays. The case with a zero byte
    // passes its length, 29, because QByteArray would otherwise stop at the zero. Decoding is
    // chosen line by line: a lone \xe9 is not valid UTF-8 and is read as a single-byte character,
    // while its neighbours are still read as UTF-8.
    const Case cases[] = {
        {"padded header in capitals", "  [CONNECT]  \r\n/join #a\r\n", "", "/join #a\r\n\r\n", ""},
        {"header with a comment is an ordinary line", "[Connect] ; main\n/join #a", "[Connect]\r\n/join #a\r\n", "",
         ""},
        {"comments with and without a space", "[Connect]\n/join #a ; my channel\n/join #b;my channel", "",
         "/join #a\r\n/join #b\r\n", ""},
        {"a comment alone leaves an empty line", "[Join]\n; note\n/me waves", "", "", "\r\n/me waves\r\n"},
        {"two [Join] parts are joined in file order", "[join]\n/me one\n[Connect]\n/join #x\n[JOIN]\n/me two", "",
         "/join #x\r\n", "/me one\r\n/me two\r\n"},
        {"no header: everything before", "/join #a", "/join #a\r\n", "", ""},
        {"a zero byte ends the text", QByteArray("[Connect]\n/join #a\n\0/join #b\n", 29), "", "/join #a\r\n\r\n", ""},
        {"other brackets are ordinary lines", "[Join]\n[Other]\n\t  /me x  \t", "", "", "[Other]\r\n/me x\r\n"},
        {"runs of line feeds count as one", "[Connect]\n\n\n/join #a\r\n\r\n/join #b", "", "/join #a\r\n\r\n/join #b\r\n",
         ""},
        {"bytes in code page 0", "[Join]\n/me caf\xe9", "", "", QStringLiteral("/me caf\u00e9\r\n")},
        {"utf-8 bytes", "[Join]\n/me caf\xc3\xa9", "", "", QStringLiteral("/me caf\u00e9\r\n")},
        {"a byte-order mark before the first header", "\xEF\xBB\xBF[Connect]\n/join #a", "", "/join #a\r\n", ""},
        {"one legacy line garbles no other", "[Join]\n/me caf\xe9\n/me caf\xc3\xa9\r\n/me \xe2\x82\xac", "", "",
         QStringLiteral("/me caf\u00e9\r\n/me caf\u00e9\r\n/me \u20ac\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desc);
        WriteFile(QStringLiteral("Kelvo_events.ini"), c.File);
        // A new script for each case, since loading adds to the sections already there.
        CEventsScript script;
        script.LoadEvents();
        EXPECT_EQ(script.Sections[0], c.Before);
        EXPECT_EQ(script.Sections[1], c.Connect);
        EXPECT_EQ(script.Sections[2], c.Join);
    }
}

TEST_F(EventsScript, MissingFileLeavesNoScript)
{
    CEventsScript script;
    script.LoadEvents();
    for (const QString& section : script.Sections)
        EXPECT_TRUE(section.isEmpty());
    script.RunEvents(1); // no owner, no lines: nothing to do
}

TEST_F(EventsScript, FilesThatCannotBeUsedAreRefusedAndNamed)
{
    // In each case something exists under the right name but must not be loaded. The FIFO has no
    // writer, so a loader that simply opened it for reading would block and hang the test instead
    // of failing it.
    const struct {
        const char* Desc;
        // Returns void because the ASSERT macros need that. A failed one leaves only this
        // function, not the test that called it.
        std::function<void(const QString& path)> Make;
        const char* Reason;
        bool Unprivileged = false; // loaded as a user the file's mode shuts out, even under root
    } cases[] = {
        {"an unreadable file",
         [](const QString& path) {
             // Mode 0200 takes away read permission even from the owner. The two directories above
             // the file are opened to 0755 so that the other user gets as far as the file and is
             // refused by its own mode.
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("[Connect]\n/join #a\n");
             f.close();
             ::chmod(QFile::encodeName(path).constData(), 0200);
             ::chmod(QFile::encodeName(QFileInfo(path).path()).constData(), 0755);
             ::chmod(QFile::encodeName(QFileInfo(QFileInfo(path).path()).path()).constData(), 0755);
         },
         "Permission denied", true},
        {"a FIFO", [](const QString& path) { ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         "not a regular file"},
        {"a directory", [](const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); }, "not a regular file"},
        {"a 2 MiB file",
         [](const QString& path) {
             // The content is a valid script followed by one long comment, so size is the only
             // ground for refusing it. QFile writes out its buffer and closes when it goes out of
             // scope here.
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("[Connect]\n/join #a\n" + QByteArray(2 * 1024 * 1024, ';'));
         },
         "larger than 1 MiB"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Desc);
        // A directory per case, because the same file name has to be a file, a FIFO and a
        // directory in turn, and the notice is checked for this case's own path.
        const QString dir = JoinPath(Dir(), QStringLiteral("case%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(dir));
        SetProgramDirectory(dir);
        const QString path = JoinPath(dir, QStringLiteral("Kelvo_events.ini"));
        c.Make(path);
        CEventsScript script;
        // setfsuid drops root's override of file modes for this thread alone.
        const int before = c.Unprivileged && geteuid() == 0 ? setfsuid(65534) : -1;
        // before is the previous id, 0 for root, when the switch was made and -1 when it was not;
        // that is why 0 counts as a value to restore. The id must be back before the next case
        // creates its files.
        script.LoadEvents();
        if (before >= 0)
            setfsuid(before);
        for (const QString& section : script.Sections)
            EXPECT_TRUE(section.isEmpty());
        // Exactly one notice in each round also shows that taking the notices empties the list;
        // otherwise the second case would find two.
        const QStringList notices = TakeFileNotices();
        ASSERT_EQ(notices.size(), 1);
        EXPECT_TRUE(notices[0].contains(path)) << notices[0].toStdString();
        EXPECT_TRUE(notices[0].contains(QLatin1String(c.Reason))) << notices[0].toStdString();
    }
}

TEST_F(EventsScript, StatusNamesEachFileThatCannotBeUsedOnce)
{
    // A directory in place of the settings file and a FIFO in place of the script: both are
    // refused, and both refusals must reach the Status window.
    ASSERT_TRUE(QDir(Dir()).mkdir(QStringLiteral("Kelvo.ini")));
    ASSERT_EQ(mkfifo(QFile::encodeName(PathOf(QStringLiteral("Kelvo_events.ini"))).constData(), 0600), 0);
    Create(false);
    const QStringList status = LinesOf(QStringLiteral("Status"));
    // The full path is part of the filter, so the two files are counted apart and a repeated
    // notice would give 2.
    const QStringList settings = status.filter(PathOf(QStringLiteral("Kelvo.ini")) + QStringLiteral(" cannot be used"));
    const QStringList events = status.filter(PathOf(QStringLiteral("Kelvo_events.ini")) + QStringLiteral(" cannot be used"));
    EXPECT_EQ(settings.size(), 1) << status.join('\n').toStdString();
    EXPECT_EQ(events.size(), 1) << status.join('\n').toStdString();
    EXPECT_FALSE(SettingsSaveAllowed());
    // The server window's next reload says nothing new.
    LoadSettings();
    Server->Session.Events.LoadEvents();
    EXPECT_TRUE(TakeFileNotices().isEmpty());
}

TEST_F(EventsScript, LoadingAppends)
{
    WriteFile(QStringLiteral("Kelvo_events.ini"), "[Connect]\n/join #a");
    CEventsScript script;
    script.LoadEvents();
    // The second call does not clear the sections, so the one /join of the file now stands there
    // twice. Replacing a script means starting from empty sections.
    script.LoadEvents();
    EXPECT_EQ(script.Sections[1], QStringLiteral("/join #a\r\n/join #a\r\n"));
}

TEST_F(EventsScript, ServerWindowLoadsItsFileAtCreation)
{
    WriteFile(QStringLiteral("Kelvo_events.ini"), "[Connect]\r\n/join #home\r\n[Join]\r\n/me waves\r\n");
    Create();
    EXPECT_EQ(Server->Session.Events.Sections[1], QStringLiteral("/join #home\r\n"));
    // Later edits reach only server windows created later.
    WriteFile(QStringLiteral("Kelvo_events.ini"), "[Connect]\r\n/join #other\r\n");
    // Runs the lines held in memory: the file already says #other, yet #home is joined.
    Server->Session.Events.RunEvents(1);
    EXPECT_EQ(TakeSent(), QStringList({"JOIN #home"}));
}

TEST_F(EventsScript, RunningSections)
{
    struct Case {
        const char* Desc;
        QByteArray File;
        bool ChannelVisible;
        int Section;
        QStringList Sent;
        QStringList Channel; // lines added to "#c"
    };
    // Kept out of the literals below because a hex escape takes in every hex digit after it:
    // "\x01ACTION" would start with the single escape \x01AC.
    const QString ctcp(QChar(0x01));
    // Sent lists the lines for the server, Channel the lines that appear in "#c", such as the echo
    // of one's own message. Text without a slash goes to whatever channel is in front, so the same
    // "hello" is sent in one case and dropped in another. Section 0 has a line in its case and
    // still runs nothing; 3 lies just past the last section.
    const Case cases[] = {
        {"connect lines in order", "[Connect]\n/join #a\n/JOIN #b key", false, 1, {"JOIN #a", "JOIN #b key"}, {}},
        {"join lines of both parts", "[Join]\n/me one\n[Connect]\n/join #x\n[Join]\n/me two", true, 2,
         {"PRIVMSG #c :" + ctcp + "ACTION one" + ctcp, "PRIVMSG #c :" + ctcp + "ACTION two" + ctcp},
         {"* kelvouser one", "* kelvouser two"}},
        {"message text goes to the visible channel", "[Connect]\nhello", true, 1, {"PRIVMSG #c :hello"},
         {"<kelvouser> hello"}},
        {"message text with Status visible is dropped", "[Connect]\nhello", false, 1, {}, {}},
        {"a header with a comment runs as text", "[Connect]\n[Connect] ; main", true, 1, {"PRIVMSG #c :[Connect]"},
         {"<kelvouser> [Connect]"}},
        {"a comment runs nothing", "[Connect]\n; note\n   \n", true, 1, {}, {}},
        {"no header runs nothing", "/join #a", true, 1, {}, {}},
        {"no header runs nothing on join", "/join #a", true, 2, {}, {}},
        {"the lines before the first header never run", "/join #a\n[Join]", true, 0, {}, {}},
        {"a section out of range runs nothing", "[Connect]\n/join #a", true, 3, {}, {}},
        {"lines run as typed, not literally, answered in the window in front", "[Connect]\n/hallo\n/nosuch", true, 1,
         {}, {"was?", "Command not found: nosuch"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desc);
        WriteFile(QStringLiteral("Kelvo_events.ini"), c.File);
        Create();
        Server->OpenWindow(KindChannel, QStringLiteral("#c"));
        // The channel just opened is in front; selecting window 1 puts Status there instead.
        if (!c.ChannelVisible)
            Server->SelectWindow(1);
        // Discards what opening the window may have sent, so that only the script's own lines are
        // compared.
        TakeSent();
        // Lines already in the channel are skipped by count, which leaves just those the section
        // adds.
        const qsizetype before = LinesOf(QStringLiteral("#c")).size();
        Server->Session.Events.RunEvents(c.Section);
        EXPECT_EQ(TakeSent(), c.Sent);
        EXPECT_EQ(LinesOf(QStringLiteral("#c")).mid(before), c.Channel);
        // Each case needs a fresh window and directory, but the framework sets up only once per
        // test. The last SetUp is matched by the framework's own TearDown.
        TearDown();
        SetUp();
    }
}

TEST_F(EventsScript, LinesReportFailuresLikeTypedOnes)
{
    WriteFile(QStringLiteral("Kelvo_events.ini"), "[Connect]\n/nosuch\n/join #a");
    Create(false);
    const qsizetype before = LinesOf(QStringLiteral("Status")).size();
    // A failing line does not end the run: /nosuch is reported, then /join is still tried and gets
    // its own answer.
    Server->Session.Events.RunEvents(1);
    EXPECT_EQ(LinesOf(QStringLiteral("Status")).mid(before),
              QStringList({"Command not found: nosuch", "Not connected!"}));
}

} // namespace
