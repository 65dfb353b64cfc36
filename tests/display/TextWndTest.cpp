#include "TextWndSupport.h"

#include "ProgramDirTest.h"
#include "display/Colors.h"

#include <QClipboard>
#include <QScrollBar>
#include <QSignalSpy>
#include <atomic>
#include <thread>

namespace {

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
    EXPECT_EQ(w->ScrollBar()->pageStep(), 3);
    EXPECT_EQ(w->TapPoint, QPoint(-1, -1));
    EXPECT_EQ(w->SelectedLine, -1);
    EXPECT_EQ(w->Activity, 0);

    const QImage image = Paint(w.get());
    const QRect client = w->ClientRect();
    ASSERT_FALSE(client.isEmpty());
    EXPECT_LT(client.width(), w->width()) << "the scroll bar has its own strip";
    const QRgb background = ToQColor(Settings.BackgroundColor).rgb();
    for (int y = client.top(); y <= client.bottom(); ++y)
        for (int x = client.left(); x <= client.right(); ++x)
            ASSERT_EQ(image.pixel(x, y), background) << x << "," << y;
}

TEST_F(TextWndTest, ThreeLinesGiveRangeOneToThreeAtTheBottom)
{
    auto w = MakeTextWnd(KindQuery, "alice");
    for (const char* text : {"one", "two", "three"})
        w->AddLine(text, Settings.ForegroundColor);
    EXPECT_EQ(w->ScrollBar()->minimum(), 1);
    EXPECT_EQ(w->ScrollBar()->maximum(), 3);
    EXPECT_EQ(w->ScrollBar()->value(), 3);
    EXPECT_EQ(w->ScrollPos, 3);
    ASSERT_EQ(w->Lines.GetCount(), 3);
    EXPECT_EQ(w->Lines.GetAt(0)->Text, QStringLiteral("one"));
    EXPECT_EQ(w->Lines.GetAt(2)->Text, QStringLiteral("three"));
}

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
            w->AddLine(QString::number(i), Settings.ForegroundColor);
        w->Scroll(SB_THUMBPOSITION, c.Start - 1);
        ASSERT_EQ(w->ScrollPos, c.Start) << c.Description;
        w->ScrollBar()->triggerAction(QAbstractSlider::SliderAction(c.Action));
        EXPECT_EQ(w->ScrollBar()->value(), c.Expected) << c.Description;
        EXPECT_EQ(w->ScrollPos, c.Expected) << c.Description;
    }
}

TEST_F(TextWndTest, DraggingTheThumbReachesBothEnds)
{
    auto w = MakeTextWnd(KindQuery, "alice");
    for (int i = 0; i < 20; ++i)
        w->AddLine(QString::number(i), Settings.ForegroundColor);
    QScrollBar* bar = w->ScrollBar();
    bar->setSliderDown(true);
    bar->setSliderPosition(1);
    EXPECT_EQ(w->ScrollPos, 1);
    EXPECT_EQ(bar->value(), 1);
    bar->setSliderPosition(12);
    EXPECT_EQ(w->ScrollPos, 12);
    bar->setSliderPosition(20);
    EXPECT_EQ(w->ScrollPos, 20);
    bar->setSliderDown(false);
    EXPECT_EQ(w->ScrollPos, 20);
}

TEST_F(TextWndTest, AddLineReturnsToTheBottomAfterScrollingBack)
{
    auto w = MakeTextWnd(KindQuery, "alice");
    for (int i = 0; i < 10; ++i)
        w->AddLine(QString::number(i), Settings.ForegroundColor);
    w->ScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    ASSERT_EQ(w->ScrollPos, 1);
    w->AddLine("new", Settings.ForegroundColor);
    EXPECT_EQ(w->ScrollPos, 11);
    EXPECT_EQ(w->ScrollBar()->value(), 11);
    EXPECT_EQ(w->ScrollBar()->maximum(), 11);
}

TEST_F(TextWndTest, ActivityRisesByColourAndNeverFalls)
{
    Settings.ForegroundColor = 0x00000000;
    Settings.JoinColor = 0x00008000;
    const struct {
        const char* Description;
        std::vector<ColorRef> Colors;
        int Expected;
    } cases[] = {
        {"talk", {0x00000000}, 2},
        {"an event", {0x00008000}, 1},
        {"an event after talk keeps 2", {0x00000000, 0x00008000}, 2},
        {"talk after an event", {0x00008000, 0x00000000}, 2},
        {"any other colour is an event", {0x00123456}, 1},
    };
    for (const auto& c : cases) {
        auto w = MakeTextWnd(KindQuery, "alice");
        QSignalSpy raised(w.get(), &CConversationWnd::ActivityRaised);
        for (ColorRef color : c.Colors)
            w->AddLine("x", color);
        EXPECT_EQ(w->Activity, c.Expected) << c.Description;
        EXPECT_EQ(raised.count(), int(c.Colors.size())) << c.Description;
    }
}

