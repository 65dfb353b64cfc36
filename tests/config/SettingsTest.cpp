/*
 * Drives Kelvo.ini through LoadSettings and SaveSettings and checks both sides: the globals
 * Settings and ExtraNetworks in memory, and the lines or raw bytes in the file. The globals
 * outlive a table row, so a row starts from a fresh CSettings before its file is written and
 * loaded. The tests with a second instance depend on their order: load, foreign write, local
 * change, save. One test asks the settings table directly and touches no file.
 */
#include "ProgramDirTest.h"
#include "config/Networks.h"
#include "config/Settings.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

class SettingsFile : public ProgramDirTest {
protected:
    // Splitting at CR LF leaves an empty piece behind the final line end: "a\r\nb\r\n" gives "a",
    // "b" and "", and takeLast checks and removes the third. Without a final CR LF the check fails
    // and the last real line is missing from the result. A file with bare LF ends would not be
    // split at all.
    QStringList SavedLines()
    {
        const QString text = QString::fromUtf8(ReadFile(QStringLiteral("Kelvo.ini")));
        QStringList lines = text.split(QStringLiteral("\r\n"));
        EXPECT_EQ(lines.takeLast(), QString()) << "file ends with CR LF";
        return lines;
    }
};

TEST_F(SettingsFile, DefaultsSavedIntoAnEmptyFile)
{
    WriteFile(QStringLiteral("Kelvo.ini"), QByteArray());
    SaveSettings();
    const QStringList lines = SavedLines();
    // An empty file has no line: nothing stands before the appended keys.
    ASSERT_EQ(lines.size(), 41);
    EXPECT_EQ(lines[0], QStringLiteral("Server = irc.libera.chat"));
    EXPECT_EQ(lines[1], QStringLiteral("ServerPort = 6667"));
    for (const char* expected : {"JoinColor = 008000", "PartColor = FF0000", "Codepage = acp",
                                 "ConversationFontSize = 11", "BackgroundColor = FFFFFF",
                                 "Realname = This person is using Kelvo now, please tolerate."})
        EXPECT_TRUE(lines.contains(QString::fromLatin1(expected))) << expected;
    // The " =" behind the name keeps a longer key that starts with it, or a value that mentions
    // it, from counting as the key.
    for (const char* absent : {"ServerPass", "Nick2", "Nick9", "NotifyList"})
        EXPECT_FALSE(lines.join('\n').contains(QString::fromLatin1(absent) + " =")) << absent;
    // The settings added after the classic table follow it, in their order; empty ones are not written.
    EXPECT_EQ(lines.mid(lines.size() - 7),
              QStringList({QStringLiteral("OffscreenBuffering = 0"), QStringLiteral("ScrollbackLines = 20000"),
                           QStringLiteral("PingTimeout = 90"), QStringLiteral("AutoReconnect = 1"),
                           QStringLiteral("SaslRequired = 0"), QStringLiteral("ConfirmExit = 1"),
                           QStringLiteral("RejoinAtStart = 1")}));
}

// Check receives the global Settings after the load. File is a C string and ends at its first zero
// byte, so the loop builds two contents itself: the 3000-character value, marked by a null File,
// and the line with a zero byte.
struct LoadCase {
    const char* Description;
    const char* File;
    std::function<bool(const CSettings&)> Check;
};

