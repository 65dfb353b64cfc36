// The options dialog at the default fonts: every text readable, the whole dialog within the
// main window's starting size, the commands as buttons at its foot.
#include "OptionsTestSupport.h"
#include "ui/MainFrame.h"
#include "config/Resources.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QPushButton>

namespace {

// Used to name controls in failure messages. Those without a caption of their own, such as text
// fields, are named by their class so that the message is not blank.
QString TextOf(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    return w->metaObject()->className();
}

// The width a control's text needs beyond what its frame allows, 0 when it fits.
int Overflow(QWidget* control)
{
    if (auto* label = qobject_cast<QLabel*>(control)) {
        // A wrapping label can grow only downwards, so the height its text needs at the present
        // width is what counts.
        if (label->wordWrap()) {
            const int need = label->heightForWidth(label->width());
            return need > label->height() ? need - label->height() : 0;
        }
        const QSize hint = label->sizeHint();
        // Both directions are added into one figure: a hint of 90 by 14 in a label of 80 by 13
        // gives 10 + 1 = 11. Spare room in one direction does not offset a shortage in the other,
        // as each part stops at 0.
        return std::max(0, hint.width() - label->width()) + std::max(0, hint.height() - label->height());
    }
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
        if (box->height() >= 2 * box->fontMetrics().height())
            return 0; // a box that wraps its text over several lines
        return std::max(0, box->sizeHint().width() - box->width());
    }
    // Other controls are not measured; a text field scrolls its content within its frame.
    return 0;
}

TEST_F(OptionsTest, NoTextIsCutOnAnyPage)
{
    COptionsSheet& sheet = OpenSheet();
    for (int i = 0; i < sheet.PageCount(); ++i) {
        sheet.SetActivePage(i);
        Settle();
        COptionsPage* page = sheet.Page(i);
        SCOPED_TRACE(page->Caption().toStdString());
        ASSERT_TRUE(page->IsCreated());
        for (QWidget* control : page->Controls()) {
            // Only for the failure message; it stays empty for controls that are neither label nor
            // button.
            QString text;
            if (auto* label = qobject_cast<QLabel*>(control))
                text = label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(control))
                text = button->text();
            EXPECT_EQ(Overflow(control), 0) << text.toStdString() << " hint " << control->sizeHint().width() << "x"
                                            << control->sizeHint().height() << " at " << control->x() << ","
                                            << control->y() << " " << control->width() << "x" << control->height()
                                            << " page " << page->width();
        }
        // A widened text runs into no control beside it (rows may touch at their edges).
        const std::vector<QWidget*> controls = page->Controls();
        for (QWidget* a : controls) {
            // Labels and check boxes are the controls that may be widened past the template, so
            // each is tried against every other visible control on the page.
            if (!qobject_cast<QLabel*>(a) && !qobject_cast<QCheckBox*>(a))
                continue;
            if (!a->isVisibleTo(page))
                continue;
            // Three pixels come off the top and bottom of both rectangles so that rows which touch
            // or barely overlap do not count. Rows 12 high at y 20 and y 30 share two pixel rows,
            // but trimmed they cover 23 to 28 and 33 to 38 and stay apart.
            const QRect text = a->geometry().adjusted(0, 3, 0, -3);
            for (QWidget* b : controls)
                if (b != a && b->isVisibleTo(page)) {
                    EXPECT_FALSE(text.intersects(b->geometry().adjusted(0, 3, 0, -3)))
                        << TextOf(a).toStdString() << " runs into " << TextOf(b).toStdString();
                }
        }
    }
}

TEST_F(OptionsTest, CaptionAndButtonsAtTheFoot)
{
    COptionsSheet& sheet = OpenSheet();
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Options"));
    // Listed in the order the buttons stand in; the test compares by index, so order, text and
    // command id must all agree.
    const struct {
        const char* Text;
        int Id;
    } expected[] = {{"OK", cmd::OptionsOk}, {"&Apply", cmd::OptionsApply}, {"&Cancel", cmd::OptionsCancel}};
    ASSERT_EQ(sheet.FootButtons().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        QPushButton* button = sheet.FootButtons()[i];
        EXPECT_EQ(button->text(), QString::fromLatin1(expected[i].Text));
        EXPECT_EQ(button->property("commandId").toInt(), expected[i].Id);
        EXPECT_TRUE(button->isVisible());
        // Positions are mapped to the sheet, since a button's own coordinates are relative to its
        // direct parent.
        EXPECT_GE(button->mapTo(&sheet, QPoint(0, 0)).y(), sheet.Tabs()->geometry().bottom()) << "below the pages";
        EXPECT_LE(button->mapTo(&sheet, QPoint(button->width(), button->height())).y(), sheet.height());
    }
}

