#pragma once
// One connection to an IRC server and everything the protocol knows of it, with no widget:
// the program's windows are views of it (ISessionView, IConversationView). Split by concern:
//   Session.cpp            creation, destruction, the conversations
//   SessionConnection.cpp  the UI thread's side of a connection: start, reconnect, close, SendLine
//   SessionReader.cpp      the reader thread: connect, framing, hand-off, writes, keep-alive
//   SessionWire.cpp        the wire form of lines (SessionConnection.h: the shared Connection)
//   SessionDispatch.cpp    received lines: parsing, routing, non-numeric commands
//   SessionReplies.cpp     numeric replies and CTCP requests
//   SessionCommands.cpp    the user's input, the command table and the connection commands
//   SessionCommandsChannel.cpp  channel commands: topic, names, kick, member modes, invite, list
//   SessionCommandsUsers.cpp    commands about people and windows: away, notice, ctcp, ignore, close
//   SessionCommandsHelp.cpp     the /help texts
//   SessionSending.cpp     messages cut to fit, the own source, the automatic reply budget
//   SessionCaps.cpp        capability negotiation, SASL and STS applied
//   SessionIrcv3.cpp       what the capabilities bring: echoes, tags, standard replies, MONITOR
#include "config/EventsScript.h"
#include "config/Networks.h"
#include "config/Settings.h"
#include "core/AskedReplies.h"
#include "core/CapNegotiation.h"
#include "core/ChannelListing.h"
#include "core/CaseMappedMap.h"
#include "core/CaseMapping.h"
#include "core/Channel.h"
#include "core/Conversation.h"
#include "core/IrcCommand.h"
#include "core/IgnoreList.h"
#include "core/IrcMessage.h"
#include "core/NetworkState.h"
#include "core/OutgoingText.h"
#include "core/OutgoingPacer.h"
#include "core/ReplyBudget.h"
#include "util/PointerList.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class CNetSocket;

// A nick whose presence the client polls with ISON.
struct NotifyEntry {
    // The notify list keeps this much of a nick.
    static constexpr int NickLimit = 255;
    QString Nick; // at most NickLimit characters
    uint8_t Online = 0;
    bool Monitored = false; // the server tells of it (MONITOR), so the keep-alive's ISON leaves it out
};

// Stands in for the socket in tests: SendLine hands it each encoded line instead of writing.
class ILineSink {
public:
    virtual ~ILineSink() = default;
    // False reports a failed write.
    virtual bool WriteLine(const QByteArray& bytes) = 0;
};

class CSession : public QObject {
    Q_OBJECT
public:
    explicit CSession(QObject* parent = nullptr);
    ~CSession() override;

    // The program that shows this session; null runs it without one.
    void SetView(ISessionView* view) { View = view; }
    ISessionView* GetView() const { return View; }

    // Start-up: settings, events, Debug and Status, greeting, notify list, auto-connect. 0 or -1.
    int OnCreate();
    // How to begin, in Status: the server and nick a connect would use, and the first commands.
    void ShowFirstSteps();
    // Shutdown: QUIT, disconnect, close every conversation.
    void OnDestroy();

    // ---- conversations (UI thread only)
    // Null when the name is taken. A query may share its name with Status or Debug (a user
    // called "Debug" talks in a query of that name), never with a channel or another query.
    CConversation* OpenConversation(int kind, const QString& name, Opening opening = Opening::ToFront);
    // The user asked for a conversation with nick (/query, the nick list): its query, opened or
    // brought to the front. Null when a channel holds the name.
    CConversation* ShowQuery(const QString& nick);
    // A query for a message from nick may open now: at most a few a minute, so a flood of
    // strangers cannot bury the user's windows. The first refusal says so in Status.
    bool AllowIncomingQuery(const QString& nick);
    // A channel or query by name under CaseMap, else Status or Debug by name; null when none.
    CConversation* FindConversation(const QString& name) const;
    // The query with that nick; null when none.
    CConversation* FindQuery(const QString& nick) const;
    // Status or Debug by name; null for any other.
    CConversation* FindPlain(const QString& name) const;
    CChannel* FindChannel(const QString& name) const;
    void CloseConversationByName(const QString& name);
    void CloseConversation(CConversation* conversation);
    // Every channel and query in the order they opened.
    const CCaseMappedMap<std::unique_ptr<CConversation>>& Conversations() const { return Named; }
    // The conversation the user types into (the view keeps it current); null means Status.
    CConversation* FrontConversation() const { return Front; }
    void SetFrontConversation(CConversation* conversation) { Front = conversation; }
    CConversation* StatusConv = nullptr;
    CConversation* DebugConv = nullptr;
    // The view of a conversation has gone before it (its window deleted elsewhere): a channel
    // or query goes with it, Status and Debug stay without a view.
    void ForgetView(const IConversationView* view);

