/*
 * Works out where a scroll command leads and translates Qt slider actions into such commands. It
 * is plain arithmetic without state: the scroll bar overload reads the bar but does not move it,
 * so the caller sets the returned position.
 */
#include "config/ScrollRule.h"

#include <QAbstractSlider>
#include <QScrollBar>
#include <algorithm>
#include <cstdint>

int NextScrollPos(int min, int max, int page, int pos, ScrollCode code, int thumb, bool bottomShowsNewest)
{
    // 64-bit arithmetic: extreme ranges must not overflow on a page step.
    const int64_t lo = min;
    // For max 99 and page 10 the limit is 99 - 9 = 90, or 99 when the last line may be reached.
    const int64_t limit = bottomShowsNewest ? int64_t(max) : int64_t(max) - (int64_t(page) - 1);
    int64_t p = pos;
    switch (code) {
    case SB_LINEUP:
        if (p > lo)
            p -= 1;
        break;
    case SB_LINEDOWN:
        p = p < limit ? p + 1 : limit;
        break;
    case SB_PAGEUP:
        if (p > lo)
            p = std::max(p - page, lo);
        break;
    case SB_PAGEDOWN:
        p = p < limit ? std::min(p + page, limit) : limit;
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        p = lo + thumb;
        break;
    case SB_TOP:
        p = lo;
        break;
    case SB_BOTTOM:
        p = limit;
        break;
    // The position stays, but the bounds below still apply to it.
    case SB_ENDSCROLL:
    default:
        break;
    }
    // The lower bound wins when the limit lies below the minimum.
    if (p >= limit)
        p = limit;
    // This test must come last: min 0, max 4 and page 10 give a limit of -5, and the position
    // returns to 0 here.
    if (p <= lo)
        p = lo;
    // With page 0 the limit is max + 1, which may not fit an int.
    return int(std::clamp<int64_t>(p, INT32_MIN, INT32_MAX));
}

int NextScrollPos(const QScrollBar& bar, ScrollCode code, int thumb, bool bottomShowsNewest)
{
    return NextScrollPos(bar.minimum(), bar.maximum(), bar.pageStep(), bar.value(), code, thumb, bottomShowsNewest);
}

// On false, code is left unset, so the result must be tested first.
bool ScrollCodeForAction(int sliderAction, ScrollCode* code)
{
    switch (sliderAction) {
    case QAbstractSlider::SliderSingleStepAdd:
        *code = SB_LINEDOWN;
        return true;
    case QAbstractSlider::SliderSingleStepSub:
        *code = SB_LINEUP;
        return true;
    case QAbstractSlider::SliderPageStepAdd:
        *code = SB_PAGEDOWN;
        return true;
    case QAbstractSlider::SliderPageStepSub:
        *code = SB_PAGEUP;
        return true;
    case QAbstractSlider::SliderToMinimum:
        *code = SB_TOP;
        return true;
    case QAbstractSlider::SliderToMaximum:
        *code = SB_BOTTOM;
        return true;
    case QAbstractSlider::SliderMove:
        *code = SB_THUMBTRACK;
        return true;
    default:
        return false;
    }
}
