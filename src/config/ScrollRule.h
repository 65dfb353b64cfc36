#pragma once
// The scroll rule shared by the conversation window and the option pages.
class QScrollBar;

enum ScrollCode {
    SB_LINEUP,
    SB_LINEDOWN,
    SB_PAGEUP,
    SB_PAGEDOWN,
    SB_THUMBPOSITION,
    SB_THUMBTRACK,
    SB_TOP,
    SB_BOTTOM,
    SB_ENDSCROLL
};

// The position a scroll code leads to. thumb (thumb codes only) is the thumb's offset from min.
// With bottomShowsNewest false the highest reachable position is max - (page - 1), the classic
// scroll limit; with true it is max itself, so the last line can be scrolled to.
int NextScrollPos(int min, int max, int page, int pos, ScrollCode code, int thumb, bool bottomShowsNewest);

// The same rule read from a Qt scroll bar: its minimum, maximum, pageStep and value.
int NextScrollPos(const QScrollBar& bar, ScrollCode code, int thumb, bool bottomShowsNewest);

// Maps a QAbstractSlider::SliderAction to a scroll code; false for actions that have none.
// Slider moves (dragging, wheel on the bar) map to SB_THUMBTRACK.
bool ScrollCodeForAction(int sliderAction, ScrollCode* code);
