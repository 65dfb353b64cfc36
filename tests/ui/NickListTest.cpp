#include "ServerFixture.h"
#include "display/TextWnd.h"
#include "ui/ChannelWnd.h"
#include "ui/Resources.h"

#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>
#include <random>

namespace {

// The member list exactly as the linear list box of the original behaves: every line inserted
// by a scan after all lines that compare equal, every change of prefixes a full rebuild.
class ReferenceList {
public:
    explicit ReferenceList(QString prefixChars) : Prefixes(std::move(prefixChars)) {}

    int Compare(const QString& a, const QString& b) const
    {
        const int ra = a.isEmpty() ? -1 : int(Prefixes.indexOf(a[0]));
        const int rb = b.isEmpty() ? -1 : int(Prefixes.indexOf(b[0]));
        if (ra == -1 && rb == -1)
            return Lower(a, b);
        if (ra == -1)
            return 1;
        if (rb == -1)
            return -1;
        if (ra != rb)
            return ra < rb ? -1 : 1;
        return Lower(a.mid(1), b.mid(1));
    }
    void Insert(const QString& line)
    {
        for (int i = 0; i < Lines.size(); ++i)
            if (Compare(Lines[i], line) > 0) {
                Lines.insert(i, line);
                return;
            }
        Lines.append(line);
    }
    void AddNick(const QString& text)
    {
        Entry e;
        int at = 0;
        while (at < text.size() && Prefixes.contains(text[at]))
            e.Bits |= 1u << Prefixes.indexOf(text[at++]);
        e.Name = text.mid(at);
        Entries.push_back(e);
        Insert(text);
    }
    int Find(const QString& nick) const
    {
        for (size_t i = 0; i < Entries.size(); ++i)
            if (Entries[i].Name.compare(nick, Qt::CaseInsensitive) == 0)
                return int(i);
        return -1;
    }
    void RemoveNick(const QString& nick)
    {
        const int i = Find(nick);
        if (i < 0)
            return;
        const QString line = MemberLine(Entries[size_t(i)]);
        Entries.erase(Entries.begin() + i);
        for (int k = 0; k < Lines.size(); ++k)
            if (Lines[k].compare(line, Qt::CaseInsensitive) == 0) {
                Lines.removeAt(k);
                return;
            }
    }
    void SetBits(const QString& nick, quint32 bits)
    {
        const int i = Find(nick);
        if (i >= 0)
            Entries[size_t(i)].Bits = bits;
        Lines.clear();
        for (const Entry& e : Entries)
            Insert(MemberLine(e));
    }

    QStringList Lines;

private:
    struct Entry {
        QString Name;
        quint32 Bits = 0;
    };
    static int Lower(const QString& a, const QString& b)
    {
        const QString la = a.toLower(), lb = b.toLower();
        return la < lb ? -1 : (la == lb ? 0 : 1);
    }
    QString MemberLine(const Entry& e) const
    {
        QString line;
        for (int i = 0; i < Prefixes.size(); ++i)
            if (e.Bits & (1u << i))
                line += Prefixes[i];
        return line + e.Name;
    }
    QString Prefixes;
    std::vector<Entry> Entries;
};

class NickListTest : public ServerFixture {
protected:
    CChannelWnd* OpenChannel(const QString& name = QStringLiteral("#a"))
    {
        if (!Server)
            Create();
        return dynamic_cast<CChannelWnd*>(Server->OpenWindow(KindChannel, name));
    }
    static void Names(CChannelWnd* channel, const QString& names)
    {
        channel->AddNames(names);
        channel->EndOfNames();
    }
    static QPoint CenterOf(CNickList* list, int row)
    {
        return list->visualRect(list->model()->index(row, 0)).center();
    }
    static int SelectedRow(CNickList* list)
    {
        const QModelIndexList selected = list->selectionModel()->selectedIndexes();
        return selected.isEmpty() ? -1 : selected.first().row();
    }
};

TEST_F(NickListTest, CompareMemberLines)
{
    CChannelWnd* channel = OpenChannel();
    struct Case {
        const char* A;
        const char* B;
        int Sign;
    };
    const Case cases[] = {
        {"@a", "+b", -1},    // the higher prefix first
        {"+a", "@b", 1},
        {"a", "@b", 1},      // members without prefix last
        {"@z", "a", -1},
        {"@b", "@A", 1},     // within a group case-insensitively, without the prefix
        {"@Bob", "@bob", 0},
        {"bob", "BOB", 0},
        {"_x", "ax", -1},    // lower-cased codes: '_' (0x5F) before 'a' (0x61)
        {"[x", "_x", -1},
        {"Zed", "abe", 1},
        {"", "a", -1},
        {"@", "@a", -1},
        {"@+bob", "@alice", -1}, // only the first character decides the group
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.A) + " vs " + c.B);
        const int r = channel->NickList->CompareMemberLines(QString::fromUtf8(c.A), QString::fromUtf8(c.B));
        EXPECT_EQ((r > 0) - (r < 0), c.Sign);
    }
}

