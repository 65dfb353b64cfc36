// Reading a conversation: the first page, the marker line where reading stopped, and the
// popup on a web address.
#include "TextWndSupport.h"

#include "ProgramDirTest.h"
#include "platform/Dialogs.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <functional>

namespace {

// Drives a conversation window as a reader would, with keys, scroll bar actions, hiding and
// showing, and the popup menu, then checks what the last paint put where. Lines go in through
// AddLine, an action moves the view or leaves the window, and Paint refreshes the drawn bands,
// which list the lines from the bottom up. The bands describe the view only after a paint that
// follows the last change. Band indexes count lines from 0, while ScrollPos counts them from 1.
// The set-up gives the tests one font and a known clipboard text.
class TextWndReading : public ProgramDirTest {
protected:
    void SetUp() override
    {
        ProgramDirTest::SetUp();
        Settings.ConversationFont = QStringLiteral("DejaVu Sans");
        QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    }
    static QString Clipboard() { return QGuiApplication::clipboard()->text(); }
};

TEST_F(TextWndReading, TopShowsTheFirstPageFromTheTop)
{
    const struct {
        const char* Description;
        std::function<void(CTextWnd&)> Go;
    } cases[] = {
        {"Ctrl+Home", [](CTextWnd& w) { QTest::keyClick(&w, Qt::Key_Home, Qt::ControlModifier); }},
        {"Home", [](CTextWnd& w) { QTest::keyClick(&w, Qt::Key_Home); }},
        {"the bar's top", [](CTextWnd& w) { w.ScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum); }},
        {"paging up all the way", [](CTextWnd& w) {
             // Sixty presses are more than 100 lines need as long as a page moves by two lines or
             // more, so the surplus presses also check that paging stops at the top.
             for (int i = 0; i < 60; ++i)
                 QTest::keyClick(&w, Qt::Key_PageUp);
         }},
    };
    for (const auto& c : cases) {
        auto w = MakeTextWnd(KindQuery, "alice", 200, 150);
        for (int i = 0; i < 100; ++i)
            w->AddLine(QStringLiteral("line %1").arg(i), LineKind::Talk);
        c.Go(*w);
        Paint(w.get());
        const QRect client = w->ClientRect();
        const auto& bands = w->DrawnBands();
        ASSERT_GT(bands.size(), 3u) << c.Description << ": a page, not one line";
        // Bottom first: the last band is the first line, at the very top.
        EXPECT_EQ(bands.back().Index, 0) << c.Description;
        EXPECT_EQ(bands.back().Band.top(), client.top()) << c.Description;
        // Neighbouring entries must be neighbouring lines with no gap or overlap. QRect::bottom()
        // is the last row inside the band, so the newer line starts at that row plus one.
        for (size_t k = 1; k < bands.size(); ++k) {
            EXPECT_EQ(bands[k - 1].Index, bands[k].Index + 1) << c.Description;
            EXPECT_EQ(bands[k - 1].Band.top(), bands[k].Band.bottom() + 1) << c.Description;
        }
        // The space left under the lowest band may be at most one line high; more would mean that
        // another line had fitted.
        EXPECT_GE(bands.front().Band.bottom(), client.bottom() - BandHeight(*w, 0)) << c.Description << ": the page is full";
        EXPECT_FALSE(w->Following()) << c.Description;

        // The next page has the lowest line the first page showed whole at its top.
        const int lowest = w->ShownBottom() - 1;
        QTest::keyClick(w.get(), Qt::Key_PageDown);
        // The bands still describe the first page until this paint runs.
        Paint(w.get());
        // After paging, the painted bottom line and the position agree again: position 12 is the
        // line with index 11.
        EXPECT_EQ(w->DrawnBands().front().Index, w->ScrollPos - 1) << c.Description;
        // The top line is looked up by the corner pixel it covers, so it is found even if its band
        // starts above the text area.
        const auto top = std::find_if(w->DrawnBands().begin(), w->DrawnBands().end(),
                                      [&](const auto& b) { return b.Band.contains(client.topLeft()); });
        ASSERT_NE(top, w->DrawnBands().end()) << c.Description;
        EXPECT_EQ(top->Index, lowest) << c.Description;
    }
}