    // ---- connection
    void StartConnection();
    void CloseConnection();
    // StartConnection's work, at the network's server ServerTry.
    void StartAtServerTry();
    // Any thread: a line as typed (/raw), fitted and sent.
    void SendLine(const QString& text);
    // UI thread: one command, fitted to the line limit (a message split, anything else whole or
    // not at all), each line encoded once, then paced and written.
    void Send(const CIrcCommand& command);
    void OnLinesQueued();
    bool IsThreadAlive() const { return ThreadAlive.load(); }
    // Lines can go out now (registration written, or the test sink).
    bool IsConnected() const;

    // Where and as whom the next connection goes: the settings as they are at that moment,
    // except the server this session was given by /server, which stays its own.
    struct ConnectionTarget {
        QString Server;
        int Port = 0;
        bool Secure = false;
        QString Pass, Ident, Realname, Nick;
        // Like the password these belong to the configured server: another network is never
        // judged by its pins, nor shown its client certificate or login.
        QString Fingerprints, ClientCertificate;
        CapConfig Sasl;
        bool Configured = false; // the network's own server, not one /server named
    };
    ConnectionTarget NextConnectionTarget();
    // The network this session shows; null is the first one (Settings itself).
    std::shared_ptr<CNetwork> Network;
    CSettings& Net() const { return ValuesOf(Network.get()); }
    // Which of the network's servers (NetworkServers) the next connect goes to.
    int ServerTry = 0;
    // The server /server gave this session; empty means the Server setting.
    QString OwnServer;
    int OwnPort = 0;
    int OwnSecure = 0;

    // After a welcome: the channels open (RejoinOnConnect), those open at the last exit (once,
    // RejoinAtStart) and the network's own, in as few JOIN lines as fit.
    void JoinAfterWelcome();
    // The channels and queries open now go into the network's OpenChannels and OpenQueries;
    // false when they were already there. Only a window on the network's own server.
    bool RememberOpenConversations();
    // The numeric (464, 465) by which the server refused this connection's login; 0 if none.
    int LoginRefusedBy = 0;
    // Leaves a channel (the server's PART echo closes it).
    void PartChannel(const QString& channel);
    // Past this many open channels, a JOIN echo for a channel the user did not ask to join
    // opens no window: a server that joins the client to thousands cannot bury it in windows.
    static constexpr int UnaskedChannelLimit = 500;

    // ---- received lines
    void DispatchLine(const QString& line);

    // ---- the user's input, typed into target (null: the front conversation)
    void ExecuteInput(const QString& text, int Literal);
    void ExecuteInputFor(CConversation* target, const QString& text, int Literal);

