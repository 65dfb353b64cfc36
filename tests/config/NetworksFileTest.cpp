// Several networks in one Kelvo.ini: the classic keys are the first network, each further one a
// section after them; every save keeps what it does not own.
#include "ProgramDirTest.h"
#include "config/Networks.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class NetworksFile : public ProgramDirTest {};

// Every field as the writer formats it.
QStringList Record(CSettings& s, bool networkKeysOnly = false)
{
    // As "key=value" text, two sets of settings compare in one check, and a mismatch shows which
    // key differs.
    QStringList values;
    for (const SettingsRow& row : SettingsTable)
        if (!networkKeysOnly || IsNetworkSetting(row))
            values << QLatin1String(row.Key) + QLatin1Char('=') + FormatSettingValue(row, s);
    return values;
}

// A value unlike the default for every row, by its type.
QString UnusualValue(const SettingsRow& row, int index)
{
    // The index keeps numbers and colours distinct, so a value read into the wrong row is noticed:
    // row 3 gives 1003 or 101013. The text must have exactly the form the writer produces, six
    // capital hex digits for a colour for example, because the test compares it with
    // FormatSettingValue.
    switch (row.Type) {
    case Integer:
        return QString::number(1000 + index);
    case String:
        return QStringLiteral("value of %1").arg(QLatin1String(row.Key));
    case Color:
        return QString::asprintf("%06X", 0x101010 + index);
    case CodepageName:
        return QStringLiteral("utf8");
    }
    return QString();
}

// The classic keys, the ones every file before the networks could hold.
constexpr int ClassicKeys = 55;

TEST_F(NetworksFile, ClassicFileWithEveryKeyKeepsValuesAndForeignLines)
{
    // A section name and a key the program does not know stand before the settings. They must
    // neither be lost nor keep the keys below them from being read.
    QByteArray file = "; my settings\r\n[Options]\r\nColour = red\r\n";
    // Relies on the classic keys being the first 55 rows of SettingsTable. A row inserted among
    // them would push the last one out of this test.
    for (int r = 0; r < ClassicKeys; ++r)
        file += QByteArray(SettingsTable[r].Key) + " = " + UnusualValue(SettingsTable[r], r).toUtf8() + "\r\n";
    file += "free text without an equals sign\r\n; closing comment\r\n";
    WriteFile("Kelvo.ini", file);
    LoadSettings();
    ASSERT_TRUE(ExtraNetworks.empty()) << "a classic file holds one network";
    for (int r = 0; r < ClassicKeys; ++r)
        EXPECT_EQ(FormatSettingValue(SettingsTable[r], Settings), UnusualValue(SettingsTable[r], r)) << SettingsTable[r].Key;
    CSettings loaded = Settings;

    ASSERT_TRUE(SaveSettings());
    const QByteArray saved = ReadFile("Kelvo.ini");
    // Only the beginning is compared, because a save may add keys the file did not name after the
    // existing lines.
    EXPECT_TRUE(saved.startsWith(file)) << "every line kept, nothing moved";
    // Back to defaults first, so that the values compared below can only come from the saved file.
    Settings = CSettings();
    LoadSettings();
    EXPECT_EQ(Record(Settings), Record(loaded));
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(ReadFile("Kelvo.ini"), saved) << "a second save changes nothing";
}

