#include "ui/ChannelWnd.h"

#include "core/ServerWnd.h"
#include "display/LineLayout.h"
#include "display/TextWnd.h"
#include "ui/MainFrame.h"
#include "config/Resources.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace {
constexpr int NickListControlId = 1235;
// A press that moves further than this is a drag, not a hold.
constexpr int HoldSlop = 8;
const QString DefaultPrefixChars = QStringLiteral("@+");
} // namespace

// ---- CNickListModel

CNickListModel::CNickListModel(CChannel* state, QObject* parent) : QAbstractListModel(parent), State(state)
{
    if (State)
        State->SetView(this);
}

CNickListModel::~CNickListModel()
{
    if (State)
        State->SetView(nullptr);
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
    return State->LineAt(index.row()).Text;
}

Qt::ItemFlags CNickListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// ---- CNickList

CNickList::CNickList(CChannelWnd* channel, QWidget* parent)
    : QListView(parent)
    , Channel(channel)
    , Model(channel ? &channel->State() : nullptr)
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
    HoldTimer.setSingleShot(true);
    HoldTimer.setInterval(HoldMilliseconds);
    connect(&HoldTimer, &QTimer::timeout, this, &CNickList::OnHold);
}

QString CNickList::PrefixChars() const
{
    return Channel ? Channel->PrefixChars() : DefaultPrefixChars;
}

int CNickList::CompareMemberLines(const QString& a, const QString& b) const
{
    if (Channel)
        return Channel->State().CompareMemberLines(a, b);
    return CChannel(nullptr, QString()).CompareMemberLines(a, b);
}

int CNickList::InsertSorted(const QString& line)
{
    return Channel ? Channel->State().InsertSorted(line) : -1;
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
    if (selected.isEmpty() || selected.first().row() >= Model.Count())
        return QString();
    QString nick = Model.LineAt(selected.first().row());
    const QString prefixes = PrefixChars();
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
    CServerWnd* server = Channel ? Channel->Owner : nullptr;
    if (nick.isEmpty() || !server)
        return true;
    if (id == cmd::Query)
        server->ShowQuery(nick);
    else if (id == cmd::Whois)
        server->SendLine(QStringLiteral("WHOIS ") + nick);
    else
        server->SendLine(QStringLiteral("WHOIS ") + nick + QLatin1Char(' ') + nick);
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

void CNickList::OnHold()
{
    // A hold does not change the selection: the menu acts on the line selected before the press.
    if (selectionModel()) {
        if (SelectedBeforePress.isValid())
            selectionModel()->select(QModelIndex(SelectedBeforePress), QItemSelectionModel::ClearAndSelect);
        else
            selectionModel()->clearSelection();
    }
    OpenMenu(viewport()->mapToGlobal(HoldPoint));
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
        HoldPoint = event->position().toPoint();
        HoldTimer.start();
    }
    QListView::mousePressEvent(event);
}

void CNickList::mouseMoveEvent(QMouseEvent* event)
{
    if (HoldTimer.isActive() && (event->position().toPoint() - HoldPoint).manhattanLength() > HoldSlop)
        HoldTimer.stop();
    QListView::mouseMoveEvent(event);
}

void CNickList::mouseReleaseEvent(QMouseEvent* event)
{
    HoldTimer.stop();
    QListView::mouseReleaseEvent(event);
}

void CNickList::mouseDoubleClickEvent(QMouseEvent* event)
{
    HoldTimer.stop();
    const QString nick = GetSelectedNick();
    if (!nick.isEmpty() && Channel && Channel->Owner)
        Channel->Owner->ShowQuery(nick);
    QListView::mouseDoubleClickEvent(event);
}

void CNickList::contextMenuEvent(QContextMenuEvent* event)
{
    HoldTimer.stop();
    OpenMenu(event->globalPos());
    event->accept();
}

// ---- CChannelWnd

namespace {
// The width of the nick list's longest line, kept on the list.
const char* const WidestNickProperty = "widestNick";

// Places the channel again when it is shown, so the frame's input line makes room for its column.
class ShowWatcher : public QObject {
public:
    explicit ShowWatcher(CChannelWnd* channel) : QObject(channel), Channel(channel) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == Channel && event->type() == QEvent::Show)
            if (auto* frame = qobject_cast<CMainFrame*>(Channel->window()))
                frame->PlaceInputLine();
        return false;
    }

