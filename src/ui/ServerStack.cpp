/*
 * Stacks the server windows at the bottom of the frame, one shown and the others hidden. AddServer
 * creates a window, starts its session and appends it only on success; ShowServerWindow then
 * brings it to the front. Servers and VisibleServerIndex together decide which window is in front,
 * and only that one's label and title changes reach the outside. ConnectLabels is keyed by window
 * pointer, so an entry goes whenever its window does.
 */
#include "ui/ServerStack.h"

#include "config/Settings.h"
#include "display/LineLayout.h"
#include "ui/MainFrame.h"

#include <QPointer>
#include <QResizeEvent>

CServerStack::CServerStack(QWidget* parent, CMainFrame* frame)
    : QWidget(parent)
    , Frame(frame)
{
    // The stack paints nothing; what shows between windows is the window colour.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

CServerStack::~CServerStack()
{
    CloseAll();
}

int CServerStack::OnCreate()
{
    if (AddServer() != 0)
        return -1;
    // The first window read the settings: the list of networks is the file's now.
    const std::vector<std::shared_ptr<CNetwork>> networks = ExtraNetworks;
    // AddServer brings each new window to the front, hence the return to 0 afterwards. A network
    // whose window fails is skipped.
    for (const std::shared_ptr<CNetwork>& network : networks)
        if (network->Values.AutoConnect)
            AddServer(network);
    ShowServerWindow(0);
    return 0;
}

bool CServerStack::RememberOpenConversations()
{
    bool changed = false;
    // The call stands left of ||, so every window is asked even after one reported a change.
    for (int i = 0; i < Servers.GetCount(); ++i)
        changed = Servers.GetAt(i)->Session.RememberOpenConversations() || changed;
    return changed;
}

QRect CServerStack::BarRect() const
{
    const QRect r = rect();
    const int height = ChannelBarPixelHeight();
    // QRect::bottom() is top + height - 1, hence the + 1: a stack 320 high with a bar of 20 gives
    // top 319 + 1 - 20 = 300.
    return QRect(r.left(), r.bottom() + 1 - height, r.width(), height);
}

int CServerStack::AddServer(std::shared_ptr<CNetwork> network)
{
    auto* server = new CServerWnd(this, this);
    server->Session.Network = std::move(network);
    // Connected before OnCreate, so a label set during start-up is kept. The window is not in
    // Servers yet, so it is only stored; ShowServerWindow emits it.
    connect(server, &CServerWnd::ConnectLabelChanged, this, [this, server](const QString& label) {
        ConnectLabels.insert(server, label);
        if (server == GetVisibleServer())
            emit ConnectLabelChanged(label);
    });
    server->setGeometry(BarRect());
    server->show();
    if (server->OnCreate() != 0) {
        server->OnDestroy();
        ConnectLabels.remove(server);
        delete server;
        return -1;
    }
    Servers.Add(server);
    ShowServerWindow(Servers.GetCount() - 1);
    return 0;
}

void CServerStack::AddServerWindow()
{
    AddServer();
}

void CServerStack::CloseAll()
{
    for (int i = 0; i < Servers.GetCount(); ++i)
        Servers.GetAt(i)->OnDestroy();
    Servers.RemoveAll();
    ConnectLabels.clear();
    VisibleServerIndex = 0;
}

CServerWnd* CServerStack::GetVisibleServer() const
{
    if (VisibleServerIndex < 0 || VisibleServerIndex >= Servers.GetCount())
        return nullptr;
    return Servers.GetAt(VisibleServerIndex);
}

void CServerStack::SetFrameTitle(const QString& title)
{
    if (Frame)
        Frame->SetBaseTitle(title);
    else
        window()->setWindowTitle(title);
}

QString CServerStack::VisibleConnectLabel() const
{
    return ConnectLabels.value(GetVisibleServer(), QStringLiteral("Connect"));
}

void CServerStack::VisibleWindowChanged(CServerWnd* server)
{
    if (Frame && server == GetVisibleServer())
        Frame->UpdateTitle();
}

void CServerStack::WhereChanged(CServerWnd* server)
{
    VisibleWindowChanged(server);
}

void CServerStack::CloseVisibleServerWindow()
{
    if (Servers.GetCount() < 2 || !GetVisibleServer())
        return;
    const int index = VisibleServerIndex;
    // The request comes from inside the server window itself: it goes after it returns.
    CServerWnd* server = Servers.TakeAt(index);
    server->OnDestroy();
    // Removed after OnDestroy, because a label reported during shutdown would insert the entry
    // again.
    ConnectLabels.remove(server);
    server->hide();
    server->deleteLater();
    // Closing index 2 shows 1; closing 0 shows the window that moved into its place.
    ShowServerWindow(index - 1 < 0 ? 0 : index - 1);
}

void CServerStack::ShowServerWindow(int index)
{
    if (index < 0 || index >= Servers.GetCount())
        return;
    for (int j = 0; j < Servers.GetCount(); ++j) {
        CServerWnd* server = Servers.GetAt(j);
        if (j == index) {
            // Shown before SelectWindow, which leaves the conversation hidden while its server
            // window is explicitly hidden.
            server->show();
            server->SelectWindow(server->VisibleIndex);
            VisibleServerIndex = j;
        } else {
            server->hide();
            // Conversation windows are siblings of the server window, so hiding it does not hide
            // them.
            server->HideAllWindows();
        }
    }
    emit ConnectLabelChanged(VisibleConnectLabel());
    if (Frame)
        Frame->UpdateTitle();
}

QList<CServerWnd*> CServerStack::ServerWindows() const
{
    QList<CServerWnd*> out;
    for (int i = 0; i < Servers.GetCount(); ++i)
        out.append(Servers.GetAt(i));
    return out;
}

void CServerStack::RunUpdateCheck(bool automatic)
{
    if (!Frame)
        return;
    QPointer<CMainFrame> frame(Frame);
    QMetaObject::invokeMethod(
        this,
        [frame, automatic] {
            if (frame)
                frame->RunUpdateCheck(automatic);
        },
        Qt::QueuedConnection);
}

void CServerStack::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QRect bar = BarRect();
    for (int i = 0; i < Servers.GetCount(); ++i) {
        CServerWnd* server = Servers.GetAt(i);
        server->setGeometry(bar);
        // After a settings change the resize event carries the same size and setGeometry may
        // change nothing; the bar still needs painting.
        server->update();
    }
    emit Relaid();
}