// A file as the program writes it: every key of the first network, then three more networks,
// with comments and foreign lines among them.
QByteArray ThreeNetworkFile()
{
    // Starts from the default settings and writes each key that has a value, so an unchanged save
    // has nothing to add and can be compared byte for byte.
    CSettings defaults;
    QByteArray file = "; Kelvo settings\r\n";
    for (const SettingsRow& row : SettingsTable) {
        const QString value = FormatSettingValue(row, defaults);
        if (!value.isEmpty())
            file += QByteArray(row.Key) + " = " + value.toUtf8() + "\r\n";
    }
    // The sections differ on purpose. Home holds Timestamps, which is no network key and must
    // survive as a foreign line, and a pin whose value contains a second equals sign, so a line
    // may be split only at its first. The last header is in lower case with blanks after it and
    // still counts as a header.
    file += "[Kelvo network]\r\n"
            "NetworkName = Home\r\n"
            "Server = bouncer.home.example\r\n"
            "ServerPort = 7000\r\n"
            "ServerSecure = 1\r\n"
            "; the bouncer wants user/network:password\r\n"
            "ServerPass = me/libera:secret\r\n"
            "Nick1 = homer\r\n"
            "ServerPins = bouncer.home.example:7000=" + QByteArray(64, 'A') + "\r\n"
            "Timestamps = 1\r\n"
            "\r\n"
            "[Kelvo network]\r\n"
            "NetworkName = OFTC\r\n"
            "Server = irc.oftc.net\r\n"
            "ServerPort = 6697\r\n"
            "ServerSecure = 1\r\n"
            "Channels = #debian key, #kelvo\r\n"
            "ConnectCommands = /msg NickServ identify; /mode homer +i\r\n"
            "Codepage = utf8\r\n"
            "AutoConnect = 1\r\n"
            "[kelvo network]   \r\n"
            "NetworkName = Test\r\n"
            "Server = 127.0.0.1\r\n"
            "ServerPort = 6667\r\n"
            "ServerSecure = 0\r\n"
            "SaslMechanism = PLAIN\r\n"
            "SaslUser = tester\r\n"
            "SaslPass = hunter2\r\n"
            "unknown = kept\r\n";
    return file;
}

TEST_F(NetworksFile, ThreeNetworksRoundTripByteForByte)
{
    const QByteArray file = ThreeNetworkFile();
    WriteFile("Kelvo.ini", file);
    LoadSettings();
    // Stops the test here when the count is wrong, as the indexing below would run past the end.
    ASSERT_EQ(ExtraNetworks.size(), 3u);
    EXPECT_EQ(ExtraNetworks[0]->Values.NetworkName, "Home");
    EXPECT_EQ(ExtraNetworks[0]->Values.ServerPass, "me/libera:secret");
    EXPECT_EQ(ExtraNetworks[0]->Values.Nick[0], "homer");
    EXPECT_EQ(ExtraNetworks[0]->Values.Timestamps, 0) << "a section holds network keys only";
    // The file says "utf8"; in memory the setting is the number of that code page.
    EXPECT_EQ(ExtraNetworks[1]->Values.Codepage, 65001u);
    EXPECT_EQ(ExtraNetworks[1]->Values.AutoConnect, 1);
    // Commas separate the channels, and a space separates a channel from its key: "#debian key,
    // #kelvo" gives one entry with a key and one with an empty key.
    EXPECT_EQ(ParseChannelList(ExtraNetworks[1]->Values.Channels),
              (QList<ChannelEntry>{{"#debian", "key"}, {"#kelvo", ""}}));
    EXPECT_EQ(ExtraNetworks[2]->Values.SaslPass, "hunter2");
    EXPECT_EQ(ExtraNetworks[2]->Values.Nick[0], CSettings().Nick[0]) << "an absent key is the default";
    EXPECT_EQ(Settings.Server, "irc.libera.chat") << "the sections leave the first network alone";
    EXPECT_EQ(Settings.Nick[0], CSettings().Nick[0]);

    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(ReadFile("Kelvo.ini"), file);
    // Loads over the networks already in memory. The count must stay 3, so a load replaces the
    // list instead of adding to it, and the save after it must still find each section's place in
    // the file.
    LoadSettings();
    ASSERT_EQ(ExtraNetworks.size(), 3u);
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(ReadFile("Kelvo.ini"), file);
}