TEST_F(OptionsTest, KeyboardStartsInThePagesFirstField)
{
    COptionsSheet& sheet = OpenSheet();
    // QApplication::focusWidget is null while no window of the application is active.
    QApplication::setActiveWindow(&sheet);
    Settle();
    EXPECT_EQ(QApplication::focusWidget(), sheet.Connection()->GetDlgItem(optid::Server));
    // The key goes to the field that has the focus, not to the tabs, so page switching must work
    // from inside a field. The focus then has to move to the new page's first field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    Settle();
    EXPECT_EQ(sheet.ActiveIndex(), NicksTab);
    EXPECT_EQ(QApplication::focusWidget(), sheet.Nicks()->GetDlgItem(optid::Nick1));
}

// Result is -1 where the dialog stays open and has no outcome to compare.
struct ButtonCase {
    const char* Desc;
    int Index; // 0 OK, 1 Apply, 2 Cancel
    bool Open;
    int Result;
    const char* Stored;
};

TEST_F(OptionsTest, FootButtonsActAsTheMenu)
{
    const ButtonCase cases[] = {
        {"OK applies and closes", 0, false, QDialog::Accepted, "new.example"},
        {"Apply applies and stays", 1, true, -1, "new.example"},
        {"Cancel closes without applying", 2, false, QDialog::Rejected, "old.example"},
    };
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(c.Desc);
        Settings.Server = QStringLiteral("old.example");
        COptionsSheet& sheet = OpenSheet();
        // The edit differs from the stored name, so Settings.Server tells whether the button
        // applied it: Cancel must leave the old one.
        sheet.Connection()->Item<QLineEdit>(optid::Server)->setText(QStringLiteral("new.example"));
        sheet.FootButtons()[size_t(c.Index)]->click();
        EXPECT_EQ(sheet.isVisible(), c.Open);
        if (c.Result >= 0) {
            EXPECT_EQ(sheet.result(), c.Result);
        }
        EXPECT_EQ(Settings.Server, QString::fromLatin1(c.Stored));
        // Apply leaves its sheet open, so it is removed before the next row resets the server.
        Sheet.reset();
    }
}

TEST_F(OptionsTest, NoLargerThanTheMainWindowAtItsStart)
{
    CMainFrame frame;
    // Put in place before OnCreate, so that the frame has no real update check to run during the
    // test.
    frame.UpdateChecker = [](bool) {};
    ASSERT_EQ(frame.OnCreate(), 0);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // The command returns while the dialog is still open, which lets the test go on to inspect it.
    // The sheet is then found as a child of the frame.
    frame.OnCommand(cmd::Options);
    Settle();
    auto* sheet = frame.findChild<COptionsSheet*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->isVisible());
    // Measured both with the window borders and, further down, without them, since the two windows
    // may have borders of different thickness.
    EXPECT_LE(sheet->frameGeometry().width(), frame.frameGeometry().width());
    EXPECT_LE(sheet->frameGeometry().height(), frame.frameGeometry().height());
    EXPECT_LE(sheet->width(), frame.width());
    EXPECT_LE(sheet->height(), frame.height());
    // Pages taller than the space scroll rather than grow the dialog.
    for (int i = 0; i < sheet->PageCount(); ++i) {
        sheet->SetActivePage(i);
        Settle();
        COptionsPage* page = sheet->Page(i);
        SCOPED_TRACE(page->Caption().toStdString());
        const bool fits = page->ContentHeight <= page->height();
        EXPECT_TRUE(fits || page->ScrollBar()->isVisible());
        EXPECT_LE(page->mapTo(sheet, QPoint(page->width(), 0)).x(), sheet->width()) << "the page is not wider";
        // Nothing is cut at the right edge or hidden under the scroll bar.
        const int room = page->width() - (page->ScrollBar()->isVisible() ? page->ScrollBar()->width() : 0);
        for (QWidget* control : page->Controls())
            if (control->isVisibleTo(page)) {
                EXPECT_LE(control->geometry().right(), room) << TextOf(control).toStdString();
            }
    }
    // Closed while the frame it belongs to still exists.
    sheet->close();
}

} // namespace
