#pragma once
// A channel's window: its conversation on the left, its member column on the right.
#include "display/ConversationWnd.h"
#include "util/PointerList.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <vector>

class CChannelWnd;
class CTextWnd;

// One member of a channel.
struct NickEntry {
    QString Name;            // without prefix characters, at most 256 characters
    quint32 PrefixBits = 0;  // bit i: the member holds the i-th character of PrefixChars
    QString Line;            // the text its line in the member column shows
    quint64 Serial = 0;      // order of arrival; equal lines stand in this order
};

// The member lines in column order, each with the sort key it was placed by.
class CNickListModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Row {
        QString Text;
        QString Key;      // lower-cased text, without its first character when that is a prefix
        int Rank = 0;     // index of the prefix character; members without one rank last
        quint64 Serial = 0; // order of arrival among equal lines
        NickEntry* Entry = nullptr;
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int Count() const { return int(Rows.size()); }
    const Row& RowAt(int i) const { return *Rows[size_t(i)]; }
    void Insert(int at, Row row);
    void Remove(int at);
    void Reset(std::vector<Row> rows);

private:
    // Held by pointer, so a line inserted or removed moves pointers, not strings.
    std::vector<std::unique_ptr<Row>> Rows;
};

// The member column. Lines are kept in the order that inserting each after all lines equal to it
// gives, with the members' own order among equal lines as a rebuild would leave it; places are
// found by binary search, and only a changed member's line moves.
class CNickList : public QListView {
    Q_OBJECT
public:
    explicit CNickList(CChannelWnd* channel, QWidget* parent = nullptr);

    // Inserts a line at its place, after every line that compares equal to it. Returns the index
    // used, or -1 when the line went to the end.
    int InsertSorted(const QString& line);
    // The nick of the selected line, without its prefix characters; empty when none is selected.
    QString GetSelectedNick() const;
    // Negative, zero or positive: the highest prefix first, members without one last, each group
    // in case-insensitive order. Only the first character decides the group.
    int CompareMemberLines(const QString& a, const QString& b) const;

    // Menu commands 32786 (query), 32788 (whois) and 32791 (extended whois); false for others.
    bool OnCommand(int id);
    // The popup of a held press or a right click; caller owns it.
    QMenu* BuildMenu(QWidget* parent = nullptr);
    // Shows the popup at a screen point, without waiting for a choice; the choice runs OnCommand.
    QMenu* OpenMenu(const QPoint& globalPos);
    QMenu* ActiveMenu() const { return Menu.data(); }

    int Count() const { return Model.Count(); }
    QString LineAt(int i) const { return Model.RowAt(i).Text; }
    QStringList Lines() const;

    // ---- used by the channel window
    // A row for the text; a line of its own (no entry) ranks after every equal line so far.
    CNickListModel::Row MakeRow(const QString& text, NickEntry* entry);
    quint64 NextSerial() { return ++Serials; }
    int InsertRow(CNickListModel::Row row);
    // Removes the line of that entry, or the first line equal to the text when entry is null.
    bool RemoveRow(const QString& text, NickEntry* entry);
    // Lines in the order given, each placed as InsertSorted would place it one after the other.
    void SetRows(std::vector<CNickListModel::Row> rows);
    void Clear();

    // A press held this long opens the menu.
    static constexpr int HoldMilliseconds = 500;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void OnHold();
    int UpperBound(const CNickListModel::Row& row) const;
    int FirstOfGroup(const CNickListModel::Row& row) const;
    CNickListModel::Row KeyRow(const QString& text) const;
    QString PrefixChars() const;

    CChannelWnd* Channel;
    CNickListModel Model;
    QTimer HoldTimer;
    QPoint HoldPoint;
    QPersistentModelIndex SelectedBeforePress;
    QPointer<QMenu> Menu;
    quint64 Serials = 0;
};

class CChannelWnd : public CConversationWnd {
    Q_OBJECT
public:
    // The name is the channel's, given here because the text area logs under it from its first line.
    CChannelWnd(CServerWnd* owner, QWidget* parent, const QString& name);
    ~CChannelWnd() override;

    // To the text area, which stores and logs it; talk raises activity to 2, events to 1.
    void AddLine(const QString& text, ColorRef color) override;

    // Adds a member from a text that may begin with prefix characters ("@bob"); the line shown
    // is the text itself. Returns the new entry, or null for an empty text.
    NickEntry* AddNick(const QString& text);
    void RemoveNick(const QString& nick);
    bool HasNick(const QString& nick) const;
    // The first member (in the order they were added) whose name matches, case-insensitively.
    NickEntry* FindNickEntry(const QString& nick) const;
    // Gives a member new prefixes and moves only its line.
    void SetPrefixBits(NickEntry* entry, quint32 bits);
    // Rebuilds the whole column from NickEntries.
    void RefreshNickList();
    // Collects a NAMES reply until its end.
    void AddNames(const QString& names);
    // Replaces the members by the names collected.
    void EndOfNames();

    // Prefix characters, then the name.
    QString MemberLine(const NickEntry& entry) const;
    QString PrefixChars() const;

    CTextWnd* TextArea;
    CNickList* NickList;
    CPointerList<NickEntry> NickEntries; // in the order the members were added
    QString NamesBuffer;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct IndexSlot {
        NickEntry* First = nullptr;
        int Count = 0;
    };
    NickEntry* MakeEntry(const QString& text);
    void IndexEntry(NickEntry* entry);
    void UnindexEntry(NickEntry* entry);
    void DeleteAllEntries();
    void Layout();

    // Case-folded name -> the first entry of that name, so lookups do not walk the members.
    QHash<QString, IndexSlot> NickIndex;
};
