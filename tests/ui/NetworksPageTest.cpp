// The Networks page of the options, the frame's Connect for a network, and the chooser of a
// first start.
#include "ProgramDirTest.h"
#include "config/Networks.h"
#include "config/Resources.h"
#include "ui/MainFrame.h"
#include "ui/NetworkChooser.h"
#include "ui/NetworksPage.h"
#include "ui/OptionsSheet.h"
#include "ui/ServerStack.h"

#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Tests work on the page through its sheet, because edits wait there until the sheet's Apply
// writes them to ExtraNetworks and Kelvo.ini.
class NetworksPage : public ProgramDirTest {
protected:
    void TearDown() override
    {
        // The sheet is destroyed before the base fixture cleans up.
        Sheet.reset();
        ProgramDirTest::TearDown();
    }
    // Builds a new sheet and brings its page 8 to the front. Settings have to be loaded before
    // this, since the rows are made from them. The check on the page is an EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    CNetworksPage& Open()
    {
        Sheet = std::make_unique<COptionsSheet>();
        Sheet->resize(360, 480);
        Sheet->show();
        Sheet->SetActivePage(8);
        QApplication::processEvents();
        CNetworksPage* page = Sheet->Networks();
        EXPECT_TRUE(page->IsCreated());
        return *page;
    }
    // Returns the row texts in list order: row 0 is the first network, and row n is the extra
    // network n - 1.
    QStringList Rows(CNetworksPage& page) const
    {
        QStringList rows;
        for (int i = 0; i < page.List->count(); ++i)
            rows.append(page.List->item(i)->text());
        return rows;
    }
    std::unique_ptr<COptionsSheet> Sheet;
};

TEST_F(NetworksPage, AddEditRemoveTakeEffectWithApply)
{
    WriteFile("Kelvo.ini", "Server = irc.first.example\r\n[Kelvo network]\r\nNetworkName = Home\r\nServer = home.example\r\n"
                           "ServerPort = 7000\r\n");
    LoadSettings();
    ASSERT_EQ(ExtraNetworks.size(), 1u);
    // Keeps the record itself, so the test can tell an update of the same object from a
    // replacement. A session refers to its network through such a pointer.
    const std::shared_ptr<CNetwork> home = ExtraNetworks[0];
    CNetworksPage& page = Open();
    // With no NetworkName the server's name stands in, and with no ServerPort the port shows as
    // 6667. Home has both, so it reads "Home" and 7000.
    EXPECT_EQ(Rows(page), QStringList({QString::fromUtf8("irc.first.example \u2014 irc.first.example:6667 [first]"),
                                       QString::fromUtf8("Home \u2014 home.example:7000")}));

    // Add: the form's answers make a new network, secure by default.
    page.EditNetwork = [](CSettings& network) {
        EXPECT_EQ(network.ServerPort, 6697);
        EXPECT_EQ(network.ServerSecure, 1);
        network.NetworkName = QStringLiteral("OFTC");
        network.Server = QStringLiteral("irc.oftc.net");
        network.Channels = QStringLiteral("#kelvo");
        return true;
    };
    page.Add();
    // Edit of Home: the same record, new values.
    page.List->setCurrentRow(1);
    page.EditNetwork = [](CSettings& network) {
        network.Nick[0] = QStringLiteral("homer");
        return true;
    };
    page.Edit();
    // A cancelled form changes nothing.
    page.EditNetwork = [](CSettings& network) {
        // Writes into the values before cancelling, so the page must hand out a copy. Otherwise
        // "never" would replace "homer" in what Apply saves.
        network.Nick[0] = QStringLiteral("never");
        return false;
    };
    page.Edit();
    EXPECT_EQ(ExtraNetworks.size(), 1u) << "nothing before Apply";
    EXPECT_EQ(home->Values.Nick[0], CSettings().Nick[0]);

    ASSERT_TRUE(Sheet->OnCommand(cmd::OptionsApply));
    ASSERT_EQ(ExtraNetworks.size(), 2u);
    // The same pointer as before: Apply changes Home in place and appends the new network after
    // it.
    EXPECT_EQ(ExtraNetworks[0], home);
    EXPECT_EQ(home->Values.Nick[0], "homer");
    EXPECT_EQ(ExtraNetworks[1]->Values.Server, "irc.oftc.net");
    const QByteArray saved = ReadFile("Kelvo.ini");
    EXPECT_TRUE(saved.contains("Nick1 = homer\r\n")) << saved.toStdString();
    // The new section holds the server, port, security, name and channels, and nothing for fields
    // the form left alone, such as the nicks.
    EXPECT_TRUE(saved.endsWith("[Kelvo network]\r\nServer = irc.oftc.net\r\nServerPort = 6697\r\nServerSecure = 1\r\n"
                               "NetworkName = OFTC\r\nChannels = #kelvo\r\n"))
        << saved.toStdString();

    // Remove: the first network stays, Home goes with the next Apply.
    page.List->setCurrentRow(0);
    page.Remove();
    // Removing row 0 has no effect, so the list still has the first network, Home and OFTC.
    EXPECT_EQ(page.List->count(), 3);
    page.List->setCurrentRow(1);
    page.Remove();
    ASSERT_TRUE(Sheet->OnCommand(cmd::OptionsApply));
    ASSERT_EQ(ExtraNetworks.size(), 1u);
    // With Home gone, OFTC moves up from index 1 to 0.
    EXPECT_EQ(ExtraNetworks[0]->Values.NetworkName, "OFTC");
    EXPECT_FALSE(ReadFile("Kelvo.ini").contains("home.example"));
}

