#include "ui/MainFrame.h"

#include "ui/ChannelWnd.h"

#include "ui/NetworkChooser.h"
#include "ui/NetworksPage.h"
#include "ui/OptionsSheet.h"
#include "config/Settings.h"
#include "ui/ServerWnd.h"
#include "display/ConversationWnd.h"
#include "net/UpdateCheck.h"
#include "platform/Dialogs.h"
#include "ui/AboutWnd.h"
#include "ui/InputEdit.h"
#include "config/Resources.h"
#include "ui/ServerStack.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>

const char* const CMainFrame::HomepageUrl = "https://www.kelvo.org/";

namespace {
constexpr int InputLineId = 1357;
// A first start on a desktop: a usable size. The handheld layout still serves when made small.
constexpr int StartWidth = 800;
constexpr int StartHeight = 600;

// "x,y,width,height" as the last exit left it; false when the text holds no usable size.
bool ParseGeometry(const QString& text, QRect* frame)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return false;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return false;
    }
    // Nothing smaller than a handheld's screen, nothing absurdly large.
    if (values[2] < 100 || values[3] < 100 || values[2] > 20000 || values[3] > 20000)
        return false;
    *frame = QRect(values[0], values[1], values[2], values[3]);
    return true;
}
} // namespace

CMainFrame::CMainFrame(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Kelvo"));
    QPointer<CMainFrame> self(this);
    UpdateChecker = [self](bool automatic) {
        ::RunUpdateCheck(automatic, [self](const QString& text) {
            if (CServerWnd* server = self ? self->GetVisibleServer() : nullptr)
                if (server->StatusWnd)
                    server->StatusWnd->AddLine(text, LineKind::Status);
        });
    };
}

CMainFrame::~CMainFrame()
{
    // A check still waiting for the update server has no one left to report to.
    CancelUpdateChecks();
    // Server windows quit and close their windows while the frame still stands.
    if (ServerStack)
        ServerStack->CloseAll();
}

int CMainFrame::OnCreate()
{
    // A first start: a secure connection by default, and the chooser offers networks for it.
    const bool firstStart = ChooseNetworkAtFirstStart && !QFileInfo::exists(SettingsFilePath());
    if (firstStart)
        ApplyNewFileDefaults();
    ServerStack = new CServerStack(this, this);
    setCentralWidget(ServerStack);
    ServerStack->resize(StartWidth, StartHeight);
    connect(ServerStack, &CServerStack::ConnectLabelChanged, this, &CMainFrame::UpdateConnectItem);
    if (ServerStack->OnCreate() != 0)
        return -1;

    BuildMenuBar();
    // The first server window may have connected already (AutoConnect).
    UpdateConnectItem();
    UpdateTitle();
    // The place of the last exit, or a first start's size with the menu bar above the area.
    QRect frame;
    if (ParseGeometry(Settings.WindowGeometry, &frame)) {
        resize(frame.size());
        move(frame.topLeft());
    } else {
        const int menuHeight = menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height();
        resize(StartWidth, StartHeight + menuHeight);
    }

    InputLine = new CInputEdit(this);
    InputLine->setObjectName(QStringLiteral("InputLine%1").arg(InputLineId));
    InputLine->VisibleServer = [this] { return GetVisibleServer(); };
    connect(ServerStack, &CServerStack::Relaid, this, &CMainFrame::PlaceInputLine);
    PlaceInputLine();
    InputLine->raise();
    InputLine->setEnabled(true);
    InputLine->setFocus();
    if (firstStart) {
        // Once the frame is up; not waited for, so the frame stays usable beside it.
        QPointer<CMainFrame> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self)
                return;
            auto* chooser = new CNetworkChooser(self);
            chooser->setAttribute(Qt::WA_DeleteOnClose);
            connect(chooser, &QDialog::accepted, self, [self] {
                if (CServerWnd* server = self ? self->GetVisibleServer() : nullptr)
                    server->Session.ShowFirstSteps();
            });
            chooser->show();
        });
    }
    return 0;
}

