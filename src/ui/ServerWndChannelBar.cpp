// The channel bar: one button per conversation window, taps, the held press and its popups.
#include "ui/ServerWnd.h"

#include "display/BufferedPaintDC.h"
#include "display/ConversationWnd.h"
#include "display/LineLayout.h"
#include "display/PressHold.h"
#include "config/Resources.h"
#include "ui/BarLabels.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QToolTip>

#include <algorithm>

namespace {
// What a button shows of its window's name.
constexpr int ButtonLabelLimit = 49;

const QColor MentionColor(200, 0, 200); // a mention or private message (Activity 3)
const QColor ActiveColor(255, 0, 0);    // talk (Activity 2)
const QColor EventColor(0, 0, 255);     // event lines (Activity 1)

void ShowPopup(QMenu* menu, const QPoint& globalPos);

// The held press of one bar; kept off the class so the bar needs no state of its own.
CPressHold* HoldOf(CServerWnd* bar)
{
    if (auto* hold = bar->findChild<CPressHold*>(QString(), Qt::FindDirectChildrenOnly))
        return hold;
    return new CPressHold(bar,
                          [bar](const QPoint& point) { ShowPopup(bar->BuildButtonMenu(), bar->mapToGlobal(point)); });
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

namespace {
// What a button keeps room for, at the least, of its window's name.
constexpr const char* MinButtonSample = "abc";
// The text rectangle sits this far inside a button on either side.
constexpr int ButtonTextMargin = 2;

// The overflow button's text: how many windows have no button of their own.
QString OverflowLabel(int hidden)
{
    return QStringLiteral("+%1").arg(hidden);
}

QColor ActivityColor(int activity, const QColor& plain)
{
    if (activity >= 3)
        return MentionColor;
    if (activity == 2)
        return ActiveColor;
    if (activity == 1)
        return EventColor;
    return plain;
}

// A list entry's mark in the colour its button would have.
QIcon ActivityIcon(int activity)
{
    QPixmap mark(12, 12);
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ActivityColor(activity, Qt::transparent));
    painter.drawEllipse(1, 1, 10, 10);
    return QIcon(mark);
}
} // namespace

int CServerWnd::MinButtonWidth() const
{
    const QFontMetrics metrics(ButtonFontOf(font()));
    // Measured, not averaged: an average width undercounts the letters of a real name.
    return metrics.horizontalAdvance(QString::fromLatin1(MinButtonSample)) + 2 * ButtonTextMargin;
}

CServerWnd::BarLayout CServerWnd::ButtonLayout() const
{
    return Held ? HeldLayout() : FreshLayout();
}

CServerWnd::BarLayout CServerWnd::FreshLayout() const
{
    BarLayout layout;
    const int first = FirstBarWindow();
    const int n = std::max(0, Windows.GetCount() - first);
    if (n == 0)
        return layout;
    const int minWidth = std::max(1, MinButtonWidth());
    if (n * minWidth <= width()) {
        layout.Width = width() / n;
        for (int j = 0; j < n; ++j)
            layout.Slots.append(j + first);
        return layout;
    }
    // Sized for the largest count it can show, so the buttons do not shift as windows come.
    const QFontMetrics metrics(ButtonFontOf(font()));
    layout.OverflowWidth = std::min(
        width(), std::max(minWidth, metrics.horizontalAdvance(OverflowLabel(n)) + 3 * ButtonTextMargin));
    const int room = width() - layout.OverflowWidth;
    const int k = std::min(n, room / minWidth);
    layout.Width = k > 0 ? room / k : 0;
    for (int j = 0; j < k; ++j)
        layout.Slots.append(j + first);
    // The visible window always has a button: it takes the last one when it lies beyond.
    if (k > 0 && VisibleIndex >= first + k && VisibleIndex < Windows.GetCount())
        layout.Slots.last() = VisibleIndex;
    layout.OverflowX = k * layout.Width;
    return layout;
}

CServerWnd::BarLayout CServerWnd::HeldLayout() const
{
    BarLayout layout;
    layout.Width = Held->Width;
    layout.OverflowX = Held->OverflowX;
    layout.OverflowWidth = Held->OverflowWidth;
    // A window gone meanwhile leaves a gap: the buttons beside it stay under the pointer.
    for (const CConversationWnd* window : Held->Order)
        layout.Slots.append(window ? Windows.IndexOf(window) : -1);
    if (VisibleIndex >= FirstBarWindow() && VisibleIndex < Windows.GetCount() && !layout.Slots.contains(VisibleIndex)
        && layout.Width > 0) {
        // The visible window always has a button: after the others where there is room.
        const int room = layout.OverflowX >= 0 ? layout.OverflowX : width();
        if (int(layout.Slots.size() + 1) * layout.Width <= room)
            layout.Slots.append(VisibleIndex);
        else if (!layout.Slots.isEmpty())
            layout.Slots.last() = VisibleIndex;
    }
    return layout;
}

void CServerWnd::HoldBar()
{
    const BarLayout layout = FreshLayout();
    HeldBar held;
    held.Width = layout.Width;
    held.OverflowX = layout.OverflowX;
    held.OverflowWidth = layout.OverflowWidth;
    for (int index : layout.Slots)
        held.Order.append(index >= 0 ? Windows.GetAt(index) : nullptr);
    Held = held;
}

void CServerWnd::ReleaseBar()
{
    if (!Held)
        return;
    Held.reset();
    update();
}

void CServerWnd::hideEvent(QHideEvent* event)
{
    ReleaseBar();
    QWidget::hideEvent(event);
}

namespace {
// The bar's face: italic while the server is not connected.
QFont BarFontOf(const QFont& base, bool connected)
{
    QFont font = ButtonFontOf(base);
    font.setItalic(!connected);
    return font;
}

// A crowded bar draws its labels this much smaller, at most, before it cuts them.
constexpr double LabelScales[] = {1.0, 0.9, 0.8};
} // namespace

QFont CServerWnd::LabelFont() const
{
    const QFont base = BarFontOf(font(), Session.IsConnected());
    const BarLayout layout = ButtonLayout();
    const int room = std::max(0, layout.Width - 2 * ButtonTextMargin);
    // Smaller only while most names would be cut: one long name alone does not shrink the bar.
    QFont font = base;
    for (double scale : LabelScales) {
        font = base;
        if (base.pointSizeF() > 0)
            font.setPointSizeF(base.pointSizeF() * scale);
        else if (base.pixelSize() > 0)
            font.setPixelSize(std::max(1, int(base.pixelSize() * scale)));
        const QFontMetrics metrics(font);
        int cut = 0;
        for (int index : layout.Slots)
            if (index >= 0 && index < Windows.GetCount()
                && metrics.horizontalAdvance(Windows.GetAt(index)->Name.left(ButtonLabelLimit)) > room)
                ++cut;
        if (2 * cut <= int(layout.Slots.size()))
            break;
    }
    return font;
}

QStringList CServerWnd::ButtonLabels() const
{
    const BarLayout layout = ButtonLayout();
    QStringList names;
    for (int index : layout.Slots)
        names.append(index >= 0 && index < Windows.GetCount() ? Windows.GetAt(index)->Name.left(ButtonLabelLimit)
                                                              : QString());
    const QFontMetrics metrics(LabelFont());
    return DistinctButtonLabels(names, metrics, std::max(0, layout.Width - 2 * ButtonTextMargin));
}

QString CServerWnd::ToolTipAt(int x) const
{
    const int index = WindowAtX(x);
    if (index == OverflowButton)
        return QStringLiteral("More windows");
    if (index < 0 || index >= Windows.GetCount())
        return QString();
    QString text = Windows.GetAt(index)->Name;
    if (!Session.IsConnected())
        text += QStringLiteral(" (not connected)");
    return text;
}

int CServerWnd::ButtonCount() const
{
    return int(ButtonLayout().Slots.size());
}

int CServerWnd::ButtonWidth() const
{
    return ButtonLayout().Width;
}

int CServerWnd::WindowAtX(int x) const
{
    const BarLayout layout = ButtonLayout();
    if (x < 0)
        return -1;
    if (layout.OverflowX >= 0 && x >= layout.OverflowX && x < layout.OverflowX + layout.OverflowWidth)
        return OverflowButton;
    if (layout.Width == 0)
        return -1;
    const int j = x / layout.Width;
    if (j >= layout.Slots.size())
        return -1; // the strip right of the last button
    return layout.Slots.at(j);
}

QMenu* CServerWnd::BuildOverflowMenu()
{
    auto* menu = new QMenu;
    QPointer<CServerWnd> self(this);
    for (int i = FirstBarWindow(); i < Windows.GetCount(); ++i) {
        CConversationWnd* window = Windows.GetAt(i);
        QAction* item = menu->addAction(MenuText(window->Name.left(ButtonLabelLimit)));
        item->setData(i);
        item->setCheckable(true);
        item->setChecked(i == VisibleIndex);
        // Unseen activity shows in bold with a mark in the colour the button would have.
        if (window->Activity > 0 && window != DebugWnd && i != VisibleIndex) {
            QFont bold = item->font();
            bold.setBold(true);
            item->setFont(bold);
            item->setIcon(ActivityIcon(window->Activity));
        }
        QPointer<CConversationWnd> target(window);
        QObject::connect(item, &QAction::triggered, menu, [self, target] {
            // Found again: windows may have opened or closed since the menu was built.
            if (self && target)
                self->SelectWindow(self->Windows.IndexOf(target));
        });
    }
    return menu;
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
        QAction* item = menu->addAction(MenuText(server ? server->Session.NetworkName : QString()));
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

    const bool connected = Session.IsConnected();
    painter.setFont(LabelFont());
    const QFontMetrics metrics(painter.font());
    const BarLayout layout = ButtonLayout();
    const QStringList labels = ButtonLabels();
    const int w = layout.Width;
    const QColor shadow = colors.color(QPalette::Dark);
    const QColor highlight = colors.color(QPalette::Light);
    // One button: its frame, pressed or raised, and its label, cut at the text rectangle.
    auto drawButton = [&](int x, int bw, bool pressed, const QColor& color, const QString& label) {
        const QRect button(x, client.top(), bw, client.height());
        if (pressed)
            // The visible window's button is filled, not merely sunk: it reads at a glance.
            painter.fillRect(button.adjusted(1, 1, -1, -1), colors.color(QPalette::Highlight));
        Draw3dRect(painter, button, pressed ? shadow : highlight, pressed ? highlight : shadow);
        // Right and bottom edges are exclusive; the text takes the bar's real height.
        const QRect text(QPoint(x + ButtonTextMargin, 1),
                         QPoint(x + bw - ButtonTextMargin - 1, client.height() - 1 - 1));
        painter.setPen(color);
        const int textWidth = metrics.horizontalAdvance(label);
        const int flags = Qt::TextSingleLine | Qt::AlignVCenter
            | (textWidth < text.width() ? Qt::AlignHCenter : Qt::AlignLeft);
        painter.save();
        painter.setClipRect(text);
        painter.drawText(text, flags, label);
        painter.restore();
    };
    // Not connected: every label greys, activity still shows in its colour.
    const QColor plain = connected ? colors.color(QPalette::ButtonText)
                                   : colors.color(QPalette::Disabled, QPalette::ButtonText);
    for (int j = 0; j < layout.Slots.size(); ++j) {
        const int index = layout.Slots.at(j);
        if (index < 0 || index >= Windows.GetCount())
            continue;
        CConversationWnd* window = Windows.GetAt(index);
        const bool pressed = index == VisibleIndex;
        if (pressed || window == DebugWnd)
            window->Activity = 0;
        const QColor color = pressed ? colors.color(QPalette::HighlightedText) : ActivityColor(window->Activity, plain);
        drawButton(j * w, w, pressed, color, labels.value(j));
    }
    if (layout.OverflowX < 0)
        return;
    // The overflow button carries the liveliest activity of the windows without a button.
    int activity = 0;
    int hidden = 0;
    for (int i = FirstBarWindow(); i < Windows.GetCount(); ++i) {
        if (layout.Slots.contains(i))
            continue;
        ++hidden;
        CConversationWnd* window = Windows.GetAt(i);
        if (window != DebugWnd)
            activity = std::max(activity, window->Activity);
    }
    drawButton(layout.OverflowX, layout.OverflowWidth, false, ActivityColor(activity, plain), OverflowLabel(hidden));
}

void CServerWnd::mousePressEvent(QMouseEvent* event)
{
    if (Windows.GetCount() == 0)
        return;
    const QPoint point = event->position().toPoint();
    const int index = WindowAtX(point.x());
    if (index == OverflowButton) {
        // A plain tap is enough: the list is what this button is for.
        if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
            ShowPopup(BuildOverflowMenu(), mapToGlobal(point));
        event->accept();
        return;
    }
    if ((event->button() == Qt::LeftButton || event->button() == Qt::RightButton) && index >= 0)
        SelectWindow(index);
    if (event->button() == Qt::LeftButton)
        HoldOf(this)->Press(point);
    event->accept();
}

void CServerWnd::mouseReleaseEvent(QMouseEvent* event)
{
    if (auto* hold = findChild<CPressHold*>(QString(), Qt::FindDirectChildrenOnly))
        hold->Cancel();
    event->accept();
}

void CServerWnd::contextMenuEvent(QContextMenuEvent* event)
{
    QPoint point = event->pos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // No pointer: open it over the visible window's button.
        const BarLayout layout = ButtonLayout();
        const int j = std::max(0, int(layout.Slots.indexOf(VisibleIndex)));
        point = QPoint(j * layout.Width + layout.Width / 2, height() / 2);
    } else if (WindowAtX(point.x()) == OverflowButton) {
        event->accept(); // the press has opened the list already
        return;
    }
    ShowPopup(BuildButtonMenu(), mapToGlobal(point));
    event->accept();
}

void CServerWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width lays the bar out afresh, pointer or not.
    if (Held && event->size().width() != event->oldSize().width())
        HoldBar();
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
        if (auto* hold = findChild<CPressHold*>(QString(), Qt::FindDirectChildrenOnly))
            hold->Move(static_cast<QMouseEvent*>(event)->position().toPoint());
        break;
    case QEvent::Enter:
        HoldBar();
        break;
    case QEvent::Leave:
        ReleaseBar();
        break;
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = ToolTipAt(help->pos().x());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    default:
        break;
    }
    return QWidget::event(event);
}
