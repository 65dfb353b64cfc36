#pragma once
// The widget that shows one session: its conversation windows, siblings filling the area
// above the bar, and the channel bar at the bottom of the frame (ServerWndChannelBar.cpp).
// The protocol itself is the session's (core/Session.h); this class only shows it.
#include "core/Session.h"
#include "display/Log.h"

#include <QRect>
#include <QString>
#include <QWidget>
#include <optional>

class CChannel;
class CChannelListWnd;
class CConversationWnd;
class CServerWnd;
class QMenu;

// What a server window asks of the main frame; null in tests that need none of it.
class IServerHost {
public:
    virtual ~IServerHost() = default;
    virtual void AddServerWindow() = 0;
    virtual void SetFrameTitle(const QString& title) = 0;
    // Closes the visible server window (the one asking, since only it can be asked).
    virtual void CloseVisibleServerWindow() = 0;
    virtual void ShowServerWindow(int index) = 0;
    // Every server window in the stack's order, for the server menu.
    virtual QList<CServerWnd*> ServerWindows() const = 0;
    virtual void RunUpdateCheck(bool automatic) = 0;
    // A server window showed another of its conversation windows.
    virtual void VisibleWindowChanged(CServerWnd*) {}
    // What the title says of a server window changed: its nick, network or connection.
    virtual void WhereChanged(CServerWnd*) {}
};

class CServerWnd : public QWidget, public ISessionView {
    Q_OBJECT
public:
    // parent is the server stack; conversation windows are created as its children too.
    explicit CServerWnd(QWidget* parent = nullptr, IServerHost* host = nullptr);
    ~CServerWnd() override;

    // The session's start-up and shutdown, with this window as its view.
    int OnCreate();
    void OnDestroy();

    // What this window shows.
    CSession Session;

    // ---- window list (UI thread only)
    // The window of a new conversation (see CSession::OpenConversation); null when the name is
    // taken.
    CConversationWnd* OpenWindow(int kind, const QString& name, Opening opening = Opening::ToFront);
    // A query the user asked for, opened or brought to the front.
    CConversationWnd* ShowQuery(const QString& nick);
    CConversationWnd* FindConversation(const QString& name) const;
    CConversationWnd* FindQuery(const QString& nick) const;
    void CloseWindowByName(const QString& name);
    void CloseWindow(CConversationWnd* window);
    // The member state of a channel window; null for other windows.
    CChannel* ChannelOf(const CConversationWnd* window) const;
    CChannel* FindChannel(const QString& name) const;
    void SelectWindow(int index);
    // ---- moving by key, over the windows the bar shows (Debug only while it has a button)
    // The n-th window of the bar (0: the first); false when there is none.
    bool SelectBarWindow(int n);
    // The window step (+1, -1) places after the visible one, round the end.
    void SelectNeighbour(int step);
    // The window with the liveliest unseen activity (the first after the visible one among
    // equals); false when no window has any.
    bool SelectNextActive();
    // The first window index the bar shows: Debug has a button only while DebugVisible.
    int FirstBarWindow() const;
    void HideAllWindows();
    CConversationWnd* VisibleWindow() const;
    // The area above the channel bar in the parent's coordinates.
    QRect ConversationRect() const;
    // Where the user is, for the frame's title: "nick @ network / #channel" (a query's nick,
    // "Status", "Debug"), followed by " (not connected)" or " (connecting)".
    QString WhereTitle() const;
    // The network as the title names it: the server's NETWORK, else the server's host.
    QString NetworkLabel() const;
    // The window that shows a conversation; null when it has none.
    static CConversationWnd* WindowOf(const CConversation* conversation);

    // ---- commands by identifier (the channel bar's popups, tests)
    bool OnCommand(int id);
    void OnCloseCommand();

    // ---- the session, as the frame and the input line use it
    void StartConnection() { Session.StartConnection(); }
    void CloseConnection() { Session.CloseConnection(); }
    void SendLine(const QString& text) { Session.SendLine(text); }
    void DispatchLine(const QString& line) { Session.DispatchLine(line); }
    bool IsConnected() const { return Session.IsConnected(); }
    // Connected and welcomed: the user can talk. Disconnect and Exit ask only then.
    bool IsOnline() const { return Session.IsConnected() && Session.Registered; }
    bool IsThreadAlive() const { return Session.IsThreadAlive(); }
    bool IsReconnectPending() const { return Session.IsReconnectPending(); }
    // Typed into the visible window.
    void ExecuteInput(const QString& text, int Literal);
    // A paste of several lines into the visible window: how many of them to run. All of them
    // when they fit in what may wait to go out; else the user is asked whether to send the
    // first ones that do (Yes) or none (No), and a refusal is said in Status.
    int PasteLinesToSend(const QStringList& lines);