void CMainFrame::BuildMenuBar()
{
    QPointer<CMainFrame> self(this);
    auto add = [this, self](QWidget* menu, int id, const char* text) {
        auto* action = new QAction(QString::fromLatin1(text), menu);
        action->setData(id);
        connect(action, &QAction::triggered, this, [self, id] {
            if (self)
                self->OnCommand(id);
        });
        menu->addAction(action);
        Actions.insert(id, action);
    };
    QMenu* menu = menuBar()->addMenu(QStringLiteral("&Menu"));
    add(menu, cmd::About, "&About");
    add(menu, cmd::Options, "&Options");
    add(menu, cmd::CheckForUpdates, "Check for &Updates");
    add(menu, cmd::VisitHomepage, "&Visit homepage");
    menu->addSeparator();
    add(menu, cmd::Connect, "&Connect");
    if (QAction* connectItem = ActionFor(cmd::Connect)) {
        connectItem->setShortcut(QKeySequence(QString::fromLatin1(cmd::ConnectShortcutKeys)));
        // Reached from the input line too, whatever has the focus in the frame.
        connectItem->setShortcutContext(Qt::ApplicationShortcut);
        addAction(connectItem);
    }
    add(menu, cmd::NewServerWindow, "&New server window");
    menu->addSeparator();
    add(menu, cmd::Exit, "E&xit");
    add(menuBar(), cmd::NextChan, "&Next chan");
    BuildWindowKeys();
}

QAction* CMainFrame::ActionFor(int id) const
{
    return Actions.value(id, nullptr);
}

void CMainFrame::UpdateConnectItem()
{
    QAction* item = ActionFor(cmd::Connect);
    if (!item || !ServerStack)
        return;
    const bool connected = ServerStack->VisibleConnectLabel() == QLatin1String("Disconnect");
    item->setText(connected ? QStringLiteral("&Disconnect") : QStringLiteral("&Connect"));
}

void CMainFrame::SetBaseTitle(const QString& title)
{
    BaseTitle = title;
    UpdateTitle();
}

void CMainFrame::UpdateTitle()
{
    // Where the user is, on every window: the own nick, the network and the window.
    const CServerWnd* server = GetVisibleServer();
    const QString where = server ? server->WhereTitle() : QString();
    if (where.isEmpty())
        setWindowTitle(BaseTitle);
    else if (BaseTitle == QLatin1String("Kelvo"))
        setWindowTitle(where);
    else
        setWindowTitle(BaseTitle + QStringLiteral(" - ") + where);
}

CServerWnd* CMainFrame::GetVisibleServer() const
{
    return ServerStack ? ServerStack->GetVisibleServer() : nullptr;
}

void CMainFrame::RunUpdateCheck(bool automatic)
{
    if (UpdateChecker)
        UpdateChecker(automatic);
}

void CMainFrame::PlaceInputLine()
{
    if (!InputLine || !ServerStack)
        return;
    const QRect client = ServerStack->geometry();
    // A nick column grown wider than NicklistWidth keeps its top rows clear of the line.
    int column = Settings.NicklistWidth;
    if (CServerWnd* server = GetVisibleServer())
        if (server->VisibleIndex >= 0 && server->VisibleIndex < server->Windows.GetCount())
            if (auto* channel = dynamic_cast<CChannelWnd*>(server->Windows.GetAt(server->VisibleIndex)))
                column = std::max(column, channel->NickList->width());
    InputLine->setGeometry(client.left() + 2, client.top() + 2, client.width() - column - 17, 20);
    InputLine->update();
}

bool CMainFrame::OnCommand(int id)
{
    CServerWnd* server = GetVisibleServer();
    switch (id) {
    case cmd::About:
        ShowAbout();
        return true;
    case cmd::Options:
        ShowOptions();
        return true;
    case cmd::CheckForUpdates:
        RunUpdateCheck(false);
        return true;
    case cmd::VisitHomepage:
        OpenUrl(QString::fromLatin1(HomepageUrl));
        return true;
    case cmd::Connect:
        if (server) {
            if (server->IsThreadAlive()) {
                // A connection in use is not cut by a stray key: asked first.
                if (server->IsOnline()
                    && !AskYesNo(QStringLiteral("Kelvo"),
                                 QStringLiteral("Disconnect from %1?").arg(server->NetworkLabel())))
                    return true;
                server->CloseConnection();
            } else {
                server->StartConnection();
            }
        }
        return true;
    case cmd::NewServerWindow:
        if (ServerStack)
            ServerStack->AddServer();
        return true;
    case cmd::Exit:
        Exit(true);
        return true;
    case cmd::AppAbout:
        return true;
    default:
        return OnWindowCommand(id);
    }
}

