#include "ui/ChannelWnd.h"

#include "core/ServerWnd.h"
#include "display/LineLayout.h"
#include "display/TextWnd.h"
#include "ui/MainFrame.h"
#include "ui/Resources.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <limits>

namespace {
constexpr int NickNameLimit = 256;
constexpr int NickListControlId = 1235;
constexpr int RecordedPrefixBits = 32;
// A press that moves further than this is a drag, not a hold.
constexpr int HoldSlop = 8;
const QString DefaultPrefixChars = QStringLiteral("@+");

// Character codes after conversion to lower case, unit by unit.
QString LowerUnits(QStringView text)
{
    QString out(text.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < text.size(); ++i)
        d[i] = QChar(QChar::toLower(text[i].unicode()));
    return out;
}

int CompareUnits(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i])
            return a[i].unicode() < b[i].unicode() ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The order of the column: prefix group, then the lower-cased text.
int CompareGroups(const CNickListModel::Row& a, const CNickListModel::Row& b)
{
    if (a.Rank != b.Rank)
        return a.Rank < b.Rank ? -1 : 1;
    return CompareUnits(a.Key, b.Key);
}

// Lines that compare equal stand in their order of arrival.
int CompareRows(const CNickListModel::Row& a, const CNickListModel::Row& b)
{
    if (const int c = CompareGroups(a, b))
        return c;
    return a.Serial == b.Serial ? 0 : (a.Serial < b.Serial ? -1 : 1);
}

constexpr int NoPrefixRank = std::numeric_limits<int>::max();
} // namespace

// ---- CNickListModel

int CNickListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

QVariant CNickListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Count() || role != Qt::DisplayRole)
        return {};
    return Rows[size_t(index.row())]->Text;
}

Qt::ItemFlags CNickListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void CNickListModel::Insert(int at, Row row)
{
    beginInsertRows({}, at, at);
    Rows.insert(Rows.begin() + at, std::make_unique<Row>(std::move(row)));
    endInsertRows();
}

void CNickListModel::Remove(int at)
{
    beginRemoveRows({}, at, at);
    Rows.erase(Rows.begin() + at);
    endRemoveRows();
}

void CNickListModel::Reset(std::vector<Row> rows)
{
    beginResetModel();
    Rows.clear();
    Rows.reserve(rows.size());
    for (Row& row : rows)
        Rows.push_back(std::make_unique<Row>(std::move(row)));
    endResetModel();
}

// ---- CNickList

CNickList::CNickList(CChannelWnd* channel, QWidget* parent)
    : QListView(parent)
    , Channel(channel)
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

CNickListModel::Row CNickList::KeyRow(const QString& text) const
{
    CNickListModel::Row row;
    row.Text = text;
    const qsizetype rank = text.isEmpty() ? -1 : PrefixChars().indexOf(text.at(0));
    row.Rank = rank < 0 ? NoPrefixRank : int(rank);
    row.Key = LowerUnits(rank < 0 ? QStringView(text) : QStringView(text).mid(1));
    return row;
}

CNickListModel::Row CNickList::MakeRow(const QString& text, NickEntry* entry)
{
    CNickListModel::Row row = KeyRow(text);
    row.Entry = entry;
    row.Serial = entry ? entry->Serial : NextSerial();
    return row;
}

int CNickList::CompareMemberLines(const QString& a, const QString& b) const
{
    return CompareGroups(KeyRow(a), KeyRow(b));
}

