#pragma once
// The one top-level window: the menu bar, the input line floating at the top and the server stack.
#include <QMainWindow>
#include <QMap>
#include <functional>
#include <memory>

class CInputEdit;
struct CNetwork;
class CServerStack;
class CServerWnd;
class QAction;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // The address "Visit homepage" opens.
    static const char* const HomepageUrl;

    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Builds the stack (and with it the first server window), the menu bar and the input line.
    // -1 when the first server window cannot be created.
    int OnCreate();

    CServerWnd* GetVisibleServer() const;
    // Asks the update server for a newer build; automatic runs report only a newer build.
    void RunUpdateCheck(bool automatic);
    // Every menu command by its identifier; false for identifiers the frame does not know.
    bool OnCommand(int id);

    // The menu item of a command (null when the menu has none).
    QAction* ActionFor(int id) const;
    // The title of the user's own (/wintitle), shown before where the user is; "Kelvo" shows
    // only where ("nick @ network / #channel").
    void SetBaseTitle(const QString& title);
    void UpdateTitle();
    // Exit: with ask, a question first while servers are connected (unless ConfirmExit is
    // off); false when the user stayed. The exit signals end without asking.
    bool Exit(bool ask);
    // Sets the Connect item's text from the visible server window's state.
    void UpdateConnectItem();
    // Shows the server window of a network (null: the first), made when there is none, and
    // connects it.
    void ConnectNetwork(const std::shared_ptr<CNetwork>& network);
    // Places the input line: x 2, y 2, width W - NicklistWidth - 17, height 20 of the client area.
    void PlaceInputLine();

    CServerStack* ServerStack = nullptr;
    CInputEdit* InputLine = nullptr;
    // A first start without a settings file connects securely by default and offers the network
    // chooser (the program sets this; tests that want it show the chooser themselves).
    bool ChooseNetworkAtFirstStart = false;
    // The update check to run; tests put a recorder here.
    std::function<void(bool automatic)> UpdateChecker;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildMenuBar();
    // The keys that move between windows (MainFrameKeys.cpp).
    void BuildWindowKeys();
    bool OnWindowCommand(int id);
    // "You are connected to N networks": true to go on.
    bool ConfirmExit();
    void ShowAbout();
    void ShowOptions();
    // The window's place and the open conversations go into the settings file, once.
    void SaveOnExit();
    bool SavedOnExit = false;

    QMap<int, QAction*> Actions;
    QString BaseTitle = QStringLiteral("Kelvo");
};
