// The channel bar: one button per conversation window, taps, the held press and its popups.
#include "core/ServerWnd.h"

#include "display/BufferedPaintDC.h"
#include "display/ConversationWnd.h"
#include "display/LineLayout.h"
#include "ui/Resources.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {
// How long a press must be held before it counts as a tap-and-hold.
constexpr int HoldMilliseconds = 500;
// A press that wanders further than this is a drag, not a hold.
constexpr int HoldSlop = 8;
// What a button shows of its window's name.
constexpr int ButtonLabelLimit = 49;

const QColor MentionColor(200, 0, 200); // a mention or private message (Activity 3)
const QColor ActiveColor(255, 0, 0);     // talk (Activity 2)
const QColor EventColor(0, 0, 255);      // event lines (Activity 1)

void ShowPopup(QMenu* menu, const QPoint& globalPos);

// The long-press timer of one bar; kept off the class so the bar needs no state of its own.
class HoldTracker : public QObject {
public:
    explicit HoldTracker(CServerWnd* bar)
        : QObject(bar)
    {
        Timer.setSingleShot(true);
        Timer.setInterval(HoldMilliseconds);
        // The tracker is the bar's child, so the bar outlives every timeout.
        connect(&Timer, &QTimer::timeout, this, [this, bar] { ShowPopup(bar->BuildButtonMenu(), bar->mapToGlobal(Point)); });
    }
    QTimer Timer;
    QPoint Point;
};

HoldTracker* TrackerOf(CServerWnd* bar)
{
    if (auto* tracker = bar->findChild<HoldTracker*>(QString(), Qt::FindDirectChildrenOnly))
        return tracker;
    return new HoldTracker(bar);
}

QFont ButtonFontOf(const QFont& base)
{
    return FontFromSettings(base, Settings.ButtonFont, Settings.ButtonFontSize);
}

// A one-pixel 3D frame: top and left in one colour, bottom and right in the other.
void Draw3dRect(QPainter& painter, const QRect& r, const QColor& topLeft, const QColor& bottomRight)
{
    if (r.width() <= 0 || r.height() <= 0)
        return;
    painter.setPen(topLeft);
    painter.drawLine(r.left(), r.top(), r.right(), r.top());
    painter.drawLine(r.left(), r.top(), r.left(), r.bottom());
    painter.setPen(bottomRight);
    painter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    painter.drawLine(r.right(), r.top(), r.right(), r.bottom());
}

// Menu texts treat '&' as a mnemonic; a network's name is shown as it is.
QString MenuText(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

void ShowPopup(QMenu* menu, const QPoint& globalPos)
{
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}
} // namespace

int CServerWnd::ButtonCount() const
{
    const int n = Windows.GetCount() - (Settings.DebugVisible ? 0 : 1);
    return n > 0 ? n : 0;
}

int CServerWnd::ButtonWidth() const
{
    const int n = ButtonCount();
    return n > 0 ? width() / n : 0;
}

int CServerWnd::WindowAtX(int x) const
{
    const int n = ButtonCount();
    const int w = ButtonWidth();
    if (n == 0 || w == 0 || x < 0)
        return -1;
    const int j = x / w;
    if (j >= n)
        return -1; // the strip right of the last button
    return Settings.DebugVisible ? j : j + 1;
}

void CServerWnd::OnServerMenuCommand(int id)
{
    if (Host)
        Host->ShowServerWindow(id - cmd::ServerMenuFirst);
}

QMenu* CServerWnd::BuildButtonMenu()
{
    if (VisibleIndex > 1 && VisibleIndex < Windows.GetCount()) {
        auto* menu = new QMenu;
        QAction* close = menu->addAction(QStringLiteral("&Close"));
        close->setData(cmd::Close);
        QPointer<CServerWnd> self(this);
        QObject::connect(close, &QAction::triggered, menu, [self] {
            if (self)
                self->OnCommand(cmd::Close);
        });
        return menu;
    }
    if (VisibleIndex != 1 || !Host)
        return nullptr;
    const QList<CServerWnd*> servers = Host->ServerWindows();
    if (servers.size() < 2)
        return nullptr;
    auto* menu = new QMenu;
    QPointer<CServerWnd> self(this);
    for (int i = 0; i < servers.size(); ++i) {
        CServerWnd* server = servers.at(i);
        QAction* item = menu->addAction(MenuText(server ? server->NetworkName : QString()));
        const int id = cmd::ServerMenuFirst + i;
        item->setData(id);
        item->setCheckable(true);
        item->setChecked(server == this);
        // Beyond the last identifier an item is listed but switches nothing.
        QObject::connect(item, &QAction::triggered, menu, [self, id] {
            if (self)
                self->OnCommand(id);
        });
    }
    menu->addSeparator();
    QAction* close = menu->addAction(QStringLiteral("&Close"));
    close->setData(cmd::Close);
    QObject::connect(close, &QAction::triggered, menu, [self] {
        if (self)
            self->OnCommand(cmd::Close);
    });
    return menu;
}