    // ---- state (fields as the protocol handlers use them)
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
    // echo-message: each own message sent, until the server's echo shows it where the user
    // said it (ShownKind/ShownName, as SayTo's shownIn; an empty name shows it nowhere).
    struct EchoWait {
        QString Target;
        int ShownKind = 0;
        QString ShownName;
    };
    static constexpr int EchoWaitLimit = 256; // beyond this the oldest goes: a dropped line never echoes
    std::deque<EchoWait> EchoWaits;
    void AwaitEcho(const QString& target, int shownKind, const QString& shownName);
    // ISUPPORT MONITOR: -1 not offered (ISON polls the notify list), 0 no limit, else how many
    // nicks the server watches for this client; the rest of the list is polled.
    int MonitorLimit = -1;
    // Hands the notify list to the server's MONITOR, as far as its limit allows.
    void StartMonitor();
    // A nick added to or removed from the notify list, for MONITOR (called without NotifyLock).
    void MonitorAdded(NotifyEntry* entry);
    void MonitorRemoved(const NotifyEntry& entry);
    // The nick list shows a member's away state and account: its line is drawn again.
    void MemberInfoChanged(const QString& nick);
    // History (SessionHistory.cpp): per conversation (folded name) the msgids of lines shown,
    // to show each once, and the newest line's time, to ask the server for what came after it.
    // Kept across reconnects of this session.
    struct HistoryMark {
        QString NewestTime; // the time tag of the newest line shown, as the server wrote it
        std::deque<QString> Order;
        QSet<QString> Seen;
    };
    static constexpr int HistorySeenLimit = 2000;   // msgids kept per conversation
    static constexpr int HistoryTargetLimit = 1000; // conversations kept
    static constexpr int HistoryFetchLines = 100;
    QHash<QString, HistoryMark> History;
    // Open chathistory batches: reference -> (conversation name, lines shown so far).
    QHash<QString, std::pair<QString, int>> HistoryBatches;
    // Asks for the lines of a channel or query since the newest one shown (or the last 100).
    void RequestHistory(const QString& target);
    // Standard replies (FAIL/WARN/NOTE) go to the window the command was last typed in:
    // command word -> (kind, name) of that window.
    QHash<QString, std::pair<int, QString>> TypedCommands;
    void NoteTypedCommand(const QString& line);
    CConversation* TypedCommandWindow(const QString& command) const;
    // The target of the running connection, as StartConnection took it.
    QString ConnectedHost;
    int ConnectedPort = 0;
    bool ConnectedSecure = false;
    bool StsHandled = false;       // this connection's sts offer has been acted on
    int StsUpgradePort = 0;        // the next connection goes over TLS to this port (a plain server asked)
    qint64 StsDuration = -1;       // the duration this secure connection's policy was given; -1: none
    QString StsFileProblem;        // the last problem with Kelvo_sts.ini told in Status
    bool CapRequestQueued = false; // a request for what CAP NEW offered goes out after this batch
    // What the protocol knows of the network apart from the conversations: users (host,
    // account, away, real name), channel topics and modes, the mode classes of ISUPPORT. Each
    // received line goes into it before its handler describes the line.
    CNetworkState State;
    int NickLen = 0;      // ISUPPORT NICKLEN; 0 until announced
    int ModesPerLine = 3; // ISUPPORT MODES: mode changes with an argument in one MODE line
    // Which window asked for the replies on their way (the commands leave notes here).
    CAskedReplies Asked;
    // The channel whose asked-for names are being shown: a NAMES that ends without any says so.
    QString NamesShownFor;
    // The last /list's answer, for the list window.
    CChannelListing Listing;
    // The ignore list as the IgnoreList setting says now (read again when the setting changes).
    const CIgnoreList& Ignores();
    // Whether a line of that type (ignore::Type) from source is dropped.
    bool IsIgnored(const QString& source, unsigned type);
    int ChannelLen = 0; // ISUPPORT CHANNELLEN; 0 until announced
    CPointerList<NotifyEntry> NotifyEntries;
    std::mutex NotifyLock; // guards NotifyEntries against the keep-alive's read
    CEventsScript Events;

    ILineSink* LineSink = nullptr;

    // ---- sending (SessionSending.cpp)
    // The own user and host as the server shows them to others (the network state's own
    // record); empty until a JOIN echo, 396 or WHOIS has told them.
    QString OwnUser() const;
    QString OwnHost() const;
    // Bytes of the ":nick!user@host " the server puts in front of what it relays for us.
    int OwnSourceLength() const;
    // A PRIVMSG (or CTCP ACTION) of any length to target, in as many lines as it needs; each
    // part is shown in shownIn (may be null) as it was sent.
    void SayTo(const QString& target, const QString& text, bool action, CConversation* shownIn);
    // Whether an automatic reply (a CTCP answer, any NOTICE the client sends by itself) to nick
    // may go now; the first one dropped says so in Debug.
    bool AllowAutomaticReply(const QString& nick);
    // Whether a reply of one ordinary line would be written at once, nothing held before it.
    bool PaceHasRoomForReply();
    // How many of these lines, typed into target one after another, fit in what may still wait
    // to go out (each message line as FitAndSplit makes it, a command as typed); all of them when
    // nothing bounds it (not connected, a test sink).
    int LinesThatFit(const CConversation* target, const QStringList& lines);
    // Own lines refused so far because too much was waiting to go out: never shown as said.
    qint64 UnsentLines() const { return Unsent; }
    // Status says how many lines were not sent since UnsentLines() was before.
    void ReportUnsent(qint64 before, qint64 skipped = 0);
    CReplyBudget ReplyBudget;
    CReplyBudget IncomingQueries{ReplyLimits{IncomingQueriesPerMinute, IncomingQueriesPerMinute, 60000}};
    static constexpr int IncomingQueriesPerMinute = 10;
    // Tests only: the pace of new connections (intervalMs 0: no pacing; burst 0: the usual).
    static void SetPacingForTests(int burst, int intervalMs);

