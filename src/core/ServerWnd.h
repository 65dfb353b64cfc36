#pragma once
// One server connection and everything the user sees of it. On screen the server window is
// the channel bar at the bottom of the frame; its conversation windows are its siblings.
// The class is split by concern over several files:
//   ServerWnd.cpp            creation, destruction, window list
//   ServerWndConnection.cpp  the UI thread's side of a connection: start, reconnect, close, SendLine
//   ServerWndReader.cpp      the reader thread: connect, framing, hand-off, writes, keep-alive
//   ServerWndWire.cpp        the wire form of lines (ServerWndConnection.h: the shared Connection)
//   ServerWndDispatch.cpp    received lines: parsing, routing, non-numeric commands
//   ServerWndReplies.cpp     numeric replies and CTCP requests
//   ServerWndCommands.cpp    the user's input and slash commands
//   ServerWndSending.cpp     messages cut to fit, the own source, the automatic reply budget
//   ServerWndCaps.cpp        capability negotiation, SASL and STS applied
//   ServerWndChannelBar.cpp  painting and taps of the channel bar
#include "config/EventsScript.h"
#include "core/CapNegotiation.h"
#include "core/CaseMapping.h"
#include "core/IrcMessage.h"
#include "core/OutgoingPacer.h"
#include "core/ReplyBudget.h"
#include "config/Settings.h"
#include "util/PointerList.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

class CChannel;
class CConversationWnd;
class CNetSocket;
class CServerWnd;
class QMenu;

// A nick whose presence the client polls with ISON.
struct NotifyEntry {
    // The notify list keeps this much of a nick.
    static constexpr int NickLimit = 255;
    QString Nick; // at most NickLimit characters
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
    // A server window showed another of its conversation windows.
    virtual void VisibleWindowChanged(CServerWnd*) {}
};

// Stands in for the socket in tests: SendLine hands it each encoded line instead of writing.
class ILineSink {
public:
    virtual ~ILineSink() = default;
    // False reports a failed write.
    virtual bool WriteLine(const QByteArray& bytes) = 0;
};

// Makes the window of a channel over its member state; registered by the user interface.
// Without one a channel gets a plain text window.
using ChannelWindowFactory = std::function<CConversationWnd*(CServerWnd* owner, QWidget* parent, CChannel& state)>;

class CServerWnd : public QWidget {
    Q_OBJECT
public:
    static void SetChannelWindowFactory(ChannelWindowFactory factory);

    // parent is the server stack; conversation windows are created as its children too.
    explicit CServerWnd(QWidget* parent = nullptr, IServerHost* host = nullptr);
    ~CServerWnd() override;

    // Start-up: settings, events, Debug and Status, greeting, notify list, auto-connect. 0 or -1.
    int OnCreate();
    // How to begin, in Status: the server and nick a connect would use, and the first commands.
    void ShowFirstSteps();
    // Shutdown: QUIT, disconnect, close every conversation window.
    void OnDestroy();

    // ---- window list (UI thread only)
    // Null when the name is taken. A query may share its name with Status or Debug (a user
    // called "Debug" talks in a query of that name), never with a channel or another query.
    // What the user opens comes to the front; what a stranger's message opens stays behind,
    // so that typing is never redirected to someone it was not meant for.
    enum class Opening { ToFront, Behind };
    CConversationWnd* OpenWindow(int kind, const QString& name, Opening opening = Opening::ToFront);
    // The user asked for a conversation with nick (/query, the nick list): its query window,
    // opened or brought to the front. Null when another kind of window holds the name.
    CConversationWnd* ShowQuery(const QString& nick);
    // A query for a message from nick may open now: at most a few a minute, so a flood of
    // strangers cannot bury the user's windows. The first refusal says so in Status.
    bool AllowIncomingQuery(const QString& nick);
    // Names compare under CaseMap, through an index of folded names.
    CConversationWnd* FindConversation(const QString& name) const;
    // The query with that nick, also when Status or Debug holds the name; null when none.
    CConversationWnd* FindQuery(const QString& nick) const;
    void CloseWindowByName(const QString& name);
    void CloseWindow(CConversationWnd* window);
    // The member state of a channel window; null for other windows.
    CChannel* ChannelOf(const CConversationWnd* window) const;
    CChannel* FindChannel(const QString& name) const;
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
    bool IsThreadAlive() const { return ThreadAlive.load(); }
    // Lines can go out now (registration written, or the test sink).
    bool IsConnected() const;

    // Where and as whom the next connection goes: the settings as they are at that moment,
    // except the server this window was given by /server, which stays this window's own.
    struct ConnectionTarget {
        QString Server;
        int Port = 0;
        bool Secure = false;
        QString Pass, Ident, Realname, Nick;
        // Like the password these belong to the configured server: another network is never
        // judged by its pins, nor shown its client certificate or login.
        QString Fingerprints, ClientCertificate;
        CapConfig Sasl;
    };
    ConnectionTarget NextConnectionTarget();
    // The server /server gave this window; empty means the Server setting.
    QString OwnServer;
    int OwnPort = 0;
    int OwnSecure = 0;

    // ---- received lines
    void DispatchLine(const QString& line);

    // ---- the user's input
    void ExecuteInput(const QString& text, int Literal);

    // ---- channel bar
    // Where the buttons are, shared by painting and taps. Every button keeps room for a few
    // characters; windows that find no room are reached through the overflow button at the
    // end, which lists every window.
    struct BarLayout {
        QList<int> Slots;   // the window index of each button, left to right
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

