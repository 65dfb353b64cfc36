// The conversation's keys in the program's own window: the input line keeps the keyboard and
// what was typed in it while they page and find.
#include "ProgramDirTest.h"
#include "display/FindBar.h"
#include "display/TextWnd.h"
#include "ui/InputEdit.h"
#include "ui/MainFrame.h"
#include "ui/ServerWnd.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <memory>

namespace {

// Each test starts with the main window active, the focus in the input line and "typed" in it,
// above a conversation of 200 lines. The tests send keys to the input line or to the find field,
// then check that text and the focus again.
class ConversationKeys : public ProgramDirTest {
protected:
    void SetUp() override
    {
        ProgramDirTest::SetUp();
        Settings.ConversationFont = QStringLiteral("DejaVu Sans");
        Frame = std::make_unique<CMainFrame>();
        // Replaced before OnCreate, so that an update check during creation does nothing.
        Frame->UpdateChecker = [](bool) {};
        ASSERT_EQ(Frame->OnCreate(), 0);
        Frame->show();
        Frame->activateWindow();
        // Focus is given only inside an active window, and the tests compare
        // QApplication::focusWidget().
        ASSERT_TRUE(QTest::qWaitForWindowActive(Frame.get()));
        CServerWnd* server = Frame->GetVisibleServer();
        ASSERT_NE(server, nullptr);
        View = TextViewOf(server->Windows.GetAt(server->VisibleIndex));
        ASSERT_NE(View, nullptr);
        // Enough lines for two pages up from the bottom; only one holds "needle".
        for (int i = 0; i < 200; ++i)
            View->AddLine(i == 20 ? QStringLiteral("the needle line") : QStringLiteral("line %1").arg(i), LineKind::Talk);
        Input = Frame->InputLine;
        Input->setFocus();
        Input->setText(QStringLiteral("typed"));
    }
    void TearDown() override
    {
        // The frame goes before the base class tears down what it set up, with the queued events
        // handled in between.
        Frame.reset();
        QApplication::processEvents();
        ProgramDirTest::TearDown();
    }

    std::unique_ptr<CMainFrame> Frame;
    CTextWnd* View = nullptr;
    CInputEdit* Input = nullptr;
};

TEST_F(ConversationKeys, ShiftPageKeysPageTheConversation)
{
    // Two pages up and two down must meet the same positions, so paging neither drifts nor
    // overshoots.
    const int bottom = View->ScrollPos;
    QTest::keyClick(Input, Qt::Key_PageUp, Qt::ShiftModifier);
    const int up = View->ScrollPos;
    EXPECT_LT(up, bottom);
    QTest::keyClick(Input, Qt::Key_PageUp, Qt::ShiftModifier);
    EXPECT_LT(View->ScrollPos, up);
    QTest::keyClick(Input, Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_EQ(View->ScrollPos, up);
    QTest::keyClick(Input, Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_EQ(View->ScrollPos, bottom);
    EXPECT_EQ(Input->text(), QStringLiteral("typed"));
    EXPECT_EQ(QApplication::focusWidget(), Input);
}

TEST_F(ConversationKeys, CtrlFFindsInTheVisibleConversation)
{
    QTest::keyClick(Input, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(View->FindOpen());
    QLineEdit* query = View->FindBar()->Query();
    EXPECT_EQ(QApplication::focusWidget(), query);
    // The capital N must still find "needle", and the search follows the typing without Enter.
    QTest::keyClicks(query, QStringLiteral("Needle"));
    ASSERT_GE(View->CurrentMatch().Index, 0);
    EXPECT_EQ(View->Lines.GetAt(View->CurrentMatch().Index)->Text, QStringLiteral("the needle line"));
    EXPECT_EQ(Input->text(), QStringLiteral("typed")) << "nothing typed into the input line";
    QTest::keyClick(query, Qt::Key_Escape);
    EXPECT_FALSE(View->FindOpen());
    EXPECT_EQ(QApplication::focusWidget(), Input);
    EXPECT_EQ(Input->text(), QStringLiteral("typed"));
}

} // namespace