TEST_F(NetworksPage, ConnectAppliesAndHandsTheNetworkOver)
{
    CNetworksPage& page = Open();
    std::vector<std::shared_ptr<CNetwork>> asked;
    page.ConnectNetwork = [&](std::shared_ptr<CNetwork> network) { asked.push_back(network); };
    page.EditNetwork = [](CSettings& network) {
        network.Server = QStringLiteral("irc.new.example");
        return true;
    };
    // The added network becomes the current row, so Connect can follow without a selection.
    page.Add();
    page.Connect();
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_EQ(ExtraNetworks.size(), 1u) << "applied before the connect";
    // The callback gets the stored record, not a copy, so Apply has to come before the call.
    EXPECT_EQ(asked[0], ExtraNetworks[0]);
    page.List->setCurrentRow(0);
    page.Connect();
    ASSERT_EQ(asked.size(), 2u);
    // The first network lives in Settings and has no record in ExtraNetworks, so a null pointer
    // stands for it.
    EXPECT_EQ(asked[1], nullptr) << "the first network";
}

TEST_F(NetworksPage, FrameConnectsANetworkInAWindowOfItsOwn)
{
    CMainFrame frame;
    frame.UpdateChecker = [](bool) {};
    ASSERT_EQ(frame.OnCreate(), 0);
    auto network = std::make_shared<CNetwork>();
    network->Values.Server = QStringLiteral("127.0.0.1:1"); // nothing listens: the attempt fails at once
    ExtraNetworks.push_back(network);
    // The start-up window at index 0 is left alone and the network gets window 1, which is shown
    // and bound to it through Session.Network.
    frame.ConnectNetwork(network);
    ASSERT_EQ(frame.ServerStack->Servers.GetCount(), 2);
    EXPECT_EQ(frame.ServerStack->VisibleServerIndex, 1);
    EXPECT_EQ(frame.ServerStack->Servers.GetAt(1)->Session.Network, network);
    // Brings another window to the front first, so the second call has to find the network's
    // window and show it, not just stay where it is.
    frame.ServerStack->ShowServerWindow(0);
    frame.ConnectNetwork(network);
    EXPECT_EQ(frame.ServerStack->Servers.GetCount(), 2) << "the window it has";
    EXPECT_EQ(frame.ServerStack->VisibleServerIndex, 1);
    // Closes the server windows and their sessions while the frame is still whole.
    frame.ServerStack->CloseAll();
}

TEST_F(NetworksPage, FirstStartChooserOffersPublicNetworksOverTls)
{
    CNetworkChooser chooser;
    // One row for each public network and a last one for Add.
    ASSERT_EQ(chooser.List->count(), int(std::size(PublicNetworks)) + 1);
    EXPECT_EQ(chooser.List->currentRow(), 0) << "the first is chosen";
    EXPECT_EQ(chooser.List->item(chooser.List->count() - 1)->text(), QStringLiteral("Add..."));
    // Choosing writes straight into Settings, with no Apply step.
    ASSERT_TRUE(chooser.Choose());
    EXPECT_EQ(Settings.Server, "irc.libera.chat");
    EXPECT_EQ(Settings.ServerPort, 6697);
    EXPECT_EQ(Settings.ServerSecure, 1);
    EXPECT_EQ(Settings.NetworkName, "Libera.Chat");
    for (const PublicNetwork& network : PublicNetworks)
        EXPECT_EQ(network.Port, 6697) << network.Name;

    // "Add": a network of the user's own, through the form.
    chooser.List->setCurrentRow(chooser.List->count() - 1);
    chooser.EditNetwork = [](CSettings& network) {
        // Settings holds Libera.Chat from the choice above, so an empty server shows that the form
        // starts from a blank network.
        EXPECT_TRUE(network.Server.isEmpty());
        network.Server = QStringLiteral("irc.mine.example");
        // Differs from the 6697 of the public networks, so a port left over from the earlier
        // choice would be noticed.
        network.ServerPort = 6698;
        return true;
    };
    ASSERT_TRUE(chooser.Choose());
    EXPECT_EQ(Settings.Server, "irc.mine.example");
    EXPECT_EQ(Settings.ServerPort, 6698);
    chooser.EditNetwork = [](CSettings&) { return false; };
    EXPECT_FALSE(chooser.Choose()) << "cancelled";
    // A cancelled form leaves Settings at the last accepted network.
    EXPECT_EQ(Settings.Server, "irc.mine.example");
}

} // namespace