TEST_F(SettingsFile, LoadTable)
{
    // Lines apply in file order: after ServerPort = 7000 the line ServerPort = abc has no number,
    // so 7000 stays, while 6667abc yields its leading 6667. The first '=' divides key and value,
    // so QuitMessage==x = y= gives "=x = y=".
    const LoadCase cases[] = {
        {"lower-case key, no spaces", "server=irc", [](const CSettings& s) { return s.Server == "irc"; }},
        {"comment", "; Server = x", [](const CSettings& s) { return s.Server == "irc.libera.chat"; }},
        {"space before ';' is a key that matches nothing", " ; Server = x",
         [](const CSettings& s) { return s.Server == "irc.libera.chat"; }},
        {"section header ignored", "[Options]\nNick1=bob", [](const CSettings& s) { return s.Nick[0] == "bob"; }},
        {"code page name any case", "Codepage = UTF8", [](const CSettings& s) { return s.Codepage == 65001u; }},
        {"unknown code page keeps the value", "Codepage = utf7\nCodepage = latin1",
         [](const CSettings& s) { return s.Codepage == 65000u; }},
        {"0x colour", "BackgroundColor = 0x00ff00", [](const CSettings& s) { return s.BackgroundColor == 0x00FF00u; }},
        {"'=' in a value is kept as written", "Realname = a==b", [](const CSettings& s) { return s.Realname == "a==b"; }},
        {"a base64 password keeps its padding", "ServerPass = cGFzcw==",
         [](const CSettings& s) { return s.ServerPass == "cGFzcw=="; }},
        {"'=' anywhere after the first", "QuitMessage==x = y=", [](const CSettings& s) { return s.QuitMessage == "=x = y="; }},
        {"number then letters", "ServerPort = 6667abc\r\n", [](const CSettings& s) { return s.ServerPort == 6667; }},
        {"no number keeps the value", "ServerPort = 7000\r\nServerPort = abc\r\n",
         [](const CSettings& s) { return s.ServerPort == 7000; }},
        {"last line wins", "Nick1 = a\nNick1 = b", [](const CSettings& s) { return s.Nick[0] == "b"; }},
        {"CR LF and tabs trimmed", "Ident\t=\tme \r\n", [](const CSettings& s) { return s.Ident == "me"; }},
        {"negative number", "NicklistWidth = -5", [](const CSettings& s) { return s.NicklistWidth == -5; }},
        {"a line with a zero byte carries no setting; the lines after it do", "Nick1 = a\nx\0\nNick1 = b",
         [](const CSettings& s) { return s.Nick[0] == "b"; }},
        {"long string cut to 1023", nullptr, [](const CSettings& s) { return s.QuitMessage.size() == 1023; }},
        {"legacy bytes read as Windows-1252", "Realname = caf\xE9", [](const CSettings& s) {
             return s.Realname == QStringLiteral(u"café"); }},
        {"one legacy line garbles no other", "Ident = \xE2\x82\xAC\nRealname = caf\xE9\nQuitMessage = caf\xC3\xA9",
         [](const CSettings& s) {
             return s.Ident == QStringLiteral(u"\u20ac") && s.Realname == QStringLiteral(u"café")
                 && s.QuitMessage == QStringLiteral(u"café");
         }},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.Description);
        // A setting the file does not name keeps its old value. Without this reset the comment row
        // would still see "irc" from the row before it instead of the default server.
        Settings = CSettings();
        QByteArray bytes;
        if (c.File)
            bytes = QByteArray(c.File, qsizetype(std::char_traits<char>::length(c.File)));
        else
            bytes = "QuitMessage = " + QByteArray(3000, 'q');
        // Measured as a C string this content would stop after "Nick1 = a\nx", 11 bytes, and the
        // second Nick1 would be lost. The length 22 takes in the zero byte and all that follows.
        // The row is recognised by the start of its description, so rewording that text disables
        // this branch.
        if (QByteArray(c.Description).startsWith("a line with a zero byte"))
            bytes = QByteArray("Nick1 = a\nx\0\nNick1 = b", 22);
        WriteFile(QStringLiteral("Kelvo.ini"), bytes);
        LoadSettings();
        EXPECT_TRUE(c.Check(Settings));
    }
}

TEST_F(SettingsFile, NoFileOnLoadKeepsDefaults)
{
    // 1234 differs from the default 6667, so a load that reset the record would be noticed.
    Settings.ServerPort = 1234;
    LoadSettings();
    EXPECT_EQ(Settings.ServerPort, 1234);
}

struct SaveCase {
    const char* Description;
    QByteArray Before;
    QByteArray ExpectedStart; // the rewritten lines before the appended keys
};