    // ---- connection internals (SessionConnection.cpp)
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
        int SettledMs = 0;     // how long after its welcome a connection must last to reset the backoff (60 s)
    };
    static void SetTimeLimitsForTests(const TimeLimits& limits);

    // The wait before reconnect attempt n (1, 2, ...): 2 s doubling to at most a minute,
    // less a spread of up to a fifth (spread in 0..1) so that many clients do not come back
    // at once.
    static int ReconnectDelayMs(int attempt, double spread, int firstMs = 2000);
    bool IsReconnectPending() const { return ReconnectTimer.isActive(); }

private:
    ISessionView* View = nullptr;
    // Channels and queries by name; Status and Debug apart, so a query may share their names.
    CCaseMappedMap<std::unique_ptr<CConversation>> Named;
    std::unique_ptr<CConversation> StatusOwned, DebugOwned;
    CConversation* Front = nullptr;
    // The network state's own nick is Nick.
    void SyncOwnNick();
    // Renames a conversation and tells the view.
    void Rename(CConversation* conversation, const QString& name);
    // A new connection: member listings the old one left unfinished are dropped.
    void DiscardPartialNames();
    static COutgoingPacer::Limits PacingLimits();
    static QString HeldBackNotice();
    struct Connection;
    // Reader thread: works on the shared connection state only, never on the session.
    // The thread holds its own copy of the pointer (std::thread copies it): the reference is to that.
    static void ReaderThread(const std::shared_ptr<Connection>& link);
    static bool ConnectAndRegister(const std::shared_ptr<Connection>& link);
    static void ReadAvailable(const std::shared_ptr<Connection>& link);
    static void KeepAlive(const std::shared_ptr<Connection>& link);
    // How long the reader may sleep on the socket before a timer of the connection is due.
    static int WaitMs(Connection& link, uint32_t keepAliveNoted);
    static void ReportToViews(const std::shared_ptr<Connection>& link, const QString& text);
    // UI thread: the reader of link has ended (lost, or the attempt failed).
    void ConnectionEnded(const std::shared_ptr<Connection>& link);
    // Starts a reader for link (settings already copied into it).
    void StartLink(const std::shared_ptr<Connection>& link);
    void StopConnection();
    // StopConnection's steps: the wait for the reader to end, the channels closed when
    // nothing rejoins them.
    static bool WaitForReader(const std::shared_ptr<Connection>& link);
    void CloseChannels();
    // One line in every channel and query that the connection has ended; the member lists go.
    void TellConversationsDisconnected(const QString& reason);
    // SendLine's hand-off of one framed line; false when it cost the connection.
    bool QueueOnLink(const std::shared_ptr<Connection>& link, const QString& line, const QByteArray& bytes);
    // Echoes, then hands one fitted line to the sink or the reader; false when it cost the
    // connection.
    bool WriteWireLine(const WireLine& line);
    // The channels of an outgoing JOIN count as asked for; the own JOIN echo of one not asked
    // for opens it only below UnaskedChannelLimit (said once in Status past it).
    void NoteOutgoingJoin(const QString& line);
    bool AllowOwnJoin(const QString& channel);
    bool LineRefused = false; // the last line handed to the pacer was refused
    qint64 Unsent = 0;
    QSet<QString> AskedJoins; // folded
    bool JoinRefusalTold = false;
    void Reconnect();
    // StartConnection's and Reconnect's common start: the old queue, names and host go.
    void BeginNewConnection();
    void RememberFingerprint(const QString& server, int port, const QString& fingerprint);
    // The pins a connection to host and port is judged by: the network's pins for that server,
    // and ServerFingerprints for the network's configured server as Kelvo.ini has long held them.
    QStringList PinsFor(const QString& host, int port, bool configured) const;
    // The label of the main menu's Connect item: "Connect" or "Disconnect".
    void SetConnectLabel(const QString& label)
    {
        if (View)
            View->ConnectLabelSet(label);
    }
    // UI thread: a status line in Debug and then Status.
    void ReportHere(const QString& text);
    // Sends, shows and closes as the capability negotiation says (SessionCaps.cpp).
    void ApplyCapActions(const CapActions& actions);
    // A server's sts value: reconnect over TLS, or remember the policy (SessionCaps.cpp).
    void OnStsOffer(const QString& value);
    // A plain target becomes TLS when a server asked or a remembered policy says so.
    void ApplyStsPolicy(const QString& host, int* port, bool* secure);
    // A secure connection that was given a policy is closing: its expiry starts again from now.
    void RescheduleStsPolicy();
    // Reads SaslKeyFile into the login for ECDSA-NIST256P-CHALLENGE, telling its problems.
    void ReadSaslKey(CapConfig* sasl);
    // Runs the login's slow work on a thread of its own and hands the result back here.
    void RunSaslWork(quint64 ticket, std::function<QByteArray()> work);
    // Writes this connection's policy with the duration from now.
    void StorePolicy(qint64 duration);
    // Tells a problem with Kelvo_sts.ini in Status, once while it stays the same.
    void NoteStsFileProblem(const QString& why);
    // The server sent ERROR: the connection ends now, and AutoReconnect decides what follows.
    void EndAfterServerError();

    struct Inbound; // one received line and the handler tables (SessionInbound.h)

    std::shared_ptr<Connection> Link; // what the reader thread shares with this session
    unsigned QueueGeneration = 0;     // bumped when StartConnection empties LineQueue
    // A 005 storm: prefixes that changed are settled once per batch of received lines (one
    // re-sort), and each channel's member list is asked again once, when the pace has room,
    // so the requests never stand in front of the user's own lines (SessionReplies.cpp).
    bool InBatch = false;
    bool PrefixesUnsettled = false;
    QStringList NamesWanted;
    QTimer NamesTimer;
    void SettlePrefixes();
    void SendWantedNames();
    // The automatic reconnect: the settings of the lost connection, and the attempt number.
    QTimer ReconnectTimer;
    std::shared_ptr<Connection> ReconnectFrom;
    int ReconnectAttempt = 0;

