#include "ui/OptionsSheet.h"

#include "ui/NetworksPage.h"
#include "ui/OptionsPages.h"
#include "config/Settings.h"
#include "config/SettingsChange.h"
#include "config/Resources.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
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
    explicit CPageFrame(COptionsPage* page)
        : Page(page)
    {
        page->setParent(this);
    }

    QSize sizeHint() const override
    {
        // Room for the whole template, the scroll bar and the free strip.
        const DialogUnitScale& units = DialogUnits();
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
const MenuCommand SheetCommands[] = {
    {"&OK", cmd::OptionsOk},
    {"&Apply", cmd::OptionsApply},
    {"&Cancel", cmd::OptionsCancel},
};

bool TakesText(const QWidget* w)
{
    const auto* edit = qobject_cast<const QLineEdit*>(w);
    return edit && !edit->isReadOnly();
}

} // namespace

COptionsSheet::COptionsSheet(QWidget* parent)
    : QDialog(parent)
{
    // The foot buttons are too narrow for the menu's "(cannot save)": the title says it for them.
    setWindowTitle(SettingsSaveAllowed() ? QStringLiteral("Options") : QStringLiteral("Options (cannot save)"));
    setModal(true);

    ConnectionPage = new CConnectionPage;
    AppearancePage = new CAppearancePage;
    BehaviourPage = new CBehaviourPage;
    LoggingPage = new CLoggingPage;
    FontsPage = new CFontsPage;
    ColorsPage = new CColorsPage;
    NicksPage = new CNicksPage;
    LoginPage = new CLoginPage;
    NetworksPage = new CNetworksPage;
    NetworksPage->ShowFirstNetworkPage = [this] { SetActivePage(0); };

    BuildMenu();
    TabWidget = new QTabWidget(this);
    BuildFootButtons();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setMenuBar(Menu);
    layout->addWidget(TabWidget, 1);
    layout->addWidget(Buttons);

    for (COptionsPage* page : {static_cast<COptionsPage*>(ConnectionPage), static_cast<COptionsPage*>(NicksPage),
                               static_cast<COptionsPage*>(AppearancePage), static_cast<COptionsPage*>(BehaviourPage),
                               static_cast<COptionsPage*>(LoggingPage), static_cast<COptionsPage*>(FontsPage),
                               static_cast<COptionsPage*>(ColorsPage), static_cast<COptionsPage*>(LoginPage),
                               static_cast<COptionsPage*>(NetworksPage)})
        AddPage(page);
    TabWidget->setCurrentIndex(0);
    connect(TabWidget, &QTabWidget::currentChanged, this, [this] {
        // Only when the keyboard is in the sheet: a tap on a tab does not pull it elsewhere.
        if (isActiveWindow())
            FocusActivePage();
    });
    if (QInputMethod* keyboard = QGuiApplication::inputMethod())
        keyboard->hide();

    // Keys for the sheet and its pages pass the keystroke filter before anything else sees them.
    qApp->installEventFilter(this);

    // Never larger than the window it opens over; the pages scroll instead.
    if (parent)
        FitWithin(parent->window()->size());
}

void COptionsSheet::BuildMenu()
{
    Menu = new QMenuBar(this);
    QMenu* options = Menu->addMenu(QStringLiteral("&Options menu"));
    for (const MenuCommand& c : SheetCommands) {
        QString text = QString::fromUtf8(c.Text);
        // The settings file was refused at load: changes stay in memory, and the menu says so.
        if ((c.Id == cmd::OptionsOk || c.Id == cmd::OptionsApply) && !SettingsSaveAllowed())
            text += QStringLiteral(" (cannot save)");
        QAction* action = options->addAction(text);
        action->setData(c.Id);
        const int id = c.Id;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
}

void COptionsSheet::BuildFootButtons()
{
    // The same three commands as buttons where a desktop dialog has them. No default button:
    // Enter in a field stays in the field, as it did when the commands lived in the menu only.
    Buttons = new QWidget(this);
    auto* row = new QHBoxLayout(Buttons);
    row->setContentsMargins(4, 4, 4, 4);
    for (const MenuCommand& c : SheetCommands) {
        // Alt+O opens the "&Options menu"; the OK button leaves that key to it.
        const QString text = c.Id == cmd::OptionsOk ? QStringLiteral("OK") : QString::fromUtf8(c.Text);
        auto* button = new QPushButton(text, Buttons);
        button->setProperty("commandId", c.Id);
        button->setAutoDefault(false);
        // Narrow enough that all three fit the narrowest window.
        button->setMinimumWidth(0);
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        if ((c.Id == cmd::OptionsOk || c.Id == cmd::OptionsApply) && !SettingsSaveAllowed())
            button->setToolTip(QStringLiteral("Kelvo.ini cannot be saved: changes stay in memory until Kelvo exits."));
        row->addWidget(button);
        FootButtonList.push_back(button);
        const int id = c.Id;
        connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
    }
}

void COptionsSheet::FitWithin(const QSize& limit)
{
    resize(sizeHint().boundedTo(limit).expandedTo(minimumSizeHint().boundedTo(limit)));
}

COptionsSheet::~COptionsSheet()
{
    qApp->removeEventFilter(this);
}

void COptionsSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FocusActivePage();
}

void COptionsSheet::FocusActivePage()
{
    if (COptionsPage* page = ActivePage()) {
        page->EnsureCreated();
        if (QWidget* first = page->FirstControl())
            first->setFocus(Qt::TabFocusReason);
    }
}

void COptionsSheet::AddPage(COptionsPage* page)
{
    Pages.push_back(page);
    TabWidget->addTab(new CPageFrame(page), page->Caption());
}

COptionsPage* COptionsSheet::ActivePage() const
{
    const int index = ActiveIndex();
    return index >= 0 ? Pages[size_t(index)] : nullptr;
}

int COptionsSheet::ActiveIndex() const
{
    return TabWidget->currentIndex();
}

void COptionsSheet::SetActivePage(int index)
{
    TabWidget->setCurrentIndex(index);
}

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
    const CSettings before = Settings;
    // Pages never shown have no controls; their settings keep their values.
    for (COptionsPage* page : Pages)
        if (page->IsCreated())
            page->ApplyToSettings();
    SaveSettings();
    // Every window takes the new values now, not at its next resize.
    TellSettingsChanged(before);
}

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
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWidgetType()) {
        auto* target = static_cast<QWidget*>(watched);
        if (target == this || isAncestorOf(target))
            return PreTranslateKey(target, static_cast<QKeyEvent*>(event));
    }
    return QDialog::eventFilter(watched, event);
}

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
    if (press && (event->modifiers() & Qt::ControlModifier) && PageCount() > 0) {
        int step = 0;
        switch (event->key()) {
        case Qt::Key_Tab:
        case Qt::Key_PageDown:
            step = (event->modifiers() & Qt::ShiftModifier) ? -1 : 1;
            break;
        case Qt::Key_Backtab:
        case Qt::Key_PageUp:
            step = -1;
            break;
        default:
            break;
        }
        if (step != 0) {
            SetActivePage((ActiveIndex() + step + PageCount()) % PageCount());
            return true;
        }
    }
    return false;
}
