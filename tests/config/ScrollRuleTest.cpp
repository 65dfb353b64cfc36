/*
 * Checks the scrolling arithmetic and the translation of slider actions with two tables, without
 * creating a widget. NextScrollPos turns a scroll code and the current range into a new position,
 * and ScrollCodeForAction supplies such a code from a Qt slider action.
 */
#include "config/ScrollRule.h"

#include <QAbstractSlider>
#include <gtest/gtest.h>

namespace {

// The arguments of one NextScrollPos call and its result. Thumb matters to the two thumb codes.
// BottomShowsNewest moves the lower stop from Max - (Page - 1) to Max itself.
struct ScrollCase {
    const char* Description;
    int Min, Max, Page, Pos;
    ScrollCode Code;
    int Thumb;
    bool BottomShowsNewest;
    int Expected;
};

TEST(ScrollRule, AppliesCodesAndClamps)
{
    // With range 1 to 10 and page 3 the limit is 10 - 2 = 8: page down from 2 gives 5, from 6 it
    // would give 9 and stops at 8. With range 1 to 2 the limit is 0, below the minimum, so the
    // result is 1. In the last row position plus page exceeds an int, so the sum cannot be formed
    // in plain int before clamping.
    const ScrollCase cases[] = {
        // The rule as written: the limit is max - (page - 1).
        {"bottom stops two short of the maximum", 1, 10, 3, 4, SB_BOTTOM, 0, false, 8},
        {"line down at the limit stays", 1, 10, 3, 8, SB_LINEDOWN, 0, false, 8},
        {"line down beyond the limit comes back to it", 1, 10, 3, 10, SB_LINEDOWN, 0, false, 8},
        {"page down stops at the limit", 1, 10, 3, 6, SB_PAGEDOWN, 0, false, 8},
        {"page down by a page", 1, 10, 3, 2, SB_PAGEDOWN, 0, false, 5},
        {"line up at the minimum stays", 1, 10, 3, 1, SB_LINEUP, 0, false, 1},
        {"line up", 1, 10, 3, 5, SB_LINEUP, 0, false, 4},
        {"page up stops at the minimum", 1, 10, 3, 2, SB_PAGEUP, 0, false, 1},
        {"page up by a page", 1, 10, 3, 7, SB_PAGEUP, 0, false, 4},
        {"top", 1, 10, 3, 7, SB_TOP, 0, false, 1},
        {"thumb is an offset from the minimum", 1, 10, 3, 7, SB_THUMBTRACK, 3, false, 4},
        {"thumb position past the limit is clamped", 1, 10, 3, 7, SB_THUMBPOSITION, 9, false, 8},
        {"end scroll leaves the position", 1, 10, 3, 5, SB_ENDSCROLL, 0, false, 5},
        {"three lines: the limit lies on the minimum", 1, 3, 3, 3, SB_BOTTOM, 0, false, 1},
        {"the lower bound wins below the minimum", 1, 2, 3, 2, SB_LINEDOWN, 0, false, 1},
        {"empty range", 0, 0, 3, 0, SB_PAGEDOWN, 0, false, 0},
        // The conversation window: the bottom of the range is the newest line.
        {"bottom reaches the newest line", 1, 3, 3, 1, SB_BOTTOM, 0, true, 3},
        {"line down reaches the newest line", 1, 3, 3, 2, SB_LINEDOWN, 0, true, 3},
        {"page down reaches the newest line", 1, 3, 3, 1, SB_PAGEDOWN, 0, true, 3},
        {"page down by a page", 1, 10, 3, 1, SB_PAGEDOWN, 0, true, 4},
        {"line down at the newest line stays", 1, 3, 3, 3, SB_LINEDOWN, 0, true, 3},
        {"thumb at the end", 1, 3, 3, 1, SB_THUMBTRACK, 2, true, 3},
        {"line up at the minimum stays", 1, 3, 3, 1, SB_LINEUP, 0, true, 1},
        {"extreme page does not overflow", 0, 2147483647, 2147483647, 2147483000, SB_PAGEDOWN, 0, true, 2147483647},
    };
    for (const ScrollCase& c : cases)
        EXPECT_EQ(NextScrollPos(c.Min, c.Max, c.Page, c.Pos, c.Code, c.Thumb, c.BottomShowsNewest), c.Expected)
            << c.Description;
}

TEST(ScrollRule, MapsSliderActions)
{
    const struct {
        int Action;
        bool Mapped;
        ScrollCode Code;
    } cases[] = {
        {QAbstractSlider::SliderSingleStepAdd, true, SB_LINEDOWN},
        {QAbstractSlider::SliderSingleStepSub, true, SB_LINEUP},
        {QAbstractSlider::SliderPageStepAdd, true, SB_PAGEDOWN},
        {QAbstractSlider::SliderPageStepSub, true, SB_PAGEUP},
        {QAbstractSlider::SliderToMinimum, true, SB_TOP},
        {QAbstractSlider::SliderToMaximum, true, SB_BOTTOM},
        {QAbstractSlider::SliderMove, true, SB_THUMBTRACK},
        {QAbstractSlider::SliderNoAction, false, SB_ENDSCROLL},
    };
    for (const auto& c : cases) {
        // No mapped row expects SB_ENDSCROLL, so a call that returns true without setting the code
        // is caught.
        ScrollCode code = SB_ENDSCROLL;
        EXPECT_EQ(ScrollCodeForAction(c.Action, &code), c.Mapped) << c.Action;
        if (c.Mapped) {
            EXPECT_EQ(code, c.Code) << c.Action;
        }
    }
}

} // namespace
