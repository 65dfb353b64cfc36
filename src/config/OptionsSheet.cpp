/*
 * Runs the modal options dialog: a menu with OK, Apply and Cancel above a set of tabbed pages. The
 * constructor builds the pages, wraps each in a frame that lays it out on resize, and lists them
 * in tab order, so a tab index is also an index into Pages. Menu commands go through OnCommand,
 * which has the created pages write to Settings and then saves the file once. While the sheet
 * exists, a filter on the application sees its keys first and handles spaces and page switching
 * before the focused control does.
 */
#include "config/OptionsSheet.h"

#include "config/OptionsPages.h"
#include "config/Settings.h"
#include "ui/Resources.h"

#include <QAction>
#include <QApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The tab's area: it places its page above the free strip whenever its size changes.
class CPageFrame : public QWidget {
public:
    // Making the page a child hands its lifetime to the frame, and the tab widget in turn owns the
    // frame.
    explicit CPageFrame(COptionsPage* page) : Page(page) { page->setParent(this); }

    QSize sizeHint() const override
    {
        // Room for the whole template, the scroll bar and the free strip.
        const DialogUnitScale& units = DialogUnits();
        // Template sizes are in dialog units; X and Y convert them before the scroll bar's width
        // and the strip are added.
        const PageTemplate& t = Page->Template();
        return QSize(units.X(t.Width) + Page->ScrollBar()->sizeHint().width(),
                     units.Y(t.Height) + COptionsPage::FreeBottom);
    }
    QSize minimumSizeHint() const override { return QSize(80, COptionsPage::FreeBottom + 40); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        Page->PlaceInSheet();
    }

private:
    COptionsPage* Page;
};

struct MenuCommand {
    const char* Text;
    int Id;
};
// The Id is the only link between a menu item and its effect: a new row also needs a case in
// OnCommand, or choosing it does nothing.
const MenuCommand SheetCommands[] = {
    {"&OK", cmd::OptionsOk},
    {"&Apply", cmd::OptionsApply},
    {"&Cancel", cmd::OptionsCancel},
};

// Tells where a space is typed text. The cast gives null for anything but a line edit, and a
// read-only field counts as no text field.
bool TakesText(const QWidget* w)
{
    const auto* edit = qobject_cast<const QLineEdit*>(w);
    return edit && !edit->isReadOnly();
}

} // namespace

COptionsSheet::COptionsSheet(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("nyeeee"));
    setModal(true);

    ConnectionPage = new CConnectionPage;
    AppearancePage = new CAppearancePage;
    BehaviourPage = new CBehaviourPage;
    LoggingPage = new CLoggingPage;
    FontsPage = new CFontsPage;
    ColorsPage = new CColorsPage;
    NicksPage = new CNicksPage;
    LoginPage = new CLoginPage;

    Menu = new QMenuBar(this);
    QMenu* options = Menu->addMenu(QStringLiteral("&Options menu"));
    for (const MenuCommand& c : SheetCommands) {
        QAction* action = options->addAction(QString::fromUtf8(c.Text));
        action->setData(c.Id);
        const int id = c.Id;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }

    TabWidget = new QTabWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setMenuBar(Menu);
    layout->addWidget(TabWidget);

    // This order is the tab order, which differs from the order of creation above. The casts give
    // the list one element type.
    for (COptionsPage* page : {static_cast<COptionsPage*>(ConnectionPage), static_cast<COptionsPage*>(NicksPage),
                               static_cast<COptionsPage*>(AppearancePage), static_cast<COptionsPage*>(BehaviourPage),
                               static_cast<COptionsPage*>(LoggingPage), static_cast<COptionsPage*>(FontsPage),
                               static_cast<COptionsPage*>(ColorsPage), static_cast<COptionsPage*>(LoginPage)})
        AddPage(page);
    TabWidget->setCurrentIndex(0);
    if (QInputMethod* keyboard = QGuiApplication::inputMethod())
        keyboard->hide();

    // Keys for the sheet and its pages pass the keystroke filter before anything else sees them.
    qApp->installEventFilter(this);
}