    // ---- channel bar
    // Where the buttons are, shared by painting and taps. Every button keeps room for a few
    // characters; windows that find no room are reached through the overflow button at the
    // end, which lists every window.
    struct BarLayout {
        QList<int> Slots;   // the window index of each button, left to right; -1 a gap
        int Width = 0;      // of each window button
        int OverflowX = -1; // left edge of the overflow button; -1 when every window has one
        int OverflowWidth = 0;
    };
    BarLayout ButtonLayout() const;
    // The narrowest a window button gets, in pixels.
    int MinButtonWidth() const;
    int ButtonCount() const;
    int ButtonWidth() const;
    // Window index of the button at x, OverflowButton, or -1 for the empty strip.
    static constexpr int OverflowButton = -2;
    int WindowAtX(int x) const;
    // Every window of the bar, the visible one checked; choosing one shows it. Caller owns it.
    QMenu* BuildOverflowMenu();
    void OnServerMenuCommand(int id);
    // The popup a held press opens at the visible window, or null for none. Caller owns it.
    QMenu* BuildButtonMenu();
    // What each button of the layout reads, as painted: cut with an ellipsis to the button,
    // no two alike. Empty for a gap.
    QStringList ButtonLabels() const;
    // The face the labels are drawn in: the button font (italic while not connected), a little
    // smaller where that lets every name of a crowded bar show whole.
    QFont LabelFont() const;
    // The hover text at x: the whole name of the window, and whether it is connected.
    QString ToolTipAt(int x) const;
    // While the pointer is over the bar its buttons stay where they are: a window opened
    // meanwhile gets its button when the pointer leaves.
    bool BarHeld() const { return Held.has_value(); }

    int VisibleIndex = 0;
    // The conversation windows in button order. Their Qt parent, the area above the bar, owns
    // them; the list only refers. Closing one, or this window, deletes it.
    CPointerRefs<CConversationWnd> Windows;
    CConversationWnd* StatusWnd = nullptr;
    CConversationWnd* DebugWnd = nullptr;
    IServerHost* Host = nullptr;

signals:
    // The label of the main menu's Connect item: "Connect" or "Disconnect".
    void ConnectLabelChanged(const QString& label);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

    // ---- what the session tells its view
    void ConversationOpened(CConversation& conversation, Opening opening) override;
    void ConversationClosing(CConversation& conversation) override;
    void ConversationRenamed(CConversation& conversation, const QString& oldName) override;
    void ConversationRaised(CConversation& conversation) override;
    void LineHandled() override;
    void BatchBegins() override;
    void BatchEnds() override;
    void ConnectLabelSet(const QString& label) override;
    void OwnNickChanged(const QString& nick) override;
    void LayoutSettingsChanged() override;
    void NewServerRequested() override;
    void TitleRequested(const QString& title) override;
    void UpdateCheckRequested(bool automatic) override;
    void ChannelListChanged() override;

public:
    // The /list window; null until the first /list.
    CChannelListWnd* ChannelList = nullptr;

    void hideEvent(QHideEvent* event) override;

private:
    // A repaint of the bar is asked for and not yet painted.
    bool BarRepaintAsked = false;
    // The bar as it stood when the pointer came over it.
    struct HeldBar {
        QList<const CConversationWnd*> Order; // null for a gap
        int Width = 0;
        int OverflowX = -1;
        int OverflowWidth = 0;
    };
    std::optional<HeldBar> Held;
    BarLayout FreshLayout() const;
    BarLayout HeldLayout() const;
    void HoldBar();
    void ReleaseBar();
    void TellWhereChanged();
    void RefreshVisibleTopic();
    void OnSize();
    // A window deleted by someone else (its parent going first): no list keeps it.
    void ForgetWindow(const CConversationWnd* window);
    // The signals of a new window: its activity, failed log writes and its end.
    void WatchWindow(CConversationWnd* window);
    // The received batch being handed to the session: its log entries go out together.
    std::optional<CLogBatch> Batch;
};
