// The text window's pointer: which character is under it, the selection it drags, the
// context menu and copying to the clipboard.
#include "display/TextWnd.h"

#include "display/Formatting.h"
#include "platform/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

// Turns pointer positions into text places by searching Bands, so the mouse handlers and the popup
// call LayOutVisible before they look. Anchor and Cursor hold line numbers that go on counting
// across dropped lines, which keeps a selection on its text; subtracting Lines.DroppedCount()
// gives the index into Lines. A press sets both ends, a drag moves Cursor, and a release without a
// drag clears both and may open an address. The popup stores SelectedLine and MenuLink for
// OnCommand to read when an item is chosen.
int CTextWnd::LineAt(const QPoint& at, int* ch) const
{
    for (const DrawnBand& band : Bands) {
        // Left and top edges inside, right and bottom edges outside.
        if (!band.Band.contains(at))
            continue;
        if (ch) {
            const LaidOutLine* layout = DrawnLayout(band.Index);
            *ch = layout ? std::max(0, layout->CharAt(QPointF(at - band.Band.topLeft()))) : 0;
        }
        return band.Index;
    }
    return -1;
}

// Layouts is keyed by the number that counts dropped lines: with 100 dropped, index 5 is found
// under 105. The result is null when the line has no cached layout, and the cache keeps ownership.
const LaidOutLine* CTextWnd::DrawnLayout(int index) const
{
    const auto it = Layouts.find(Lines.DroppedCount() + index);
    return it == Layouts.end() ? nullptr : it->second.Layout.get();
}

bool CTextWnd::HasSelection() const
{
    return !(Anchor == Cursor) && Anchor.Line >= 0 && Cursor.Line >= 0;
}

QString CTextWnd::SelectedText() const
{
    if (!HasSelection())
        return QString();
    // Ordering the ends by line, then character, makes an upward drag give the same text as a
    // downward one.
    const TextPos from = std::min(Anchor, Cursor);
    const TextPos to = std::max(Anchor, Cursor);
    const qint64 dropped = Lines.DroppedCount();
    QString out;
    for (qint64 line = std::max(from.Line, dropped); line <= to.Line && line - dropped < Lines.GetCount(); ++line) {
        const QString plain = ParseFormatting(DisplayText(*Lines.GetAt(int(line - dropped)))).Plain;
        // The shown text can be shorter than when the ends were set, for instance once time stamps
        // are turned off, so both ends are cut to its length.
        const int start = line == from.Line ? std::min(from.Char, int(plain.size())) : 0;
        const int end = line == to.Line ? std::min(to.Char, int(plain.size())) : int(plain.size());
        // The second test keeps the line feed when the first selected line added no characters and
        // out is still empty.
        if (!out.isEmpty() || line != std::max(from.Line, dropped))
            out += QLatin1Char('\n');
        out += plain.mid(start, std::max(0, end - start));
    }
    return out;
}

void CTextWnd::CopyText(const QString& text)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

bool CTextWnd::OnCommand(int id)
{
    switch (id) {
    case textcmd::Copy:
        if (HasSelection())
            CopyText(SelectedText());
        return true;
    case textcmd::CopyLine:
        // This reads the stored Text, so the copy has no time stamp, while Copy takes the text as
        // shown.
        if (SelectedLine >= 0 && SelectedLine < Lines.GetCount())
            CopyText(ParseFormatting(Lines.GetAt(SelectedLine)->Text).Plain);
        return true;
    case textcmd::OpenLink:
        if (!MenuLink.isEmpty())
            OpenUrl(MenuLink);
        return true;
    case textcmd::CopyLink:
        if (!MenuLink.isEmpty())
            CopyText(MenuLink);
        return true;
    default:
        return false;
    }
}