// The filter goes before the base destructors take the child widgets down, so a sheet that is half
// destroyed sees no more events.
COptionsSheet::~COptionsSheet() { qApp->removeEventFilter(this); }

// The two lists must grow together, because ActivePage uses the tab index to look up Pages.
void COptionsSheet::AddPage(COptionsPage* page)
{
    Pages.push_back(page);
    TabWidget->addTab(new CPageFrame(page), page->Caption());
}

COptionsPage* COptionsSheet::ActivePage() const
{
    // The index is -1 when there are no tabs, which gives null here; callers have to check for it.
    const int index = ActiveIndex();
    return index >= 0 ? Pages[size_t(index)] : nullptr;
}

int COptionsSheet::ActiveIndex() const { return TabWidget->currentIndex(); }

void COptionsSheet::SetActivePage(int index) { TabWidget->setCurrentIndex(index); }

// Finds an item by the id stored as its data, or returns null. An action without data reads as 0,
// so 0 cannot serve as a command id.
QAction* COptionsSheet::CommandAction(int id) const
{
    for (QMenu* menu : Menu->findChildren<QMenu*>())
        for (QAction* action : menu->actions())
            if (action->data().toInt() == id)
                return action;
    return nullptr;
}

void COptionsSheet::ApplyAllPages()
{
    // Pages never shown have no controls; their settings keep their values.
    for (COptionsPage* page : Pages)
        if (page->IsCreated())
            page->ApplyToSettings();
    // The result is not used: when the save fails, the new values still hold in Settings for this
    // run, and OK closes the sheet all the same.
    SaveSettings();
}

// Cancel writes nothing, but it does not take back what an earlier Apply has stored. The result
// says whether the id was one of the sheet's commands.
bool COptionsSheet::OnCommand(int id)
{
    switch (id) {
    case cmd::OptionsOk:
        ApplyAllPages();
        accept();
        return true;
    case cmd::OptionsApply:
        ApplyAllPages();
        return true;
    case cmd::OptionsCancel:
        reject();
        return true;
    default:
        return false;
    }
}

bool COptionsSheet::eventFilter(QObject* watched, QEvent* event)
{
    // The filter gets events for the whole application, and keys are delivered to window objects
    // as well as widgets, so the type is checked before the cast.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWidgetType()) {
        auto* target = static_cast<QWidget*>(watched);
        // isAncestorOf holds only within one window, so an open popup menu or another dialog keeps
        // its keys.
        if (target == this || isAncestorOf(target))
            return PreTranslateKey(target, static_cast<QKeyEvent*>(event));
    }
    return QDialog::eventFilter(watched, event);
}

// Returning true consumes the key, so the target never receives it; false lets it go on as usual.
bool COptionsSheet::PreTranslateKey(QWidget* target, QKeyEvent* event)
{
    const bool press = event->type() == QEvent::KeyPress;
    if (event->key() == Qt::Key_Space) {
        // A text field takes its spaces; anywhere else a space goes to the page's first control.
        if (TakesText(target))
            return false;
        if (press) {
            if (COptionsPage* page = ActivePage())
                if (QWidget* first = page->FirstControl())
                    first->setFocus(Qt::OtherFocusReason);
        }
        // The release is swallowed too, so no button acts on half a keystroke.
        return true;
    }
    // Only the press switches pages, so one keystroke moves one tab. The page count is checked
    // because it is the divisor below.
    if (press && (event->modifiers() & Qt::ControlModifier) && PageCount() > 0) {
        int step = 0;
        switch (event->key()) {
        case Qt::Key_Tab:
        case Qt::Key_PageDown:
            step = (event->modifiers() & Qt::ShiftModifier) ? -1 : 1;
            break;
        // Shift+Tab normally arrives as Backtab, so this case means backwards without looking at
        // Shift.
        case Qt::Key_Backtab:
        case Qt::Key_PageUp:
            step = -1;
            break;
        default:
            break;
        }
        if (step != 0) {
            // Adding the count before the remainder wraps both ways: with 8 pages, going back from
            // 0 gives (0 - 1 + 8) % 8 = 7, and going on from 7 gives 0.
            SetActivePage((ActiveIndex() + step + PageCount()) % PageCount());
            return true;
        }
    }
    return false;
}