TEST_F(SettingsFile, RewriteTable)
{
    // A line with a known key is written anew from memory under the key's old spelling; other
    // lines go back as they were. Both Nick1 lines therefore become b, the value the load kept
    // last, and the byte E9 stays in the comment but turns into its UTF-8 form C3 A9 in Realname.
    const SaveCase cases[] = {
        {"key keeps its spelling", "server=irc\r\n", "server = irc\r\n"},
        {"comment and a spaced ';' kept", "; Server = x\r\n ; Server = x\r\n", "; Server = x\r\n ; Server = x\r\n"},
        {"section header kept as it was", "[Options]   \r\n", "[Options]   \r\n"},
        {"colour written as six digits", "BackgroundColor = 0x00ff00", "BackgroundColor = 00FF00\r\n"},
        {"unknown code page written as the current one", "Codepage = latin1\r\n", "Codepage = acp\r\n"},
        {"LF file keeps its blank lines and line ends", "Ident = a\n\n\nRealname = b\n", "Ident = a\n\n\nRealname = b\n"},
        {"CR LF blank line survives", "Ident = a\r\n\r\nRealname = b\r\n", "Ident = a\r\n\r\nRealname = b\r\n"},
        {"two Nick1 lines both rewritten", "Nick1 = a\r\nNick1 = b\r\n", "Nick1 = b\r\nNick1 = b\r\n"},
        {"unknown key kept", "Colour = red\r\nIdent = x", "Colour = red\r\nIdent = x\r\n"},
        {"legacy bytes of an untouched line kept", "; caf\xE9\r\nRealname = caf\xE9\r\n", "; caf\xE9\r\nRealname = caf\xC3\xA9\r\n"},
        {"a zero byte and what follows kept", QByteArray("x\0y = 1\r\nIdent = z\r\n", 19), QByteArray("x\0y = 1\r\nIdent = z\r\n", 19)},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.Description);
        Settings = CSettings();
        WriteFile(QStringLiteral("Kelvo.ini"), c.Before);
        LoadSettings();
        ASSERT_TRUE(SaveSettings());
        const QByteArray saved = ReadFile(QStringLiteral("Kelvo.ini"));
        EXPECT_TRUE(saved.startsWith(c.ExpectedStart)) << saved.left(c.ExpectedStart.size() + 20).toStdString();
        // The keys the file lacked follow, in table order, each once.
        const QStringList appended = QString::fromUtf8(saved.mid(c.ExpectedStart.size())).split(QRegularExpression("\r?\n"));
        // The split above takes LF as well as CR LF because one row keeps LF line ends. No row
        // names OffscreenBuffering in Before, so it has to turn up once among the appended keys.
        EXPECT_EQ(appended.filter(QRegularExpression(QStringLiteral("^OffscreenBuffering = "))).size(), 1);
        EXPECT_EQ(ReadFile(QStringLiteral("Kelvo.ini.bak")), c.Before);
    }
}

TEST_F(SettingsFile, SaveWithoutFileCreatesItOwnerOnly)
{
    Settings.Nick[0] = QStringLiteral("changed");
    Settings.ServerPass = QStringLiteral("secret");
    SaveSettings();
    ASSERT_TRUE(Exists(QStringLiteral("Kelvo.ini")));
    EXPECT_FALSE(Exists(QStringLiteral("Kelvo.ini.bak")));
    const QStringList lines = SavedLines();
    EXPECT_EQ(lines[0], QStringLiteral("Server = irc.libera.chat"));
    EXPECT_TRUE(lines.contains(QStringLiteral("Nick1 = changed")));
    EXPECT_TRUE(lines.contains(QStringLiteral("ServerPass = secret")));
    // The file holds ServerPass as plain text, hence the owner-only mode. The second save below
    // makes a backup with the same password in it, which needs the same mode.
    EXPECT_EQ(ModeOf(PathOf(QStringLiteral("Kelvo.ini"))), 0600u);

    SaveSettings();
    EXPECT_EQ(ModeOf(PathOf(QStringLiteral("Kelvo.ini.bak"))), 0600u);
    // A saved file loads back to the same record.
    Settings = CSettings();
    LoadSettings();
    EXPECT_EQ(Settings.Nick[0], QStringLiteral("changed"));
    EXPECT_EQ(Settings.ServerPass, QStringLiteral("secret"));
}