void CServerWnd::OnSize()
{
    const QRect area = ConversationRect();
    for (int i = 0; i < Windows.GetCount(); ++i) {
        CConversationWnd* window = Windows.GetAt(i);
        window->setGeometry(area);
        window->update();
    }
}

void CServerWnd::paintEvent(QPaintEvent*)
{
    BarRepaintAsked = false;
    CBufferedPaintDC paint(this);
    QPainter& painter = *paint.DrawingDC();
    // When buffered the painter's origin is the area's corner; the area is the whole bar.
    const QRect client(QPoint(0, 0), paint.Rect().size());
    const QPalette& colors = palette();
    painter.fillRect(client, colors.color(QPalette::Button));
    if (Windows.GetCount() == 0)
        return;

    painter.setFont(ButtonFontOf(font()));
    const QFontMetrics metrics(painter.font());
    const int n = ButtonCount();
    const int w = ButtonWidth();
    const int first = Settings.DebugVisible ? 0 : 1;
    for (int j = 0; j < n; ++j) {
        const int index = j + first;
        if (index >= Windows.GetCount())
            break;
        CConversationWnd* window = Windows.GetAt(index);
        const int x = j * w;
        const QRect button(x, client.top(), w, client.height());
        const bool pressed = index == VisibleIndex;
        const QColor shadow = colors.color(QPalette::Dark);
        const QColor highlight = colors.color(QPalette::Light);
        Draw3dRect(painter, button, pressed ? shadow : highlight, pressed ? highlight : shadow);

        // Right and bottom edges are exclusive; the text takes the bar's real height.
        const QRect text(QPoint(x + 2, 1), QPoint(x + w - 2 - 1, client.height() - 1 - 1));
        QColor color = colors.color(QPalette::ButtonText);
        if (pressed || window == DebugWnd)
            window->Activity = 0;
        else if (window->Activity >= 3)
            color = MentionColor;
        else if (window->Activity == 2)
            color = ActiveColor;
        else if (window->Activity == 1)
            color = EventColor;
        painter.setPen(color);
        // A long name is cut on its button only; the window keeps it whole.
        const QString label = window->Name.left(ButtonLabelLimit);
        const int textWidth = metrics.horizontalAdvance(label);
        const int flags = Qt::TextSingleLine | Qt::AlignVCenter
                          | (textWidth < text.width() ? Qt::AlignHCenter : Qt::AlignLeft);
        painter.save();
        painter.setClipRect(text);
        painter.drawText(text, flags, label);
        painter.restore();
    }
}

void CServerWnd::mousePressEvent(QMouseEvent* event)
{
    if (Windows.GetCount() == 0)
        return;
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        const int index = WindowAtX(point.x());
        if (index >= 0)
            SelectWindow(index);
    }
    if (event->button() == Qt::LeftButton) {
        HoldTracker* hold = TrackerOf(this);
        hold->Point = point;
        hold->Timer.start();
    }
    event->accept();
}

void CServerWnd::mouseReleaseEvent(QMouseEvent* event)
{
    if (auto* hold = findChild<HoldTracker*>(QString(), Qt::FindDirectChildrenOnly))
        hold->Timer.stop();
    event->accept();
}

void CServerWnd::contextMenuEvent(QContextMenuEvent* event)
{
    QPoint point = event->pos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // No pointer: open it over the visible window's button.
        const int j = VisibleIndex - (Settings.DebugVisible ? 0 : 1);
        point = QPoint(std::max(0, j) * ButtonWidth() + ButtonWidth() / 2, height() / 2);
    }
    ShowPopup(BuildButtonMenu(), mapToGlobal(point));
    event->accept();
}

void CServerWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    OnSize();
}

bool CServerWnd::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
        // The stack moves the bar when only the height changes: the windows above follow.
        OnSize();
        break;
    case QEvent::MouseMove:
        if (auto* hold = findChild<HoldTracker*>(QString(), Qt::FindDirectChildrenOnly)) {
            const QPoint point = static_cast<QMouseEvent*>(event)->position().toPoint();
            if ((point - hold->Point).manhattanLength() > HoldSlop)
                hold->Timer.stop();
        }
        break;
    default:
        break;
    }
    return QWidget::event(event);
}