QString CTextWnd::LinkAt(const QPoint& at) const
{
    for (const DrawnBand& band : Bands) {
        if (!band.Band.contains(at))
            continue;
        if (const LaidOutLine* layout = DrawnLayout(band.Index))
            if (const LinkSpan* link = layout->LinkAt(QPointF(at - band.Band.topLeft())))
                return link->Url;
        break;
    }
    return QString();
}

QMenu* CTextWnd::BuildContextMenu(const QPoint& at)
{
    LayOutVisible();
    SelectedLine = LineAt(at);
    MenuLink = LinkAt(at);
    auto* menu = new QMenu;
    // The menu has no parent and can outlive the window; the guarded pointer then turns null and
    // the action does nothing.
    QPointer<CTextWnd> self(this);
    const struct {
        int Id;
        const char* Text;
        bool Enabled;
        bool Shown;
    } items[] = {
        {textcmd::OpenLink, "Open link", true, !MenuLink.isEmpty()},
        {textcmd::CopyLink, "Copy link", true, !MenuLink.isEmpty()},
        {textcmd::Copy, "Copy", HasSelection(), true},
        {textcmd::CopyLine, "Copy line", SelectedLine >= 0, true},
    };
    for (const auto& item : items) {
        if (!item.Shown)
            continue;
        if (item.Id == textcmd::Copy && !MenuLink.isEmpty())
            menu->addSeparator();
        QAction* action = menu->addAction(QString::fromLatin1(item.Text));
        action->setData(item.Id);
        action->setEnabled(item.Enabled);
        const int id = item.Id;
        connect(action, &QAction::triggered, menu, [self, id] {
            if (self)
                self->OnCommand(id);
        });
    }
    return menu;
}

void CTextWnd::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = BuildContextMenu(event->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void CTextWnd::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        CConversationWnd::mousePressEvent(event);
        return;
    }
    TapPoint = PressPoint = event->position().toPoint();
    LayOutVisible();
    int ch = 0;
    SelectedLine = LineAt(TapPoint, &ch);
    Pressed = true;
    Dragging = false;
    Anchor = Cursor = SelectedLine >= 0 ? TextPos{Lines.DroppedCount() + SelectedLine, ch} : TextPos();
    update();
}

void CTextWnd::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    LayOutVisible();
    if (!Pressed) {
        // Addresses show the pointing hand.
        setCursor(LinkAt(at).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
        return;
    }
    // Small movements still count as a click: with a drag distance of 10, 6 across and 3 down
    // makes 9 and is ignored. Once Dragging is set, moving back does not undo it.
    if (!Dragging && (at - PressPoint).manhattanLength() < QApplication::startDragDistance())
        return;
    Dragging = true;
    if (Anchor.Line < 0) {
        // The press was outside every line: the selection starts at the nearest end.
        return;
    }
    // Past the top or bottom the selection reaches the first or last drawn line.
    QPoint clamped = at;
    if (!Bands.empty()) {
        const int top = Bands.back().Band.top();
        // Bands run bottom first, so front() is the lowest. QRect::bottom() is the last row
        // inside, 99 for top 80 and height 20, so the clamped point still hits that band.
        const int bottom = Bands.front().Band.bottom();
        clamped.setY(std::clamp(at.y(), top, bottom));
        clamped.setX(std::clamp(at.x(), ClientRect().left(), ClientRect().right()));
    }
    int ch = 0;
    const int index = LineAt(clamped, &ch);
    if (index >= 0)
        Cursor = TextPos{Lines.DroppedCount() + index, ch};
    update();
}

void CTextWnd::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        CConversationWnd::mouseReleaseEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    LayOutVisible();
    // Taken before the flags are reset. A release that ends a drag keeps the selection and opens
    // nothing.
    const bool click = Pressed && !Dragging;
    Pressed = false;
    Dragging = false;
    TapPoint = QPoint(-1, -1);
    if (click) {
        // A plain click copies nothing; on an address it opens it.
        Anchor = Cursor = TextPos();
        const QString link = LinkAt(at);
        if (!link.isEmpty())
            OpenUrl(link);
    }
    update();
}
