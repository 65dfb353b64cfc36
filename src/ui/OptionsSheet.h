#pragma once
// The options dialog: seven pages of settings on tabs, and OK, Apply and Cancel in a menu and as
// buttons at its foot.
//
//     COptionsSheet sheet(parent);
//     sheet.exec();
#include <QDialog>
#include <vector>

class CAppearancePage;
class CBehaviourPage;
class CColorsPage;
class CLoginPage;
class CConnectionPage;
class CFontsPage;
class CLoggingPage;
class CNetworksPage;
class CNicksPage;
class COptionsPage;
class QAction;
class QPushButton;
class QMenuBar;
class QTabWidget;

class COptionsSheet : public QDialog {
    Q_OBJECT
public:
    explicit COptionsSheet(QWidget* parent = nullptr);
    ~COptionsSheet() override;

    // Stores every page that has been shown into Settings, rewrites the settings file and tells
    // every reader what changed.
    void ApplyAllPages();
    // The menu's commands (cmd::OptionsOk, OptionsApply, OptionsCancel); false for others.
    bool OnCommand(int id);

    // Pages in tab order: Connection, Nicks, Appearance, Behaviour, Logging, Fonts, Colors, Login,
    // Networks.
    int PageCount() const { return int(Pages.size()); }
    COptionsPage* Page(int index) const { return Pages[size_t(index)]; }
    COptionsPage* ActivePage() const;
    int ActiveIndex() const;
    void SetActivePage(int index);

    CConnectionPage* Connection() const { return ConnectionPage; }
    CNicksPage* Nicks() const { return NicksPage; }
    CAppearancePage* Appearance() const { return AppearancePage; }
    CBehaviourPage* Behaviour() const { return BehaviourPage; }
    CLoggingPage* Logging() const { return LoggingPage; }
    CFontsPage* Fonts() const { return FontsPage; }
    CColorsPage* Colors() const { return ColorsPage; }
    CLoginPage* Login() const { return LoginPage; }
    CNetworksPage* Networks() const { return NetworksPage; }

    QMenuBar* MenuBar() const { return Menu; }
    // OK, Apply and Cancel at the foot, in that order.
    const std::vector<QPushButton*>& FootButtons() const { return FootButtonList; }
    // Sizes the sheet to its wish, but within limit.
    void FitWithin(const QSize& limit);
    QTabWidget* Tabs() const { return TabWidget; }
    // The menu's action for a command identifier; null for others.
    QAction* CommandAction(int id) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The constructor's steps: the "Options menu" and the row of OK, Apply and Cancel.
    void BuildMenu();
    void BuildFootButtons();
    void AddPage(COptionsPage* page);
    // The keyboard goes to the first control of the page on show.
    void FocusActivePage();
    // The keystroke filter; true when the event was consumed.
    bool PreTranslateKey(QWidget* target, QKeyEvent* event);

    // Made in this order; Pages holds them in the order they are added.
    CConnectionPage* ConnectionPage;
    CAppearancePage* AppearancePage;
    CBehaviourPage* BehaviourPage;
    CLoggingPage* LoggingPage;
    CFontsPage* FontsPage;
    CColorsPage* ColorsPage;
    CLoginPage* LoginPage;
    CNetworksPage* NetworksPage;
    CNicksPage* NicksPage;
    QMenuBar* Menu;
    std::vector<COptionsPage*> Pages;
    QTabWidget* TabWidget;
    QWidget* Buttons;
    std::vector<QPushButton*> FootButtonList;
};
