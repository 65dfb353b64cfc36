#include "display/TextWnd.h"

#include "display/BufferedPaintDC.h"
#include "display/Colors.h"
#include "display/LineLayout.h"
#include "display/Log.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <QWheelEvent>

namespace {

QString TwoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// Lines one wheel notch scrolls.
constexpr int WheelLines = 3;

} // namespace

CTextWnd::CTextWnd(CServerWnd* owner, QWidget* parent) : CConversationWnd(owner, parent)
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
    // The owner sets Name and Kind right after construction; the header follows them.
    QMetaObject::invokeMethod(this, [this] { StartLog(); }, Qt::QueuedConnection);
}

CTextWnd::~CTextWnd()
{
    // Lines queued by a reader thread and not yet stored are still logged, once.
    std::vector<PendingLine> pending;
    {
        std::lock_guard lock(PendingLock);
        pending.swap(PendingLines);
    }
    StartLog();
    const QString logName = LogFileName();
    if (logName != QLatin1String(DebugLogName)) {
        for (const PendingLine& p : pending) {
            TextLine line;
            line.Time = p.Time;
            line.Text = p.Text;
            line.LineColor = p.Color;
            LogLine(line, logName);
        }
    }
    WriteLogHeader(QStringLiteral("Close"));
    // Released from the back: each removal is then constant time.
    while (Lines.GetCount() > 0)
        delete Lines.TakeAt(Lines.GetCount() - 1);
}

void CTextWnd::AddLine(const QString& text, ColorRef color)
{
    const LocalTime now = GetLineTime();
    if (QThread::currentThread() != thread()) {
        bool first;
        {
            std::lock_guard lock(PendingLock);
            first = PendingLines.empty();
            PendingLines.push_back({text, color, now});
        }
        if (first)
            QMetaObject::invokeMethod(this, [this] { FlushPending(); }, Qt::QueuedConnection);
        return;
    }
    // Lines a reader thread queued earlier go first.
    FlushPending();
    StoreLine(text, color, now);
}

void CTextWnd::FlushPending()
{
    std::vector<PendingLine> pending;
    {
        std::lock_guard lock(PendingLock);
        pending.swap(PendingLines);
    }
    for (const PendingLine& p : pending)
        StoreLine(p.Text, p.Color, p.Time);
}

void CTextWnd::StoreLine(const QString& text, ColorRef color, const LocalTime& time)
{
    auto* line = new TextLine;
    line->Time = time;
    // Shares the caller's text unless that carries spare capacity, which would stay allocated.
    line->Text = text.capacity() > text.size() ? QString(text.constData(), text.size()) : text;
    line->LineColor = color;
    Lines.Add(line);

    ScrollPos = Lines.GetCount();
    Bar->setRange(1, ScrollPos);
    Bar->setValue(ScrollPos);
    update();

    StartLog();
    const QString logName = LogFileName();
    if (logName != QLatin1String(DebugLogName))
        LogLine(*line, logName);

    RaiseActivity(color == Settings.ForegroundColor ? 2 : 1);
    emit ActivityRaised();
}

void CTextWnd::SetName(const QString& name)
{
    StartLog();
    WriteLogHeader(QStringLiteral("Close"));
    Name = name.left(ConversationNameLimit);
    WriteLogHeader(QStringLiteral("Start"));
}

QString CTextWnd::DisplayText(const TextLine& line) const
{
    if (Settings.Timestamps == 0)
        return line.Text;
    return QLatin1Char('[') + TwoDigits(line.Time.Hour) + QLatin1Char(':') + TwoDigits(line.Time.Minute)
        + QLatin1Char(':') + TwoDigits(line.Time.Second) + QStringLiteral("] ") + line.Text;
}

QString CTextWnd::LogFileName() const
{
    return LogFileNameFor(Kind, Name.left(ConversationNameLimit));
}

void CTextWnd::WriteLogHeader(const QString& word)
{
    const QString logName = LogFileName();
    if (logName == QLatin1String(DebugLogName))
        return;
    AppendToLog(logName, LogHeaderText(word, GetLocalTime()));
}

void CTextWnd::StartLog()
{
    if (LogStarted)
        return;
    LogStarted = true;
    WriteLogHeader(QStringLiteral("Start"));
}

