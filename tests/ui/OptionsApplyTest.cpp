// Options → Apply: the new values are on screen at once, without a resize.
#include "ProgramDirTest.h"
#include "config/Resources.h"
#include "display/ConversationWnd.h"
#include "display/LineLayout.h"
#include "ui/MainFrame.h"
#include "ui/OptionsPages.h"
#include "ui/OptionsSheet.h"
#include "ui/ServerStack.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Runs a whole main frame on the program directory of the base fixture, so a setting travels the
// full way from the options page or a typed command to the layout.
class OptionsApply : public ProgramDirTest {
protected:
    void SetUp() override
    {
        ProgramDirTest::SetUp();
        Frame = std::make_unique<CMainFrame>();
        // Replaced before OnCreate(), so a check asked for during start-up ends in this empty
        // function.
        Frame->UpdateChecker = [](bool) {};
        ASSERT_EQ(Frame->OnCreate(), 0);
        Frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Frame.get()));
    }
    void TearDown() override
    {
        // The frame goes first and the events still queued are handled before the base fixture
        // takes its own set-up down.
        Frame.reset();
        QApplication::processEvents();
        ProgramDirTest::TearDown();
    }
    // Handling one event can post others, such as layout and paint requests, hence several rounds.
    static void Settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    QImage Shot(QWidget* widget) const { return widget->grab().toImage(); }

    std::unique_ptr<CMainFrame> Frame;
};

TEST_F(OptionsApply, BarHeightAndTimeStampsChangeAtOnce)
{
    CServerWnd* server = Frame->GetVisibleServer();
    ASSERT_NE(server, nullptr);
    CConversationWnd* status = server->StatusWnd;
    ASSERT_NE(status, nullptr);
    Settle();
    const int barBefore = server->height();
    const QSize textBefore = status->size();
    const QImage before = Shot(status);

    auto* sheet = new COptionsSheet(Frame.get());
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // A page's controls can be looked up only once the page exists, so it is activated first and
    // IsCreated() is asserted before Item() is used.
    sheet->SetActivePage(2); // Appearance
    Settle();
    COptionsPage* page = sheet->Page(2);
    ASSERT_TRUE(page->IsCreated());
    auto* stamps = page->Item<QCheckBox>(optid::Timestamps);
    auto* bar = page->Item<QLineEdit>(optid::ChannelBarHeight);
    ASSERT_NE(stamps, nullptr);
    ASSERT_NE(bar, nullptr);
    // The box must start cleared, or checking it would change nothing and the pictures could not
    // differ.
    ASSERT_FALSE(stamps->isChecked());
    stamps->setChecked(true);
    bar->setText(QString::number(Settings.ChannelBarHeight + 10));
    // Taken just before Apply: if the frame keeps this size, the new layout cannot have come from
    // a resize.
    const QSize frameSize = Frame->size();
    ASSERT_TRUE(sheet->OnCommand(cmd::OptionsApply));
    Settle();

    EXPECT_EQ(Frame->size(), frameSize) << "nothing was resized";
    EXPECT_EQ(Settings.Timestamps, 1);
    // The setting and the height in pixels need not be the same number, so the bar is compared
    // with ChannelBarPixelHeight().
    EXPECT_EQ(server->height(), ChannelBarPixelHeight());
    EXPECT_GT(server->height(), barBefore) << "the bar is taller at once";
    EXPECT_LT(status->height(), textBefore.height()) << "the conversation gives the bar its room";
    EXPECT_EQ(server->geometry().bottom(), Frame->ServerStack->rect().bottom());
    // The stamps are drawn in front of the lines already shown.
    const QImage after = Shot(status);
    // The conversation is lower now, and images of different size are unequal whatever they show.
    // Cutting the old picture to the new size leaves only the drawn content to differ.
    EXPECT_NE(after, before.copy(0, 0, after.width(), after.height()));
    sheet->close();
    delete sheet;
}

TEST_F(OptionsApply, SetTakesTheSamePathForEveryServerWindow)
{
    ASSERT_EQ(Frame->ServerStack->AddServer(), 0);
    CServerWnd* first = Frame->ServerStack->Servers.GetAt(0);
    CServerWnd* second = Frame->ServerStack->Servers.GetAt(1);
    const int height = Settings.ChannelBarHeight + 12;
    // Entered in the second server's window, the command must reach the first as well, since the
    // setting is shared.
    second->ExecuteInput(QStringLiteral("/set ChannelBarHeight %1").arg(height), 0);
    Settle();
    EXPECT_EQ(first->height(), ChannelBarPixelHeight());
    EXPECT_EQ(second->height(), ChannelBarPixelHeight());
    // QRect::bottom() is the last row inside the rectangle: with top 0 and height 100 it is 99,
    // and the bar below starts at 100, hence the + 1.
    EXPECT_EQ(second->VisibleWindow()->geometry().bottom() + 1, second->geometry().top()) << "laid out without a resize";
    // The first server's conversation is checked after its window is brought to the front, so
    // switching must not bring back the old layout.
    Frame->ServerStack->ShowServerWindow(0);
    Settle();
    EXPECT_EQ(first->VisibleWindow()->geometry().bottom() + 1, first->geometry().top());
}

} // namespace
