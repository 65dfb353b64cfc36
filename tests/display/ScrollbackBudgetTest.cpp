// The scrollback bounded in bytes: each window within its budget, all windows together within
// theirs with the oldest lines anywhere going first, and one stored line bounded.
#include "TextWndSupport.h"

#include "ProgramDirTest.h"
#include "display/ScrollbackBudget.h"

#include <QScrollBar>

namespace {

class ScrollbackBudgetTest : public ProgramDirTest {
protected:
    void TearDown() override
    {
        // Clears the limits a test has set, so that its small budgets do not carry over into the
        // next one.
        SetScrollbackBudgetForTests(0, 0);
        ProgramDirTest::TearDown();
    }
    // Pads to exactly the given length: Line("m", 7, 100) is "m 7 " and 96 x's. The space after
    // the number keeps a check for "m 1 " from accepting "m 10 ". The length must be no shorter
    // than the tag and number, or resize cuts them off.
    static QString Line(const char* tag, int n, int length)
    {
        QString text = QStringLiteral("%1 %2 ").arg(QLatin1String(tag)).arg(n);
        text.resize(length, QLatin1Char('x'));
        return text;
    }
    static QString TextOf(const CTextWnd& w, int index) { return w.Lines.GetAt(index)->Text; }
};

TEST_F(ScrollbackBudgetTest, AWindowKeepsItsNewestLinesWithinItsBudget)
{
    constexpr qint64 Budget = 1 << 20;
    // The total of 1 GiB is far out of reach, so only the window's own 1 MiB can drop lines.
    SetScrollbackBudgetForTests(Budget, qint64(1) << 30);
    // Each row must overrun the budget. A line of 8000 characters takes 16000 bytes, so 300 make
    // 4.8 million against 1048576, and at most 65 can stay.
    const struct {
        const char* Description;
        int Length;
        int Count;
    } cases[] = {
        {"16 KB lines", 8000, 300},
        {"short lines, many", 100, 20000},
        {"lines of the longest length a line is stored with", StoredLineLimit, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        auto w = MakeTextWnd(KindQuery, "bob");
        for (int i = 0; i < c.Count; ++i) {
            w->AddLine(Line("m", i, c.Length), LineKind::Talk);
            // The newest line is kept even if it alone exceeds the budget, hence the second
            // condition.
            ASSERT_TRUE(w->Lines.ByteCount() <= Budget || w->Lines.GetCount() == 1) << i;
        }
        const int kept = w->Lines.GetCount();
        EXPECT_LT(kept, c.Count);
        // The newest, in order, and the view still on the newest.
        for (int k = 0; k < kept; ++k)
            EXPECT_TRUE(TextOf(*w, k).startsWith(QStringLiteral("m %1 ").arg(c.Count - kept + k))) << k;
        // ScrollPos counts from one: a value equal to the line count means the newest line is at
        // the foot.
        EXPECT_EQ(w->ScrollPos, kept);
        EXPECT_EQ(w->ScrollBar()->maximum(), kept);
    }
}

TEST_F(ScrollbackBudgetTest, AllWindowsTogetherGiveUpTheirOldestLinesFirst)
{
    constexpr qint64 Total = 2 << 20;
    // The limits are swapped here: no single window can reach its own, only the shared 2 MiB
    // counts.
    SetScrollbackBudgetForTests(qint64(1) << 30, Total);
    auto older = MakeTextWnd(KindQuery, "older");
    auto newer = MakeTextWnd(KindQuery, "newer");
    for (int i = 0; i < 100; ++i)
        older->AddLine(Line("old", i, 4000), LineKind::Talk);
    // Scrolled back: the view stays on the line it showed while older ones go.
    older->ScrollPos = 80;
    // Position 80 is index 79, so this is "old 79".
    const QString shown = TextOf(*older, 79);
    for (int i = 0; i < 200; ++i) {
        newer->AddLine(Line("new", i, 4000), LineKind::Talk);
        // The text alone comes to 800000 bytes in the older window and 1600000 in the newer,
        // against 2097152. The older one must therefore lose at least 38 lines.
        ASSERT_LE(CLineStore::AllByteCount(), Total) << i;
    }
    EXPECT_EQ(newer->Lines.GetCount(), 200) << "the newer window's lines are younger than any the other has";
    const int kept = older->Lines.GetCount();
    EXPECT_LT(kept, 100);
    EXPECT_GE(kept, 1);
    EXPECT_TRUE(TextOf(*older, kept - 1).startsWith(QStringLiteral("old 99 ")));
    // Lines go from the front: with 62 kept, index 0 is "old 38".
    EXPECT_TRUE(TextOf(*older, 0).startsWith(QStringLiteral("old %1 ").arg(100 - kept)));
    ASSERT_GE(older->ScrollPos, 1);
    // The position has to drop along with the lines. After 38 are gone, 80 becomes 42, and index
    // 41 is again "old 79".
    EXPECT_EQ(TextOf(*older, older->ScrollPos - 1), shown);

    // Once the older window is down to its newest line, the newer one gives up its oldest.
    for (int i = 200; i < 700; ++i)
        newer->AddLine(Line("new", i, 4000), LineKind::Talk);
    // A window is never emptied for the sake of another: its last line stays although it is older
    // than all of the newer window's.
    EXPECT_EQ(older->Lines.GetCount(), 1);
    EXPECT_TRUE(TextOf(*older, 0).startsWith(QStringLiteral("old 99 ")));
    EXPECT_LE(CLineStore::AllByteCount(), Total);
    EXPECT_TRUE(TextOf(*newer, newer->Lines.GetCount() - 1).startsWith(QStringLiteral("new 699 ")));
}

TEST_F(ScrollbackBudgetTest, ALongLineIsStoredCutAndLoggedWhole)
{
    Settings.Logging = 1;
    Settings.LogTimestamps = 0;
    // One character to the reader, but two UTF-16 units in a QString, so a cut can fall between
    // them.
    const QString pair = QStringLiteral("\U0001F600");
    // In the last row the pair sits on both sides of the limit. Cutting there would leave half a
    // character, so the whole pair goes and one unit less is kept.
    const struct {
        const char* Description;
        QString Text;
        qsizetype Stored; // characters kept before the ellipsis; -1: whole
    } cases[] = {
        {"within the bound", QString(StoredLineLimit, QLatin1Char('a')), -1},
        {"far beyond it", QString(100000, QLatin1Char('b')), StoredLineLimit},
        {"a surrogate pair across the cut stays whole or goes",
         QString(StoredLineLimit - 1, QLatin1Char('c')) + pair + QString(10, QLatin1Char('c')), StoredLineLimit - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        // The rows log to the same file, so the previous row's log is removed first.
        QFile::remove(PathOf(QStringLiteral("logs/long.log")));
        {
            // The inner scope destroys the window before its log is read below.
            auto w = MakeTextWnd(KindQuery, "long");
            w->AddLine(c.Text, LineKind::Talk);
            const QString stored = TextOf(*w, 0);
            if (c.Stored < 0) {
                EXPECT_EQ(stored, c.Text);
            } else {
                // The extra one is the ellipsis, which comes on top of the kept text.
                EXPECT_EQ(stored.size(), c.Stored + 1);
                EXPECT_EQ(stored.left(c.Stored), c.Text.left(c.Stored));
                EXPECT_EQ(stored.back(), QChar(0x2026));
            }
        }
        EXPECT_TRUE(ReadFile(QStringLiteral("logs/long.log")).contains((c.Text + QStringLiteral("\r\n")).toUtf8()));
    }
}

} // namespace
