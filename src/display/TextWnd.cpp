#include "display/TextWnd.h"

#include "display/BufferedPaintDC.h"
#include "config/Colors.h"
#include "display/Log.h"
#include "display/ScrollbackBudget.h"

#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QThread>

#include <algorithm>
#include <optional>

namespace {

// The marker line's height in pixels: its lower row is the top row of the next line, above
// the letters.
constexpr int MarkerThickness = 2;

// Layouts kept beyond those of the last paint, for scrolling back and forth.
constexpr size_t SpareLayouts = 256;
// The most ScrollbackLines may ask for.
constexpr int ScrollbackCeiling = 1000000;

bool SameParams(const LayoutParams& a, const LayoutParams& b)
{
    return a.Width == b.Width && a.Foreground == b.Foreground && a.Background == b.Background && a.Link == b.Link
        && a.Mention == b.Mention && a.Strip == b.Strip && a.Font == b.Font;
}

QColor Blend(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(float(a.redF() * (1 - t) + b.redF() * t), float(a.greenF() * (1 - t) + b.greenF() * t),
                            float(a.blueF() * (1 - t) + b.blueF() * t));
}

} // namespace

QColor MarkerLineColor()
{
    return IrcColor(4);
}

void CTextWnd::ClearText()
{
    FlushPending();
    Lines.DropOldest(Lines.GetCount());
    Layouts.clear();
    Bands.clear();
    ScrollPos = 0;
    SelectedLine = -1;
    Anchor = Cursor = TextPos();
    Dragging = false;
    // The marker and a find match pointed at lines that are gone.
    Marker = -1;
    MatchLine = -1;
    Bar->setRange(0, 0);
    update();
}

CTextWnd* TextViewOf(CConversationWnd* window)
{
    if (!window)
        return nullptr;
    if (auto* text = qobject_cast<CTextWnd*>(window))
        return text;
    return window->findChild<CTextWnd*>(QString(), Qt::FindDirectChildrenOnly);
}

CTextWnd::CTextWnd(QWidget* parent)
    : CConversationWnd(parent)
{
    Activity = 0;
    Bar = new QScrollBar(Qt::Vertical, this);
    // The input line keeps the keyboard; the bar is worked with the pointer.
    Bar->setFocusPolicy(Qt::NoFocus);
    Bar->setRange(0, 0);
    Bar->setPageStep(3);
    Bar->setSingleStep(1);
    Bar->setValue(0);
    ScrollPos = 0;
    connect(Bar, &QAbstractSlider::actionTriggered, this, &CTextWnd::OnScrollAction);
    setContentsMargins(0, 0, Bar->sizeHint().width(), 0);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    JoinScrollback(this);
    // Told from the event loop: the owner connects to the signal after construction, and a
    // channel's first line is written before that.
    Log.OnWriteFailed = [this](const QString& text) {
        QMetaObject::invokeMethod(
            this, [this, text] { emit LogWriteFailed(text); }, Qt::QueuedConnection);
    };
    // The input line keeps the keyboard, so finding is a shortcut of the whole window; a hidden
    // view's shortcut does not answer.
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, &CTextWnd::OpenFind);
    // The owner sets Name and Kind right after construction; the header follows them.
    QMetaObject::invokeMethod(
        this, [this] { StartLog(); }, Qt::QueuedConnection);
}

CTextWnd::~CTextWnd()
{
    LeaveScrollback(this);
    // Lines queued by a reader thread and not yet stored are still logged, once.
    std::vector<PendingLine> pending;
    {
        std::lock_guard lock(PendingLock);
        pending.swap(PendingLines);
    }
    StartLog();
    const QString logName = LogFileName();
    for (const PendingLine& p : pending) {
        TextLine line;
        line.Time = p.Time;
        line.Text = p.Text;
        line.LineColor = LineColor(p.Kind);
        Log.Line(logName, line);
    }
    WriteLogHeader(QStringLiteral("Close"));
}