int CTextWnd::NextScrollPos(ScrollCode code, int thumb) const
{
    return ::NextScrollPos(*Bar, code, thumb, true);
}

void CTextWnd::Scroll(ScrollCode code, int thumb)
{
    const int pos = NextScrollPos(code, thumb);
    Bar->setValue(pos);
    ScrollPos = pos;
    update();
}

void CTextWnd::OnScrollAction(int action)
{
    ScrollCode code;
    if (!ScrollCodeForAction(action, &code))
        return;
    // While the action runs the bar still holds its old value; the slider shows the dragged spot.
    const int pos = ::NextScrollPos(*Bar, code, Bar->sliderPosition() - Bar->minimum(), true);
    Bar->setSliderPosition(pos);
    ScrollPos = pos;
    update();
}

void CTextWnd::resizeEvent(QResizeEvent* event)
{
    CConversationWnd::resizeEvent(event);
    const int barWidth = Bar->sizeHint().width();
    setContentsMargins(0, 0, barWidth, 0);
    Bar->setGeometry(width() - barWidth, 0, barWidth, height());
}

void CTextWnd::paintEvent(QPaintEvent*)
{
    // The selection is what this paint finds under the tap point.
    SelectedLine = -1;
    CBufferedPaintDC dc(this);
    QPainter& p = *dc.DrawingDC();
    const QRect client = ClientRect();
    p.fillRect(client, ToQColor(Settings.BackgroundColor));
    if (Lines.GetCount() == 0)
        return;

    p.setFont(ConversationFont());
    const QFontMetrics metrics = p.fontMetrics();
    const int left = client.left();
    const int right = client.left() + client.width();
    const int bottom = client.top() + client.height();
    p.setBackgroundMode(Qt::OpaqueMode);

    int y = bottom;
    for (int n = std::min(ScrollPos, Lines.GetCount()) - 1; n >= 0; --n) {
        const TextLine& line = *Lines.GetAt(n);
        QString text = DisplayText(line);
        if (Settings.StripColorCodes != 0)
            StripCodes(text);
        const QStringList rows = BreakLongWords(text, left, right, bottom, metrics).Rows;
        const int height = int(rows.size()) * metrics.height();
        y -= height;
        const QRect band(left, y, right - left, height);
        if (band.contains(TapPoint)) {
            p.setBackground(ToQColor(Settings.ForegroundColor));
            SelectedLine = n;
        } else {
            p.setBackground(ToQColor(Settings.BackgroundColor));
        }
        p.setPen(ToQColor(line.LineColor));
        DrawRows(p, metrics, rows, band);
        if (y < client.top())
            break;
    }
    p.setPen(ToQColor(Settings.ForegroundColor));
}

void CTextWnd::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        CConversationWnd::mousePressEvent(event);
        return;
    }
    TapPoint = event->position().toPoint();
    update();
}

void CTextWnd::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        CConversationWnd::mouseReleaseEvent(event);
        return;
    }
    if (SelectedLine < 0 || SelectedLine >= Lines.GetCount())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    // The stored text: no time stamp, control codes kept.
    clipboard->setText(Lines.GetAt(SelectedLine)->Text);
    TapPoint = QPoint(-1, -1);
    SelectedLine = -1;
    update();
}

void CTextWnd::wheelEvent(QWheelEvent* event)
{
    WheelRemainder += event->angleDelta().y();
    const int notches = WheelRemainder / 120;
    WheelRemainder -= notches * 120;
    const ScrollCode code = notches > 0 ? SB_LINEUP : SB_LINEDOWN;
    for (int i = 0; i < std::abs(notches) * WheelLines; ++i)
        Scroll(code);
    event->accept();
}

void CTextWnd::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up: Scroll(SB_LINEUP); break;
    case Qt::Key_Down: Scroll(SB_LINEDOWN); break;
    case Qt::Key_PageUp: Scroll(SB_PAGEUP); break;
    case Qt::Key_PageDown: Scroll(SB_PAGEDOWN); break;
    case Qt::Key_Home: Scroll(SB_TOP); break;
    case Qt::Key_End: Scroll(SB_BOTTOM); break;
    default: CConversationWnd::keyPressEvent(event); return;
    }
    event->accept();
}
