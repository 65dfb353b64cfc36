// The /list window: filled from the replies, sorted by users as numbers, a new /list starting
// over, double-click joining; and /clear emptying a real window.
#include "ServerFixture.h"
#include "display/TextWnd.h"
#include "ui/ChannelListWnd.h"

#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Rows are read as the user sees them, through the table's sorting, while Model() is used for the
// number of rows held.
class ChannelListWndTest : public ServerFixture {
protected:
    QStringList Column(int column) const
    {
        QStringList out;
        // The proxy puts rows in display order and the values come back as text, so a wrong
        // numeric order shows up as a wrong list.
        QSortFilterProxyModel* sorted = Server->ChannelList->Sorted();
        for (int row = 0; row < sorted->rowCount(); ++row)
            out.append(sorted->index(row, column).data().toString());
        return out;
    }
};

TEST_F(ChannelListWndTest, FilledFromTheRepliesAndSortedByUsersAsNumbers)
{
    Create();
    Server->ExecuteInput(QStringLiteral("/list"), 0);
    EXPECT_EQ(TakeSent(), QStringList({"LIST"}));
    ASSERT_NE(Server->ChannelList, nullptr) << "a /list opens its window at once";
    EXPECT_TRUE(Server->ChannelList->isWindow());
    // The replies come in neither name nor user order, so a list left unsorted would fail the
    // checks below. #few has an empty topic and must still get a row.
    Feed({":srv 321 me Channel :Users  Name", ":srv 322 me #mid 25 :middle", ":srv 322 me #big 120 :big one",
          ":srv 322 me #few 3 :"});
    // Rows in a flood are gathered; the end shows them at once.
    Feed({":srv 323 me :End of LIST"});
    EXPECT_EQ(Server->ChannelList->Model()->rowCount(), 3);
    // Most users first, as numbers: 120 before 25 before 3 (as text "3" would lead).
    EXPECT_EQ(Column(CChannelListModel::ChannelColumn), QStringList({"#big", "#mid", "#few"}));
    // Sorted as text, ascending order would be 120, 25, 3.
    Server->ChannelList->Table()->sortByColumn(CChannelListModel::UsersColumn, Qt::AscendingOrder);
    EXPECT_EQ(Column(CChannelListModel::UsersColumn), QStringList({"3", "25", "120"}));
    Server->ChannelList->Table()->sortByColumn(CChannelListModel::ChannelColumn, Qt::AscendingOrder);
    EXPECT_EQ(Column(CChannelListModel::ChannelColumn), QStringList({"#big", "#few", "#mid"}));
    EXPECT_EQ(Column(CChannelListModel::TopicColumn), QStringList({"big one", "", "middle"}));
    EXPECT_EQ(LinesOf(QStringLiteral("Status")).last(), QStringLiteral("3 channels listed."));

    // Double-click joins the row's channel.
    QTableView* table = Server->ChannelList->Table();
    // Empties what was sent so far, so that the JOIN stands alone in the next check.
    TakeSent();
    // Row 1 of the sorted view is #few, but the second reply to arrive was #big. A handler that
    // used the row number on the unsorted model would join the wrong channel.
    emit table->doubleClicked(Server->ChannelList->Sorted()->index(1, 0));
    EXPECT_EQ(TakeSent(), QStringList({"JOIN #few"}));

    // A new /list starts over in the same window.
    CChannelListWnd* window = Server->ChannelList;
    Server->ExecuteInput(QStringLiteral("/list #m*"), 0);
    Feed({":srv 322 me #mid 25 :middle", ":srv 323 me :End of LIST"});
    EXPECT_EQ(Server->ChannelList, window);
    // One row, not four: the rows of the first list are gone.
    EXPECT_EQ(window->Model()->rowCount(), 1);
    EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("#m*")));
}

TEST_F(ChannelListWndTest, RowsComeInWhileTheListRuns)
{
    Create();
    Server->ExecuteInput(QStringLiteral("/list"), 0);
    // %1 fills both places, so channel #c499 has 499 users and must sort first.
    for (int i = 0; i < 500; ++i)
        Server->DispatchLine(QStringLiteral(":srv 322 me #c%1 %1 :t").arg(i));
    // Gathered rows reach the model on a refresh; calling it directly spares the test a wait.
    Server->ChannelList->RefreshNow();
    EXPECT_EQ(Server->ChannelList->Model()->rowCount(), 500);
    EXPECT_EQ(Column(CChannelListModel::ChannelColumn).first(), QStringLiteral("#c499"));
    Server->DispatchLine(QStringLiteral(":srv 322 me #top 1000 :t"));
    // The end reply must bring in #top without another RefreshNow.
    Server->DispatchLine(QStringLiteral(":srv 323 me :End of LIST"));
    EXPECT_EQ(Server->ChannelList->Model()->rowCount(), 501);
    EXPECT_EQ(Column(CChannelListModel::ChannelColumn).first(), QStringLiteral("#top"));
}

TEST_F(ChannelListWndTest, ClearEmptiesTheWindowTypedIn)
{
    Create();
    // The new window becomes the visible one, so the /clear typed below applies to #c.
    Server->OpenWindow(KindChannel, QStringLiteral("#c"));
    Feed({":bob!b@h PRIVMSG #c :one", ":bob!b@h PRIVMSG #c :two"});
    ASSERT_GE(LinesOf(QStringLiteral("#c")).size(), 2);
    const qsizetype status = LinesOf(QStringLiteral("Status")).size();
    Server->ExecuteInput(QStringLiteral("/clear"), 0);
    EXPECT_EQ(LinesOf(QStringLiteral("#c")), QStringList());
    EXPECT_EQ(LinesOf(QStringLiteral("Status")).size(), status) << "only the window typed in";
    // The emptied window must go on taking lines, starting again from the first.
    Feed({":bob!b@h PRIVMSG #c :three"});
    EXPECT_EQ(LinesOf(QStringLiteral("#c")), QStringList({"<bob> three"}));
}

} // namespace