void CTextWnd::AddLine(const QString& text, LineKind kind)
{
    const LocalTime now = GetLineTime();
    if (QThread::currentThread() != thread()) {
        bool first;
        {
            std::lock_guard lock(PendingLock);
            first = PendingLines.empty();
            PendingLines.push_back({text, kind, now});
        }
        if (first)
            QMetaObject::invokeMethod(
                this, [this] { FlushPending(); }, Qt::QueuedConnection);
        return;
    }
    // Lines a reader thread queued earlier go first.
    FlushPending();
    StoreLine(text, kind, now);
}

void CTextWnd::FlushPending()
{
    std::vector<PendingLine> pending;
    {
        std::lock_guard lock(PendingLock);
        pending.swap(PendingLines);
    }
    for (const PendingLine& p : pending)
        StoreLine(p.Text, p.Kind, p.Time);
}

int CTextWnd::LineLimit() const
{
    int limit = Settings.ScrollbackLines > 0 ? std::min(Settings.ScrollbackLines, ScrollbackCeiling) : 20000;
    if (LogFileName() == QLatin1String(DebugLogName))
        limit = std::min(limit, DebugLineLimit);
    return limit;
}

void CTextWnd::StoreLine(const QString& text, LineKind kind, const LocalTime& time)
{
    const bool following = Following();
    TextLine line;
    line.Time = time;
    // Shares the caller's text unless that carries spare capacity, which would stay allocated.
    line.Text = text.capacity() > text.size() ? QString(text.constData(), text.size()) : text;
    line.LineColor = LineColor(kind);
    // Too long a line is kept cut (never inside a surrogate pair); the log has it whole.
    std::optional<TextLine> whole;
    if (line.Text.size() > StoredLineLimit) {
        whole = line;
        qsizetype keep = StoredLineLimit;
        if (line.Text[keep - 1].isHighSurrogate())
            --keep;
        line.Text = line.Text.left(keep) + QChar(0x2026);
    }
    const TextLine& stored = Lines.Add(std::move(line));

    // The oldest go past the line limit, and past the window's byte budget (the newest stays).
    const int count = Lines.GetCount();
    int excess = std::max(0, count - LineLimit());
    qint64 bytes = Lines.ByteCount();
    for (int i = 0; i < excess; ++i)
        bytes -= CLineStore::BytesOf(*Lines.GetAt(i));
    const qint64 windowBudget = ScrollbackBudget().PerWindow;
    while (bytes > windowBudget && excess < count - 1)
        bytes -= CLineStore::BytesOf(*Lines.GetAt(excess++));
    DropOldestLines(excess);
    // And past the budget of all windows together, wherever the oldest lines are.
    if (CLineStore::AllByteCount() > ScrollbackBudget().Total)
        TrimScrollback();
    if (following)
        ScrollPos = Lines.GetCount();
    Bar->setRange(1, Lines.GetCount());
    Bar->setValue(ScrollPos);
    if (!RepaintAsked) {
        RepaintAsked = true;
        update();
    }

    StartLog();
    Log.Line(LogFileName(), whole ? *whole : stored);

    RaiseActivity(LineActivity(kind));
    emit ActivityRaised();
}

void CTextWnd::DropOldestLines(int excess)
{
    excess = std::min(excess, Lines.GetCount());
    if (excess <= 0)
        return;
    const qint64 firstDropped = Lines.DroppedCount();
    const qint64 firstKept = firstDropped + excess;
    Lines.DropOldest(excess);
    // Usually one line goes: erase its key rather than walk every cached layout.
    if (size_t(excess) < Layouts.size()) {
        for (qint64 key = firstDropped; key < firstKept; ++key)
            Layouts.erase(key);
    } else {
        for (auto it = Layouts.begin(); it != Layouts.end();)
            it = it->first < firstKept ? Layouts.erase(it) : std::next(it);
    }
    // The view stays on the line it showed.
    ScrollPos = Lines.GetCount() == 0 ? 0 : std::max(1, ScrollPos - excess);
    SelectedLine = SelectedLine >= excess ? SelectedLine - excess : -1;
}

void CTextWnd::ShedOldestLines(int count)
{
    const bool following = Following();
    DropOldestLines(count);
    if (following)
        ScrollPos = Lines.GetCount();
    Bar->setRange(1, Lines.GetCount());
    Bar->setValue(ScrollPos);
    if (!RepaintAsked) {
        RepaintAsked = true;
        update();
    }
}