TEST_F(SettingsFile, SavesDoNotGrowTheFile)
{
    // The first save appends the settings this one-line file lacks; the second finds them there
    // and must write identical bytes. Checking once[1] shows that no blank line slips in between
    // the old line and the appended ones.
    WriteFile(QStringLiteral("Kelvo.ini"), "Ident = a\r\n");
    LoadSettings();
    SaveSettings();
    const QStringList once = SavedLines();
    EXPECT_EQ(once[0], QStringLiteral("Ident = a"));
    EXPECT_NE(once[1], QString());
    const QByteArray first = ReadFile(QStringLiteral("Kelvo.ini"));
    SaveSettings();
    EXPECT_EQ(ReadFile(QStringLiteral("Kelvo.ini")), first);
}

// The two indexes pin the order of the table, which is also the order of keys appended to a file.
// Lookup ignores case and gives null for an unknown key, or -1 for an unknown code page. IntField
// returns a pointer into the record it is passed, so the row itself holds no value.
TEST(SettingsTableTest, ShapeAndLookup)
{
    EXPECT_EQ(SettingsTable[0].Key, std::string("Server"));
    EXPECT_EQ(SettingsTable[44].Key, std::string("OffscreenBuffering"));
    const SettingsRow* row = FindSetting(QStringLiteral("nicklistwidth"));
    ASSERT_NE(row, nullptr);
    CSettings s;
    EXPECT_EQ(*row->IntField(s), 50);
    EXPECT_EQ(FindSetting(QStringLiteral("Nick10")), nullptr);
    EXPECT_EQ(CodepageByName(QStringLiteral("UTF8")), 65001);
    EXPECT_EQ(CodepageByName(QStringLiteral("latin1")), -1);
    CSettings defaults;
    EXPECT_EQ(defaults.ShowUserHost, 1);
    EXPECT_EQ(defaults.RejoinOnConnect, 1);
    EXPECT_EQ(defaults.ServerSecureBehaviour, 0);
}

} // namespace