TEST_F(NickListTest, InsertSortedPlacesAfterEqualLines)
{
    CNickList* list = OpenChannel()->NickList;
    struct Step {
        const char* Line;
        int Index;
    };
    const Step steps[] = {{"bob", -1}, {"@op", 0}, {"BOB", -1}, {"alice", 1}, {"+v", 1}, {"Bob", -1}, {"@op", 1}};
    for (const Step& s : steps)
        EXPECT_EQ(list->InsertSorted(QString::fromUtf8(s.Line)), s.Index) << s.Line;
    EXPECT_EQ(list->Lines(), QStringList({"@op", "@op", "+v", "alice", "bob", "BOB", "Bob"}));
}

TEST_F(NickListTest, NamesOrderAndMembers)
{
    CChannelWnd* channel = OpenChannel();
    Names(channel, QStringLiteral("carol +dave @bob alice @Adam"));
    EXPECT_EQ(channel->NickList->Lines(), QStringList({"@Adam", "@bob", "+dave", "alice", "carol"}));
    ASSERT_EQ(channel->NickEntries.GetCount(), 5);
    // NickEntries keep the order of the reply.
    EXPECT_EQ(channel->NickEntries.GetAt(0)->Name, QStringLiteral("carol"));
    EXPECT_EQ(channel->NickEntries.GetAt(1)->PrefixBits, 2u);
    EXPECT_EQ(channel->NickEntries.GetAt(2)->PrefixBits, 1u);
    EXPECT_TRUE(channel->HasNick(QStringLiteral("ADAM")));
    EXPECT_EQ(channel->FindNickEntry(QStringLiteral("DAVE")), channel->NickEntries.GetAt(1));
    EXPECT_FALSE(channel->HasNick(QStringLiteral("@bob")));

    // A second NAMES reply replaces the list; double spaces add nobody.
    Names(channel, QStringLiteral("  x  @y   "));
    EXPECT_EQ(channel->NickList->Lines(), QStringList({"@y", "x"}));
    EXPECT_EQ(channel->NickEntries.GetCount(), 2);
    EXPECT_FALSE(channel->HasNick(QStringLiteral("carol")));

    channel->EndOfNames();
    EXPECT_EQ(channel->NickList->Count(), 0);
    EXPECT_EQ(channel->NickEntries.GetCount(), 0);
}

TEST_F(NickListTest, RemoveNick)
{
    CChannelWnd* channel = OpenChannel();
    Names(channel, QStringLiteral("@bobby @bob carol"));
    ASSERT_EQ(channel->NickList->Lines(), QStringList({"@bob", "@bobby", "carol"}));
    channel->RemoveNick(QStringLiteral("BOB"));
    EXPECT_EQ(channel->NickList->Lines(), QStringList({"@bobby", "carol"}));
    EXPECT_FALSE(channel->HasNick(QStringLiteral("bob")));
    EXPECT_TRUE(channel->HasNick(QStringLiteral("bobby")));

    channel->RemoveNick(QStringLiteral("nobody"));
    EXPECT_EQ(channel->NickList->Lines(), QStringList({"@bobby", "carol"}));
    EXPECT_EQ(channel->NickEntries.GetCount(), 2);

    // Two members of one name: the first added goes first, and the other stays findable.
    channel->AddNick(QStringLiteral("Carol"));
    channel->RemoveNick(QStringLiteral("carol"));
    EXPECT_EQ(channel->NickList->Lines(), QStringList({"@bobby", "Carol"}));
    ASSERT_NE(channel->FindNickEntry(QStringLiteral("CAROL")), nullptr);
    EXPECT_EQ(channel->FindNickEntry(QStringLiteral("CAROL"))->Name, QStringLiteral("Carol"));
    channel->RemoveNick(QStringLiteral("carol"));
    EXPECT_FALSE(channel->HasNick(QStringLiteral("carol")));
}

TEST_F(NickListTest, NewPrefixesTakeEffectForNewLines)
{
    CChannelWnd* channel = OpenChannel();
    Names(channel, QStringLiteral("@op x"));
    // A later ISUPPORT: the old lines are still found and removed.
    Server->PrefixChars = QStringLiteral("~@+");
    Server->PrefixModes = QStringLiteral("qov");
    channel->RemoveNick(QStringLiteral("op"));
    EXPECT_EQ(channel->NickList->Lines(), QStringList({"x"}));
    channel->AddNick(QStringLiteral("~boss"));
    EXPECT_EQ(channel->NickList->Lines(), QStringList({"~boss", "x"}));
}