TEST_F(TextWndReading, TopOfAFewLinesIsTheBottom)
{
    // Lines that fit one page stay where they were, and new ones are still followed.
    auto w = MakeTextWnd(KindQuery, "alice", 200, 300);
    for (int i = 0; i < 3; ++i)
        w->AddLine(QString::number(i), LineKind::Talk);
    QTest::keyClick(w.get(), Qt::Key_Home, Qt::ControlModifier);
    // The first page of three short lines already ends with the third one, so going to the top
    // leaves the position at 3 and the view keeps following.
    EXPECT_EQ(w->ScrollPos, 3);
    EXPECT_TRUE(w->Following());
    w->AddLine("new", LineKind::Talk);
    EXPECT_EQ(w->ScrollPos, 4);
}

// Rows of the text area painted in the marker colour across the whole width.
std::vector<int> MarkerRows(CTextWnd& w)
{
    // Paints afresh, so the rows reflect the present state. A row counts only if its full width
    // has the marker colour, which keeps out text that happens to use it. QColor::rgb() and the
    // pixels of an RGB32 image both carry full alpha and can be compared directly.
    const QImage image = Paint(&w);
    const QRect client = w.ClientRect();
    const QRgb marker = MarkerLineColor().rgb();
    std::vector<int> rows;
    for (int y = client.top(); y <= client.bottom(); ++y) {
        bool across = true;
        for (int x = client.left(); x <= client.right() && across; ++x)
            across = image.pixel(x, y) == marker;
        if (across)
            rows.push_back(y);
    }
    return rows;
}

TEST_F(TextWndReading, MarkerLineShowsWhereReadingStopped)
{
    const struct {
        const char* Description;
        std::function<void(CTextWnd&)> Leave;
        int Newer; // lines that come while away
        bool Shown;
    } cases[] = {
        {"switched to another window", [](CTextWnd& w) { w.hide(); }, 3, true},
        {"the program lost the focus", [](CTextWnd& w) {
             // The event goes straight to the window, which stays shown, so this way of leaving is
             // tested apart from hiding.
             QEvent deactivate(QEvent::WindowDeactivate);
             QApplication::sendEvent(&w, &deactivate);
         }, 2, true},
        {"nothing new while away", [](CTextWnd& w) { w.hide(); }, 0, false},
        {"never left", [](CTextWnd&) {}, 3, false},
    };
    for (const auto& c : cases) {
        auto w = MakeTextWnd(KindQuery, "alice", 300, 200);
        w->show();
        for (int i = 0; i < 4; ++i)
            w->AddLine(QStringLiteral("read %1").arg(i), LineKind::Talk);
        c.Leave(*w);
        for (int i = 0; i < c.Newer; ++i)
            w->AddLine(QStringLiteral("new %1").arg(i), LineKind::Talk);
        // Changes nothing for the cases that never hid the window.
        w->show();
        // Four lines with indexes 0 to 3 were read, so the marker belongs to index 3; -1 stands
        // for no marker.
        EXPECT_EQ(w->MarkerIndex(), c.Shown ? 3 : -1) << c.Description;
        const std::vector<int> rows = MarkerRows(*w);
        if (!c.Shown) {
            EXPECT_TRUE(rows.empty()) << c.Description;
            continue;
        }
        // Across the text area between the last line read and the first new one.
        ASSERT_FALSE(rows.empty()) << c.Description;
        const auto& bands = w->DrawnBands();
        const auto band = [&](int index) {
            return std::find_if(bands.begin(), bands.end(), [&](const auto& b) { return b.Index == index; })->Band;
        };
        // The marker starts on the last pixel row of the line read and reaches at most the first
        // row of the new one, so it is one or two rows high.
        EXPECT_EQ(rows.front(), band(3).bottom()) << c.Description;
        EXPECT_LE(rows.back(), band(4).top()) << c.Description;
    }
}

TEST_F(TextWndReading, MarkerLineMovesOnlyWhenTheWindowIsLeftAgain)
{
    auto w = MakeTextWnd(KindQuery, "alice", 300, 200);
    w->show();
    w->AddLine("read", LineKind::Talk);
    w->hide();
    w->AddLine("while away", LineKind::Talk);
    w->show();
    // Lines read while the window is in front leave the marker where it was.
    w->AddLine("while here", LineKind::Talk);
    // "read" has index 0 and was the last line when the window was hidden. "while here" is index
    // 2, and its arrival must not pull the marker along.
    EXPECT_EQ(w->MarkerIndex(), 0);
    w->hide();
    w->AddLine("away again", LineKind::Talk);
    w->show();
    // Hiding again marks the line that is last by then, "while here" at index 2; "away again"
    // comes below it.
    EXPECT_EQ(w->MarkerIndex(), 2);
    EXPECT_FALSE(MarkerRows(*w).empty());
}

