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
    QString nick = Model.LineAt(selected.first().row());
    const QString prefixes = Channel->State().PrefixChars();
    qsizetype drop = 0;
    while (drop < nick.size() && prefixes.contains(nick.at(drop)))
        ++drop;
    return nick.mid(drop);
}

bool CNickList::OnCommand(int id)
{
    if (id != cmd::Query && id != cmd::Whois && id != cmd::WhoisExtended)
        return false;
    const QString nick = GetSelectedNick();
    CSession* session = Channel ? Channel->State().Session : nullptr;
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
        {cmd::WhoisExtended, "&Whois (extended)"},
    };
    for (const auto& item : items)
        menu->addAction(QString::fromLatin1(item.Text))->setData(item.Id);
    return menu;
}

QMenu* CNickList::OpenMenu(const QPoint& globalPos)
{
    if (Menu)
        Menu->close();
    QMenu* menu = BuildMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu, &QMenu::triggered, this, [this](QAction* action) { OnCommand(action->data().toInt()); });
    Menu = menu;
    menu->popup(globalPos);
    return menu;
}

void CNickList::OnHold(const QPoint& point)
{
    // A hold does not change the selection: the menu acts on the line selected before the press.
    if (selectionModel()) {
        if (SelectedBeforePress.isValid())
            selectionModel()->select(QModelIndex(SelectedBeforePress), QItemSelectionModel::ClearAndSelect);
        else
            selectionModel()->clearSelection();
    }
    OpenMenu(viewport()->mapToGlobal(point));
}

void CNickList::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // The context menu follows; the selection stays.
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        const QModelIndexList selected = selectionModel()->selectedIndexes();
        SelectedBeforePress = selected.isEmpty() ? QPersistentModelIndex() : QPersistentModelIndex(selected.first());
        Hold->Press(event->position().toPoint());
    }
    QListView::mousePressEvent(event);
}

void CNickList::mouseMoveEvent(QMouseEvent* event)
{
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
    const QString nick = GetSelectedNick();
    if (!nick.isEmpty() && Channel && Channel->State().Session)
        Channel->State().Session->ShowQuery(nick);
    QListView::mouseDoubleClickEvent(event);
}

void CNickList::contextMenuEvent(QContextMenuEvent* event)
{
    Hold->Cancel();
    OpenMenu(event->globalPos());
    event->accept();
}
