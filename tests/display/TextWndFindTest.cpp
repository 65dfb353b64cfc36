/*
 * Exercises searching a conversation, both through the find bar's keys and fields and through
 * direct calls to Find. MakeWindow builds a top-level window with a view above an input line that
 * holds the keyboard, and the tests then read the outcome from CurrentMatch, the bar's status and
 * painted pixels. A search begins at the newest line and works back, and match positions count
 * characters as shown, without formatting codes. MakeWindow has to run before View or Input is
 * used, and settings that affect added lines are set before it.
 */
#include "TextWndSupport.h"

#include "ProgramDirTest.h"
#include "display/FindBar.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

namespace {

class TextWndFind : public ProgramDirTest {
protected:
    void SetUp() override
    {
        ProgramDirTest::SetUp();
        Settings.ConversationFont = QStringLiteral("DejaVu Sans");
        // Without time stamps a match's Start counts from the first character of the line's own
        // text.
        Settings.Timestamps = 0;
    }
    // A window with the view and a line that has the keyboard, as the program's input line does.
    void MakeWindow(const QStringList& lines, int height = 200)
    {
        // A second call deletes the previous window with its children, so View, Input and any bar
        // pointer taken earlier are dead from here on.
        Window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(Window.get());
        // Owned by Window through its Qt parent; the raw pointer is only for access.
        View = new CTextWnd(Window.get());
        View->Name = QStringLiteral("alice");
        View->Kind = KindQuery;
        View->setMinimumSize(300, height);
        Input = new QLineEdit(Window.get());
        layout->addWidget(View);
        layout->addWidget(Input);
        for (const QString& line : lines)
            View->AddLine(line, LineKind::Talk);
        Window->show();
        Window->activateWindow();
        // Focus can only be given inside an active window, so this waits before setFocus. A failed
        // ASSERT here leaves only this helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
        Input->setFocus();
        // A marker: a key that strays into the input line would change this text.
        Input->setText(QStringLiteral("typed"));
    }
    QString MatchedLine() const
    {
        // Index is -1 when there is no match and must not reach GetAt.
        const auto match = View->CurrentMatch();
        return match.Index < 0 ? QString() : View->Lines.GetAt(match.Index)->Text;
    }
    // Pixels of the text area in a highlight's colour.
    int Highlighted(QRgb colour)
    {
        const QImage image = Paint(View);
        int n = 0;
        for (int y = 0; y < View->ClientRect().bottom(); ++y)
            for (int x = 0; x < View->ClientRect().right(); ++x)
                n += image.pixel(x, y) == colour ? 1 : 0;
        return n;
    }

