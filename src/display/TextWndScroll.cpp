// Where the conversation view stands: scrolling, paging, the first page, the marker line, and
// the wheel and keys (the pointer, selection and copying are in TextWndSelection.cpp).
#include "display/TextWnd.h"

#include "display/FindBar.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace {

// Lines one wheel notch scrolls.
constexpr int WheelLines = 3;

} // namespace

// ---- scrolling

int CTextWnd::NextScrollPos(ScrollCode code, int thumb) const
{
    return ::NextScrollPos(*Bar, code, thumb, true);
}

void CTextWnd::SetScrollPos(int pos)
{
    Bar->setValue(pos);
    ScrollPos = Lines.GetCount() == 0 ? 0 : std::clamp(pos, 1, Lines.GetCount());
    update();
}

void CTextWnd::Scroll(ScrollCode code, int thumb)
{
    // The top is the first page, not the first line alone at the foot of the window.
    SetScrollPos(code == SB_TOP ? FirstPageBottom() : NextScrollPos(code, thumb));
}

int CTextWnd::FirstPageBottom()
{
    const int count = Lines.GetCount();
    const int height = ClientRect().height();
    int used = 0;
    int n = 0;
    while (n < count) {
        used += LayoutOf(n).Height;
        if (used > height)
            break;
        ++n;
    }
    return std::min(count, std::max(1, n));
}

int CTextWnd::ShownBottom() const
{
    const int bottom = ClientRect().top() + ClientRect().height();
    for (const DrawnBand& band : Bands)
        if (band.Band.top() + band.Band.height() <= bottom)
            return band.Index + 1;
    return Bands.empty() ? 0 : Bands.front().Index + 1;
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

void CTextWnd::PageUp()
{
    if (ScrollPos <= 1)
        return;
    // The line at the top of the window becomes the bottom one; a line taller than the window
    // steps by one.
    const int height = ClientRect().height();
    int used = 0;
    int n = ScrollPos - 1;
    while (n >= 0) {
        used += LayoutOf(n).Height;
        if (used >= height)
            break;
        --n;
    }
    SetScrollPos(std::max(1, std::min(n + 1, ScrollPos - 1)));
}

void CTextWnd::PageDown()
{
    const int count = Lines.GetCount();
    // The first page is drawn from the top and may show lines below ScrollPos.
    LayOutVisible();
    const int shown = std::max(ScrollPos, ShownBottom());
    if (shown >= count) {
        SetScrollPos(count);
        return;
    }
    // The bottom line becomes the top one: walk down while the lines below still fit.
    const int height = ClientRect().height();
    int used = LayoutOf(shown - 1).Height;
    int n = shown; // 0-based index of the next line down
    while (n < count) {
        used += LayoutOf(n).Height;
        if (used >= height)
            break;
        ++n;
    }
    SetScrollPos(std::clamp(n + 1, shown + 1, count));
}

void CTextWnd::resizeEvent(QResizeEvent* event)
{
    CConversationWnd::resizeEvent(event);
    PlaceChildren();
}

void CTextWnd::PlaceChildren()
{
    const int barWidth = Bar->sizeHint().width();
    const int findHeight = FindOpen() ? std::min(height() / 2, Finder->sizeHint().height()) : 0;
    setContentsMargins(0, 0, barWidth, findHeight);
    Bar->setGeometry(width() - barWidth, 0, barWidth, height() - findHeight);
    if (findHeight > 0)
        Finder->setGeometry(0, height() - findHeight, width(), findHeight);
    update();
}

// ---- the marker line

void CTextWnd::MarkRead()
{
    Marker = Lines.GetCount() > 0 ? Lines.DroppedCount() + Lines.GetCount() - 1 : -1;
}

int CTextWnd::MarkerIndex() const
{
    const qint64 index = Marker - Lines.DroppedCount();
    if (Marker < 0 || index < 0 || index >= Lines.GetCount() - 1)
        return -1;
    return int(index);
}

void CTextWnd::hideEvent(QHideEvent* event)
{
    MarkRead();
    CConversationWnd::hideEvent(event);
}

bool CTextWnd::event(QEvent* event)
{
    // The program losing the focus leaves the window in front as well.
    if (event->type() == QEvent::WindowDeactivate && isVisible())
        MarkRead();
    return CConversationWnd::event(event);
}

// ---- wheel and keys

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
    if (event->matches(QKeySequence::Copy)) {
        OnCommand(textcmd::Copy);
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up:
        Scroll(SB_LINEUP);
        break;
    case Qt::Key_Down:
        Scroll(SB_LINEDOWN);
        break;
    case Qt::Key_PageUp:
        PageUp();
        break;
    case Qt::Key_PageDown:
        PageDown();
        break;
    case Qt::Key_Home:
        Scroll(SB_TOP);
        break;
    case Qt::Key_End:
        Scroll(SB_BOTTOM);
        break;
    default:
        CConversationWnd::keyPressEvent(event);
        return;
    }
    event->accept();
}