private:
    // Commands (SessionCommands.cpp)
    struct CommandArgs;
    using CommandHandler = void (CSession::*)(const CommandArgs&);
    static CommandHandler FindCommand(const QString& word);
    void SendMessageTo(CConversation* target, const QString& text);
    void RunCommand(const QString& text);
    void ShowInStatus(const QString& text, LineKind kind);
    // The conversation the line being executed was typed into.
    CConversation* InputTarget = nullptr;
    void ConnectTo(const CommandArgs& args, int secure);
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
    // SessionCommandsChannel.cpp
    void CmdTopic(const CommandArgs& args);
    void CmdNames(const CommandArgs& args);
    void CmdKick(const CommandArgs& args);
    void CmdBan(const CommandArgs& args);
    void CmdUnban(const CommandArgs& args);
    void CmdOp(const CommandArgs& args);
    void CmdDeop(const CommandArgs& args);
    void CmdVoice(const CommandArgs& args);
    void CmdDevoice(const CommandArgs& args);
    void CmdList(const CommandArgs& args);
    // SessionCommandsUsers.cpp
    void CmdAway(const CommandArgs& args);
    void CmdBack(const CommandArgs& args);
    void CmdNotice(const CommandArgs& args);
    void CmdCtcp(const CommandArgs& args);
    void CmdClose(const CommandArgs& args);
    void CmdClear(const CommandArgs& args);
    void CmdIgnore(const CommandArgs& args);
    void CmdUnignore(const CommandArgs& args);

    // The channel a channel command is for: a leading channel token (taken off *rest), else
    // the window typed in; empty, after saying so in that window, when it names none.
    QString CommandChannel(const CommandArgs& args, QString* rest);
    // +mode or -mode on every nick or mask given, in as few lines as MODES allows.
    void MemberModes(const CommandArgs& args, bool set, QChar mode);
    // A ban mask for a nick: *!*@host when the host is known, else nick!*@*; a mask stays.
    QString BanMaskFor(const QString& target) const;
    // Feedback to the window the command was typed in (Status when none).
    void ShowHere(const QString& text, LineKind kind = LineKind::Feedback);
    // The usage line of the command being run, in the window it was typed in.
    void ShowUsage(const QString& word);
    // The replies named by keys go to the window typed in.
    void ExpectReplies(const QStringList& keys);
    // A /list cut short by the end of its connection stops waiting for more.
    void EndListing();
    // Saves the ignore list into the settings file; says so when that fails.
    void StoreIgnores(const CIgnoreList& list);
    CIgnoreList IgnoreCache;
    QString IgnoreCacheText;
    bool IgnoreCacheRead = false;

    // The channels open at the last exit, joined at the first welcome of this run.
    QList<ChannelEntry> StartChannels;
    // The keys of the channels open when the last connection ended, for their rejoin.
    QHash<QString, QString> RejoinKeys;
    void NoteChannelKeys();
    // Hears what changed in the settings (the options, /set): the view lays itself out again.
    int SettingsListenerId = 0;
    // The Nick1 setting the last registration started from: a new one is used at once.
    QString RegisteredNick1;
};
