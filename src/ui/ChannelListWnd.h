#pragma once
// The window of a /list answer: the server's channels with their users and topics, sortable by
// any column (users numerically), filled as the replies come. Double-click joins a channel.
#include <QAbstractTableModel>
#include <QTimer>
#include <QWidget>

class CSession;
class QLabel;
class QSortFilterProxyModel;
class QTableView;

// The session's listing as table rows; told when it grew or began again.
class CChannelListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ChannelColumn = 0, UsersColumn = 1, TopicColumn = 2, ColumnCount = 3 };
    explicit CChannelListModel(const CSession& session, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Takes in what the listing gained since the last call (or all of a new one).
    void Refresh();
    // The listing the rows belong to (CChannelListing::Generation).
    int ShownGeneration() const { return Generation; }

private:
    const CSession& Session;
    int Rows = 0;
    int Generation = -1;
};

class CChannelListWnd : public QWidget {
    Q_OBJECT
public:
    // A window of its own (a top-level one) over session's listing.
    CChannelListWnd(CSession& session, QWidget* parent);

    // The listing changed: the rows follow soon (at most a few times a second in a flood).
    void ScheduleRefresh();
    // Now, as the timer would (tests).
    void RefreshNow();

    CChannelListModel* Model() const { return Rows; }
    QSortFilterProxyModel* Sorted() const { return SortedRows; }
    QTableView* Table() const { return View; }

private:
    CSession& Session;
    CChannelListModel* Rows;
    QSortFilterProxyModel* SortedRows;
    QTableView* View;
    QLabel* Summary;
    QTimer RefreshTimer;
    void JoinRow(const QModelIndex& index);
};
