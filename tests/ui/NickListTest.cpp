/*
 * Drives the channel window's nick list from outside and checks its rows, its selection, its menu
 * and the lines it makes the session send. Members reach the channel's state either directly,
 * through AddNames() and EndOfNames(), or as raw server lines given to DispatchLine(); the list
 * then has to show the result through its Qt model. Commands travel the other way, from a click, a
 * hold or a menu action to OnCommand() and on to the recorded output that TakeSent() hands over.
 * That output is shared by the whole test, so a test discards what came earlier before it
 * compares.
 */
#include "ReferenceMemberList.h"
#include "ServerFixture.h"
#include "display/TextWnd.h"
#include "ui/ChannelWnd.h"
#include "config/Resources.h"

#include <QMenu>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>
#include <random>

namespace {

class NickListTest : public ServerFixture {
protected:
    // Makes the server on the first call, so a test that needs it shown or sized can call Create()
    // itself beforehand. The result is null when the window opened is not a CChannelWnd.
    CChannelWnd* OpenChannel(const QString& name = QStringLiteral("#a"))
    {
        if (!Server)
            Create();
        return dynamic_cast<CChannelWnd*>(Server->OpenWindow(KindChannel, name));
    }
    // Fills the state without going through the server line parser. EndOfNames() closes the list
    // that AddNames() began, so the two belong together.
    static void Names(CChannelWnd* channel, const QString& names)
    {
        channel->State().AddNames(names);
        channel->State().EndOfNames();
    }
    // The point is in viewport coordinates, so mouse events made from it must go to
    // list->viewport() and not to the list itself.
    static QPoint CenterOf(CNickList* list, int row)
    {
        return list->visualRect(list->model()->index(row, 0)).center();
    }
    // Gives -1 when nothing is selected, otherwise the row of the first selected index.
    static int SelectedRow(CNickList* list)
    {
        const QModelIndexList selected = list->selectionModel()->selectedIndexes();
        return selected.isEmpty() ? -1 : selected.first().row();
    }
};

// Random joins, parts, mode changes and nick changes: the column follows the state line for line.
TEST_F(NickListTest, ShowsTheLinearListOperationForOperation)
{
    CChannelWnd* window = OpenChannel();
    const QString prefixes = QStringLiteral("@%+");
    // The session must rank by the same prefixes as the reference list, highest first, before any
    // member is added; otherwise the two would sort differently from the first step on.
    Server->Session.PrefixChars = prefixes;
    ReferenceList reference(prefixes);
    // The comparison runs inside the callback, so a mismatch is reported with the step at which
    // the two lists parted. A failing ASSERT_EQ leaves only the lambda, not the test.
    RunRandomMemberChanges(window->State(), reference, prefixes, [&](int step) {
        ASSERT_EQ(window->NickList->Lines(), reference.Lines) << "step " << step;
    });
}

// One member's change moves one row: the view is told of it row by row, never rebuilt.
TEST_F(NickListTest, AMemberChangeMovesOneRow)
{
    CChannelWnd* window = OpenChannel();
    Names(window, QStringLiteral("alice @bob carol dave"));
    QAbstractItemModel* model = window->NickList->model();
    // Inserted and Removed count the model's signals, not rows. A move shows as one removal and
    // one insertion.
    struct Step {
        const char* Line;
        QStringList Shown;
        int Inserted;
        int Removed;
    };
    // The steps build on each other, starting from "@bob", "alice", "carol", "dave". With +o,
    // carol leaves row 2 and comes back at row 1 as "@carol", one signal each way. The nick change
    // gives two of each, although the member is at row 0 before and after it.
    const Step steps[] = {
        {":op!o@h MODE #a +o carol", {"@bob", "@carol", "alice", "dave"}, 1, 1},
        {":op!o@h MODE #a -o bob", {"@carol", "alice", "bob", "dave"}, 1, 1},
        {":eve!e@h JOIN :#a", {"@carol", "alice", "bob", "dave", "eve"}, 1, 0},
        {":alice!a@h PART #a :bye", {"@carol", "bob", "dave", "eve"}, 0, 1},
        {":carol!c@h NICK :zed", {"@zed", "bob", "dave", "eve"}, 2, 2},
        {":dave!d@h QUIT :gone", {"@zed", "bob", "eve"}, 0, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Line);
        int inserted = 0, removed = 0, resets = 0;
        // The lambdas hold references to counters that live for one pass of the loop, so all three
        // connections are cut before the pass ends.
        const auto a = QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
        const auto b = QObject::connect(model, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
        const auto c = QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });
        // The counters are read right after this call, so the model has to be told before
        // DispatchLine() returns; a queued update would be counted as nothing.
        Server->DispatchLine(QString::fromUtf8(s.Line));
        QObject::disconnect(a);
        QObject::disconnect(b);
        QObject::disconnect(c);
        EXPECT_EQ(window->NickList->Lines(), s.Shown);
        EXPECT_EQ(inserted, s.Inserted);
        EXPECT_EQ(removed, s.Removed);
        EXPECT_EQ(resets, 0);
    }
}

