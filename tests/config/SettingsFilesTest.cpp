// Kelvo.ini as a file on disk: what a load accepts, and what every save leaves behind.
#include "ProgramDirTest.h"
#include "config/Settings.h"
#include "platform/System.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat because stat would follow the link and describe its target. A missing path counts as
// no link.
bool IsLink(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// ASSERT needs a void function, and a failure here leaves just this helper, not the test that
// called it. The mode is set with chmod afterwards, since the umask would trim a mode given at
// creation.
void Write(const QString& path, const QByteArray& bytes, unsigned mode = 0600)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A FIFO or a directory reads as a marker, without waiting for a writer.
QByteArray Read(const QString& path)
{
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang the test. The marker below
    // keeps a file that cannot be opened apart from an empty one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QByteArray("<none>");
    struct stat st {};
    QByteArray bytes;
    // Opening a directory for reading succeeds, so the type is checked on the open descriptor
    // before any read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return QByteArray("<not a file>");
    }
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

// Takes the length from the array, so zero bytes inside the literal are kept; a plain conversion
// from char* would stop at the first. It works on string literals, not on pointers.
#define RAW(text) QByteArray(text, sizeof(text) - 1)

QStringList Entries(const QString& dir)
{
    // Hidden is needed to see temporary files whose names begin with a dot, and System to see
    // FIFOs. Sorting by name makes lists comparable.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Every field as the writer formats it, so two records compare as the file sees them.
QStringList Record(CSettings& s)
{
    // Goes through SettingsTable, so a key added to the table is compared without a change here.
    QStringList values;
    for (const SettingsRow& row : SettingsTable)
        values << QLatin1String(row.Key) + QLatin1Char('=') + FormatSettingValue(row, s);
    return values;
}

// As root a file's mode does not stop a read: the file-system user becomes nobody for the call.
void WithoutPrivileges(const std::function<void()>& fn)
{
    // An ordinary user is already stopped by the file's mode, and could not switch to another user
    // anyway.
    if (geteuid() != 0) {
        fn();
        return;
    }
    // Returns the previous id, which is put back below. The switch applies to the calling thread
    // alone, so fn has to open its files on this thread.
    const int before = setfsuid(65534);
    fn();
    setfsuid(before);
}

// Whole lines of the saved file, line breaks included, in order.
bool HoldsInOrder(const QByteArray& file, const QList<QByteArray>& lines)
{
    // The search for each line starts after the end of the one before. Other lines may lie between
    // them, but a line listed twice must be there twice.
    qsizetype at = 0;
    for (const QByteArray& line : lines) {
        qsizetype found = -1;
        // A hit counts only at the start of a line. Searching "; Nick1 = x" for "Nick1 = x" hits
        // at offset 2 after a space, so it is passed over and the search goes on one byte later.
        for (qsizetype from = at; (found = file.indexOf(line, from)) >= 0; from = found + 1)
            if (found == 0 || file[found - 1] == '\n')
                break;
        if (found < 0)
            return false;
        at = found + line.size();
    }
    return true;
}

class SettingsFiles : public ProgramDirTest {};

// One kind of Kelvo.ini, carried through making, loading and saving. Refusal decides which half of
// the expectations applies: a refused file must stay untouched, a usable one must be rewritten
// with Kept intact.
struct FileCase {
    const char* Description;
    // Makes Kelvo.ini in the directory given.
    std::function<void(const QString& dir)> Make;
    // Judges Settings right after the load; for refused files this is Defaults, since nothing of
    // them may be taken over.
    std::function<bool(const CSettings&)> Loaded;
    const char* Refusal;          // the reason a refused file is named with; null for a usable file
    bool PasswordWarning;         // a usable file that others can read holds the password
    QList<QByteArray> Kept;       // lines a save keeps byte for byte, in order
    bool ThroughLink = false;     // Kelvo.ini is a link to "target/real.ini"
    bool Unprivileged = false;    // loaded as a user that the file's mode shuts out, even under root
};

// The bytes are captured by value because the returned function runs later, when the table's loop
// has made the directory.
std::function<void(const QString&)> File(QByteArray bytes, unsigned mode = 0600)
{
    return [bytes, mode](const QString& dir) { Write(JoinPath(dir, "Kelvo.ini"), bytes, mode); };
}

bool Defaults(const CSettings& s)
{
    CSettings d;
    return Record(const_cast<CSettings&>(s)) == Record(d);
}

TEST_F(SettingsFiles, TableOfFiles)
{
    // Some rows turn on exact numbers. The long value is 1022 letters and a four-byte character,
    // 1026 bytes before the z; 1022 letters come back, so the character is dropped whole and not
    // split. In "QuitMessage==x" the first '=' ends the key and the second belongs to the value.
    const FileCase cases[] = {
        {"doubled '=' in a base64 password, readable by others", File("ServerPass = cGFzcw==\r\n", 0644),
         [](const CSettings& s) { return s.ServerPass == "cGFzcw=="; }, nullptr, true, {}},
        {"a SASL password readable by others", File("SaslPass = hunter2\r\n", 0604),
         [](const CSettings& s) { return s.SaslPass == "hunter2"; }, nullptr, true, {}},
        {"'=' anywhere in values", File("Realname = a=b==c=\r\nQuitMessage==x\r\n"),
         [](const CSettings& s) { return s.Realname == "a=b==c=" && s.QuitMessage == "=x"; }, nullptr, false, {}},
        {"the design's own examples", File("server=irc\r\nCodepage = UTF8\r\nBackgroundColor = 0x00ff00\r\n"
                                           "ServerPort = 6667abc\r\n; Nick1 = x\r\n"),
         [](const CSettings& s) {
             // Keys match in any case, UTF8 becomes code page 65001, a 0x prefix on a colour is
             // accepted, and 6667abc is read up to the first letter. Nick1 is commented out, so
             // the nick keeps its default.
             return s.Server == "irc" && s.Codepage == 65001u && s.BackgroundColor == 0x00FF00u && s.ServerPort == 6667
                 && s.Nick[0] == "kelvouser";
         },
         nullptr, false, {"; Nick1 = x\r\n"}},
        {"a bad UTF-8 line among good ones",
         File("Ident = \xE2\x82\xAC\r\nRealname = caf\xE9\r\n; caf\xE9 \xFF\r\nQuitMessage = caf\xC3\xA9\r\n"),
         [](const CSettings& s) {
             // The lone byte E9 is not valid UTF-8 and is read as Latin-1, while the lines around
             // it decode as UTF-8. The choice is thus made per line, not for the whole file.
             return s.Ident == QStringLiteral(u"\u20ac") && s.Realname == QStringLiteral(u"caf\u00e9")
                 && s.QuitMessage == QStringLiteral(u"caf\u00e9");
         },
         nullptr, false, {"; caf\xE9 \xFF\r\n"}},
        {"unknown keys, comments, sections, blank lines",
         File("; my settings\r\n[Options]  \r\nColour = red\r\n\r\n ; Server = x\n\nServer = irc.x\r\nUnknown=\r\n"),
         [](const CSettings& s) { return s.Server == "irc.x"; }, nullptr, false,
         {"; my settings\r\n", "[Options]  \r\n", "Colour = red\r\n", "\r\n", " ; Server = x\n", "\n", "Unknown=\r\n"}},
        {"a zero byte", File(RAW("Nick1 = a\nx\0y = 1\nNick1 = b\n")),
         [](const CSettings& s) { return s.Nick[0] == "b"; }, nullptr, false, {RAW("x\0y = 1\n")}},
        {"a byte-order mark before the first key", File("\xEF\xBB\xBFNick1 = bom\r\n; after\r\n"),
         [](const CSettings& s) { return s.Nick[0] == "bom"; }, nullptr, false,
         {"\xEF\xBB\xBFNick1 = bom\r\n", "; after\r\n"}},
        {"a file without a final line break", File("; note\r\nIdent = me"),
         [](const CSettings& s) { return s.Ident == "me"; }, nullptr, false, {"; note\r\n"}},
        {"a long value cut before half a character", File("QuitMessage = " + QByteArray(1022, 'q') + "\xF0\x9F\x98\x80z\r\n"),
         [](const CSettings& s) { return s.QuitMessage == QString(1022, QLatin1Char('q')); }, nullptr, false, {}},
        {"a FIFO",
         [](const QString& dir) { ASSERT_EQ(mkfifo(QFile::encodeName(JoinPath(dir, "Kelvo.ini")).constData(), 0600), 0); },
         Defaults, "not a regular file", false, {}},
        {"an unreadable file",
         [](const QString& dir) {
             // Mode 0200 allows writing but not reading, so the load must fail even though the
             // file exists and has a valid line.
             Write(JoinPath(dir, "Kelvo.ini"), "Nick1 = hidden\r\n", 0200);
             // Only the file's own mode stands in the way.
             ::chmod(QFile::encodeName(QFileInfo(dir).path()).constData(), 0755);
             ::chmod(QFile::encodeName(dir).constData(), 0755);
         },
         Defaults, "Permission denied", false, {}, false, true},
        {"a directory", [](const QString& dir) { ASSERT_TRUE(QDir(dir).mkdir("Kelvo.ini")); }, Defaults,
         "not a regular file", false, {}},
        {"a 2 MiB file", File("Nick1 = big\r\n" + QByteArray(2 * 1024 * 1024, ';')), Defaults, "larger than 1 MiB",
         false, {}},
        {"a symlink to a file",
         [](const QString& dir) {
             ASSERT_TRUE(QDir(dir).mkdir("target"));
             Write(JoinPath(dir, "target/real.ini"), "; linked\r\nNick1 = linked\r\n", 0600);
             // The link text is relative, so it is resolved from the directory that holds the link
             // and not from the working directory.
             ASSERT_EQ(::symlink("target/real.ini", QFile::encodeName(JoinPath(dir, "Kelvo.ini")).constData()), 0);
         },
         [](const CSettings& s) { return s.Nick[0] == "linked"; }, nullptr, false, {"; linked\r\n"}, true},
    };
    int n = 0;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.Description);
        // A directory per case, so each refusal is a notice of its own.
        const QString dir = JoinPath(Dir(), QStringLiteral("case%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(dir));
        // Settings, the notices and the program directory are shared by all rows, so each row
        // resets them before it makes its file; otherwise a value or notice from the row before
        // could pass for its own.
        SetProgramDirectory(dir);
        Settings = CSettings();
        TakeFileNotices();
        c.Make(dir);
        const QString path = JoinPath(dir, "Kelvo.ini");
        const QString real = c.ThroughLink ? JoinPath(dir, "target/real.ini") : path;
        // Kept for two uses: a refused file must still read the same after the save, and a usable
        // one must turn up unchanged as the backup.
        const QByteArray before = Read(real);

        // Just the load runs as the other user. The save below has full rights again, so what
        // holds it back has to be the refusal remembered from the load.
        if (c.Unprivileged)
            WithoutPrivileges([] { LoadSettings(); });
        else
            LoadSettings();
        EXPECT_TRUE(c.Loaded(Settings));
        const QStringList notices = TakeFileNotices();
        if (c.Refusal) {
            ASSERT_EQ(notices.size(), 1) << notices.join('\n').toStdString();
            EXPECT_TRUE(notices[0].contains(path)) << notices[0].toStdString();
            EXPECT_TRUE(notices[0].contains(QLatin1String(c.Refusal))) << notices[0].toStdString();
        } else if (c.PasswordWarning) {
            ASSERT_EQ(notices.size(), 1);
            EXPECT_TRUE(notices[0].contains(path) && notices[0].contains("password")) << notices[0].toStdString();
            for (const QString& secret : {Settings.ServerPass, Settings.SaslPass})
                EXPECT_TRUE(secret.isEmpty() || !notices[0].contains(secret)) << "the password itself is never shown";
        } else {
            EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
        }
        EXPECT_EQ(SettingsSaveAllowed(), c.Refusal == nullptr);

        // A change is made even after a refusal, so the save has something to write and its
        // outcome means something.
        Settings.Nick[1] = QStringLiteral("second");
        // Taken after the change, for comparison with what a fresh load reads back.
        CSettings saved = Settings;
        const bool wrote = SaveSettings();
        EXPECT_TRUE(Dialogs.Boxes().empty()) << "a refused file was already named; a good one saves";
        if (c.Refusal) {
            EXPECT_FALSE(wrote);
            EXPECT_EQ(Read(real), before);
            EXPECT_FALSE(QFileInfo::exists(path + ".bak"));
            EXPECT_EQ(Entries(dir), QStringList({"Kelvo.ini"})) << "nothing written beside it";
            continue;
        }
        ASSERT_TRUE(wrote);
        const QByteArray after = Read(real);
        EXPECT_TRUE(HoldsInOrder(after, c.Kept)) << after.toStdString();
        // The backup lies beside Kelvo.ini itself, also when that is a link; the target's
        // directory gets none, as checked below.
        EXPECT_EQ(Read(path + ".bak"), before);
        // The save tightens the mode as well: a file that was 0644 or 0604 ends up readable by its
        // owner alone.
        EXPECT_EQ(ModeOf(real), 0600u);
        if (c.ThroughLink) {
            EXPECT_TRUE(IsLink(path)) << "the link stays; its target gets the new file";
            EXPECT_EQ(Entries(JoinPath(dir, "target")), QStringList({"real.ini"}));
        }
        EXPECT_EQ(Entries(dir).filter(QStringLiteral(".Kelvo")), QStringList()) << "no temporary file left";

        // A second load reads the same record back; a second save changes nothing.
        Settings = CSettings();
        // Settings was set back to defaults first, so equal records prove that the values came
        // from the file.
        LoadSettings();
        EXPECT_EQ(Record(Settings), Record(saved));
        ASSERT_TRUE(SaveSettings());
        // Saving unchanged settings must give identical bytes; a writer that appended keys again
        // on each save would fail here.
        EXPECT_EQ(Read(real), after);
    }
}

TEST_F(SettingsFiles, PasswordWarningIsGivenOnce)
{
    WriteFile("Kelvo.ini", "ServerPass = secret\r\n");
    ::chmod(QFile::encodeName(PathOf("Kelvo.ini")).constData(), 0640);
    LoadSettings();
    // The second load finds the same readable password and must stay silent, so the two loads
    // leave one notice together.
    LoadSettings();
    EXPECT_EQ(TakeFileNotices().size(), 1);
    ::chmod(QFile::encodeName(PathOf("Kelvo.ini")).constData(), 0600);
    LoadSettings();
    EXPECT_TRUE(TakeFileNotices().isEmpty());
    // The key is there but its value is empty, and the old password stands in a comment; neither
    // counts as a password held by the file.
    WriteFile("Kelvo.ini", "ServerPass = \r\n; ServerPass = old\r\n");
    ::chmod(QFile::encodeName(PathOf("Kelvo.ini")).constData(), 0644);
    LoadSettings();
    EXPECT_TRUE(TakeFileNotices().isEmpty()) << "no password in the file, nothing to warn of";
}

TEST_F(SettingsFiles, BackupLinkIsReplacedNotWrittenThrough)
{
    WriteFile("Kelvo.ini", "Nick1 = a\r\n");
    Write(PathOf("victim"), "precious\n", 0640);
    // The backup's name already exists as a link to another file. A save that opened it for
    // writing would overwrite that file with the old settings.
    ASSERT_EQ(::symlink("victim", QFile::encodeName(PathOf("Kelvo.ini.bak")).constData()), 0);
    LoadSettings();
    Settings.Nick[0] = QStringLiteral("b");
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(Read(PathOf("victim")), QByteArray("precious\n"));
    // The mode is checked as well as the content, since a chmod through the link would alter the
    // other file without changing a byte.
    EXPECT_EQ(ModeOf(PathOf("victim")), 0640u);
    EXPECT_FALSE(IsLink(PathOf("Kelvo.ini.bak")));
    EXPECT_EQ(Read(PathOf("Kelvo.ini.bak")), QByteArray("Nick1 = a\r\n"));
    EXPECT_TRUE(Read(PathOf("Kelvo.ini")).startsWith("Nick1 = b\r\n"));
}

// The old file and its backup, with a change waiting in memory.
class FailingSave : public SettingsFiles {
protected:
    // Has to run before each save that is to fail. The program directory is set before the load,
    // and the changes come after it because the load would overwrite them.
    void Prepare(const QString& dir)
    {
        SetProgramDirectory(dir);
        // The list of boxes grows over the whole test, so the count so far is kept and
        // ExpectUnchanged asks for exactly one more.
        BoxesBefore = Dialogs.Boxes().size();
        Write(JoinPath(dir, "Kelvo.ini"), OldFile);
        Write(JoinPath(dir, "Kelvo.ini.bak"), OldBackup);
        LoadSettings();
        Settings.Nick[0] = QStringLiteral("changed");
        Settings.QuitMessage = QString(3000, QLatin1Char('q'));
    }

    // Expects one failed save since Prepare was called for the same directory. Both files must
    // hold their old bytes, and the user must have been told once, with the reason and the path.
    void ExpectUnchanged(const QString& dir, const char* reason)
    {
        EXPECT_EQ(Read(JoinPath(dir, "Kelvo.ini")), OldFile);
        EXPECT_EQ(Read(JoinPath(dir, "Kelvo.ini.bak")), OldBackup);
        const auto boxes = Dialogs.Boxes();
        ASSERT_EQ(boxes.size(), BoxesBefore + 1);
        EXPECT_TRUE(boxes.back().Text.contains(QLatin1String(reason))) << boxes.back().Text.toStdString();
        EXPECT_TRUE(boxes.back().Text.contains(JoinPath(dir, "Kelvo.ini"))) << boxes.back().Text.toStdString();
        EXPECT_EQ(Settings.Nick[0], QStringLiteral("changed")) << "the change stays in memory";
        EXPECT_TRUE(Entries(dir).filter(QStringLiteral(".Kelvo")).isEmpty()) << "no temporary file left";
    }

    const QByteArray OldFile = "; mine\r\nNick1 = old\r\nQuitMessage = " + QByteArray(2000, 'o') + "\r\n";
    const QByteArray OldBackup = "Nick1 = older\r\n";
    size_t BoxesBefore = 0;
};

TEST_F(FailingSave, WriteFailingMidwayLeavesBothFiles)
{
    // How many bytes the new file takes, from a save that goes through.
    const QString scratch = JoinPath(Dir(), "scratch");
    ASSERT_TRUE(QDir().mkpath(scratch));
    Prepare(scratch);
    ASSERT_TRUE(SaveSettings());
    // Measured from a real save rather than worked out, so the failure points below stay right
    // when the table of settings grows. Every case starts from the same content, so the size holds
    // for all of them.
    const qint64 newSize = Read(JoinPath(scratch, "Kelvo.ini")).size();

    const struct {
        const char* Description;
        // Counted across both files of one save, the settings file first. OldFile has 2037 bytes,
        // so the last case stops 1018 bytes into the backup. By then the new settings are fully
        // written, yet Kelvo.ini must still read as before.
        qint64 BytesBeforeFailure;
    } cases[] = {
        {"nothing can be written", 0},
        {"the settings file stops halfway", newSize / 2},
        {"the settings file is written, its backup stops halfway", newSize + OldFile.size() / 2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        const QString dir = JoinPath(Dir(), QStringLiteral("case%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(dir));
        Prepare(dir);
        // Set after Prepare and lifted with -1 straight after the save, so the fault covers that
        // one save.
        SetAtomicWriteFault(c.BytesBeforeFailure);
        EXPECT_FALSE(SaveSettings());
        SetAtomicWriteFault(-1);
        ExpectUnchanged(dir, "No space left on device");
    }
}

TEST_F(FailingSave, FullDiskLeavesBothFiles)
{
    const QString disk = JoinPath(Dir(), "disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    const QByteArray native = QFile::encodeName(disk);
    // Mounting needs privileges that a normal test run may not have, so a refusal skips the test
    // instead of failing it. The small size lets the disk be filled quickly.
    if (::mount("tmpfs", native.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno)
                     << "): the full disk is covered only by the write fault";
    // The destructor unmounts on every way out, also when an ASSERT returns early, and before the
    // fixture's TearDown. MNT_DETACH lets this succeed while a file on the disk is still open.
    struct Unmount {
        QByteArray Path;
        ~Unmount() { ::umount2(Path.constData(), MNT_DETACH); }
    } unmount{native};

    // Comes after the mount; files written earlier would be hidden beneath it.
    Prepare(disk);
    // Fill what is left, to the last byte.
    const int fd = ::open(QFile::encodeName(JoinPath(disk, "filler")).constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const QByteArray block(4096, 'f');
    // Whole blocks fill the disk fast; the loop ends at the first write that fails.
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    // Single bytes then take up room too small for a block, so that not even a short temporary
    // file finds space.
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);

    // No fault is set here: the error comes from the file system itself, and the outcome must
    // match that of the injected one.
    EXPECT_FALSE(SaveSettings());
    ExpectUnchanged(disk, "No space left on device");
}

} // namespace
