/*
 * Checks a text window from the stored lines to the pixels: scrolling, scrollback limits, activity
 * levels, copying, clicks, painting and lines from another thread. AddLine stores a line, sets the
 * scroll bar's range, keeps the view at the bottom if it was there and raises the activity level;
 * a later paint lays the lines out from the bottom up. Positions run from 1 to the number of
 * lines, indexes from 0. Settings are shared by the whole program and read again when painting, so
 * tests may change them between two paints. Lines from another thread need the event loop to run
 * before they can be checked.
 */
#include "TextWndSupport.h"

#include "ProgramDirTest.h"
#include "config/Colors.h"
#include "platform/Dialogs.h"

#include <QClipboard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextLine>
#include <QWheelEvent>
#include <atomic>
#include <thread>

namespace {

// The fixed font lets tests measure text themselves and find the same widths in the window. The
// clipboard outlives a single test, so it is set to a known word before each one; finding that
// word again proves that nothing was copied.
class TextWndTest : public ProgramDirTest {
protected:
    void SetUp() override
    {
        ProgramDirTest::SetUp();
        Settings.ConversationFont = QStringLiteral("DejaVu Sans");
        QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    }
    static QString Clipboard() { return QGuiApplication::clipboard()->text(); }
};

TEST_F(TextWndTest, NewWindowIsEmptyAndPaintsOnlyTheBackground)
{
    Settings.BackgroundColor = 0x00336699;
    auto w = MakeTextWnd(KindQuery, "alice");
    EXPECT_EQ(w->Lines.GetCount(), 0);
    EXPECT_EQ(w->ScrollPos, 0);
    EXPECT_EQ(w->ScrollBar()->minimum(), 0);
    EXPECT_EQ(w->ScrollBar()->maximum(), 0);
    // The bar's own page is a fixed three lines, unlike PageUp and PageDown, which move by what
    // fits on the screen.
    EXPECT_EQ(w->ScrollBar()->pageStep(), 3);
    // The point (-1, -1) and the line -1 mean that nothing is pressed or selected, as 0 would be a
    // real coordinate or line.
    EXPECT_EQ(w->TapPoint, QPoint(-1, -1));
    EXPECT_EQ(w->SelectedLine, -1);
    EXPECT_EQ(w->Activity, 0);

    const QImage image = Paint(w.get());
    const QRect client = w->ClientRect();
    ASSERT_FALSE(client.isEmpty());
    EXPECT_LT(client.width(), w->width()) << "the scroll bar has its own strip";
    // The expected colour goes through ToQColor as well, so both sides of the comparison have the
    // same form.
    const QRgb background = ToQColor(Settings.BackgroundColor).rgb();
    for (int y = client.top(); y <= client.bottom(); ++y)
        for (int x = client.left(); x <= client.right(); ++x)
            ASSERT_EQ(image.pixel(x, y), background) << x << "," << y;
}

TEST_F(TextWndTest, ThreeLinesGiveRangeOneToThreeAtTheBottom)
{
    auto w = MakeTextWnd(KindQuery, "alice");
    for (const char* text : {"one", "two", "three"})
        w->AddLine(text, LineKind::Talk);
    // The minimum is 0 only while the window is empty. With lines in it the range starts at 1,
    // because the position is the number of the line at the bottom, counted from 1.
    EXPECT_EQ(w->ScrollBar()->minimum(), 1);
    EXPECT_EQ(w->ScrollBar()->maximum(), 3);
    EXPECT_EQ(w->ScrollBar()->value(), 3);
    EXPECT_EQ(w->ScrollPos, 3);
    ASSERT_EQ(w->Lines.GetCount(), 3);
    EXPECT_EQ(w->Lines.GetAt(0)->Text, QStringLiteral("one"));
    EXPECT_EQ(w->Lines.GetAt(2)->Text, QStringLiteral("three"));
}

// A step moves by one line and a page by three, both held inside 1 to the number of lines. With
// ten lines, a page down from 1 gives 4 and a page up from 10 gives 7, while a page up from 2
// would give -1 and stops at 1.
TEST_F(TextWndTest, ScrollBarActionsFollowTheRule)
{
    const struct {
        const char* Description;
        int Lines;
        int Start; // position before the action
        int Action;
        int Expected;
    } cases[] = {
        {"line up at the minimum stays", 3, 1, QAbstractSlider::SliderSingleStepSub, 1},
        {"line up", 3, 3, QAbstractSlider::SliderSingleStepSub, 2},
        {"line down reaches the newest line", 3, 2, QAbstractSlider::SliderSingleStepAdd, 3},
        {"bottom reaches the newest line", 3, 1, QAbstractSlider::SliderToMaximum, 3},
        {"page down reaches the newest line", 3, 1, QAbstractSlider::SliderPageStepAdd, 3},
        {"page down by a page", 10, 1, QAbstractSlider::SliderPageStepAdd, 4},
        {"page up by a page", 10, 10, QAbstractSlider::SliderPageStepSub, 7},
        {"page up stops at the minimum", 10, 2, QAbstractSlider::SliderPageStepSub, 1},
        {"top", 10, 6, QAbstractSlider::SliderToMinimum, 1},
    };
    for (const auto& c : cases) {
        auto w = MakeTextWnd(KindQuery, "alice");
        for (int i = 0; i < c.Lines; ++i)
            w->AddLine(QString::number(i), LineKind::Talk);
        // The thumb position counts from 0, so it is one less than the ScrollPos it leads to:
        // passing 5 gives position 6.
        w->Scroll(SB_THUMBPOSITION, c.Start - 1);
        ASSERT_EQ(w->ScrollPos, c.Start) << c.Description;
        w->ScrollBar()->triggerAction(QAbstractSlider::SliderAction(c.Action));
        // The bar and the window each hold the position, and the two must not drift apart.
        EXPECT_EQ(w->ScrollBar()->value(), c.Expected) << c.Description;
        EXPECT_EQ(w->ScrollPos, c.Expected) << c.Description;
    }
}

TEST_F(TextWndTest, DraggingTheThumbReachesBothEnds)
{
    auto w = MakeTextWnd(KindQuery, "alice");
    for (int i = 0; i < 20; ++i)
        w->AddLine(QString::number(i), LineKind::Talk);
    QScrollBar* bar = w->ScrollBar();
    // With the slider marked as held down, Qt treats the position changes that follow as a drag by
    // the user and not as a value set by the program.
    bar->setSliderDown(true);
    bar->setSliderPosition(1);
    EXPECT_EQ(w->ScrollPos, 1);
    EXPECT_EQ(bar->value(), 1);
    bar->setSliderPosition(12);
    EXPECT_EQ(w->ScrollPos, 12);
    bar->setSliderPosition(20);
    EXPECT_EQ(w->ScrollPos, 20);
    bar->setSliderDown(false);
    // Letting go must leave the view where the drag put it.
    EXPECT_EQ(w->ScrollPos, 20);
}

TEST_F(TextWndTest, ScrollPositionStaysWhileLinesArriveAfterScrollingBack)
{
    const struct {
        const char* Description;
        int ScrollTo;  // position before the new lines; 0 leaves the view at the bottom
        int Expected;  // position after 5 more lines
    } cases[] = {
        {"scrolled back to the top stays", 1, 1},
        {"scrolled back a little stays", 8, 8},
        {"at the bottom follows", 0, 15},
    };
    for (const auto& c : cases) {
        auto w = MakeTextWnd(KindQuery, "alice");
        for (int i = 0; i < 10; ++i)
            w->AddLine(QString::number(i), LineKind::Talk);
        // Without this call the view is still at the bottom after the first ten lines, which is
        // the following case.
        if (c.ScrollTo > 0)
            w->Scroll(SB_THUMBPOSITION, c.ScrollTo - 1);
        const QImage before = Paint(w.get());
        for (int i = 0; i < 5; ++i)
            w->AddLine(QStringLiteral("new %1").arg(i), LineKind::Talk);
        // Ten lines and five more make 15. A view that follows moves on to 15, while one that was
        // scrolled back keeps its number, since no old line is dropped here.
        EXPECT_EQ(w->ScrollPos, c.Expected) << c.Description;
        EXPECT_EQ(w->ScrollBar()->value(), c.Expected) << c.Description;
        EXPECT_EQ(w->ScrollBar()->maximum(), 15) << c.Description;
        EXPECT_EQ(w->Following(), c.ScrollTo == 0) << c.Description;
        if (c.ScrollTo > 0) {
            EXPECT_NE(Paint(w.get()), before) << c.Description << ": the marker of newer lines shows";
        }
    }
}

TEST_F(TextWndTest, ScrollingToTheBottomFollowsAgain)
{
    auto w = MakeTextWnd(KindQuery, "alice");
    for (int i = 0; i < 10; ++i)
        w->AddLine(QString::number(i), LineKind::Talk);
    w->Scroll(SB_TOP);
    ASSERT_FALSE(w->Following());
    // Reaching the bottom is enough to follow again; no other call is needed.
    w->Scroll(SB_BOTTOM);
    EXPECT_TRUE(w->Following());
    w->AddLine("new", LineKind::Talk);
    EXPECT_EQ(w->ScrollPos, 11);
}

TEST_F(TextWndTest, PagingMovesByAScreen)
{
    auto w = MakeTextWnd(KindQuery, "alice", 200, 150);
    for (int i = 0; i < 100; ++i)
        w->AddLine(QString::number(i), LineKind::Talk);
    // The lines are short enough for one row each, so one band height serves for all of them. If
    // nine whole lines fit, a page up goes from 100 to 91.
    const int perScreen = w->ClientRect().height() / BandHeight(*w, 0);
    ASSERT_GT(perScreen, 2);
    w->PageUp();
    // The line that was at the top is now at the bottom.
    EXPECT_EQ(w->ScrollPos, 100 - perScreen) << perScreen;
    w->PageDown();
    // Paging back down ends at the newest line and not past it.
    EXPECT_EQ(w->ScrollPos, 100);
    // Far more pages than 100 lines hold, so the last calls start at the top and must leave the
    // position at 1.
    for (int i = 0; i < 100; ++i)
        w->PageUp();
    EXPECT_EQ(w->ScrollPos, 1);
}

TEST_F(TextWndTest, WheelScrollsThreeLinesANotch)
{
    auto w = MakeTextWnd(KindQuery, "alice");
    for (int i = 0; i < 50; ++i)
        w->AddLine(QString::number(i), LineKind::Talk);
    // Qt reports one notch of a usual wheel as an angle of 120, positive when turned away from the
    // user. That scrolls back by three lines, from 50 to 47.
    QWheelEvent up(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w.get(), &up);
    EXPECT_EQ(w->ScrollPos, 47);
}

TEST_F(TextWndTest, ScrollbackDropsTheOldestLines)
{
    Settings.ScrollbackLines = 50;
    const struct {
        const char* Description;
        int Kind;
        const char* Name;
        int Limit;
    } cases[] = {
        {"a query keeps ScrollbackLines", KindQuery, "alice", 50},
        {"Status keeps ScrollbackLines", KindPlain, "Status", 50},
    };
    for (const auto& c : cases) {
        auto w = MakeTextWnd(c.Kind, c.Name);
        for (int i = 0; i < 120; ++i)
            w->AddLine(QString::number(i), LineKind::Talk);
        ASSERT_EQ(w->Lines.GetCount(), c.Limit) << c.Description;
        // With a limit of 50, the lines "0" to "69" are gone and "70" is the oldest. The position
        // goes down with the drops and ends at 50, not 120.
        EXPECT_EQ(w->Lines.GetAt(0)->Text, QString::number(120 - c.Limit)) << c.Description;
        EXPECT_EQ(w->Lines.GetAt(c.Limit - 1)->Text, QStringLiteral("119")) << c.Description;
        EXPECT_EQ(w->ScrollPos, c.Limit) << c.Description;
    }
    Settings.ScrollbackLines = 5000;
    auto debug = MakeTextWnd(KindPlain, "Debug");
    // The Debug window is measured against DebugLineLimit, and ten lines beyond it force it to
    // drop some.
    for (int i = 0; i < DebugLineLimit + 10; ++i)
        debug->AddLine(QString::number(i), LineKind::Talk);
    EXPECT_EQ(debug->Lines.GetCount(), DebugLineLimit);
}

TEST_F(TextWndTest, ScrolledBackViewStaysOnItsLineWhileOldOnesGo)
{
    Settings.ScrollbackLines = 20;
    auto w = MakeTextWnd(KindQuery, "alice");
    for (int i = 0; i < 20; ++i)
        w->AddLine(QString::number(i), LineKind::Talk);
    w->Scroll(SB_THUMBPOSITION, 14); // line "14" at the bottom
    ASSERT_EQ(w->Lines.GetAt(w->ScrollPos - 1)->Text, QStringLiteral("14"));
    for (int i = 20; i < 25; ++i)
        w->AddLine(QString::number(i), LineKind::Talk);
    // Position 15 shows the line "14". Five new lines push out "0" to "4", which moves "14" from
    // index 14 to 9, so the position has to sink to 10 for the same text to stay at the bottom.
    EXPECT_EQ(w->Lines.GetAt(w->ScrollPos - 1)->Text, QStringLiteral("14"));
}

TEST_F(TextWndTest, ActivityRisesByKindAndNeverFalls)
{
    // The colours do not decide: a join drawn in the text colour is still an event.
    Settings.ForegroundColor = 0x00000000;
    Settings.JoinColor = 0x00000000;
    Settings.ActionColor = 0x00008000;
    // Level 1 is an event, 2 is talk and 3 is a mention. The window keeps the highest level
    // reached, so a mode change after talk leaves it at 2.
    const struct {
        const char* Description;
        std::vector<LineKind> Kinds;
        int Expected;
    } cases[] = {
        {"talk", {LineKind::Talk}, 2},
        {"someone's action is talk, whatever its colour", {LineKind::Action}, 2},
        {"a join in the text colour is an event", {LineKind::Join}, 1},
        {"an event after talk keeps 2", {LineKind::Talk, LineKind::Mode}, 2},
        {"talk after an event", {LineKind::Part, LineKind::Talk}, 2},
        {"a mention", {LineKind::Mention}, 3},
        {"a server reply counts as talk, as before", {LineKind::Reply}, 2},
        {"a notice is an event", {LineKind::Notice}, 1},
    };
    for (const auto& c : cases) {
        auto w = MakeTextWnd(KindQuery, "alice");
        QSignalSpy raised(w.get(), &CConversationWnd::ActivityRaised);
        for (LineKind kind : c.Kinds)
            w->AddLine("x", kind);
        EXPECT_EQ(w->Activity, c.Expected) << c.Description;
        // The signal comes once for every line added, even when the level does not change: talk
        // followed by a mode change gives two signals.
        EXPECT_EQ(raised.count(), int(c.Kinds.size())) << c.Description;
    }
}

TEST_F(TextWndTest, RaiseActivityReturnsThePreviousLevel)
{
    auto w = MakeTextWnd(KindQuery, "alice");
    EXPECT_EQ(w->RaiseActivity(1), 0);
    EXPECT_EQ(w->RaiseActivity(2), 1);
    // The return value is the level before the call. Asking for 1 at level 2 therefore returns 2
    // and lowers nothing.
    EXPECT_EQ(w->RaiseActivity(1), 2);
    EXPECT_EQ(w->Activity, 2);
}

TEST_F(TextWndTest, NamesAreKeptWhole)
{
    auto w = MakeTextWnd(KindQuery, "alice");
    // Neither the text window nor its base class may cut a name to a fixed length.
    w->SetName(QString(80, QLatin1Char('n')));
    EXPECT_EQ(w->Name.size(), 80);
    CConversationWnd base(nullptr);
    base.SetName(QString(50, QLatin1Char('b')));
    EXPECT_EQ(base.Name.size(), 50);
}

TEST_F(TextWndTest, CopyLineGivesTheTextWithoutCodes)
{
    Settings.Timestamps = 1;
    auto w = MakeTextWnd(KindQuery, "alice");
    // The literal is split after the hex escapes because a following hex digit would be read as
    // part of the escape: the "b" of "bold" is one, and so are the digits of the colour numbers.
    // Those digits belong to the colour code and must go with it when the line is copied.
    const QString coded = QStringLiteral("\x02" "bold\x03" "04,12 red\x0f\x16 plain");
    w->AddLine("first", LineKind::Talk);
    w->AddLine(coded, LineKind::Talk);
    const int bottom = w->ClientRect().bottom();
    // Only the building of the popup is given the point, so that step has to note the line under
    // it; the command then works on the noted line. The last row of the text area belongs to the
    // newest line.
    RunPopupCommand(*w, QPoint(5, bottom), textcmd::CopyLine);
    EXPECT_EQ(w->SelectedLine, 1);
    EXPECT_EQ(Clipboard(), QStringLiteral("bold red plain")) << "no codes, no time stamp";
    EXPECT_EQ(w->Lines.GetAt(1)->Text, coded) << "the stored text keeps its codes";
}

TEST_F(TextWndTest, BandsTouchAtTheirTopRow)
{
    auto w = MakeTextWnd(KindQuery, "alice");
    w->AddLine("older", LineKind::Talk);
    w->AddLine("newer", LineKind::Talk);
    // QRect::bottom() is the last row inside the area, hence the 1. With a bottom row of 149 and a
    // height of 16 the band covers rows 134 to 149, and row 133 is the older line's.
    const int bandTop = w->ClientRect().bottom() + 1 - BandHeight(*w, 1);

    const struct {
        const char* Description;
        int Y;
        QString Copied;
    } cases[] = {
        {"top row of the newest band", bandTop, "newer"},
        {"the row above belongs to the line above", bandTop - 1, "older"},
    };
    for (const auto& c : cases) {
        QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
        RunPopupCommand(*w, QPoint(3, c.Y), textcmd::CopyLine);
        EXPECT_EQ(Clipboard(), c.Copied) << c.Description;
    }
}

TEST_F(TextWndTest, CopyLineAboveTheFirstLineCopiesNothing)
{
    auto w = MakeTextWnd(KindQuery, "alice", 200, 300);
    w->AddLine("only", LineKind::Talk);
    // One line at the bottom of a window 300 high leaves row 2 empty. The command must then do
    // nothing, neither clear the clipboard nor fall back to the nearest line.
    RunPopupCommand(*w, QPoint(5, 2), textcmd::CopyLine);
    EXPECT_EQ(w->SelectedLine, -1);
    EXPECT_EQ(Clipboard(), QStringLiteral("untouched"));
}

TEST_F(TextWndTest, PlainClickCopiesNothing)
{
    auto w = MakeTextWnd(KindQuery, "alice");
    w->AddLine("only", LineKind::Talk);
    Paint(w.get());
    const QPoint at(5, w->ClientRect().bottom());
    Press(w.get(), at);
    // Painting between press and release runs the pressed state through a paint, which must not
    // turn it into a selection.
    Paint(w.get());
    Release(w.get(), at);
    EXPECT_EQ(Clipboard(), QStringLiteral("untouched"));
    EXPECT_FALSE(w->HasSelection());
}

TEST_F(TextWndTest, DragSelectsAndCopyGivesTheTextWithoutCodes)
{
    auto w = MakeTextWnd(KindQuery, "alice", 400, 150);
    w->AddLine(QStringLiteral("\x02" "first\x02 line"), LineKind::Talk);
    w->AddLine(QStringLiteral("second line"), LineKind::Talk);
    Paint(w.get());
    const int h = BandHeight(*w, 1);
    // One past the last row, so half a height above it is the middle of the second line and one
    // and a half heights above it the middle of the first. With 150 and 16 these are rows 142 and
    // 126.
    const int bottom = w->ClientRect().bottom() + 1;
    const struct {
        const char* Description;
        QPoint From, To;
        QString Copied;
    } cases[] = {
        {"within a line", QPoint(0, bottom - h / 2), QPoint(w->ClientRect().right(), bottom - h / 2), "second line"},
        {"across lines", QPoint(0, bottom - h - h / 2), QPoint(w->ClientRect().right(), bottom - h / 2),
         "first line\nsecond line"},
        {"backwards", QPoint(w->ClientRect().right(), bottom - h / 2), QPoint(0, bottom - h - h / 2),
         "first line\nsecond line"},
    };
    for (const auto& c : cases) {
        QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
        Drag(w.get(), c.From, c.To);
        EXPECT_EQ(Clipboard(), QStringLiteral("untouched")) << c.Description << ": dragging alone copies nothing";
        EXPECT_EQ(w->SelectedText(), c.Copied) << c.Description;
        w->OnCommand(textcmd::Copy);
        EXPECT_EQ(Clipboard(), c.Copied) << c.Description;
    }
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    // Uses the selection left by the last case of the loop, so that case has to be one that spans
    // both lines.
    QApplication::sendEvent(w.get(), &copy);
    EXPECT_EQ(Clipboard(), QStringLiteral("first line\nsecond line"));
}

TEST_F(TextWndTest, PressedLineShowsTheSelectionColours)
{
    Settings.BackgroundColor = 0x00FFFFFF;
    auto w = MakeTextWnd(KindQuery, "alice");
    QPalette palette = w->palette();
    // The colour is one that neither the background nor the text uses, so that a pixel of it can
    // only come from the highlight.
    palette.setColor(QPalette::Highlight, QColor(10, 200, 30));
    w->setPalette(palette);
    w->AddLine("highlight me", LineKind::Talk);
    const int top = w->ClientRect().bottom() + 1 - BandHeight(*w, 0);
    // Counts exact matches only; the blended pixels at the edges of letters do not add to the
    // number.
    auto highlighted = [&](const QImage& image) {
        int n = 0;
        for (int y = top; y <= w->ClientRect().bottom(); ++y)
            for (int x = 0; x < w->ClientRect().width(); ++x)
                n += image.pixel(x, y) == qRgb(10, 200, 30) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(highlighted(Paint(w.get())), 0);
    Press(w.get(), QPoint(2, w->ClientRect().bottom()));
    // More than 50 pixels means an area is filled, not just a few stray dots. The release takes
    // the highlight away again, since the mouse did not move.
    EXPECT_GT(highlighted(Paint(w.get())), 50);
    Release(w.get(), QPoint(2, w->ClientRect().bottom()));
    EXPECT_EQ(highlighted(Paint(w.get())), 0);
}

TEST_F(TextWndTest, ClickOnAnAddressOpensItAndNothingElse)
{
    struct Opener : IUrlOpener {
        QStringList Opened;
        bool OpenUrl(const QString& url) override
        {
            Opened.append(url);
            return true;
        }
    } opener;
    // The window reaches the opener through this setting, which holds a pointer to a local object
    // until it is reset at the end.
    SetUrlOpener(&opener);
    auto w = MakeTextWnd(KindQuery, "alice", 400, 150);
    w->AddLine("https://example.org/page and text", LineKind::Talk);
    Paint(w.get());
    const int y = w->ClientRect().bottom() - BandHeight(*w, 0) / 2;
    const QFontMetrics fm(ConversationFont());
    const int onLink = fm.horizontalAdvance(QStringLiteral("https://exa"));
    const int onText = fm.horizontalAdvance(QStringLiteral("https://example.org/page and te"));
    // The click beside the address comes first, while the list is still empty, so an address
    // opened by mistake cannot hide behind the right one. A click here is a press and a release at
    // the same point.
    Press(w.get(), QPoint(onText, y));
    Release(w.get(), QPoint(onText, y));
    EXPECT_TRUE(opener.Opened.isEmpty());
    Press(w.get(), QPoint(onLink, y));
    Release(w.get(), QPoint(onLink, y));
    EXPECT_EQ(opener.Opened, QStringList{"https://example.org/page"});
    SetUrlOpener(nullptr);
}

TEST_F(TextWndTest, TimeStampsFollowTheSetting)
{
    auto w = MakeTextWnd(KindQuery, "alice");
    w->AddLine("hello", LineKind::Talk);
    // This refers to the stored line itself, so fixing its time makes the stamp predictable. The
    // single digits also show the padding: 9, 5 and 3 become 09:05:03.
    TextLine& line = *w->Lines.GetAt(0);
    line.Time.Hour = 9;
    line.Time.Minute = 5;
    line.Time.Second = 3;
    Settings.Timestamps = 1;
    EXPECT_EQ(w->DisplayText(line), QStringLiteral("[09:05:03] hello"));
    const QImage stamped = Paint(w.get());
    // The change is followed by no other call. The text and the next paint both have to notice it,
    // so a layout made with the stamp must not be used again.
    Settings.Timestamps = 0;
    EXPECT_EQ(w->DisplayText(line), QStringLiteral("hello"));
    const QImage bare = Paint(w.get());
    EXPECT_NE(stamped, bare);

    // The stamp is drawn as the text "[09:05:03] " would be.
    auto same = MakeTextWnd(KindQuery, "bob");
    // This window is painted while stamps are off, so the one it shows is plain text. Both windows
    // have the same size and one line each, which lets the whole images be compared.
    same->AddLine("[09:05:03] hello", LineKind::Talk);
    EXPECT_EQ(Paint(same.get()), stamped);
}

TEST_F(TextWndTest, PaintStripsCodesOnlyWhenAsked)
{
    auto coded = MakeTextWnd(KindQuery, "alice");
    coded->AddLine(QStringLiteral("\x03" "04,12red \x02" "bold"), LineKind::Talk);
    auto plain = MakeTextWnd(KindQuery, "bob");
    plain->AddLine("red bold", LineKind::Talk);

    // Despite its name, the setting also removes the bold code; otherwise the two pictures would
    // differ.
    Settings.StripColorCodes = 1;
    EXPECT_EQ(Paint(coded.get()), Paint(plain.get()));
    Settings.StripColorCodes = 0;
    EXPECT_NE(Paint(coded.get()), Paint(plain.get()));
    EXPECT_EQ(coded->Lines.GetAt(0)->Text, QStringLiteral("\x03" "04,12red \x02" "bold"));
}

TEST_F(TextWndTest, LongLinesWrapInsideTheWindow)
{
    auto w = MakeTextWnd(KindQuery, "alice", 120, 300);
    const QString url = QStringLiteral("http://example.org/a/rather/long/path/index.html");
    // The address has no spaces and is wider than 120 pixels, so it can be wrapped only by
    // breaking inside it.
    w->AddLine(url, LineKind::Talk);
    const QImage image = Paint(w.get());
    // Nothing is drawn past the client area and the line takes several rows.
    const QRect client = w->ClientRect();
    const QRgb background = ToQColor(Settings.BackgroundColor).rgb();
    int rowsWithInk = 0;
    for (int y = client.top(); y <= client.bottom(); ++y) {
        bool ink = false;
        for (int x = client.left(); x <= client.right(); ++x)
            ink = ink || image.pixel(x, y) != background;
        rowsWithInk += ink ? 1 : 0;
    }
    const int rowHeight = QFontMetrics(ConversationFont()).height();
    // One row of text cannot colour more pixel rows than the font is high, so one and a half times
    // that height takes at least two rows.
    EXPECT_GT(rowsWithInk, rowHeight + rowHeight / 2);
    EXPECT_EQ(w->Lines.GetAt(0)->Text, url) << "breaking happens in the display copy only";
}

TEST_F(TextWndTest, LineTallerThanTheWindowStopsThePaint)
{
    auto w = MakeTextWnd(KindQuery, "alice", 120, 40);
    w->AddLine("hidden above", LineKind::Talk);
    QString tall;
    for (int i = 0; i < 40; ++i)
        tall += QStringLiteral("word ");
    w->AddLine(tall, LineKind::Talk);
    // Forty words in 120 pixels need far more rows than a height of 40 can show. The line fills
    // the window from the bottom to above its top edge, so even row 1 belongs to it and the older
    // line is never reached.
    Press(w.get(), QPoint(3, 1));
    EXPECT_EQ(w->SelectedLine, 1) << "the tall line covers the whole window";
}

// Counts the paints of a widget's whole text area that it gets from the event loop (the scroll
// bar's own repaints reach it too, for the bar's strip alone).
class PaintCounter : public QObject {
public:
    int Paints = 0;
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // QRegion::contains() is true for a rectangle as soon as the two overlap. A repaint of the
        // bar's strip does not touch the text area and adds 0; one that does adds 1. The cast
        // means that the filter may be installed on a CTextWnd only.
        if (event->type() == QEvent::Paint)
            Paints += static_cast<QPaintEvent*>(event)->region().contains(static_cast<CTextWnd*>(object)->ClientRect());
        // Returning false passes the event on, so the window still paints itself.
        return false;
    }
};

TEST_F(TextWndTest, ShownWindowPaintsOncePerBurstAndAgainForTheNextLine)
{
    auto w = MakeTextWnd(KindQuery, "alice");
    PaintCounter counter;
    // Installed before the window is shown, so that the first paint is counted too.
    w->installEventFilter(&counter);
    w->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.Paints > 0; }, 5000));
    for (int round = 0; round < 3; ++round) {
        const int before = counter.Paints;
        for (int i = 0; i < 500; ++i)
            w->AddLine(QStringLiteral("round %1 line %2").arg(round).arg(i), LineKind::Talk);
        ASSERT_TRUE(QTest::qWaitFor([&] { return counter.Paints > before; }, 5000)) << "round " << round;
        // Gives a paint that is still pending the chance to arrive and be counted before the limit
        // is checked.
        QCoreApplication::processEvents();
        // A burst is one paint, which shows its newest line at the bottom.
        EXPECT_LE(counter.Paints - before, 2) << "round " << round;
        ASSERT_FALSE(w->DrawnBands().empty());
        EXPECT_EQ(w->DrawnBands().front().Index, w->Lines.GetCount() - 1);
        EXPECT_EQ(w->Lines.GetAt(w->DrawnBands().front().Index)->Text, QStringLiteral("round %1 line 499").arg(round));
    }
    // Hidden, then shown again: lines added meanwhile still get painted.
    w->hide();
    w->AddLine("while hidden", LineKind::Talk);
    // Counted after the hidden line was added, so that only a paint caused by showing the window
    // can end the wait.
    const int before = counter.Paints;
    w->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.Paints > before; }, 5000));
    w->AddLine("after showing", LineKind::Talk);
    // Reading the count after AddLine works because adding a line only asks for a paint, which
    // runs once the event loop does.
    const int shown = counter.Paints;
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.Paints > shown; }, 5000));
    EXPECT_EQ(w->Lines.GetAt(w->DrawnBands().front().Index)->Text, QStringLiteral("after showing"));
}