TEST_F(TextWndReading, MarkerGoesWithItsDroppedLine)
{
    Settings.ScrollbackLines = 10;
    auto w = MakeTextWnd(KindQuery, "alice", 300, 200);
    w->show();
    for (int i = 0; i < 10; ++i)
        w->AddLine(QString::number(i), LineKind::Talk);
    w->hide();
    w->AddLine("new", LineKind::Talk);
    // The ten lines fill the limit and index 9 is marked. The eleventh pushes out index 0, so the
    // same line is now index 8.
    EXPECT_EQ(w->MarkerIndex(), 8) << "one line dropped: the marked one moved up";
    for (int i = 0; i < 10; ++i)
        w->AddLine(QStringLiteral("more %1").arg(i), LineKind::Talk);
    // Ten more lines push out the marked line too. The marker then has to vanish instead of
    // passing to the line that is now the oldest.
    EXPECT_EQ(w->MarkerIndex(), -1);
    EXPECT_TRUE(MarkerRows(*w).empty());
}

TEST_F(TextWndReading, PopupOnAnAddressOpensOrCopiesIt)
{
    struct Opener : IUrlOpener {
        QStringList Opened;
        // Records the address and reports success, so nothing outside the test is opened.
        bool OpenUrl(const QString& url) override
        {
            Opened.append(url);
            return true;
        }
    } opener;
    // The opener is a local object handed over by address, so it has to be taken out again before
    // this function ends.
    SetUrlOpener(&opener);
    auto w = MakeTextWnd(KindQuery, "alice", 400, 150);
    w->AddLine("see https://example.org/page. and text", LineKind::Talk);
    Paint(w.get());
    // The only line sits at the bottom, and half its height up is the middle of its band.
    const int y = w->ClientRect().bottom() - BandHeight(*w, 0) / 2;
    const QFontMetrics fm(ConversationFont());
    // The x positions come from the width of the text up to the wanted character, measured in the
    // window's own font. The first falls inside the address, the second in the words after it.
    const QPoint onLink(fm.horizontalAdvance(QStringLiteral("see https://exa")), y);
    const QPoint onText(fm.horizontalAdvance(QStringLiteral("see https://example.org/page. and te")), y);
    const struct {
        const char* Description;
        QPoint At;
        const char* Choose; // the item triggered; null for none
        // An empty string stands for a separator.
        QStringList Items;
        QStringList Opened;
        QString Copied;
    } cases[] = {
        {"on the address: its items first", onLink, nullptr, {"Open link", "Copy link", "", "Copy", "Copy line"}, {}, "untouched"},
        {"Open link opens it through the opener", onLink, "Open link", {"Open link", "Copy link", "", "Copy", "Copy line"},
         {"https://example.org/page"}, "untouched"},
        {"Copy link copies the address alone", onLink, "Copy link", {"Open link", "Copy link", "", "Copy", "Copy line"},
         {}, "https://example.org/page"},
        {"beside the address: no link items", onText, nullptr, {"Copy", "Copy line"}, {}, "untouched"},
    };
    for (const auto& c : cases) {
        opener.Opened.clear();
        QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
        // The caller owns the menu. Triggering its actions directly avoids showing it, and with
        // that any wait for a user.
        std::unique_ptr<QMenu> menu(w->BuildContextMenu(c.At));
        QStringList items;
        for (QAction* action : menu->actions())
            items.append(action->isSeparator() ? QString() : action->text());
        EXPECT_EQ(items, c.Items) << c.Description;
        if (c.Choose)
            for (QAction* action : menu->actions())
                if (action->text() == QLatin1String(c.Choose))
                    action->trigger();
        EXPECT_EQ(opener.Opened, c.Opened) << c.Description;
        EXPECT_EQ(Clipboard(), c.Copied) << c.Description;
    }

    // A right click shows that popup without opening anything.
    QContextMenuEvent event(QContextMenuEvent::Mouse, onLink, w->mapToGlobal(onLink));
    // The call must return while the popup is still open, because the popup is looked up and
    // closed afterwards.
    QApplication::sendEvent(w.get(), &event);
    QMenu* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->actions().value(0)->text(), QStringLiteral("Open link"));
    shown->close();
    EXPECT_TRUE(opener.Opened.isEmpty());
    SetUrlOpener(nullptr);
}

} // namespace