void CTextWnd::MarkNewestMention()
{
    if (Lines.GetCount() == 0)
        return;
    Lines.GetAt(Lines.GetCount() - 1)->Mention = true;
    Layouts.erase(Lines.DroppedCount() + Lines.GetCount() - 1);
    update();
}

void CTextWnd::SetName(const QString& name)
{
    StartLog();
    const QString oldName = Name;
    const QString oldLog = LogFileName();
    Name = name;
    // "Bob" becoming "bob" stays in its file without a close and a start.
    if (LogFileName() != oldLog)
        Log.Rename(oldLog, LogFileName());
    emit Renamed(oldName);
}

QString CTextWnd::DisplayText(const TextLine& line) const
{
    if (Settings.Timestamps == 0)
        return line.Text;
    QString text;
    text.reserve(line.Text.size() + 11);
    AppendTimeStamp(text, line.Time);
    text += line.Text;
    return text;
}

QString CTextWnd::LogFileName() const
{
    if (Kind != LogNameKind || Name != LogNameFor || LogNameCache.isEmpty()) {
        LogNameCache = LogFileNameFor(Kind, LogFoldedName());
        LogNameFor = Name;
        LogNameKind = Kind;
    }
    return LogNameCache;
}

QString CTextWnd::LogFoldedName() const
{
    // Channels and nicks differ in case only in spelling: "#Chan" and "#chan" share one file.
    // A-Z alone, the folding every server's mapping agrees on, since windows of several servers
    // write to one file.
    if (Kind == KindPlain)
        return Name;
    QString folded = Name;
    for (QChar& c : folded)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(char16_t(c.unicode() + 32));
    return folded;
}

void CTextWnd::WriteLogHeader(const QString& word)
{
    if (word == QLatin1String("Start"))
        Log.Start(LogFileName());
    else
        Log.Close(LogFileName());
}

void CTextWnd::StartLog()
{
    Log.Start(LogFileName());
}

// ---- layout and painting

LayoutParams CTextWnd::CurrentParams() const
{
    LayoutParams params;
    params.Font = ConversationFont();
    params.Width = std::max(1, ClientRect().width());
    params.Foreground = ToQColor(Settings.ForegroundColor);
    params.Background = ToQColor(Settings.BackgroundColor);
    params.Link = palette().color(QPalette::Link);
    params.Mention = Blend(params.Background, palette().color(QPalette::Highlight), 0.3);
    params.Strip = Settings.StripColorCodes != 0;
    return params;
}

const LaidOutLine& CTextWnd::LayoutOf(int index)
{
    const LayoutParams params = CurrentParams();
    if (!SameParams(params, Params) || Settings.Timestamps != LaidOutStamps) {
        Layouts.clear();
        Params = params;
        LaidOutStamps = Settings.Timestamps;
    }
    const qint64 key = Lines.DroppedCount() + index;
    CachedLayout& slot = Layouts[key];
    if (!slot.Layout) {
        const TextLine& line = *Lines.GetAt(index);
        LayoutParams lineParams = params;
        lineParams.Foreground = ToQColor(line.LineColor);
        if (!line.Mention)
            lineParams.Mention = QColor();
        slot.Layout = LayOutLine(DisplayText(line), lineParams);
        // An empty line still takes a row.
        if (slot.Layout->Height == 0)
            slot.Layout->Height = QFontMetrics(params.Font).height();
    }
    slot.UsedAt = PaintCount;
    return *slot.Layout;
}

void CTextWnd::EvictLayouts(size_t drawn)
{
    if (Layouts.size() <= drawn + SpareLayouts)
        return;
    for (auto it = Layouts.begin(); it != Layouts.end();)
        it = it->second.UsedAt != PaintCount ? Layouts.erase(it) : std::next(it);
}