    std::unique_ptr<QWidget> Window;
    CTextWnd* View = nullptr;
    QLineEdit* Input = nullptr;
};

TEST_F(TextWndFind, CtrlFOpensTheBarAndEscapeGivesTheKeyboardBack)
{
    MakeWindow({"one needle", "nothing", "two NEEDLE", "three"});
    // Sent to the input line, not the view: the shortcut has to work from wherever the keyboard is
    // in the window.
    QTest::keyClick(Input, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(View->FindOpen());
    CFindBar* bar = View->FindBar();
    EXPECT_EQ(QApplication::focusWidget(), bar->Query());
    EXPECT_EQ(Input->text(), QStringLiteral("typed")) << "nothing typed into the input line";
    EXPECT_LE(View->ClientRect().bottom(), bar->geometry().top()) << "the text stops above the bar";

    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("needle"));
    EXPECT_EQ(Input->text(), QStringLiteral("typed"));
    // Typing alone searches, without Enter. Of the matches at index 0 and 2 the later line wins.
    EXPECT_EQ(MatchedLine(), QStringLiteral("two NEEDLE")) << "the newest match, in any case";
    // "two " takes four characters, so the match starts at 4.
    EXPECT_EQ(View->CurrentMatch().Start, 4);
    EXPECT_EQ(View->CurrentMatch().Length, 6);
    QTest::keyClick(bar->Query(), Qt::Key_Return);
    EXPECT_EQ(MatchedLine(), QStringLiteral("one needle")) << "Enter: the next one back";
    QTest::keyClick(bar->Query(), Qt::Key_Return);
    EXPECT_EQ(MatchedLine(), QStringLiteral("two NEEDLE")) << "round from the oldest to the newest";
    // The match is already on the newest one, so going newer wraps round to the oldest.
    QTest::keyClick(bar->Query(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(MatchedLine(), QStringLiteral("one needle")) << "Shift+Enter: the previous, newer one, wrapping";
    EXPECT_GT(Highlighted(qRgb(255, 150, 50)), 20) << "the match is highlighted";

    QTest::keyClick(bar->Query(), Qt::Key_Escape);
    EXPECT_FALSE(View->FindOpen());
    EXPECT_EQ(QApplication::focusWidget(), Input);
    EXPECT_EQ(Input->text(), QStringLiteral("typed"));
    EXPECT_EQ(View->CurrentMatch().Index, -1);
    EXPECT_EQ(Highlighted(qRgb(255, 150, 50)), 0);
    // QRect's bottom is the last row inside it, one less than the height.
    EXPECT_EQ(View->ClientRect().bottom(), View->height() - 1) << "the text reaches the foot again";

    // Opened again, the query is still there, selected to type over.
    QTest::keyClick(Input, Qt::Key_F, Qt::ControlModifier);
    // The bar pointer from before is still good: Escape closes the bar but keeps it and its query.
    EXPECT_EQ(bar->Query()->selectedText(), QStringLiteral("needle"));
    EXPECT_EQ(MatchedLine(), QStringLiteral("two NEEDLE"));
}

TEST_F(TextWndFind, SearchesTheShownText)
{
    // Start is counted in the shown text. In the row with codes, "hello there" begins at 2, after
    // "a ", although the h is at 3 in the stored line. That literal is split so that \x03 does not
    // swallow the 4 as another hex digit. In "ab ab ab" the hits are at 0, 3 and 6, and the last
    // is taken.
    const struct {
        const char* Description;
        QStringList Lines;
        QString Query;
        bool MatchCase;
        QString Found; // the line found; empty for none
        int Start;
    } cases[] = {
        {"case-insensitive by default", {"Hello World"}, "hello", false, "Hello World", 0},
        {"Match case", {"Hello World", "say hello"}, "Hello", true, "Hello World", 0},
        {"Match case finds nothing in another case", {"HELLO"}, "hello", true, "", 0},
        {"codes do not split a word", {QStringLiteral("a \x02he\x02llo \x03" "4there")}, "hello there", false,
         QStringLiteral("a \x02he\x02llo \x03" "4there"), 2},
        {"nowhere", {"abc", "def"}, "xyz", false, "", 0},
        {"the newest of several in one line", {"ab ab ab"}, "ab", false, "ab ab ab", 6},
        {"not across lines", {"nee", "dle"}, "needle", false, "", 0},
    };
    for (const auto& c : cases) {
        MakeWindow(c.Lines);
        View->OpenFind();
        // Fetched anew for each row, because MakeWindow has replaced the view and its bar.
        CFindBar* bar = View->FindBar();
        bar->MatchCase()->setChecked(c.MatchCase);
        bar->Query()->setText(c.Query);
        EXPECT_EQ(MatchedLine(), c.Found) << c.Description;
        // Without a match Start has no meaning, so it is checked only for rows that find
        // something.
        if (!c.Found.isEmpty()) {
            EXPECT_EQ(View->CurrentMatch().Start, c.Start) << c.Description;
        }
        EXPECT_EQ(bar->Status(), c.Found.isEmpty() ? QStringLiteral("No match") : QString()) << c.Description;
    }
}

TEST_F(TextWndFind, TimeStampsAreSearchedAsShown)
{
    // Overrides the fixture's setting, and comes before the line is added.
    Settings.Timestamps = 1;
    MakeWindow({"at noon"});
    TextLine& line = *View->Lines.GetAt(0);
    // The line was stamped with the current time; a fixed one makes "12:30" findable at any hour.
    line.Time.Hour = 12;
    line.Time.Minute = 30;
    EXPECT_TRUE(View->Find(QStringLiteral("12:30"), true, false));
    EXPECT_TRUE(View->Find(QStringLiteral("noon"), true, false));
    // The stamp with its space takes 11 characters and "at " three more, which gives 14.
    EXPECT_EQ(View->CurrentMatch().Start, 14) << "after \"[12:30:00] at \"";
}

TEST_F(TextWndFind, MatchFarBackIsScrolledIntoView)
{
    QStringList lines;
    for (int i = 0; i < 500; ++i)
        lines.append(i == 40 ? QStringLiteral("the lost word") : QStringLiteral("line %1").arg(i));
    MakeWindow(lines);
    View->OpenFind();
    QTest::keyClicks(View->FindBar()->Query(), QStringLiteral("lost"));
    ASSERT_EQ(View->CurrentMatch().Index, 40);
    // Drawing has to happen first, since DrawnBands tells where lines were drawn.
    Paint(View);
    bool shown = false;
    // The line counts as shown only if its whole band lies inside the text area, not if it is cut
    // at an edge.
    for (const auto& band : View->DrawnBands())
        shown = shown || (band.Index == 40 && View->ClientRect().contains(band.Band));
    EXPECT_TRUE(shown);
    // The view must stay at the match and no longer follow new lines.
    EXPECT_FALSE(View->Following());
    EXPECT_GT(Highlighted(qRgb(255, 150, 50)), 20);

    // Paging keys in the bar still page the conversation, and type nothing.
    const int at = View->ScrollPos;
    // The bar's field has the keyboard but must pass this key on to the view. A larger ScrollPos
    // is nearer the newest line.
    QTest::keyClick(View->FindBar()->Query(), Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_GT(View->ScrollPos, at);
    QTest::keyClick(View->FindBar()->Query(), Qt::Key_PageUp, Qt::ShiftModifier);
    EXPECT_EQ(View->ScrollPos, at);
    EXPECT_EQ(View->FindBar()->Query()->text(), QStringLiteral("lost"));
}

TEST_F(TextWndFind, OnlyTheShownViewAnswersCtrlF)
{
    MakeWindow({"shown"});
    // Put in the same window, so the shortcut could reach it too; the window also deletes it.
    auto* hidden = new CTextWnd(Window.get());
    hidden->hide();
    QTest::keyClick(Input, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(View->FindOpen());
    EXPECT_FALSE(hidden->FindOpen());
}

TEST_F(TextWndFind, DroppedMatchIsForgotten)
{
    // Set before the window is made, so that the limit already holds for the lines added below.
    Settings.ScrollbackLines = 5;
    MakeWindow({"needle", "a", "b"});
    ASSERT_TRUE(View->Find(QStringLiteral("needle"), true, false));
    // Three lines and five more make eight; with a limit of five the first three go, "needle"
    // among them.
    for (int i = 0; i < 5; ++i)
        View->AddLine(QString::number(i), LineKind::Talk);
    // The index has to be reset, or it would now point at an unrelated line.
    EXPECT_EQ(View->CurrentMatch().Index, -1);
    EXPECT_FALSE(View->Find(QStringLiteral("needle"), true, false));
    // Painting after the loss checks that drawing copes with a match that is gone.
    Paint(View);
}

} // namespace