TEST_F(TextWndTest, RaiseActivityReturnsThePreviousLevel)
{
    auto w = MakeTextWnd(KindQuery, "alice");
    EXPECT_EQ(w->RaiseActivity(1), 0);
    EXPECT_EQ(w->RaiseActivity(2), 1);
    EXPECT_EQ(w->RaiseActivity(1), 2);
    EXPECT_EQ(w->Activity, 2);
}

TEST_F(TextWndTest, NamesAreKeptWhole)
{
    auto w = MakeTextWnd(KindQuery, "alice");
    w->SetName(QString(80, QLatin1Char('n')));
    EXPECT_EQ(w->Name.size(), 80);
    CConversationWnd base(nullptr);
    base.SetName(QString(50, QLatin1Char('b')));
    EXPECT_EQ(base.Name.size(), 50);
}

TEST_F(TextWndTest, TapAndReleaseCopiesTheStoredText)
{
    Settings.Timestamps = 1;
    Settings.StripColorCodes = 1;
    auto w = MakeTextWnd(KindQuery, "alice");
    const QString coded = QStringLiteral("\x02" "bold\x03" "04,12 red");
    w->AddLine("first", Settings.ForegroundColor);
    w->AddLine(coded, Settings.ForegroundColor);
    Paint(w.get());

    const int bottom = w->ClientRect().bottom();
    Press(w.get(), QPoint(5, bottom));
    Paint(w.get());
    EXPECT_EQ(w->SelectedLine, 1);
    Release(w.get(), QPoint(5, bottom));
    EXPECT_EQ(Clipboard(), coded) << "control codes kept, no time stamp";
    EXPECT_EQ(w->TapPoint, QPoint(-1, -1));
    EXPECT_EQ(w->SelectedLine, -1);
}

TEST_F(TextWndTest, BandsTouchAtTheirTopRow)
{
    auto w = MakeTextWnd(KindQuery, "alice");
    w->AddLine("older", Settings.ForegroundColor);
    w->AddLine("newer", Settings.ForegroundColor);
    const int bandTop = w->ClientRect().bottom() + 1 - BandHeight(*w, "newer");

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
        Press(w.get(), QPoint(3, c.Y));
        Paint(w.get());
        Release(w.get(), QPoint(3, c.Y));
        EXPECT_EQ(Clipboard(), c.Copied) << c.Description;
    }
}

TEST_F(TextWndTest, TapAboveTheFirstLineCopiesNothing)
{
    auto w = MakeTextWnd(KindQuery, "alice", 200, 300);
    w->AddLine("only", Settings.ForegroundColor);
    Press(w.get(), QPoint(5, 2));
    Paint(w.get());
    EXPECT_EQ(w->SelectedLine, -1);
    Release(w.get(), QPoint(5, 2));
    EXPECT_EQ(Clipboard(), QStringLiteral("untouched"));
}

TEST_F(TextWndTest, ReleaseBeforeTheRepaintCopiesNothing)
{
    auto w = MakeTextWnd(KindQuery, "alice");
    w->AddLine("only", Settings.ForegroundColor);
    Paint(w.get());
    const QPoint at(5, w->ClientRect().bottom());
    Press(w.get(), at);
    Release(w.get(), at);
    EXPECT_EQ(Clipboard(), QStringLiteral("untouched"));
    // The paint that follows selects the tapped line; the next release copies it.
    Paint(w.get());
    EXPECT_EQ(w->SelectedLine, 0);
    Press(w.get(), at);
    Release(w.get(), at);
    EXPECT_EQ(Clipboard(), QStringLiteral("only"));
}

TEST_F(TextWndTest, TapOnEmptySpaceAfterAStaleSelectionCopiesNothing)
{
    auto w = MakeTextWnd(KindQuery, "alice", 200, 300);
    w->AddLine("only", Settings.ForegroundColor);
    const QPoint onLine(5, w->ClientRect().bottom());
    Press(w.get(), onLine);
    Release(w.get(), onLine); // before any paint: nothing
    Paint(w.get());           // selects the line
    Press(w.get(), QPoint(5, 2));
    Paint(w.get());
    Release(w.get(), QPoint(5, 2));
    EXPECT_EQ(Clipboard(), QStringLiteral("untouched"));
}