QList<QTextLayout::FormatRange> CTextWnd::SelectionFor(qint64 line, int length) const
{
    QList<QTextLayout::FormatRange> out;
    const TextPos from = std::min(Anchor, Cursor);
    const TextPos to = std::max(Anchor, Cursor);
    if (from == to || line < from.Line || line > to.Line)
        return out;
    const int start = line == from.Line ? from.Char : 0;
    const int end = line == to.Line ? to.Char : length;
    if (end <= start)
        return out;
    QTextCharFormat format;
    format.setBackground(palette().color(QPalette::Highlight));
    format.setForeground(palette().color(QPalette::HighlightedText));
    out.append({start, end - start, format});
    return out;
}

void CTextWnd::LayOutVisible()
{
    Bands.clear();
    const QRect client = ClientRect();
    const int count = Lines.GetCount();
    int y = client.top() + client.height();
    int n = std::min(ScrollPos, count) - 1;
    for (; n >= 0; --n) {
        const int height = LayoutOf(n).Height;
        y -= height;
        Bands.push_back({n, QRect(client.left(), y, client.width(), height)});
        if (y < client.top())
            break;
    }
    if (n >= 0 || y <= client.top() || ScrollPos >= count)
        return;
    // Scrolled back so far that the first line leaves room above it while newer lines wait
    // below: the first page is drawn from the top down instead.
    Bands.clear();
    const int bottom = client.top() + client.height();
    y = client.top();
    for (n = 0; n < count && y < bottom; ++n) {
        const int height = LayoutOf(n).Height;
        Bands.push_back({n, QRect(client.left(), y, client.width(), height)});
        y += height;
    }
    std::reverse(Bands.begin(), Bands.end());
}

void CTextWnd::paintEvent(QPaintEvent*)
{
    RepaintAsked = false;
    ++PaintCount;
    CBufferedPaintDC dc(this);
    QPainter& p = *dc.DrawingDC();
    const QRect client = ClientRect();
    p.fillRect(client, ToQColor(Settings.BackgroundColor));
    LayOutVisible();
    if (Lines.GetCount() == 0)
        return;

    const int right = client.left() + client.width();
    const int bottom = client.top() + client.height();
    const qint64 dropped = Lines.DroppedCount();
    QTextCharFormat pressedFormat;
    pressedFormat.setBackground(palette().color(QPalette::Highlight));
    pressedFormat.setForeground(palette().color(QPalette::HighlightedText));

    for (const DrawnBand& drawn : Bands) {
        const int n = drawn.Index;
        const LaidOutLine& layout = LayoutOf(n);
        const QRect& band = drawn.Band;
        const bool pressed = Pressed && !Dragging && n == SelectedLine;
        QList<QTextLayout::FormatRange> selections;
        if (pressed) {
            p.fillRect(band, palette().color(QPalette::Highlight));
            selections.append({0, int(layout.Plain().size()), pressedFormat});
        } else {
            if (layout.Band.isValid())
                p.fillRect(band, layout.Band);
            selections = FindHighlights(dropped + n, layout.Plain());
            selections += SelectionFor(dropped + n, int(layout.Plain().size()));
        }
        p.setPen(ToQColor(Lines.GetAt(n)->LineColor));
        DrawLine(p, layout, band.topLeft(), selections, client);
    }

    // The marker line: below the line read last when the window was left.
    const int marker = MarkerIndex();
    for (const DrawnBand& drawn : Bands)
        if (drawn.Index == marker)
            p.fillRect(QRect(client.left(), drawn.Band.bottom(), client.width(), MarkerThickness), MarkerLineColor());

    // Newer lines below the view.
    const int newer = Lines.GetCount() - std::max(ScrollPos, ShownBottom());
    if (newer > 0) {
        const QString mark = QStringLiteral("\u25BC %1").arg(newer);
        const QFontMetrics fm(font());
        const QRect box(right - fm.horizontalAdvance(mark) - 10, bottom - fm.height() - 6,
                        fm.horizontalAdvance(mark) + 8, fm.height() + 4);
        p.fillRect(box, palette().color(QPalette::Highlight));
        p.setPen(palette().color(QPalette::HighlightedText));
        p.setFont(font());
        p.drawText(box, Qt::AlignCenter, mark);
    }
    p.setPen(ToQColor(Settings.ForegroundColor));
    EvictLayouts(Bands.size());
}