TEST_F(TextWndTest, ReaderThreadLinesReachTheUiThreadInOrder)
{
    auto w = MakeTextWnd(KindPlain, "Status");
    std::atomic<bool> offThread{false};
    // A lambda connected without a context object runs in the thread that emits the signal. It
    // therefore notices if the reader thread changes the scroll bar directly instead of leaving
    // that to the UI thread.
    QObject::connect(w->ScrollBar(), &QAbstractSlider::rangeChanged, [&] {
        if (QThread::currentThread() != qApp->thread())
            offThread = true;
    });
    std::thread reader([&] {
        for (int i = 0; i < 300; ++i)
            w->AddLine(QStringLiteral("r%1").arg(i), LineKind::Mode);
    });
    // The lines are handed over through the event loop, so it has to be run here until all of them
    // have arrived.
    while (w->Lines.GetCount() < 300)
        QCoreApplication::processEvents();
    reader.join();
    // Lets work that is still queued behind the last line finish before the position and the level
    // are checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(offThread.load());
    ASSERT_EQ(w->Lines.GetCount(), 300);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(w->Lines.GetAt(i)->Text, QStringLiteral("r%1").arg(i));
    EXPECT_EQ(w->ScrollPos, 300);
    // Mode lines are events, so even 300 of them leave the level at 1.
    EXPECT_EQ(w->Activity, 1);
}