bool CMainFrame::ConfirmExit()
{
    if (!ServerStack || !Settings.ConfirmExit)
        return true;
    int connected = 0;
    for (CServerWnd* server : ServerStack->ServerWindows())
        if (server && server->IsOnline())
            ++connected;
    if (connected == 0)
        return true;
    const QString text = connected == 1
        ? QStringLiteral("You are connected to 1 network. Exit Kelvo?")
        : QStringLiteral("You are connected to %1 networks. Exit Kelvo?").arg(connected);
    bool dontAskAgain = false;
    const bool yes = AskYesNoOptOut(QStringLiteral("Kelvo"), text, &dontAskAgain);
    if (dontAskAgain) {
        Settings.ConfirmExit = 0;
        SaveSettings();
    }
    return yes;
}

bool CMainFrame::Exit(bool ask)
{
    if (ask && !ConfirmExit())
        return false;
    SaveOnExit();
    if (ServerStack)
        ServerStack->CloseAll();
    close();
    return true;
}

void CMainFrame::ShowAbout()
{
    // Modal, but not waited for: the frame's loop keeps running the dialog's animation.
    auto* about = new CAboutWnd(this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setWindowModality(Qt::ApplicationModal);
    about->show();
}

void CMainFrame::ShowOptions()
{
    // A fresh sheet for each showing; it goes when it closes, and the frame does nothing after.
    auto* sheet = new COptionsSheet(this);
    QPointer<CMainFrame> self(this);
    sheet->Networks()->ConnectNetwork = [self](const std::shared_ptr<CNetwork>& network) {
        if (self)
            self->ConnectNetwork(network);
    };
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::ApplicationModal);
    sheet->show();
}

void CMainFrame::ConnectNetwork(const std::shared_ptr<CNetwork>& network)
{
    if (!ServerStack)
        return;
    // The window that already shows the network, else a new one.
    int index = -1;
    for (int i = 0; i < ServerStack->Servers.GetCount(); ++i) {
        const CSession& session = ServerStack->Servers.GetAt(i)->Session;
        if (session.Network == network && session.OwnServer.isEmpty()) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        if (ServerStack->AddServer(network) != 0)
            return;
        index = ServerStack->Servers.GetCount() - 1;
    }
    ServerStack->ShowServerWindow(index);
    CServerWnd* server = ServerStack->Servers.GetAt(index);
    if (!server->IsThreadAlive())
        server->StartConnection();
}

void CMainFrame::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && InputLine)
        InputLine->setFocus(Qt::ActiveWindowFocusReason);
}

void CMainFrame::SaveOnExit()
{
    if (SavedOnExit || !ServerStack)
        return;
    SavedOnExit = true;
    const QString before = Settings.WindowGeometry;
    const QRect frame = normalGeometry();
    if (frame.isValid())
        Settings.WindowGeometry = QStringLiteral("%1,%2,%3,%4")
                                      .arg(frame.x())
                                      .arg(frame.y())
                                      .arg(frame.width())
                                      .arg(frame.height());
    const bool conversations = ServerStack->RememberOpenConversations();
    if ((conversations || Settings.WindowGeometry != before) && SettingsSaveAllowed())
        SaveSettings();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // The window's close button asks as Exit does; Exit has asked already (nothing is connected).
    if (!ConfirmExit()) {
        event->ignore();
        return;
    }
    SaveOnExit();
    if (ServerStack)
        ServerStack->CloseAll();
    event->accept();
}

void CMainFrame::keyPressEvent(QKeyEvent* event)
{
    // Escape never leaves the program: a stray press must not end every conversation.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    PlaceInputLine();
}
