/*
 * Shows the channel listing kept in the session as a sortable table. The model copies no entries:
 * it reads them from Session.Listing and remembers only how many rows, of which generation, it has
 * announced to the view. Listing changes come in through ScheduleRefresh, which either refreshes
 * at once or starts a timer; RefreshNow then lets the model catch up and rewrites the title and
 * summary. The view sees the model through a sorting proxy, so a double-clicked row has to be
 * mapped back before its channel can be joined.
 */
#include "ui/ChannelListWnd.h"

#include "core/Session.h"

#include <QHeaderView>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

CChannelListModel::CChannelListModel(const CSession& session, QObject* parent)
    : QAbstractTableModel(parent)
    , Session(session)
{
}

int CChannelListModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : Rows;
}

int CChannelListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CChannelListModel::data(const QModelIndex& index, int role) const
{
    const auto& entries = Session.Listing.Entries();
    // The listing can have grown past Rows before the next Refresh, or begun again with fewer
    // entries, so the row is checked against both counts.
    if (!index.isValid() || index.row() >= Rows || size_t(index.row()) >= entries.size())
        return {};
    const ListedChannel& entry = entries[size_t(index.row())];
    if (role == Qt::TextAlignmentRole && index.column() == UsersColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case ChannelColumn:
        return entry.Name;
    case UsersColumn:
        return entry.Users; // a number, so it sorts as one
    case TopicColumn:
        return entry.Topic;
    default:
        return {};
    }
}

QVariant CChannelListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case ChannelColumn:
        return QStringLiteral("Channel");
    case UsersColumn:
        return QStringLiteral("Users");
    case TopicColumn:
        return QStringLiteral("Topic");
    default:
        return {};
    }
}

void CChannelListModel::Refresh()
{
    const CChannelListing& listing = Session.Listing;
    const int now = int(listing.Entries().size());
    // A new generation replaces all rows, and a shrunken listing can't be expressed as an
    // insertion, so both reset the model. Generation starts at -1.
    if (listing.Generation() != Generation || now < Rows) {
        beginResetModel();
        Generation = listing.Generation();
        Rows = now;
        endResetModel();
        return;
    }
    if (now == Rows)
        return;
    // Entries are only appended within a generation, so the new ones form the tail: with 3 rows
    // shown and 5 entries, rows 3 to 4 are inserted. Rows must change between the begin and end
    // calls, as the proxy relies on the count matching them.
    beginInsertRows(QModelIndex(), Rows, now - 1);
    Rows = now;
    endInsertRows();
}

CChannelListWnd::CChannelListWnd(CSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , Session(session)
    , Rows(new CChannelListModel(session, this))
    , SortedRows(new QSortFilterProxyModel(this))
    , View(new QTableView(this))
    , Summary(new QLabel(this))
{
    SortedRows->setSourceModel(Rows);
    View->setModel(SortedRows);
    View->setSortingEnabled(true);
    // The busiest channels come first until the user clicks another header.
    View->sortByColumn(CChannelListModel::UsersColumn, Qt::DescendingOrder);
    View->setSelectionBehavior(QAbstractItemView::SelectRows);
    View->setEditTriggers(QAbstractItemView::NoEditTriggers);
    View->verticalHeader()->hide();
    View->horizontalHeader()->setStretchLastSection(true);
    View->setWordWrap(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Summary);
    layout->addWidget(View);
    Summary->setText(QStringLiteral("Double-click a channel to join it."));
    connect(View, &QTableView::doubleClicked, this, &CChannelListWnd::JoinRow);
    RefreshTimer.setSingleShot(true);
    RefreshTimer.setInterval(250);
    connect(&RefreshTimer, &QTimer::timeout, this, &CChannelListWnd::RefreshNow);
    resize(640, 480);
}

void CChannelListWnd::ScheduleRefresh()
{
    // The end of a list, or a new one, shows at once; rows in between are gathered.
    if (!Session.Listing.IsRunning() || Session.Listing.Generation() != Rows->ShownGeneration()) {
        RefreshNow();
        return;
    }
    // A running timer is not restarted; otherwise steady replies less than 250 ms apart would
    // postpone the refresh until the list ended.
    if (!RefreshTimer.isActive())
        RefreshTimer.start();
}

void CChannelListWnd::RefreshNow()
{
    // A direct call makes a pending timeout redundant, so it is dropped.
    RefreshTimer.stop();
    Rows->Refresh();
    const CChannelListing& listing = Session.Listing;
    const QString network = Session.NetworkName.isEmpty() ? QStringLiteral("the server") : Session.NetworkName;
    setWindowTitle(QStringLiteral("Channels on ") + network
                   + (listing.Mask().isEmpty() ? QString() : QStringLiteral(" matching ") + listing.Mask()));
    const int count = int(listing.Entries().size());
    QString summary = QString::number(count) + (count == 1 ? QStringLiteral(" channel") : QStringLiteral(" channels"));
    if (listing.IsRunning())
        summary += QStringLiteral(" so far, more coming");
    else if (listing.IsCut())
        summary += QStringLiteral(" (more were left out: the list is too long)");
    Summary->setText(summary + QStringLiteral(". Double-click a channel to join it."));
}

void CChannelListWnd::JoinRow(const QModelIndex& index)
{
    // The index comes from the sorted view, while entries are in listing order; using its row
    // directly would join a different channel.
    const QModelIndex source = SortedRows->mapToSource(index);
    const auto& entries = Session.Listing.Entries();
    if (!source.isValid() || size_t(source.row()) >= entries.size())
        return;
    Session.Send(irc::Join({entries[size_t(source.row())].Name}));
}
