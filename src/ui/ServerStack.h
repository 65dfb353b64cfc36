#pragma once
// The stack of server windows that fills the frame: it owns every server window in the order of
// creation and shows one; a server window is the channel bar at its bottom edge.
#include "ui/ServerWnd.h"
#include "util/PointerList.h"

#include <QHash>
#include <QWidget>

class CMainFrame;

class CServerStack : public QWidget, public IServerHost {
    Q_OBJECT
public:
    // frame may be null (tests): title changes and update checks then go nowhere.
    explicit CServerStack(QWidget* parent = nullptr, CMainFrame* frame = nullptr);
    ~CServerStack() override;

    // Creates the first server window, and one for each further network that connects at
    // start; the first stays in front. -1 when the first cannot be created.
    int OnCreate();

    // Creates a server window for a network (null: the first), appends and shows it; 0, or -1
    // when it cannot be created.
    int AddServer(std::shared_ptr<CNetwork> network = nullptr);
    // The channels and queries of every server window go into their networks' settings (the
    // program is closing); false when nothing changed.
    bool RememberOpenConversations();
    // Shuts every server window down (QUIT, disconnect, close its windows) and deletes them.
    void CloseAll();
    CServerWnd* GetVisibleServer() const;
    // The strip of the bar at the bottom of the stack.
    QRect BarRect() const;

    // IServerHost
    void AddServerWindow() override;
    void SetFrameTitle(const QString& title) override;
    // The last server window stays: with fewer than two this does nothing.
    void CloseVisibleServerWindow() override;
    // Out of range: nothing happens.
    void ShowServerWindow(int index) override;
    QList<CServerWnd*> ServerWindows() const override;
    // Queued: an automatic check starts after the reply that asked for it has been handled.
    void RunUpdateCheck(bool automatic) override;
    void VisibleWindowChanged(CServerWnd* server) override;
    void WhereChanged(CServerWnd* server) override;

    // The Connect item's label for the visible server window: "Connect" or "Disconnect".
    QString VisibleConnectLabel() const;

    int VisibleServerIndex = 0;
    CPointerList<CServerWnd> Servers;

signals:
    // A server window relabelled the Connect item ("Connect" or "Disconnect").
    void ConnectLabelChanged(const QString& label);
    // The stack was laid out again (size or settings changed).
    void Relaid();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CMainFrame* Frame;
    // Each server window's last label, kept from before it was shown (auto-connect).
    QHash<const CServerWnd*, QString> ConnectLabels;
};