    // ---- state (fields as the protocol handlers use them)
    int VisibleIndex = 0;
    // The conversation windows in button order. Their Qt parent, the area above the bar, owns
    // them; the list only refers. Closing one, or this window, deletes it.
    CPointerRefs<CConversationWnd> Windows;
    QStringList LineQueue;
    QString Nick;
    int NickAttempt = 0;
    QString ChanTypes;
    QString PrefixChars;
    QString PrefixModes;
    QString NetworkName;
    CaseMapping CaseMap = CaseMapping::Rfc1459; // from ISUPPORT CASEMAPPING
    // A new CASEMAPPING: every lookup by folded name is rebuilt under it.
    void SetCaseMapping(CaseMapping mapping);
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

    // ---- sending (ServerWndSending.cpp)
    // The own user and host as the server shows them to others; empty until a JOIN echo,
    // 396 or WHOIS has told them.
    QString OwnUser;
    QString OwnHost;
    void NoteOwnSource(const QString& user, const QString& host);
    // Bytes of the ":nick!user@host " the server puts in front of what it relays for us.
    int OwnSourceLength() const;
    // A PRIVMSG (or CTCP ACTION) of any length to target, in as many lines as it needs; each
    // part is shown in shownIn (may be null) as it was sent.
    void SayTo(const QString& target, const QString& text, bool action, CConversationWnd* shownIn);
    // Whether an automatic reply (a CTCP answer, any NOTICE the client sends by itself) to nick
    // may go now; the first one dropped says so in Debug.
    bool AllowAutomaticReply(const QString& nick);
    // Whether a reply of one ordinary line would be written at once, nothing held before it.
    bool PaceHasRoomForReply();
    CReplyBudget ReplyBudget;
    CReplyBudget IncomingQueries{ReplyLimits{IncomingQueriesPerMinute, IncomingQueriesPerMinute, 60000}};
    static constexpr int IncomingQueriesPerMinute = 10;
    // Tests only: the pace of new connections (intervalMs 0: no pacing; burst 0: the usual).
    static void SetPacingForTests(int burst, int intervalMs);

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
    // Tests only: shorter time limits (0 in a field keeps its normal value).
    struct TimeLimits {
        int AttemptMs = 0;     // one address's TCP connect (10 s)
        int HandshakeMs = 0;   // the TLS handshake (30 s)
        int PingTimeoutMs = 0; // instead of the PingTimeout setting
        int ReconnectMs = 0;   // the first reconnect delay (2 s); later ones double from it
        int WriteStallMs = 0;  // a peer that takes nothing this long is lost (5 s)
        int StopWaitMs = 0;    // how long a close waits for the reader before giving it up (5 s)
    };
    static void SetTimeLimitsForTests(const TimeLimits& limits);

    // The wait before reconnect attempt n (1, 2, ...): 2 s doubling to at most 5 minutes,
    // less a spread of up to a fifth (spread in 0..1) so that many clients do not come back
    // at once.
    static int ReconnectDelayMs(int attempt, double spread, int firstMs = 2000);
    bool IsReconnectPending() const { return ReconnectTimer.isActive(); }

private:
    // A repaint of the bar is asked for and not yet painted.
    bool BarRepaintAsked = false;
    void OnSize();
    // The index of folded window names, kept in step with opening, closing and renaming.
    void RebuildWindowIndex();
    void OnWindowRenamed(CConversationWnd* window, const QString& oldName);
    // A window deleted by someone else (its parent going first): no list or index keeps it.
    void ForgetWindow(const CConversationWnd* window);
    QHash<QString, CConversationWnd*> WindowIndex;
    bool WindowNamesClash = false; // two windows fold alike (after a CASEMAPPING change)
    std::unordered_map<const CConversationWnd*, std::unique_ptr<CChannel>> Channels;
    // A new connection: member listings the old one left unfinished are dropped.
    void DiscardPartialNames();
    // The signals of a new window: its activity, renames, failed log writes and its end.
    void WatchWindow(CConversationWnd* window);
    static COutgoingPacer::Limits PacingLimits();
    static QString HeldBackNotice();
    struct Connection;
    // Reader thread: works on the shared connection state only, never on the window.
    static void ReaderThread(std::shared_ptr<Connection> link);
    static bool ConnectAndRegister(const std::shared_ptr<Connection>& link);
    static void ReadAvailable(const std::shared_ptr<Connection>& link);
    static void KeepAlive(const std::shared_ptr<Connection>& link);
    static void ReportToWindows(const std::shared_ptr<Connection>& link, const QString& text);
    // UI thread: the reader of link has ended (lost, or the attempt failed).
    void ConnectionEnded(const std::shared_ptr<Connection>& link);
    // Starts a reader for link (settings already copied into it).
    void StartLink(const std::shared_ptr<Connection>& link);
    void StopConnection();
    // StopConnection's steps: the wait for the reader to end, the channel windows closed when
    // nothing rejoins them.
    static bool WaitForReader(const std::shared_ptr<Connection>& link);
    void CloseChannelWindows();
    // SendLine's hand-off of one framed line; false when it cost the connection.
    bool QueueOnLink(const std::shared_ptr<Connection>& link, const QString& line, const QByteArray& bytes);
    void Reconnect();
    // StartConnection's and Reconnect's common start: the old queue, names and host go.
    void BeginNewConnection();
    void RememberFingerprint(const QString& server, const QString& fingerprint);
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
    // The automatic reconnect: the settings of the lost connection, and the attempt number.
    QTimer ReconnectTimer;
    std::shared_ptr<Connection> ReconnectFrom;
    int ReconnectAttempt = 0;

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
    void CmdHelp(const CommandArgs& args);

    // The Nick1 setting the last registration started from: a new one is used at once.
    QString RegisteredNick1;
};
