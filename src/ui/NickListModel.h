#pragma once
// The member lines of a channel's state as a Qt model, row for row; told of each change by the state.
#include "core/Channel.h"

#include <QAbstractListModel>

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
