#include "ProgramDirTest.h"
#include "config/Settings.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

unsigned ModeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return unsigned(st.st_mode & 07777);
}

class SettingsFile : public ProgramDirTest {
protected:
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
    ASSERT_EQ(lines.size(), 37);
    EXPECT_EQ(lines[0], QString());
    EXPECT_EQ(lines[1], QStringLiteral("Server = irc.libera.chat"));
    EXPECT_EQ(lines[2], QStringLiteral("ServerPort = 6667"));
    for (const char* expected : {"JoinColor = 008000", "PartColor = FF0000", "Codepage = acp",
                                 "ConversationFontSize = 11", "BackgroundColor = FFFFFF",
                                 "Realname = This person is using Kelvo now, please tolerate."})
        EXPECT_TRUE(lines.contains(QString::fromLatin1(expected))) << expected;
    for (const char* absent : {"ServerPass", "Nick2", "Nick9", "NotifyList"})
        EXPECT_FALSE(lines.join('\n').contains(QString::fromLatin1(absent) + " =")) << absent;
    // The login settings come after the original table; only the number is written by default.
    EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("OffscreenBuffering = 0"));
    EXPECT_EQ(lines.last(), QStringLiteral("SaslRequired = 0"));
}

struct LoadCase {
    const char* Description;
    const char* File;
    std::function<bool(const CSettings&)> Check;
};

TEST_F(SettingsFile, LoadTable)
{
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
        {"runs of '=' in the value", "Realname = a==b", [](const CSettings& s) { return s.Realname == "a=b"; }},
        {"number then letters", "ServerPort = 6667abc\r\n", [](const CSettings& s) { return s.ServerPort == 6667; }},
        {"no number keeps the value", "ServerPort = 7000\r\nServerPort = abc\r\n",
         [](const CSettings& s) { return s.ServerPort == 7000; }},
        {"last line wins", "Nick1 = a\nNick1 = b", [](const CSettings& s) { return s.Nick[0] == "b"; }},
        {"CR LF and tabs trimmed", "Ident\t=\tme \r\n", [](const CSettings& s) { return s.Ident == "me"; }},
        {"negative number", "NicklistWidth = -5", [](const CSettings& s) { return s.NicklistWidth == -5; }},
        {"text after a zero byte is not read", "Nick1 = a\nx\0\nNick1 = b",
         [](const CSettings& s) { return s.Nick[0] == "a"; }},
        {"long string cut to 1023", nullptr, [](const CSettings& s) { return s.QuitMessage.size() == 1023; }},
        {"legacy bytes read as Windows-1252", "Realname = caf\xE9", [](const CSettings& s) {
             return s.Realname == QStringLiteral(u"café"); }},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.Description);
        Settings = CSettings();
        QByteArray bytes;
        if (c.File)
            bytes = QByteArray(c.File, qsizetype(std::char_traits<char>::length(c.File)));
        else
            bytes = "QuitMessage = " + QByteArray(3000, 'q');
        if (QByteArray(c.Description).startsWith("text after a zero"))
            bytes = QByteArray("Nick1 = a\nx\0\nNick1 = b", 22);
        WriteFile(QStringLiteral("Kelvo.ini"), bytes);
        LoadSettings();
        EXPECT_TRUE(c.Check(Settings));
    }
}

TEST_F(SettingsFile, NoFileOnLoadKeepsDefaults)
{
    Settings.ServerPort = 1234;
    LoadSettings();
    EXPECT_EQ(Settings.ServerPort, 1234);
}

struct SaveCase {
    const char* Description;
    const char* Before;
    std::vector<const char*> ExpectedStart; // the rewritten lines before the appended keys
};

TEST_F(SettingsFile, RewriteTable)
{
    const SaveCase cases[] = {
        {"key keeps its spelling", "server=irc\r\n", {"server = irc", ""}},
        {"comment kept, spaced ';' dropped", "; Server = x\r\n ; Server = x\r\n", {"; Server = x", "", ""}},
        {"section header loses trailing spaces", "[Options]   \r\n", {"[Options]", ""}},
        {"colour written as six digits", "BackgroundColor = 0x00ff00", {"BackgroundColor = 00FF00"}},
        {"unknown code page written empty", "Codepage = latin1\r\n", {"Codepage = acp", ""}},
        {"LF file loses blank lines", "Ident = a\n\n\nRealname = b\n", {"Ident = a", "Realname = b", ""}},
        {"CR LF blank line survives", "Ident = a\r\n\r\nRealname = b\r\n", {"Ident = a", "", "Realname = b", ""}},
        {"two Nick1 lines both rewritten", "Nick1 = a\r\nNick1 = b\r\n", {"Nick1 = b", "Nick1 = b", ""}},
        {"unknown key becomes an empty line", "Colour = red\r\nIdent = x", {"", "Ident = x"}},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.Description);
        Settings = CSettings();
        WriteFile(QStringLiteral("Kelvo.ini"), QByteArray(c.Before));
        LoadSettings();
        SaveSettings();
        const QStringList lines = SavedLines();
        ASSERT_GE(lines.size(), int(c.ExpectedStart.size()));
        for (size_t i = 0; i < c.ExpectedStart.size(); ++i)
            EXPECT_EQ(lines[int(i)], QString::fromLatin1(c.ExpectedStart[i])) << "line " << i;
        // The keys the file lacked follow, in table order, each once.
        EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^OffscreenBuffering = "))).size(), 1);
        EXPECT_EQ(ReadFile(QStringLiteral("Kelvo.ini.bak")), QByteArray(c.Before));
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
    EXPECT_EQ(lines[0], QString());
    EXPECT_TRUE(lines.contains(QStringLiteral("Nick1 = changed")));
    EXPECT_TRUE(lines.contains(QStringLiteral("ServerPass = secret")));
    EXPECT_EQ(ModeOf(PathOf(QStringLiteral("Kelvo.ini"))), 0600u);

    SaveSettings();
    EXPECT_EQ(ModeOf(PathOf(QStringLiteral("Kelvo.ini.bak"))), 0600u);
    // A saved file loads back to the same record.
    Settings = CSettings();
    LoadSettings();
    EXPECT_EQ(Settings.Nick[0], QStringLiteral("changed"));
    EXPECT_EQ(Settings.ServerPass, QStringLiteral("secret"));
}

TEST_F(SettingsFile, TrailingLineBreakAddsOneEmptyLinePerSave)
{
    WriteFile(QStringLiteral("Kelvo.ini"), "Ident = a\r\n");
    LoadSettings();
    SaveSettings();
    const QStringList once = SavedLines();
    EXPECT_EQ(once[0], QStringLiteral("Ident = a"));
    EXPECT_EQ(once[1], QString());
    EXPECT_NE(once.last(), QString());
    SaveSettings();
    const QStringList twice = SavedLines();
    EXPECT_EQ(twice.size(), once.size() + 1);
    EXPECT_EQ(twice.last(), QString());
}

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