int CNickList::UpperBound(const CNickListModel::Row& row) const
{
    int lo = 0;
    int hi = Model.Count();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (CompareRows(Model.RowAt(mid), row) > 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

int CNickList::FirstOfGroup(const CNickListModel::Row& row) const
{
    int lo = 0;
    int hi = Model.Count();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (CompareGroups(Model.RowAt(mid), row) >= 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

int CNickList::InsertRow(CNickListModel::Row row)
{
    const int at = UpperBound(row);
    const bool atEnd = at == Model.Count();
    Model.Insert(at, std::move(row));
    return atEnd ? -1 : at;
}

int CNickList::InsertSorted(const QString& line)
{
    return InsertRow(MakeRow(line, nullptr));
}

bool CNickList::RemoveRow(const QString& text, NickEntry* entry)
{
    // Lines that compare equal are equal apart from letter case, and they sit together.
    const CNickListModel::Row key = KeyRow(text);
    for (int i = FirstOfGroup(key); i < Model.Count() && CompareGroups(Model.RowAt(i), key) == 0; ++i) {
        if (!entry || Model.RowAt(i).Entry == entry) {
            Model.Remove(i);
            return true;
        }
    }
    // A member placed under other prefix characters (a later ISUPPORT) is looked for by itself.
    if (entry)
        for (int i = 0; i < Model.Count(); ++i)
            if (Model.RowAt(i).Entry == entry) {
                Model.Remove(i);
                return true;
            }
    return false;
}

void CNickList::SetRows(std::vector<CNickListModel::Row> rows)
{
    // Inserting one line after another, each after its equals, is a sort with arrival as the tie-break.
    std::sort(rows.begin(), rows.end(),
              [](const CNickListModel::Row& a, const CNickListModel::Row& b) { return CompareRows(a, b) < 0; });
    Model.Reset(std::move(rows));
}

void CNickList::Clear()
{
    Model.Reset({});
}

QStringList CNickList::Lines() const
{
    QStringList out;
    out.reserve(Model.Count());
    for (int i = 0; i < Model.Count(); ++i)
        out.append(Model.RowAt(i).Text);
    return out;
}

QString CNickList::GetSelectedNick() const
{
    const QModelIndexList selected = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    if (selected.isEmpty() || selected.first().row() >= Model.Count())
        return QString();
    QString nick = Model.RowAt(selected.first().row()).Text;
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
        server->OpenWindow(KindQuery, nick);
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
        Channel->Owner->OpenWindow(KindQuery, nick);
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

CChannelWnd::CChannelWnd(CServerWnd* owner, QWidget* parent, const QString& name)
    : CConversationWnd(owner, parent)
{
    Name = name.left(ConversationNameLimit);
    Kind = KindChannel;
    Activity = 0;
    TextArea = new CTextWnd(owner, this);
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

CChannelWnd::~CChannelWnd()
{
    DeleteAllEntries();
}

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

QString CChannelWnd::MemberLine(const NickEntry& entry) const
{
    const QString prefixes = PrefixChars();
    QString line;
    for (qsizetype i = 0; i < prefixes.size() && i < RecordedPrefixBits; ++i)
        if (entry.PrefixBits & (quint32(1) << i))
            line += prefixes.at(i);
    return line + entry.Name;
}

NickEntry* CChannelWnd::MakeEntry(const QString& text)
{
    auto* entry = new NickEntry;
    const QString prefixes = PrefixChars();
    qsizetype at = 0;
    for (; at < text.size(); ++at) {
        const qsizetype bit = prefixes.indexOf(text.at(at));
        if (bit < 0)
            break;
        if (bit < RecordedPrefixBits)
            entry->PrefixBits |= quint32(1) << bit;
    }
    entry->Name = text.mid(at, NickNameLimit);
    entry->Line = text;
    entry->Serial = NickList->NextSerial();
    NickEntries.Add(entry);
    IndexEntry(entry);
    return entry;
}

NickEntry* CChannelWnd::AddNick(const QString& text)
{
    if (text.isEmpty())
        return nullptr;
    NickEntry* entry = MakeEntry(text);
    NickList->InsertRow(NickList->MakeRow(entry->Line, entry));
    return entry;
}

void CChannelWnd::RemoveNick(const QString& nick)
{
    NickEntry* entry = FindNickEntry(nick);
    if (!entry)
        return;
    NickList->RemoveRow(entry->Line, entry);
    UnindexEntry(entry);
    NickEntries.RemoveAt(NickEntries.IndexOf(entry));
}

bool CChannelWnd::HasNick(const QString& nick) const
{
    return FindNickEntry(nick) != nullptr;
}

NickEntry* CChannelWnd::FindNickEntry(const QString& nick) const
{
    return NickIndex.value(nick.toCaseFolded()).First;
}

void CChannelWnd::SetPrefixBits(NickEntry* entry, quint32 bits)
{
    if (!entry || entry->PrefixBits == bits)
        return;
    NickList->RemoveRow(entry->Line, entry);
    entry->PrefixBits = bits;
    entry->Line = MemberLine(*entry);
    NickList->InsertRow(NickList->MakeRow(entry->Line, entry));
}

void CChannelWnd::RefreshNickList()
{
    std::vector<CNickListModel::Row> rows;
    rows.reserve(size_t(NickEntries.GetCount()));
    for (int i = 0; i < NickEntries.GetCount(); ++i) {
        NickEntry* entry = NickEntries.GetAt(i);
        entry->Line = MemberLine(*entry);
        rows.push_back(NickList->MakeRow(entry->Line, entry));
    }
    NickList->SetRows(std::move(rows));
}

void CChannelWnd::AddNames(const QString& names)
{
    NamesBuffer += names;
    NamesBuffer += QLatin1Char(' ');
}

void CChannelWnd::EndOfNames()
{
    DeleteAllEntries();
    NickList->Clear();
    // Plain cuts at every space, not the collapsing tokenizer; empty pieces add nobody.
    const QStringList pieces = NamesBuffer.split(QLatin1Char(' '));
    NamesBuffer.clear();
    std::vector<CNickListModel::Row> rows;
    rows.reserve(size_t(pieces.size()));
    NickIndex.reserve(pieces.size());
    for (const QString& piece : pieces) {
        const QString name = piece.trimmed();
        if (name.isEmpty())
            continue;
        NickEntry* entry = MakeEntry(name);
        rows.push_back(NickList->MakeRow(entry->Line, entry));
    }
    NickList->SetRows(std::move(rows));
}

void CChannelWnd::IndexEntry(NickEntry* entry)
{
    IndexSlot& slot = NickIndex[entry->Name.toCaseFolded()];
    if (!slot.First)
        slot.First = entry;
    ++slot.Count;
}

void CChannelWnd::UnindexEntry(NickEntry* entry)
{
    const QString key = entry->Name.toCaseFolded();
    auto it = NickIndex.find(key);
    if (it == NickIndex.end())
        return;
    if (--it->Count == 0) {
        NickIndex.erase(it);
        return;
    }
    if (it->First != entry)
        return;
    // Another member of the same name: the next one in the order they were added.
    it->First = nullptr;
    for (int i = NickEntries.IndexOf(entry) + 1; i < NickEntries.GetCount(); ++i) {
        NickEntry* other = NickEntries.GetAt(i);
        if (other->Name.toCaseFolded() == key) {
            it->First = other;
            break;
        }
    }
}

void CChannelWnd::DeleteAllEntries()
{
    NickIndex.clear();
    // From the back: each removal is then constant time.
    while (NickEntries.GetCount() > 0)
        NickEntries.RemoveAt(NickEntries.GetCount() - 1);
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
