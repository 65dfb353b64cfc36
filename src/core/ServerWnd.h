#pragma once
// One server connection and everything the user sees of it. On screen the server window is
// the channel bar at the bottom of the frame; its conversation windows are its siblings.
// The class is split by concern over several files:
//   ServerWnd.cpp            creation, destruction, window list
//   ServerWndConnection.cpp  reader thread, hand-off, SendLine, disconnect
//   ServerWndDispatch.cpp    received lines: parsing, routing, non-numeric commands
//   ServerWndReplies.cpp     numeric replies and CTCP requests
//   ServerWndCommands.cpp    the user's input and slash commands
//   ServerWndChannelBar.cpp  painting and taps of the channel bar
#include "config/EventsScript.h"
#include "core/CapNegotiation.h"
#include "core/CaseMapping.h"
#include "core/IrcMessage.h"
#include "config/Settings.h"
#include "util/PointerList.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class CConversationWnd;
class CChannelWnd;
class CNetSocket;
class CServerWnd;
class QMenu;

// A nick whose presence the client polls with ISON.
struct NotifyEntry {
    QString Nick; // at most 255 characters
    uint8_t Online = 0;
};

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
};

// Stands in for the socket in tests: SendLine hands it each encoded line instead of writing.
class ILineSink {
public:
    virtual ~ILineSink() = default;
    // False reports a failed write.
    virtual bool WriteLine(const QByteArray& bytes) = 0;
};

class CServerWnd : public QWidget {
    Q_OBJECT
public:
    // parent is the server stack; conversation windows are created as its children too.
    explicit CServerWnd(QWidget* parent = nullptr, IServerHost* host = nullptr);
    ~CServerWnd() override;

    // Start-up: settings, events, Debug and Status, greeting, notify list, auto-connect. 0 or -1.
    int OnCreate();
    // Shutdown: QUIT, disconnect, close every conversation window.
    void OnDestroy();

    // ---- window list (UI thread only)
    CConversationWnd* OpenWindow(int kind, const QString& name);
    CConversationWnd* FindConversation(const QString& name) const;
    void CloseWindowByName(const QString& name);
    void SelectWindow(int index);
    void HideAllWindows();
    CConversationWnd* VisibleWindow() const;
    // The area above the channel bar in the parent's coordinates.
    QRect ConversationRect() const;

    // ---- commands by identifier (the channel bar's popups, tests)
    bool OnCommand(int id);
    void OnCloseCommand();

    // ---- connection
    void StartConnection();
    void CloseConnection();
    // Any thread.
    void SendLine(const QString& text);
    void OnLinesQueued();
    void OnServerClosed();
    bool IsThreadAlive() const { return ThreadAlive.load(); }

    // ---- received lines
    void DispatchLine(const QString& line);

    // ---- the user's input
    void ExecuteInput(const QString& text, int Literal);

    // ---- channel bar
    // Window index of a button, or -1 for the empty strip; shared by painting and taps.
    int ButtonCount() const;
    int ButtonWidth() const;
    int WindowAtX(int x) const;
    void OnServerMenuCommand(int id);
    // The popup a held press opens at the visible window, or null for none. Caller owns it.
    QMenu* BuildButtonMenu();

    // ---- state (fields as the protocol handlers use them)
    int VisibleIndex = 0;
    CPointerList<CConversationWnd> Windows;
    QStringList LineQueue;
    QString Nick;
    int NickAttempt = 0;
    QString ChanTypes;
    QString PrefixChars;
    QString PrefixModes;
    QString NetworkName;
    CaseMapping CaseMap = CaseMapping::Rfc1459; // from ISUPPORT CASEMAPPING
    // A new CASEMAPPING: every lookup by folded name is rebuilt under it.
    void SetCaseMapping(CaseMapping mapping) { CaseMap = mapping; }
    bool Registered = false; // between the welcome and the end of the connection
    CCapNegotiator Caps;     // IRCv3 capabilities and the SASL login of this connection
    // The target of the running connection, as StartConnection took it.
    QString ConnectedHost;
    int ConnectedPort = 0;
    bool ConnectedSecure = false;
    bool StsHandled = false; // this connection's sts offer has been acted on
    int StsUpgradePort = 0;  // the next connection goes over TLS to this port (a plain server asked)
    // CHANMODES classes: A lists and B settings take an argument both ways, C only when set,
    // D never.
    QString ChanModesA = QStringLiteral("beI");
    QString ChanModesB = QStringLiteral("k");
    QString ChanModesC = QStringLiteral("l");
    QString ChanModesD = QStringLiteral("imnpst");
    int NickLen = 0;    // ISUPPORT NICKLEN; 0 until announced
    int ChannelLen = 0; // ISUPPORT CHANNELLEN; 0 until announced
    CConversationWnd* StatusWnd = nullptr;
    CConversationWnd* DebugWnd = nullptr;
    CPointerList<NotifyEntry> NotifyEntries;
    std::mutex NotifyLock; // guards NotifyEntries against the keep-alive's read
    CEventsScript Events;

