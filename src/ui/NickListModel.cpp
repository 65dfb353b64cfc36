#include "ui/NickListModel.h"

#include "util/VisibleText.h"

CNickListModel::CNickListModel(CChannel* state, QObject* parent)
    : QAbstractListModel(parent)
    , State(state)
{
    if (State)
        State->SetMemberView(this);
}

CNickListModel::~CNickListModel()
{
    if (State)
        State->SetMemberView(nullptr);
}

void CNickListModel::StateGone()
{
    beginResetModel();
    State = nullptr;
    endResetModel();
}

int CNickListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

QVariant CNickListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Count() || role != Qt::DisplayRole)
        return {};
    // A nick that hides characters must not look like another member's.
    return VisibleName(State->LineAt(index.row()).Text);
}

Qt::ItemFlags CNickListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