// Random joins, parts, mode changes and nick changes against the linear original.
TEST_F(NickListTest, MatchesTheLinearListOperationForOperation)
{
    CChannelWnd* channel = OpenChannel();
    const QString prefixes = QStringLiteral("@%+");
    Server->PrefixChars = prefixes;
    ReferenceList reference(prefixes);
    const QStringList pool = {"alice", "Alice", "bob", "BOB", "bobby", "_under", "[br]", "zed", "Zed", "a", "b1",
                              "carol", "dave", "Eve", "eve", "x^", "x_", "{c}"};
    std::mt19937 random(1234);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int step = 0; step < 3000; ++step) {
        const QString nick = pool[pick(int(pool.size()))];
        switch (pick(4)) {
        case 0: {
            // Prefixes in the server's order, as NAMES and JOIN give them.
            QString text;
            for (int i = 0; i < prefixes.size(); ++i)
                if (pick(3) == 0)
                    text += prefixes[i];
            text += nick;
            channel->AddNick(text);
            reference.AddNick(text);
            break;
        }
        case 1:
            channel->RemoveNick(nick);
            reference.RemoveNick(nick);
            break;
        case 2: {
            const quint32 bits = quint32(pick(8));
            if (NickEntry* entry = channel->FindNickEntry(nick))
                channel->SetPrefixBits(entry, bits);
            reference.SetBits(nick, bits);
            break;
        }
        case 3:
            if (step % 500 == 3) {
                channel->RefreshNickList();
                reference.SetBits(QString(), 0);
            }
            break;
        }
        ASSERT_EQ(channel->NickList->Lines(), reference.Lines) << "step " << step;
    }
}

TEST_F(NickListTest, SelectedNickAndCommands)
{
    CChannelWnd* channel = OpenChannel();
    Names(channel, QStringLiteral("@+bob alice"));
    CNickList* list = channel->NickList;
    TakeSent();

    // Nothing selected: the commands do nothing.
    EXPECT_EQ(list->GetSelectedNick(), QString());
    for (int id : {cmd::Query, cmd::Whois, cmd::WhoisExtended})
        EXPECT_TRUE(list->OnCommand(id));
    EXPECT_TRUE(TakeSent().isEmpty());
    EXPECT_EQ(Server->Windows.GetCount(), 3);
    EXPECT_FALSE(list->OnCommand(cmd::Close)) << "not a nick list command";

    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(list->GetSelectedNick(), QStringLiteral("bob"));
    list->OnCommand(cmd::Whois);
    list->OnCommand(cmd::WhoisExtended);
    EXPECT_EQ(TakeSent(), QStringList({"WHOIS bob", "WHOIS bob bob"}));
    list->OnCommand(cmd::Query);
    ASSERT_NE(Server->FindConversation(QStringLiteral("bob")), nullptr);
    EXPECT_EQ(Server->VisibleWindow()->Name, QStringLiteral("bob"));
    EXPECT_EQ(Server->VisibleWindow()->Kind, int(KindQuery));
}

TEST_F(NickListTest, MenuItems)
{
    CChannelWnd* channel = OpenChannel();
    std::unique_ptr<QMenu> menu(channel->NickList->BuildMenu());
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    const std::pair<int, const char*> expected[] = {
        {cmd::Query, "&Query"}, {cmd::Whois, "&Whois"}, {cmd::WhoisExtended, "&Whois (extended)"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(actions[i]->data().toInt(), expected[i].first);
        EXPECT_EQ(actions[i]->text(), QString::fromLatin1(expected[i].second));
    }
}

TEST_F(NickListTest, TapHoldRightClickAndDoubleClick)
{
    Stack->show();
    Create();
    Server->show();
    CChannelWnd* channel = OpenChannel();
    Names(channel, QStringLiteral("@bob alice carol"));
    CNickList* list = channel->NickList;
    ASSERT_TRUE(list->isVisible());
    TakeSent();

    // A tap selects the line under it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CenterOf(list, 1));
    EXPECT_EQ(SelectedRow(list), 1);
    EXPECT_EQ(list->GetSelectedNick(), QStringLiteral("alice"));
    EXPECT_EQ(list->ActiveMenu(), nullptr);

    // A hold on another line opens the menu and keeps the earlier selection.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, CenterOf(list, 2));
    QTest::qWait(CNickList::HoldMilliseconds + 200);
    ASSERT_NE(list->ActiveMenu(), nullptr);
    EXPECT_TRUE(list->ActiveMenu()->isVisible());
    EXPECT_EQ(SelectedRow(list), 1);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, CenterOf(list, 2));
    list->ActiveMenu()->actions()[1]->trigger(); // "&Whois"
    EXPECT_EQ(TakeSent(), QStringList({"WHOIS alice"}));
    list->ActiveMenu()->close();
    QTest::qWait(10);

    // A short press is no hold.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CenterOf(list, 0));
    QTest::qWait(CNickList::HoldMilliseconds + 200);
    EXPECT_EQ(list->ActiveMenu(), nullptr);
    EXPECT_EQ(SelectedRow(list), 0);

    // A right click opens the menu without selecting.
    const QPoint at = CenterOf(list, 2);
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent context(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &context);
    ASSERT_NE(list->ActiveMenu(), nullptr);
    EXPECT_EQ(SelectedRow(list), 0);
    list->ActiveMenu()->actions()[2]->trigger(); // "&Whois (extended)"
    EXPECT_EQ(TakeSent(), QStringList({"WHOIS bob bob"}));
    list->ActiveMenu()->close();

    // A double click on "@bob" opens the query "bob".
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, CenterOf(list, 0));
    ASSERT_NE(Server->FindConversation(QStringLiteral("bob")), nullptr);
    EXPECT_EQ(Server->VisibleWindow()->Name, QStringLiteral("bob"));
}

} // namespace
