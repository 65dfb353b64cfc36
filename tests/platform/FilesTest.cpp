// Reading only regular files without waiting, and writing through a temporary file and a rename.
#include "platform/System.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Exercises bounded reads, atomic replacement and appending on real files under a temporary
// directory. The table tests call NextCase for each row, which moves Base to a fresh subdirectory,
// and then the row's Make callback, which builds the starting state through At, Put and Link.
// Writes go through Prepare and then Commit, and Listing shows whether a temporary file is left
// beside the target. The last two tests skip NextCase and work directly in the temporary
// directory.
class Files : public ::testing::Test {
public:
    QString At(const QString& name) const { return JoinPath(Base, name); }
    // Starts a directory of its own for the next case.
    void NextCase()
    {
        Base = JoinPath(Temp.path(), QStringLiteral("case%1").arg(++Cases));
        ASSERT_TRUE(QDir().mkpath(Base));
    }
    void Put(const QString& name, const QByteArray& bytes) const
    {
        // The QFile closes when the helper returns, so the bytes are on disk before the code under
        // test opens the path.
        QFile f(At(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void Link(const char* target, const QString& name) const
    {
        // The target is stored as given, not passed through At, so a relative one such as "d/real"
        // resolves from the link's own folder.
        ASSERT_EQ(::symlink(target, QFile::encodeName(At(name)).constData()), 0);
    }
    bool IsLink(const QString& name) const
    {
        // lstat describes the link itself; stat would follow it and S_ISLNK could not be true.
        struct stat st {};
        return ::lstat(QFile::encodeName(At(name)).constData(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    QByteArray Get(const QString& name) const
    {
        QByteArray bytes;
        return ReadWholeFile(At(name), &bytes) ? bytes : QByteArray("<unread>");
    }
    QStringList Listing() const
    {
        // Hidden brings in dot names, System brings in FIFOs and dangling links, and the sort by
        // name lets two listings be compared.
        return QDir(Base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir Temp;
    // Has to stay below Temp: members are initialised in the order they are declared.
    QString Base = Temp.path();
    int Cases = 0;
};

TEST_F(Files, ReadTellsMissingFromRefused)
{
    // The limit passed below is 10 bytes: "0123456789" just fits, while the added x makes 11 and
    // is refused. The FIFO row has no writer, so a read that waited for one would hang the test.
    const struct {
        const char* Description;
        std::function<void(const Files&)> Make; // makes "f"
        ReadStatus Status;
        const char* Reason;
        QByteArray Bytes;
    } cases[] = {
        {"nothing there", [](const Files&) {}, ReadStatus::Missing, "", {}},
        {"a dangling link", [](const Files& t) { t.Link("nowhere", "f"); }, ReadStatus::Missing, "", {}},
        {"a file at the limit", [](const Files& t) { t.Put("f", "0123456789"); }, ReadStatus::Ok, "", "0123456789"},
        {"an empty file", [](const Files& t) { t.Put("f", ""); }, ReadStatus::Ok, "", ""},
        {"a file over the limit", [](const Files& t) { t.Put("f", "0123456789x"); }, ReadStatus::Refused,
         "larger than 10 bytes", {}},
        {"a link to a file", [](const Files& t) { t.Put("g", "linked"); t.Link("g", "f"); }, ReadStatus::Ok, "",
         "linked"},
        {"a directory", [](const Files& t) { ASSERT_TRUE(QDir(t.Base).mkdir("f")); }, ReadStatus::Refused,
         "not a regular file", {}},
        {"a FIFO nobody writes to",
         [](const Files& t) { ASSERT_EQ(mkfifo(QFile::encodeName(t.At("f")).constData(), 0600), 0); },
         ReadStatus::Refused, "not a regular file", {}},
        {"a link loop", [](const Files& t) { t.Link("f", "f"); }, ReadStatus::Refused, "Too many levels of symbolic links",
         {}},
        {"a device", [](const Files& t) { t.Link("/dev/zero", "f"); }, ReadStatus::Refused, "not a regular file", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        NextCase();
        c.Make(*this);
        // A marker value, so that a missing or refused file can be shown to leave the caller's
        // array alone.
        QByteArray bytes = "untouched";
        const ReadResult result = ReadRegularFile(At("f"), 10, &bytes);
        EXPECT_EQ(int(result.Status), int(c.Status));
        EXPECT_EQ(result.Reason, QString::fromLatin1(c.Reason));
        EXPECT_EQ(bytes, c.Status == ReadStatus::Ok ? c.Bytes : QByteArray("untouched"));
    }
}

TEST_F(Files, AtomicWriteReplacesTheRightFile)
{
    const struct {
        const char* Description;
        std::function<void(const Files&)> Make;
        CAtomicFile::LinkRule Rule;
        const char* Written;          // the file that gets the new bytes
        QStringList Untouched;        // files that keep "old"
        bool NameStaysALink;
    } cases[] = {
        {"a new file", [](const Files&) {}, CAtomicFile::FollowLinks, "f", {}, false},
        {"an old file", [](const Files& t) { t.Put("f", "old"); }, CAtomicFile::FollowLinks, "f", {}, false},
        {"through a chain of links", [](const Files& t) {
             ASSERT_TRUE(QDir(t.Base).mkdir("d"));
             t.Put("d/real", "old");
             t.Link("d/real", "mid");
             t.Link("mid", "f");
         }, CAtomicFile::FollowLinks, "d/real", {}, true},
        {"a dangling link makes its target", [](const Files& t) { t.Link("made", "f"); }, CAtomicFile::FollowLinks,
         "made", {}, true},
        {"a link replaced, its target kept", [](const Files& t) { t.Put("victim", "old"); t.Link("victim", "f"); },
         CAtomicFile::ReplaceLinks, "f", {"victim"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        NextCase();
        c.Make(*this);
        CAtomicFile file;
        ASSERT_TRUE(file.Prepare(At("f"), "new", 0600, c.Rule)) << file.Error().toStdString();
        // Until the rename the old file is what a reader sees.
        if (c.Untouched.isEmpty() && QFile::exists(At(c.Written))) {
            // Reached by the old file and the chain of links; the new file and the dangling link
            // have nothing to read before the rename.
            EXPECT_EQ(Get(c.Written), QByteArray("old"));
        }
        ASSERT_TRUE(file.Commit()) << file.Error().toStdString();
        EXPECT_EQ(Get(c.Written), QByteArray("new"));
        // Compared in canonical form, since the same file can be spelled through links; that form
        // is empty for a file that does not exist, hence after Commit.
        EXPECT_EQ(QFileInfo(file.TargetPath()).canonicalFilePath(), QFileInfo(At(c.Written)).canonicalFilePath());
        for (const QString& name : c.Untouched)
            EXPECT_EQ(Get(name), QByteArray("old")) << name.toStdString();
        EXPECT_EQ(IsLink("f"), c.NameStaysALink);
        EXPECT_TRUE(Listing().filter(QStringLiteral(".f.")).isEmpty()) << Listing().join(' ').toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(At(c.Written)).constData(), &st), 0);
        // The mask drops the file type bits. The mode given to Prepare counts, also where an older
        // file was replaced.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(Files, FailedAtomicWriteLeavesNothingBehind)
{
    const struct {
        const char* Description;
        std::function<void(const Files&)> Make;
        qint64 Fault;
        const char* Reason;
        // Tells which step fails: with a directory at "f", Prepare still succeeds and the error
        // comes from Commit.
        bool PrepareFails;
    } cases[] = {
        {"the disk fills", [](const Files& t) { t.Put("f", "old"); }, 2, "No space left on device", true},
        {"a directory stands in the way", [](const Files& t) { ASSERT_TRUE(QDir(t.Base).mkdir("f")); }, -1,
         "Is a directory", false},
        {"the folder is missing", [](const Files&) {}, -1, "No such file or directory", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        NextCase();
        c.Make(*this);
        const QStringList before = Listing();
        // The path hangs on the row's description: rewording "the folder is missing" would send
        // that row to "f" instead of the absent folder "gone".
        const QString path = QString::fromLatin1(c.Description).startsWith("the folder") ? At("gone/f") : At("f");
        CAtomicFile file;
        SetAtomicWriteFault(c.Fault);
        const bool prepared = file.Prepare(path, "new bytes", 0600, CAtomicFile::FollowLinks);
        // Switched off before any check, so the fault cannot reach Commit or a later row.
        SetAtomicWriteFault(-1);
        EXPECT_EQ(prepared, !c.PrepareFails);
        if (prepared) {
            EXPECT_FALSE(file.Commit());
        }
        EXPECT_EQ(file.Error(), QString::fromLatin1(c.Reason));
        // The CAtomicFile is still in scope, so the cleanup has to come from the failed step and
        // not from the destructor.
        EXPECT_EQ(Listing(), before);
        if (QFileInfo(At("f")).isFile()) {
            EXPECT_EQ(Get("f"), QByteArray("old"));
        }
    }
}

TEST_F(Files, UncommittedWriteIsRemoved)
{
    Put("f", "old");
    {
        CAtomicFile file;
        ASSERT_TRUE(file.Prepare(At("f"), "new", 0600, CAtomicFile::FollowLinks));
        // The old "f" and the temporary file; leaving the scope without Commit must remove the
        // second.
        EXPECT_EQ(Listing().size(), 2);
    }
    EXPECT_EQ(Listing(), QStringList({"f"}));
    EXPECT_EQ(Get("f"), QByteArray("old"));
}

TEST_F(Files, AppendsOnlyToRegularFiles)
{
    ASSERT_EQ(mkfifo(QFile::encodeName(At("fifo")).constData(), 0600), 0);
    qint64 before = -1;
    // Nothing reads from this FIFO, so an open that waited for a reader would never return.
    EXPECT_FALSE(AppendToFileAt(At("fifo"), "x", 0600, &before));
    EXPECT_FALSE(AppendToFile(Temp.path(), "x", 0600));
    EXPECT_TRUE(AppendToFileAt(At("log"), "ab", 0600, &before));
    EXPECT_EQ(before, 0);
    EXPECT_TRUE(AppendToFileAt(At("log"), "c", 0600, &before));
    // The size before the append: 0 for the new file, then 2 once "ab" is in it.
    EXPECT_EQ(before, 2);
    EXPECT_EQ(Get("log"), QByteArray("abc"));
}

} // namespace
