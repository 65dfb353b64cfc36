#pragma once
// A channel's window: its conversation on the left, its member column on the right.
#include "core/Channel.h"
#include "display/ConversationWnd.h"

#include <QAbstractListModel>
#include <QListView>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <vector>

class CChannelWnd;
class CTextWnd;

// The member lines of a channel's state, row for row; told of each change by the state.
class CNickListModel : public QAbstractListModel, public IMemberView {
    Q_OBJECT
public:
    explicit CNickListModel(CChannel* state, QObject* parent = nullptr);
    ~CNickListModel() override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int Count() const { return State ? State->LineCount() : 0; }
    QString LineAt(int i) const { return State->LineAt(i).Text; }

    void BeginInsertLine(int at) override { beginInsertRows({}, at, at); }
    void EndInsertLine() override { endInsertRows(); }
    void BeginRemoveLine(int at) override { beginRemoveRows({}, at, at); }
    void EndRemoveLine() override { endRemoveRows(); }
    void BeginResetLines() override { beginResetModel(); }
    void EndResetLines() override { endResetModel(); }
    void StateGone() override;

private:
    CChannel* State;
};

// The member column: a view of the channel's ordered member lines, where only a changed
// member's line moves.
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
    QString LineAt(int i) const { return Model.LineAt(i); }
    QStringList Lines() const;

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
    QString PrefixChars() const;

    CChannelWnd* Channel;
    CNickListModel Model;
    QTimer HoldTimer;
    QPoint HoldPoint;
    QPersistentModelIndex SelectedBeforePress;
    QPointer<QMenu> Menu;
};

class CChannelWnd : public CConversationWnd {
    Q_OBJECT
public:
    // A window over the server's member state of the channel named in it.
    CChannelWnd(CServerWnd* owner, QWidget* parent, CChannel& state);
    // A window with member state of its own.
    CChannelWnd(CServerWnd* owner, QWidget* parent, const QString& name);
    ~CChannelWnd() override;

    // To the text area, which stores and logs it; talk raises activity to 2, events to 1.
    void AddLine(const QString& text, ColorRef color) override;

    // The members: what the protocol handlers change and the nick list shows.
    CChannel& State() const { return *Members; }
    QString PrefixChars() const;

    CTextWnd* TextArea;
    CNickList* NickList;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Build();
    void Layout();

    std::unique_ptr<CChannel> OwnState; // only when the window was made with a name
    CChannel* Members;
};

// Lets the server windows make channel windows of this kind.
void RegisterChannelWindows();
