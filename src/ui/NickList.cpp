/*
 * Lists a channel's members and turns clicks, holds and menu choices into queries and whois
 * requests. Mouse events feed the hold timer and the normal list selection; a hold or a context
 * menu event finds a nick and passes it to OpenMenu. The menu's choice goes to RunCommand, which
 * talks to the channel's session, and OnCommand reaches the same code with the selected nick. Line
 * text comes from the model with prefix characters, so NickOfLine strips them before a nick is
 * used.
 */
#include "ui/NickList.h"

#include "ui/ServerWnd.h"
#include "ui/ChannelWnd.h"
#include "config/Resources.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

namespace {
constexpr int NickListControlId = 1235;
} // namespace

CNickList::CNickList(CChannelWnd* channel, QWidget* parent)
    : QListView(parent)
    , Channel(channel)
    , Model(channel ? &channel->State() : nullptr)
    , Hold(new CPressHold(this, [this](const QPoint& point) { OnHold(point); }))
{
    // The name becomes "NickList1235", so the widget can be found by it.
    setObjectName(QStringLiteral("NickList%1").arg(NickListControlId));
    setModel(&Model);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The input line keeps the keyboard.
    setFocusPolicy(Qt::NoFocus);
}

QStringList CNickList::Lines() const
{
    QStringList out;
    out.reserve(Model.Count());
    for (int i = 0; i < Model.Count(); ++i)
        out.append(Model.LineAt(i));
    return out;
}

QString CNickList::GetSelectedNick() const
{
    const QModelIndexList selected = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    // Without a channel the model has no rows, so a selection always has one.
    if (selected.isEmpty() || selected.first().row() >= Model.Count())
        return QString();
    return NickOfLine(Model.LineAt(selected.first().row()));
}

// Drops leading characters as long as they are among the channel's prefixes: with prefixes "@+",
// "@+bob" gives drop = 2 and "bob". Without a channel the prefix set is empty and the line comes
// back whole.
QString CNickList::NickOfLine(const QString& line) const
{
    const QString prefixes = Channel ? Channel->State().PrefixChars() : QString();
    qsizetype drop = 0;
    while (drop < line.size() && prefixes.contains(line.at(drop)))
        ++drop;
    return line.mid(drop);
}

QString CNickList::NickAt(const QPoint& viewportPos) const
{
    const QModelIndex index = indexAt(viewportPos);
    if (!index.isValid() || index.row() >= Model.Count())
        return QString();
    return NickOfLine(Model.LineAt(index.row()));
}

bool CNickList::OnCommand(int id)
{
    return RunCommand(id, GetSelectedNick());
}

bool CNickList::RunCommand(int id, const QString& nick)
{
    if (id != cmd::Query && id != cmd::Whois && id != cmd::WhoisExtended)
        return false;
    CSession* session = Channel ? Channel->State().Session : nullptr;
    // A known command counts as handled even when there is no nick or session to act on; false is
    // kept for ids that belong elsewhere.
    if (nick.isEmpty() || !session)
        return true;
    if (id == cmd::Query)
        session->ShowQuery(nick);
    else if (id == cmd::Whois)
        session->Send(irc::Whois({nick}));
    else
        session->Send(irc::WhoisWithIdle(nick));
    return true;
}

QMenu* CNickList::BuildMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const struct {
        int Id;
        const char* Text;
    } items[] = {
        {cmd::Query, "&Query"},
        {cmd::Whois, "&Whois"},
        {cmd::WhoisExtended, "Whois (&extended)"},
    };
    // The command id travels in the action's data, where OpenMenu reads it back when the action is
    // triggered.
    for (const auto& item : items)
        menu->addAction(QString::fromLatin1(item.Text))->setData(item.Id);
    return menu;
}

QMenu* CNickList::OpenMenu(const QPoint& globalPos, const QString& nick)
{
    // An earlier menu is closed even when the new nick is empty and nothing else opens.
    if (Menu)
        Menu->close();
    if (nick.isEmpty())
        return nullptr;
    QMenu* menu = BuildMenu(this);
    // The menu deletes itself on closing, and the QPointer in Menu then turns null, so ActiveMenu
    // and MenuNick stop reporting it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The nick is taken now: the selection, or the line under the pointer, may change meanwhile.
    connect(menu, &QMenu::triggered, this, [this, nick](QAction* action) { RunCommand(action->data().toInt(), nick); });
    Menu = menu;
    ForNick = nick;
    menu->popup(globalPos);
    return menu;
}

void CNickList::OnHold(const QPoint& point)
{
    // A hold does not change the selection: the press selected the line, the hold puts the
    // earlier selection back and opens the menu on the line held.
    const QString nick = NickAt(point);
    if (selectionModel()) {
        // The persistent index follows its line when others are inserted or removed above it. It
        // is invalid if nothing was selected before or that line has gone, and then the selection
        // is cleared.
        if (SelectedBeforePress.isValid())
            selectionModel()->select(QModelIndex(SelectedBeforePress), QItemSelectionModel::ClearAndSelect);
        else
            selectionModel()->clearSelection();
    }
    OpenMenu(viewport()->mapToGlobal(point), nick);
}

void CNickList::mousePressEvent(QMouseEvent* event)
{
    // The base handler is skipped here because it would select the line under the pointer.
    if (event->button() == Qt::RightButton) {
        // The context menu follows; the selection stays.
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // The selection must be saved before the base handler below changes it, since OnHold
        // restores it from here.
        const QModelIndexList selected = selectionModel()->selectedIndexes();
        SelectedBeforePress = selected.isEmpty() ? QPersistentModelIndex() : QPersistentModelIndex(selected.first());
        Hold->Press(event->position().toPoint());
    }
    QListView::mousePressEvent(event);
}

void CNickList::mouseMoveEvent(QMouseEvent* event)
{
    // The hold gets positions in viewport coordinates, the same system NickAt and OnHold expect.
    Hold->Move(event->position().toPoint());
    QListView::mouseMoveEvent(event);
}

void CNickList::mouseReleaseEvent(QMouseEvent* event)
{
    Hold->Cancel();
    QListView::mouseReleaseEvent(event);
}

void CNickList::mouseDoubleClickEvent(QMouseEvent* event)
{
    Hold->Cancel();
    // The nick comes from the selection, which the first press of the pair has already set when it
    // hit a line.
    const QString nick = GetSelectedNick();
    if (!nick.isEmpty() && Channel && Channel->State().Session)
        Channel->State().Session->ShowQuery(nick);
    QListView::mouseDoubleClickEvent(event);
}

void CNickList::contextMenuEvent(QContextMenuEvent* event)
{
    // A pending hold is dropped so that one gesture does not ask for a menu twice.
    Hold->Cancel();
    // The menu key has no pointer: it acts on the selected line. A click acts on the line
    // under it, and on empty space nothing opens.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const QModelIndexList selected = selectionModel()->selectedIndexes();
        // With no selection the rectangle is empty, but its position does not matter: the nick is
        // empty too and OpenMenu returns early.
        const QRect line = selected.isEmpty() ? QRect() : visualRect(selected.first());
        OpenMenu(viewport()->mapToGlobal(line.center()), GetSelectedNick());
    } else {
        OpenMenu(event->globalPos(), NickAt(viewport()->mapFromGlobal(event->globalPos())));
    }
    event->accept();
}