TEST_F(NetworksFile, ChangesRemovalsAndAdditionsTouchOnlyTheirSection)
{
    const QByteArray file = ThreeNetworkFile();
    WriteFile("Kelvo.ini", file);
    LoadSettings();
    ASSERT_EQ(ExtraNetworks.size(), 3u);
    // Holds on to the record itself, not a copy, so that its identity can be checked after the
    // reload.
    const std::shared_ptr<CNetwork> kept = ExtraNetworks[2];
    ExtraNetworks[0]->Values.Nick[0] = QStringLiteral("marge");
    ExtraNetworks.erase(ExtraNetworks.begin() + 1); // OFTC goes
    auto added = std::make_shared<CNetwork>();
    added->Values.NetworkName = QStringLiteral("Libera.Chat");
    added->Values.Server = QStringLiteral("irc.libera.chat");
    added->Values.ServerPort = 6697;
    added->Values.ServerSecure = 1;
    added->Values.Nick[1] = QStringLiteral("second");
    // The list is now Home, Test and the new network, so Test has moved from index 2 to 1 while
    // its section in the file still comes third.
    ExtraNetworks.push_back(added);
    ASSERT_TRUE(SaveSettings());

    const QByteArray saved = ReadFile("Kelvo.ini");
    QByteArray expected = file;
    expected.replace("Nick1 = homer\r\n", "Nick1 = marge\r\n");
    // The search includes the name because Home's header has the same text and would be found
    // first. Everything from here to the next header is the removed section.
    const qsizetype oftc = expected.indexOf("[Kelvo network]\r\nNetworkName = OFTC");
    const qsizetype test = expected.indexOf("[kelvo network]   \r\n");
    expected.remove(oftc, test - oftc);
    // The new section goes to the end of the file. Its keys are not in the order of the
    // assignments above: NetworkName was set first and is written last. Nick1, left at its
    // default, is not written.
    expected += "[Kelvo network]\r\nServer = irc.libera.chat\r\nServerPort = 6697\r\nServerSecure = 1\r\n"
                "Nick2 = second\r\nNetworkName = Libera.Chat\r\n";
    EXPECT_EQ(saved.toStdString(), expected.toStdString());

    // Read again, each record is the one its session may hold.
    LoadSettings();
    ASSERT_EQ(ExtraNetworks.size(), 3u);
    // Compares pointers, not contents: a reload must fill the existing objects, or a session would
    // go on using a record that the list no longer holds.
    EXPECT_EQ(ExtraNetworks[1], kept);
    EXPECT_EQ(ExtraNetworks[1]->Values.SaslUser, "tester");
    EXPECT_EQ(ExtraNetworks[2], added);
    EXPECT_EQ(ExtraNetworks[2]->Values.Nick[1], "second");
}

TEST_F(NetworksFile, OnlyTheSectionHeaderStartsANetwork)
{
    // Neither bracketed line is a header: one has another name, the other has text after the
    // bracket. Nick2 below the second therefore still belongs to the first network.
    WriteFile("Kelvo.ini", "[Network]\r\nNick1 = a\r\n[Kelvo network] extra\r\nNick2 = b\r\n");
    LoadSettings();
    EXPECT_TRUE(ExtraNetworks.empty());
    EXPECT_EQ(Settings.Nick[0], "a");
    EXPECT_EQ(Settings.Nick[1], "b");
}

TEST_F(NetworksFile, PasswordWarningCoversEveryNetwork)
{
    // The password stands only in the second network, and mode 0644 lets other users read the
    // file. A check limited to the first network would give no notice.
    WriteFile("Kelvo.ini", "Server = a\r\n[Kelvo network]\r\nServer = b\r\nSaslPass = secret\r\n");
    ::chmod(QFile::encodeName(PathOf("Kelvo.ini")).constData(), 0644);
    LoadSettings();
    const QStringList notices = TakeFileNotices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains("holds a password")) << notices[0].toStdString();
    ASSERT_EQ(ExtraNetworks.size(), 1u);
    // Goes through the table instead of naming keys, so a password row added later without being
    // marked secret fails here.
    for (const SettingsRow& row : SettingsTable) {
        if (IsNetworkSetting(row) && QLatin1String(row.Key).endsWith(QLatin1String("Pass"))) {
            EXPECT_TRUE(IsSecretSetting(row)) << row.Key;
        }
    }
}

TEST_F(NetworksFile, NewFileConnectsSecurely)
{
    Settings = CSettings();
    // The secure values are set before loading, and loading without a file must leave them alone.
    ApplyNewFileDefaults(); // the first start without a file
    LoadSettings();
    EXPECT_EQ(Settings.ServerPort, 6697);
    EXPECT_EQ(Settings.ServerSecure, 1);
    // A file that names neither key reads them as it always did.
    Settings = CSettings();
    WriteFile("Kelvo.ini", "Nick1 = a\r\n");
    LoadSettings();
    // Here a file exists but names neither key, so the plain defaults apply: port 6667 without
    // encryption. A user's old file must not change its connection by itself.
    EXPECT_EQ(Settings.ServerPort, 6667);
    EXPECT_EQ(Settings.ServerSecure, 0);
}

struct ListCase {
    const char* Description;
    const char* Text;
    QStringList Commands;
};