    IServerHost* Host = nullptr;
    ILineSink* LineSink = nullptr;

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

public:
    // ---- connection internals (ServerWndConnection.cpp)
    // The UI thread's view: set by StartConnection, cleared once CloseConnection has stopped
    // the reader. The reader thread itself never touches this object.
    std::atomic<bool> ThreadAlive{false};

    // Tests only: a shorter keep-alive interval (0 restores 30000 ms); a step the reader runs
    // just before it connects (standing for a lookup that hangs); reader threads still running,
    // abandoned ones included.
    static void SetKeepAliveIntervalForTests(int milliseconds);
    static void SetConnectHookForTests(std::function<void()> hook);
    static int ReaderThreadsRunning();

private:
    void OnSize();
    struct Connection;
    // Reader thread: works on the shared connection state only, never on the window.
    static void ReaderThread(std::shared_ptr<Connection> link);
    static bool ConnectAndRegister(const std::shared_ptr<Connection>& link);
    static void ReadAvailable(const std::shared_ptr<Connection>& link);
    static void KeepAlive(const std::shared_ptr<Connection>& link);
    static void ReportToWindows(const std::shared_ptr<Connection>& link, const QString& text);
    // UI thread: a status line in Debug and then Status, in the ModeColor.
    void ReportHere(const QString& text);
    // Sends, shows and closes as the capability negotiation says (ServerWndCaps.cpp).
    void ApplyCapActions(const CapActions& actions);
    // A server's sts value: reconnect over TLS, or remember the policy (ServerWndCaps.cpp).
    void OnStsOffer(const QString& value);
    // A plain target becomes TLS when a server asked or a remembered policy says so.
    void ApplyStsPolicy(const QString& host, int* port, bool* secure);

    struct Inbound; // one received line and the handler tables (ServerWndInbound.h)

    std::shared_ptr<Connection> Link; // what the reader thread shares with this window
    unsigned QueueGeneration = 0;     // bumped when StartConnection empties LineQueue

private:
    // Commands (ServerWndCommands.cpp)
    struct CommandArgs;
    using CommandHandler = void (CServerWnd::*)(const CommandArgs&);
    static CommandHandler FindCommand(const QString& word);
    void SendMessageToVisible(const QString& text);
    void RunCommand(const QString& text);
    void ShowInStatus(const QString& text, ColorRef color);
    void ConnectTo(const CommandArgs& args, int secure);
    void RelayoutAfterSet();
    void CmdRaw(const CommandArgs& args);
    void CmdConnect(const CommandArgs& args);
    void CmdDisconnect(const CommandArgs& args);
    void CmdServer(const CommandArgs& args);
    void CmdServerSecure(const CommandArgs& args);
    void CmdNewServer(const CommandArgs& args);
    void CmdJoin(const CommandArgs& args);
    void CmdQuery(const CommandArgs& args);
    void CmdNick(const CommandArgs& args);
    void CmdMe(const CommandArgs& args);
    void CmdDebug(const CommandArgs& args);
    void CmdWinTitle(const CommandArgs& args);
    void CmdHallo(const CommandArgs& args);
    void CmdMode(const CommandArgs& args);
    void CmdPart(const CommandArgs& args);
    void CmdWhois(const CommandArgs& args);
    void CmdMsg(const CommandArgs& args);
    void CmdSet(const CommandArgs& args);
    void CmdQuit(const CommandArgs& args);
    void CmdNotify(const CommandArgs& args);
    void CmdUnnotify(const CommandArgs& args);
    void CmdInvite(const CommandArgs& args);
};
