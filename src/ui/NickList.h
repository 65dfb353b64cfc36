#pragma once
// The member column: a view of the channel's ordered member lines, where only a changed
// member's line moves. A held press or a right click opens its Query/Whois popup.
#include "display/PressHold.h"
#include "ui/NickListModel.h"

#include <QListView>
#include <QMenu>
#include <QPoint>
#include <QPointer>

class CChannelWnd;

class CNickList : public QListView {
    Q_OBJECT
public:
    explicit CNickList(CChannelWnd* channel, QWidget* parent = nullptr);

    // The nick of the selected line, without its prefix characters; empty when none is selected.
    QString GetSelectedNick() const;

    // The nick of the line at a viewport point, without its prefix characters; empty for none.
    QString NickAt(const QPoint& viewportPos) const;

    // Menu commands 32786 (query), 32788 (whois) and 32791 (extended whois) on the selected
    // nick; false for others.
    bool OnCommand(int id);
    // The same on a given nick (the one a menu was opened on).
    bool RunCommand(int id, const QString& nick);
    // The popup of a held press or a right click; caller owns it.
    QMenu* BuildMenu(QWidget* parent = nullptr);
    // Shows the popup for nick at a screen point, without waiting for a choice; the choice
    // acts on that nick whatever is selected by then. Null (nothing opens) for no nick.
    QMenu* OpenMenu(const QPoint& globalPos, const QString& nick);
    QMenu* ActiveMenu() const { return Menu.data(); }
    // The nick the open menu acts on.
    QString MenuNick() const { return Menu ? ForNick : QString(); }

    int Count() const { return Model.Count(); }
    QString LineAt(int i) const { return Model.LineAt(i); }
    QStringList Lines() const;

    static constexpr int HoldMilliseconds = CPressHold::HoldMilliseconds;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void OnHold(const QPoint& point);

    CChannelWnd* Channel;
    CNickListModel Model;
    CPressHold* Hold; // a child, in viewport coordinates
    QPersistentModelIndex SelectedBeforePress;
    QPointer<QMenu> Menu;
    QString ForNick;
    // A line's text without its prefix characters.
    QString NickOfLine(const QString& line) const;
};
