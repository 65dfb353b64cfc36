/*
 * Presents a channel's member lines to Qt views without keeping a copy: text, colour and tooltip
 * are read from the channel state on request. The model registers itself as the state's member
 * view, and the state brackets its changes with the Begin and End calls so that views stay in
 * step. If the state goes first, StateGone empties the model and the destructor no longer touches
 * it.
 */
#include "ui/NickListModel.h"

#include "core/Session.h"

#include <QGuiApplication>
#include <QPalette>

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
    // Dropping the pointer makes Count() return 0, so it happens inside a reset that tells views
    // the rows are gone.
    beginResetModel();
    State = nullptr;
    endResetModel();
}

int CNickListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent, which would be a line, has no rows beneath it.
    return parent.isValid() ? 0 : Count();
}

QVariant CNickListModel::data(const QModelIndex& index, int role) const
{
    // Count() is 0 without a state, so this check also protects the State->LineAt call below.
    if (!index.isValid() || index.row() >= Count())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return State->LineAt(index.row()).Text;
    case Qt::ForegroundRole: {
        const UserInfo* user = UserAt(index.row());
        // An empty QVariant leaves the view's normal text colour in place.
        return user && user->Away ? QVariant(AwayColor()) : QVariant();
    }
    case Qt::ToolTipRole:
        return ToolTipAt(index.row());
    default:
        return {};
    }
}

void CNickListModel::LineChanged(int at)
{
    const QModelIndex changed = index(at);
    // The display role is left out: this signal covers a member's away mark and details, not the
    // line's text.
    emit dataChanged(changed, changed, {Qt::ForegroundRole, Qt::ToolTipRole});
}

// Needs a state and a row in range, which UserAt and ToolTipAt check before calling. A linked
// entry gives the name directly; otherwise the prefixes are stripped from the text, "@bob"
// becoming "bob".
QString CNickListModel::NickAt(int i) const
{
    const CChannel::MemberRow& row = State->LineAt(i);
    if (row.Entry)
        return row.Entry->Name;
    const QString prefixes = State->PrefixChars();
    qsizetype drop = 0;
    while (drop < row.Text.size() && prefixes.contains(row.Text.at(drop)))
        ++drop;
    return row.Text.mid(drop);
}

const UserInfo* CNickListModel::UserAt(int i) const
{
    if (!State || !State->Session || i < 0 || i >= Count())
        return nullptr;
    return State->Session->State.Users().Find(NickAt(i));
}

QString CNickListModel::ToolTipAt(int i) const
{
    if (!State || i < 0 || i >= Count())
        return QString();
    QString tip = NickAt(i);
    const UserInfo* user = UserAt(i);
    // A member the session knows nothing about still gets the bare nick as tooltip.
    if (!user)
        return tip;
    if (!user->User.isEmpty() && !user->Host.isEmpty())
        tip += QStringLiteral(" (") + user->User + QLatin1Char('@') + user->Host + QLatin1Char(')');
    if (user->Login == AccountState::LoggedIn)
        tip += QStringLiteral("\nLogged in as ") + user->Account;
    else if (user->Login == AccountState::LoggedOut)
        tip += QStringLiteral("\nNot logged in");
    // + binds tighter than ?:, so the message is joined only to the "Away: " branch.
    if (user->Away)
        tip += user->AwayMessage.isEmpty() ? QStringLiteral("\nAway") : QStringLiteral("\nAway: ") + user->AwayMessage;
    if (!user->RealName.isEmpty())
        tip += QStringLiteral("\n") + user->RealName;
    return tip;
}

QColor CNickListModel::AwayColor()
{
    // The desktop's colour for text that is there but not active.
    return QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
}

Qt::ItemFlags CNickListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