// The state may go before its window (a server window torn down in another order).
TEST_F(NickListTest, AViewOutlivesItsState)
{
    Create();
    auto state = std::make_unique<CChannel>(&Server->Session, QStringLiteral("#x"));
    // Declared after the state, the window would normally be destroyed first. The explicit reset()
    // below turns that order round while the window still refers to the state.
    CChannelWnd window(Stack.get(), *state);
    state->AddNick(QStringLiteral("@bob"));
    ASSERT_EQ(window.NickList->Lines(), QStringList({"@bob"}));
    // A selected row makes the case harder: once the state is gone the view must neither keep the
    // row nor return the nick that was selected in it.
    window.NickList->selectionModel()->select(window.NickList->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    state.reset();
    EXPECT_EQ(window.NickList->Count(), 0);
    EXPECT_EQ(window.NickList->GetSelectedNick(), QString());
}

TEST_F(NickListTest, SelectedNickAndCommands)
{
    CChannelWnd* channel = OpenChannel();
    // Two prefixes on one member: the nick taken from row 0 must lose both of them, giving "bob"
    // and not "+bob".
    Names(channel, QStringLiteral("@+bob alice"));
    CNickList* list = channel->NickList;
    TakeSent();

    // Nothing selected: the commands do nothing.
    EXPECT_EQ(list->GetSelectedNick(), QString());
    // OnCommand() returns true for a command it knows, even with no nick to act on. False is kept
    // for ids that belong elsewhere, as cmd::Close shows.
    for (int id : {cmd::Query, cmd::Whois, cmd::WhoisExtended})
        EXPECT_TRUE(list->OnCommand(id));
    EXPECT_TRUE(TakeSent().isEmpty());
    // Query without a nick must not open a window, so the count has to be 3 here.
    EXPECT_EQ(Server->Windows.GetCount(), 3);
    EXPECT_FALSE(list->OnCommand(cmd::Close)) << "not a nick list command";

    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(list->GetSelectedNick(), QStringLiteral("bob"));
    list->OnCommand(cmd::Whois);
    list->OnCommand(cmd::WhoisExtended);
    // The extended form names the nick twice: in WHOIS the first of two parameters picks the
    // server to ask, here the one bob is on.
    EXPECT_EQ(TakeSent(), QStringList({"WHOIS bob", "WHOIS bob bob"}));
    list->OnCommand(cmd::Query);
    ASSERT_NE(Server->FindConversation(QStringLiteral("bob")), nullptr);
    EXPECT_EQ(Server->VisibleWindow()->Name, QStringLiteral("bob"));
    EXPECT_EQ(Server->VisibleWindow()->Kind, int(KindQuery));
}

TEST_F(NickListTest, MenuItems)
{
    CChannelWnd* channel = OpenChannel();
    // The caller owns the menu that BuildMenu() returns.
    std::unique_ptr<QMenu> menu(channel->NickList->BuildMenu());
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    const std::pair<int, const char*> expected[] = {
        {cmd::Query, "&Query"}, {cmd::Whois, "&Whois"}, {cmd::WhoisExtended, "Whois (&extended)"}};
    QSet<QChar> mnemonics;
    for (int i = 0; i < 3; ++i) {
        // Each action carries its command id as data. The order checked here also matters to the
        // tests below, which trigger entries by index.
        EXPECT_EQ(actions[i]->data().toInt(), expected[i].first);
        EXPECT_EQ(actions[i]->text(), QString::fromLatin1(expected[i].second));
        const QString text = actions[i]->text();
        // The mnemonic is the character after '&', lowered because case makes no difference to it:
        // "&Query" gives q, "&Whois" gives w and "Whois (&extended)" gives e. Without the marked e
        // the two Whois entries would compete for w.
        const QChar key = text.at(text.indexOf(QLatin1Char('&')) + 1).toLower();
        EXPECT_FALSE(mnemonics.contains(key)) << "shared mnemonic: " << text.toStdString();
        mnemonics.insert(key);
    }
}

TEST_F(NickListTest, TapHoldRightClickAndDoubleClick)
{
    Stack->show();
    Create();
    Server->show();
    CChannelWnd* channel = OpenChannel();
    // Sorted, these become row 0 "@bob", row 1 "alice" and row 2 "carol"; the row numbers below
    // rest on that.
    Names(channel, QStringLiteral("@bob alice carol"));
    CNickList* list = channel->NickList;
    ASSERT_TRUE(list->isVisible());
    TakeSent();

    // A tap selects the line under it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CenterOf(list, 1));
    EXPECT_EQ(SelectedRow(list), 1);
    EXPECT_EQ(list->GetSelectedNick(), QStringLiteral("alice"));
    EXPECT_EQ(list->ActiveMenu(), nullptr);

    // A hold on another line opens the menu on that line and keeps the earlier selection.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, CenterOf(list, 2));
    // The hold runs on a timer, so the event loop has to turn while the button is still down. The
    // release comes only after the menu is up.
    QTRY_VERIFY_WITH_TIMEOUT(list->ActiveMenu() != nullptr && list->ActiveMenu()->isVisible(), 5000);
    EXPECT_EQ(SelectedRow(list), 1);
    EXPECT_EQ(list->MenuNick(), QStringLiteral("carol"));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, CenterOf(list, 2));
    // The menu must survive the release of the button that opened it, since its action is
    // triggered only now.
    list->ActiveMenu()->actions()[1]->trigger(); // "&Whois"
    EXPECT_EQ(TakeSent(), QStringList({"WHOIS carol"})) << "the line held, not the one selected";
    list->ActiveMenu()->close();
    // close() need not clear ActiveMenu() at once, so the test waits for it before it opens the
    // next menu.
    QTRY_VERIFY_WITH_TIMEOUT(list->ActiveMenu() == nullptr, 5000);

    // A short press is no hold: nothing opens however long the hold would have taken.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CenterOf(list, 0));
    // Waits past the hold time, so a timer that the release failed to stop would have fired by
    // now.
    QTest::qWait(CNickList::HoldMilliseconds + 200);
    EXPECT_EQ(list->ActiveMenu(), nullptr);
    EXPECT_EQ(SelectedRow(list), 0);

    // A right click opens the menu on the line under it without selecting.
    const QPoint at = CenterOf(list, 2);
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
    // The context menu event is sent by hand after the click, with the same point in viewport and
    // in global coordinates.
    QContextMenuEvent context(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &context);
    // The menu has to be there when sendEvent() returns, and the call must return while it is
    // open; a menu run with exec() would block the test here.
    ASSERT_NE(list->ActiveMenu(), nullptr);
    EXPECT_EQ(SelectedRow(list), 0);
    // A tap elsewhere while it is open changes the selection, not what the menu acts on.
    list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::ClearAndSelect);
    list->ActiveMenu()->actions()[2]->trigger(); // "Whois (&extended)"
    EXPECT_EQ(TakeSent(), QStringList({"WHOIS carol carol"}));
    list->ActiveMenu()->close();
    QTRY_VERIFY_WITH_TIMEOUT(list->ActiveMenu() == nullptr, 5000);

    // Below the last line there is nobody: nothing opens, nothing is sent.
    const QPoint empty(CenterOf(list, 2).x(), list->visualRect(list->model()->index(2, 0)).bottom() + 30);
    // The point is 30 pixels below the bottom of the last row. If a row reached that far, the
    // checks that follow would prove nothing.
    ASSERT_FALSE(list->indexAt(empty).isValid());
    QContextMenuEvent nowhere(QContextMenuEvent::Mouse, empty, list->viewport()->mapToGlobal(empty));
    QCoreApplication::sendEvent(list->viewport(), &nowhere);
    EXPECT_EQ(list->ActiveMenu(), nullptr);
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, empty);
    QTest::qWait(CNickList::HoldMilliseconds + 200);
    EXPECT_EQ(list->ActiveMenu(), nullptr) << "a hold on empty space opens nothing either";
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, empty);
    EXPECT_TRUE(TakeSent().isEmpty());

    // The menu key has no pointer: it acts on the selected line.
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    // For a keyboard event the list takes the nick from the selection, so row 0 is selected first.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0), list->viewport()->mapToGlobal(QPoint(0, 0)));
    QCoreApplication::sendEvent(list->viewport(), &key);
    ASSERT_NE(list->ActiveMenu(), nullptr);
    EXPECT_EQ(list->MenuNick(), QStringLiteral("bob"));
    list->ActiveMenu()->close();
    QTRY_VERIFY_WITH_TIMEOUT(list->ActiveMenu() == nullptr, 5000);

    // A double click on "@bob" opens the query "bob".
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, CenterOf(list, 0));
    ASSERT_NE(Server->FindConversation(QStringLiteral("bob")), nullptr);
    EXPECT_EQ(Server->VisibleWindow()->Name, QStringLiteral("bob"));
}

} // namespace
