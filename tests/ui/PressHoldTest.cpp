// The held press of the channel bar, the nick list and the input line: held in place it opens the
// popup; a press that moves further than the slop is a drag and opens none.
#include "ServerFixture.h"
#include "display/ConversationWnd.h"
#include "display/PressHold.h"
#include "ui/ChannelWnd.h"
#include "ui/InputEdit.h"
#include "config/Settings.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

enum class Widget { ChannelBar, NickList, InputLine };

class PressHold : public ServerFixture, public testing::WithParamInterface<Widget> {
protected:
    void TearDown() override
    {
        ClosePopups();
        Edit.reset();
        ServerFixture::TearDown();
    }
    static void ClosePopups()
    {
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        QApplication::processEvents();
    }

    // Makes the widget and gives where its mouse events go, where it is pressed and the object
    // that holds its press helper.
    void Prepare(Widget widget, QWidget** target, QPoint* at, QObject** holder)
    {
        Stack->show();
        Create();
        Server->setGeometry(0, 320 - Settings.ChannelBarHeight, 240, Settings.ChannelBarHeight);
        Server->show();
        auto* channel = dynamic_cast<CChannelWnd*>(Server->OpenWindow(KindChannel, QStringLiteral("#a")));
        ASSERT_NE(channel, nullptr);
        channel->State().AddNames(QStringLiteral("@bob alice"));
        channel->State().EndOfNames();
        if (widget == Widget::ChannelBar) {
            Server->SelectWindow(1);
            // #a's button, the second: the press selects it and a hold offers to close it.
            const int w = Server->ButtonWidth();
            *target = Server;
            *holder = Server;
            *at = QPoint(w + w / 2, Server->height() / 2);
        } else if (widget == Widget::NickList) {
            CNickList* list = channel->NickList;
            *target = list->viewport();
            *holder = list;
            *at = list->visualRect(list->model()->index(1, 0)).center();
        } else {
            Edit = std::make_unique<CInputEdit>();
            Edit->show();
            *target = Edit.get();
            *holder = Edit.get();
            *at = QPoint(5, 5);
        }
    }

    std::unique_ptr<CInputEdit> Edit;
};

// The button stays down while the pointer moves: a drag, as a finger would make it.
void MoveHeld(QWidget* target, const QPoint& to)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(target->mapToGlobal(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
}

TEST_P(PressHold, AMoveBeyondTheSlopOpensNoMenu)
{
    const int slop = CPressHold::Slop;
    const struct {
        const char* Description;
        QPoint Move;
        bool Opens;
    } moves[] = {
        {"held still", {0, 0}, true},
        {"moved just to the slop", {slop, 0}, true},
        {"moved just to the slop, diagonally", {slop / 2, -slop / 2}, true},
        {"dragged one pixel past the slop", {slop + 1, 0}, false},
        {"dragged past the slop, diagonally", {-(slop / 2 + 1), slop / 2}, false},
        {"dragged far up", {0, -40}, false},
    };
    QWidget* target = nullptr;
    QObject* holder = nullptr;
    QPoint at;
    Prepare(GetParam(), &target, &at, &holder);
    ASSERT_NE(target, nullptr);
    for (const auto& move : moves) {
        SCOPED_TRACE(move.Description);
        QTest::mousePress(target, Qt::LeftButton, {}, at);
        MoveHeld(target, at + move.Move);
        auto* hold = holder->findChild<CPressHold*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(hold, nullptr);
        EXPECT_EQ(hold->Pending(), move.Opens);
        // What the timeout would do, without waiting for it.
        hold->Elapse();
        EXPECT_EQ(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr, move.Opens);
        ClosePopups();
        QTest::mouseRelease(target, Qt::LeftButton, {}, at + move.Move);
    }
}

std::string WidgetName(const testing::TestParamInfo<Widget>& info)
{
    switch (info.param) {
    case Widget::ChannelBar:
        return "ChannelBar";
    case Widget::NickList:
        return "NickList";
    default:
        return "InputLine";
    }
}

INSTANTIATE_TEST_SUITE_P(EachHeldPress, PressHold,
                         testing::Values(Widget::ChannelBar, Widget::NickList, Widget::InputLine), WidgetName);

} // namespace
