#pragma once
// The member lines of a channel's state as a Qt model, row for row; told of each change by the state.
#include "core/Channel.h"

#include <QAbstractListModel>
#include <QColor>

struct UserInfo;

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
    void LineChanged(int at) override;

    // The member's nick on row i, without prefix characters.
    QString NickAt(int i) const;
    // What the network state knows of the member on row i (null when nothing).
    const UserInfo* UserAt(int i) const;
    // The tooltip of row i: the nick with user and host, account, away message, real name.
    QString ToolTipAt(int i) const;
    // Members marked away are drawn in this colour.
    static QColor AwayColor();

private:
    CChannel* State;
};