namespace {

// Two instances on one program folder: another one saves between this one's load and its save.
struct TwoInstanceCase {
    const char* Description;
    std::function<void()> ChangeHere; // what this instance changes before its save
    QStringList Expected;             // lines the file holds afterwards
    QStringList Absent;
};

// The rows fix the merge rule: a key unchanged here since the load takes the file's present value,
// a changed one takes the value in memory. With Nick1 loaded as first and set to mine, the save
// writes mine and still keeps AB:CD. If both changed the fingerprint, EF:01 replaces AB:CD.
TEST_F(SettingsFile, ASaveKeepsWhatAnotherInstanceSavedMeanwhile)
{
    const QString pin = QStringLiteral("AB:CD");
    const TwoInstanceCase cases[] = {
        {"OK with no changes keeps the other's fingerprint", [] {},
         {QStringLiteral("ServerFingerprints = AB:CD"), QStringLiteral("Nick1 = first")}, {}},
        {"a change here and the other's both hold", [] { Settings.Nick[0] = QStringLiteral("mine"); },
         {QStringLiteral("ServerFingerprints = AB:CD"), QStringLiteral("Nick1 = mine")}, {QStringLiteral("Nick1 = first")}},
        {"a key both changed takes this save's value", [] { Settings.ServerFingerprints = QStringLiteral("EF:01"); },
         {QStringLiteral("ServerFingerprints = EF:01")}, {QStringLiteral("ServerFingerprints = AB:CD")}},
    };
    for (const TwoInstanceCase& c : cases) {
        SCOPED_TRACE(c.Description);
        Settings = CSettings();
        WriteFile(QStringLiteral("Kelvo.ini"), "Nick1 = first\r\nServerPort = 6667\r\n");
        LoadSettings();
        // The other instance stores a fingerprint.
        WriteFile(QStringLiteral("Kelvo.ini"), "Nick1 = first\r\nServerPort = 6667\r\nServerFingerprints = AB:CD\r\n");
        // The change must follow the load, which would overwrite Nick1 with the file's value.
        c.ChangeHere();
        ASSERT_TRUE(SaveSettings());
        const QStringList lines = SavedLines();
        for (const QString& line : c.Expected)
            EXPECT_TRUE(lines.contains(line)) << line.toStdString() << " in " << lines.join('|').toStdString();
        for (const QString& line : c.Absent)
            EXPECT_FALSE(lines.contains(line)) << line.toStdString();
        // A merge that appended a key already present would pass a contains check; the count
        // exposes the second line.
        EXPECT_EQ(lines.count(QStringLiteral("ServerPort = 6667")), 1);
    }
    // The value the other instance stored is this instance's too once it saved.
    Settings = CSettings();
    WriteFile(QStringLiteral("Kelvo.ini"), "Nick1 = first\r\n");
    LoadSettings();
    WriteFile(QStringLiteral("Kelvo.ini"), "Nick1 = first\r\nServerFingerprints = AB:CD\r\n");
    // Nothing loads the file again here, so the fingerprint can reach memory through the save
    // alone.
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(Settings.ServerFingerprints, pin);
    // And a later save here, without changes of its own, still keeps it.
    ASSERT_TRUE(SaveSettings());
    EXPECT_TRUE(SavedLines().contains(QStringLiteral("ServerFingerprints = AB:CD")));
}

// The same for a network section: the other instance stores a pin for the second network.
struct SectionCase {
    const char* Description;
    std::function<void()> ChangeHere;
    const char* Pins; // the second network's ServerPins afterwards, in the file and in memory
};

TEST_F(SettingsFile, ASaveKeepsWhatAnotherInstanceSavedInANetworkSection)
{
    // Keys before the first section belong to Settings. The sections fill ExtraNetworks in file
    // order, so index 0 is Two and index 1 is Three.
    const QByteArray before = "Nick1 = first\r\n"
                              "[Kelvo network]\r\nNetworkName = Two\r\nServer = irc.two.example\r\n"
                              "[Kelvo network]\r\nNetworkName = Three\r\nServer = irc.three.example\r\n";
    QByteArray meanwhile = before;
    meanwhile.replace("Server = irc.two.example\r\n", "Server = irc.two.example\r\nServerPins = irc.two.example:6697=AB\r\n");
    const SectionCase cases[] = {
        {"OK with no changes keeps the pin", [] {}, "irc.two.example:6697=AB"},
        {"a change in the first block here and the pin both hold",
         [] { Settings.Nick[0] = QStringLiteral("mine"); }, "irc.two.example:6697=AB"},
        {"a change in the same section here and the pin both hold",
         [] { ExtraNetworks[0]->Values.Channels = QStringLiteral("#mine"); }, "irc.two.example:6697=AB"},
        {"a pin both stored takes this save's value",
         [] { ExtraNetworks[0]->Values.ServerPins = QStringLiteral("irc.two.example:6697=CD"); },
         "irc.two.example:6697=CD"},
    };
    for (const SectionCase& c : cases) {
        SCOPED_TRACE(c.Description);
        Settings = CSettings();
        ExtraNetworks.clear();
        WriteFile(QStringLiteral("Kelvo.ini"), before);
        LoadSettings();
        ASSERT_EQ(ExtraNetworks.size(), 2u);
        WriteFile(QStringLiteral("Kelvo.ini"), meanwhile);
        c.ChangeHere();
        ASSERT_TRUE(SaveSettings());
        const QStringList lines = SavedLines();
        const QString pinLine = QStringLiteral("ServerPins = ") + QLatin1String(c.Pins);
        EXPECT_EQ(lines.count(pinLine), 1) << lines.join('|').toStdString();
        // The count above asks for the exact line, this one for the key with whatever value, so a
        // leftover AB beside the new CD is caught too.
        EXPECT_EQ(lines.filter(QStringLiteral("ServerPins")).size(), 1);
        // The pin stands in the second network's section, not the third's.
        EXPECT_LT(lines.indexOf(pinLine), lines.indexOf(QStringLiteral("NetworkName = Three")));
        EXPECT_EQ(ExtraNetworks[0]->Values.ServerPins, QLatin1String(c.Pins));
        EXPECT_EQ(ExtraNetworks[1]->Values.ServerPins, QString());
        // A later save here, without changes of its own, keeps it.
        ASSERT_TRUE(SaveSettings());
        EXPECT_EQ(SavedLines().count(pinLine), 1);
    }
    // The networks live in a global of their own that a new CSettings does not reset, so they
    // would still be there for a later test.
    ExtraNetworks.clear();
}

} // namespace