TEST_F(TextWndTest, HighlightedLineShowsTheForegroundColour)
{
    Settings.ForegroundColor = 0x000000FF; // red
    Settings.BackgroundColor = 0x00FFFFFF;
    auto w = MakeTextWnd(KindQuery, "alice");
    w->AddLine("highlight me", 0x00FF0000);
    const QRgb red = qRgb(255, 0, 0);
    const int top = w->ClientRect().bottom() + 1 - BandHeight(*w, "highlight me");
    auto redPixels = [&](const QImage& image) {
        int n = 0;
        for (int y = top; y <= w->ClientRect().bottom(); ++y)
            for (int x = 0; x < w->ClientRect().width(); ++x)
                n += image.pixel(x, y) == red ? 1 : 0;
        return n;
    };
    EXPECT_EQ(redPixels(Paint(w.get())), 0);
    Press(w.get(), QPoint(2, w->ClientRect().bottom()));
    EXPECT_GT(redPixels(Paint(w.get())), 50);
}

TEST_F(TextWndTest, TimeStampsFollowTheSetting)
{
    auto w = MakeTextWnd(KindQuery, "alice");
    w->AddLine("hello", Settings.ForegroundColor);
    TextLine& line = *w->Lines.GetAt(0);
    line.Time.Hour = 9;
    line.Time.Minute = 5;
    line.Time.Second = 3;
    Settings.Timestamps = 1;
    EXPECT_EQ(w->DisplayText(line), QStringLiteral("[09:05:03] hello"));
    const QImage stamped = Paint(w.get());
    Settings.Timestamps = 0;
    EXPECT_EQ(w->DisplayText(line), QStringLiteral("hello"));
    const QImage bare = Paint(w.get());
    EXPECT_NE(stamped, bare);

    // The stamp is drawn as the text "[09:05:03] " would be.
    auto same = MakeTextWnd(KindQuery, "bob");
    same->AddLine("[09:05:03] hello", Settings.ForegroundColor);
    EXPECT_EQ(Paint(same.get()), stamped);
}

TEST_F(TextWndTest, PaintStripsCodesOnlyWhenAsked)
{
    auto coded = MakeTextWnd(KindQuery, "alice");
    coded->AddLine(QStringLiteral("\x03" "04,12red \x02" "bold"), Settings.ForegroundColor);
    auto plain = MakeTextWnd(KindQuery, "bob");
    plain->AddLine("red bold", Settings.ForegroundColor);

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
    w->AddLine(url, Settings.ForegroundColor);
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
    EXPECT_GT(rowsWithInk, rowHeight + rowHeight / 2);
    EXPECT_EQ(w->Lines.GetAt(0)->Text, url) << "breaking happens in the display copy only";
}

TEST_F(TextWndTest, LineTallerThanTheWindowStopsThePaint)
{
    auto w = MakeTextWnd(KindQuery, "alice", 120, 40);
    w->AddLine("hidden above", Settings.ForegroundColor);
    QString tall;
    for (int i = 0; i < 40; ++i)
        tall += QStringLiteral("word ");
    w->AddLine(tall, Settings.ForegroundColor);
    Press(w.get(), QPoint(3, 1));
    Paint(w.get());
    EXPECT_EQ(w->SelectedLine, 1) << "the tall line covers the whole window";
}

TEST_F(TextWndTest, ReaderThreadLinesReachTheUiThreadInOrder)
{
    auto w = MakeTextWnd(KindPlain, "Status");
    std::atomic<bool> offThread{false};
    QObject::connect(w->ScrollBar(), &QAbstractSlider::rangeChanged, [&] {
        if (QThread::currentThread() != qApp->thread())
            offThread = true;
    });
    std::thread reader([&] {
        for (int i = 0; i < 300; ++i)
            w->AddLine(QStringLiteral("r%1").arg(i), Settings.ModeColor);
    });
    while (w->Lines.GetCount() < 300)
        QCoreApplication::processEvents();
    reader.join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(offThread.load());
    ASSERT_EQ(w->Lines.GetCount(), 300);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(w->Lines.GetAt(i)->Text, QStringLiteral("r%1").arg(i));
    EXPECT_EQ(w->ScrollPos, 300);
    EXPECT_EQ(w->Activity, 1);
}

TEST_F(TextWndTest, UiThreadLineAfterAReaderLineComesSecond)
{
    auto w = MakeTextWnd(KindPlain, "Status");
    std::thread reader([&] { w->AddLine("from the reader", Settings.ModeColor); });
    reader.join();
    w->AddLine("from the ui", Settings.ForegroundColor);
    QCoreApplication::processEvents();
    ASSERT_EQ(w->Lines.GetCount(), 2);
    EXPECT_EQ(w->Lines.GetAt(0)->Text, QStringLiteral("from the reader"));
    EXPECT_EQ(w->Lines.GetAt(1)->Text, QStringLiteral("from the ui"));
}

} // namespace