TEST(NetworkValues, ConnectCommandsSplitOnlyBeforeACommand)
{
    // A semicolon separates only when a slash follows, with or without blanks between. In " ; /a
    // ;; " the first one does and leaves an empty part, which is dropped; the last two are
    // followed by no slash and stay in "/a ;;".
    const ListCase cases[] = {
        {"two commands", "/msg NickServ identify x; /join #a", {"/msg NickServ identify x", "/join #a"}},
        {"no space", "/a;/b", {"/a", "/b"}},
        {"a semicolon inside a message stays", "/me waves; hi there", {"/me waves; hi there"}},
        {"empty parts go", " ; /a ;; ", {"/a ;;"}},
        {"nothing", "", {}},
    };
    for (const ListCase& c : cases)
        EXPECT_EQ(SplitConnectCommands(QString::fromUtf8(c.Text)), c.Commands) << c.Description;
}

TEST(NetworkValues, PinsArePerHostAndPort)
{
    // Pins are looked up by host and port together, and the case of the host does not matter. The
    // IPv6 address is bracketed because it contains colons itself, and the port follows the
    // closing bracket.
    QString pins;
    ASSERT_TRUE(AddPin(&pins, "Irc.Example.net:6697", QString(64, 'A')));
    ASSERT_TRUE(AddPin(&pins, "irc.example.net:7000", QString(64, 'B')));
    ASSERT_TRUE(AddPin(&pins, "[::1]:6697", QString(64, 'C')));
    EXPECT_EQ(PinsAt(pins, "irc.example.net:6697"), QStringList{QString(64, 'A')});
    EXPECT_EQ(PinsAt(pins, "IRC.EXAMPLE.NET:7000"), QStringList{QString(64, 'B')});
    EXPECT_EQ(PinsAt(pins, "[::1]:6697"), QStringList{QString(64, 'C')});
    EXPECT_TRUE(PinsAt(pins, "irc.example.net:6667").isEmpty());
    EXPECT_TRUE(PinsAt(pins, "other.example.net:6697").isEmpty());
    // A setting holds at most so much: the pin that does not fit is refused whole.
    QString full(SettingStringLimit - 10, QLatin1Char('x'));
    // Ten characters are free, while the fingerprint alone has 64. The string must keep its old
    // length, since a pin cut short could match no certificate.
    EXPECT_FALSE(AddPin(&full, "a:1", QString(64, 'D')));
    EXPECT_EQ(full.size(), SettingStringLimit - 10);
}

} // namespace

namespace {

TEST_F(NetworksFile, SavingOneKeyLeavesEveryNetworkSectionAlone)
{
    const QByteArray file = ThreeNetworkFile();
    WriteFile("Kelvo.ini", file);
    LoadSettings();
    ASSERT_EQ(ExtraNetworks.size(), 3u);
    // This change and the network added below exist only in memory. Saving a single key must write
    // neither of them.
    ExtraNetworks[0]->Values.Nick[0] = QStringLiteral("changed in memory");
    auto added = std::make_shared<CNetwork>();
    added->Values.Server = QStringLiteral("irc.new.example");
    ExtraNetworks.push_back(added);
    Settings.QuitMessage = QStringLiteral("bye now");
    ASSERT_TRUE(SaveSetting(QStringLiteral("QuitMessage")));
    QByteArray expected = file;
    // Works only while the default quit message is not empty, because ThreeNetworkFile leaves out
    // keys without a value.
    expected.replace("QuitMessage = " + CSettings().QuitMessage.toUtf8(), "QuitMessage = bye now");
    EXPECT_EQ(ReadFile("Kelvo.ini").toStdString(), expected.toStdString());
    EXPECT_EQ(added->FileBlock, -1) << "not written, so still new";
    // The next whole save writes it.
    ASSERT_TRUE(SaveSettings());
    // Only the end is compared, since this save also writes the changed nickname further up. Port
    // and security are written although both are at their defaults.
    EXPECT_TRUE(ReadFile("Kelvo.ini").endsWith("[Kelvo network]\r\nServer = irc.new.example\r\nServerPort = 6667\r\nServerSecure = 0\r\n"));
    // Sections count from 1, so the new one after the three in the file is number 4.
    EXPECT_EQ(added->FileBlock, 4);
}

} // namespace