private:
    CChannelWnd* Channel;
};
} // namespace

CChannelWnd::CChannelWnd(CServerWnd* owner, QWidget* parent, CChannel& state)
    : CConversationWnd(owner, parent)
    , Members(&state)
{
    Name = state.Name;
    Build();
}

CChannelWnd::CChannelWnd(CServerWnd* owner, QWidget* parent, const QString& name)
    : CConversationWnd(owner, parent)
    , OwnState(std::make_unique<CChannel>(owner, name))
    , Members(OwnState.get())
{
    Name = name;
    Members->Window = this;
    Build();
}

void CChannelWnd::Build()
{
    Kind = KindChannel;
    Activity = 0;
    TextArea = new CTextWnd(Owner, this);
    TextArea->Name = Name;
    // Logged as a channel: "#chat" writes "#chat.log".
    TextArea->Kind = KindChannel;
    NickList = new CNickList(this, this);
    NickList->setFont(FontFromSettings(NickList->font(), Settings.NicklistFont, Settings.NicklistFontSize));
    // The column grows to its longest line; only new lines are measured, a reset measures all.
    QAbstractItemModel* model = NickList->model();
    auto measure = [this, model](int first, int last) {
        const QFontMetrics metrics(NickList->font());
        int widest = first == 0 && last == model->rowCount() - 1 ? 0 : NickList->property(WidestNickProperty).toInt();
        for (int row = first; row <= last; ++row)
            widest = std::max(widest, metrics.horizontalAdvance(model->index(row, 0).data().toString()));
        if (widest != NickList->property(WidestNickProperty).toInt()) {
            NickList->setProperty(WidestNickProperty, widest);
            Layout();
        }
    };
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [measure](const QModelIndex&, int first, int last) { measure(first, last); });
    connect(model, &QAbstractItemModel::modelReset, this, [measure, model] { measure(0, model->rowCount() - 1); });
    installEventFilter(new ShowWatcher(this));
    Layout();
    TextArea->show();
    NickList->show();
    // Straight to the text area: the first line raises no activity of the channel window.
    TextArea->AddLine(QStringLiteral("* Now talking in ") + Name, Settings.ModeColor);
}

CChannelWnd::~CChannelWnd() = default;

QString CChannelWnd::PrefixChars() const
{
    return Owner ? Owner->PrefixChars : DefaultPrefixChars;
}

void CChannelWnd::AddLine(const QString& text, ColorRef color)
{
    TextArea->AddLine(text, color);
    RaiseActivity(color == Settings.ForegroundColor ? 2 : 1);
    emit ActivityRaised();
}

void CChannelWnd::Layout()
{
    const QRect r = rect();
    // Wide enough for the longest line, but never more than a third of the window beyond the
    // configured width.
    const int needed = NickList->property(WidestNickProperty).toInt() + 2 * NickList->frameWidth()
        + NickList->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
    const int w = std::clamp(std::max(Settings.NicklistWidth, std::min(needed, r.width() / 3)), 0,
                             std::max(0, r.width()));
    TextArea->setGeometry(r.left(), r.top(), r.width() - w, r.height());
    NickList->setGeometry(r.right() + 1 - w, r.top(), w, r.height());
    // Lines that were wider than the old column left it scrolled sideways.
    NickList->horizontalScrollBar()->setValue(0);
    // The floating input line leaves room for this column while it is shown.
    if (auto* frame = qobject_cast<CMainFrame*>(window()); frame && isVisible())
        frame->PlaceInputLine();
}

void CChannelWnd::resizeEvent(QResizeEvent* event)
{
    CConversationWnd::resizeEvent(event);
    Layout();
}

void CChannelWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(255, 255, 0));
}

void RegisterChannelWindows()
{
    CServerWnd::SetChannelWindowFactory(
        [](CServerWnd* owner, QWidget* parent, CChannel& state) -> CConversationWnd* {
            return new CChannelWnd(owner, parent, state);
        });
}