TEST_F(TextWndTest, UiThreadLineAfterAReaderLineComesSecond)
{
    auto w = MakeTextWnd(KindPlain, "Status");
    std::thread reader([&] { w->AddLine("from the reader", LineKind::Mode); });
    // No events are processed here, so the join would never return if AddLine waited for the UI
    // thread. It also settles the order: the reader's line was handed in before the next one is
    // added.
    reader.join();
    // The reader's line may still be waiting at this point. The UI thread must not overtake it by
    // storing its own line at once.
    w->AddLine("from the ui", LineKind::Talk);
    QCoreApplication::processEvents();
    ASSERT_EQ(w->Lines.GetCount(), 2);
    EXPECT_EQ(w->Lines.GetAt(0)->Text, QStringLiteral("from the reader"));
    EXPECT_EQ(w->Lines.GetAt(1)->Text, QStringLiteral("from the ui"));
}

} // namespace

namespace {

// The tests here need neither the clipboard nor a shared set-up, so the one below chooses its font
// itself.
class TextWndRows : public ProgramDirTest {};

TEST_F(TextWndRows, MeasuredRowsNeverExceedTheArea)
{
    Settings.ConversationFont = QStringLiteral("DejaVu Sans");
    QString toggles;
    // Each round switches bold and adds one letter, which gives 8,000 changes of format in 8,000
    // visible characters. The escape ends before the "x" because that is not a hex digit.
    for (int i = 0; i < 8000; ++i)
        toggles += QStringLiteral("\x02x");
    const struct {
        const char* Description;
        QString Text;
    } cases[] = {
        {"16,000 bytes of bold toggles", toggles},
        {"a 2,000-character word", QString(2000, QLatin1Char('W'))},
        {"a long address", QStringLiteral("http://example.org/") + QString(300, QLatin1Char('a')) + QStringLiteral("/end")},
        {"words that end in END", QStringLiteral("<bob> ") + QStringLiteral("END ").repeated(60)},
        {"right-to-left text", QStringLiteral("\u05E9\u05DC\u05D5\u05DD ").repeated(40)},
        {"every code", QStringLiteral("\x02" "b\x1d" "i\x1f" "u\x1e" "s\x11" "m\x16" "r\x0f" "\x03" "4,12c\x03" "98x\x04" "FF8800y")},
        {"ligatures", QStringLiteral("<bob> the official traffic office staff offer fluffy waffles and efficient "
                                     "firefighting affairs for different offices")},
    };
    // Every text is laid out in a new window for each width, so that no row can come from a layout
    // made for another one.
    for (int width : {120, 333, 640, 900}) {
        for (const auto& c : cases) {
            auto w = MakeTextWnd(KindQuery, "alice", width, 200);
            w->AddLine(c.Text, LineKind::Talk);
            Paint(w.get());
            const LaidOutLine& line = w->LayoutOf(0);
            QString shown;
            for (int i = 0; i < line.Layout.lineCount(); ++i) {
                const QTextLine row = line.Layout.lineAt(i);
                // naturalTextWidth() is the space that the shaped text really takes, not the width
                // the row was given. It shows rows that grow beyond their measure once ligatures,
                // bold letters or right-to-left text are shaped.
                EXPECT_LE(row.naturalTextWidth(), w->ClientRect().width()) << c.Description << " at " << width;
                // The start and length of a row count characters in the line's text without codes,
                // so the pieces can be cut from it directly.
                shown += line.Plain().mid(row.textStart(), row.textLength());
            }
            // The rows put together must give the text exactly: no character lost or repeated at a
            // break, and none added, such as a hyphen.
            EXPECT_EQ(shown, ParseFormatting(c.Text).Plain) << c.Description << " at " << width;
        }
    }
}

} // namespace
