#pragma once
// One received line and the handlers that act on it. Shared by the dispatcher (commands by
// word) and the replies (numerics by number, CTCP by word); internal to core/.
#include "core/Session.h"

struct CSession::Inbound {
    using Handler = void (Inbound::*)();

    Inbound(CSession& session, const IrcMessage& message);

    CSession& Session;
    const IrcMessage& Message;
    // What the line changed in the network state, for the handler that describes it.
    StateChange Change;
    const MessagePrefix& Prefix;

    // Parameter i by position (for a numeric, 0 is the target); empty when absent.
    QString Param(qsizetype i) const { return Message.Param(i); }
    qsizetype ParamCount() const { return Message.Params.size(); }
    // The last parameter; empty when there is none.
    QString LastParam() const { return Message.Params.isEmpty() ? QString() : Message.Params.last(); }
    // Parameters from i on, joined by spaces: how a line shown by its text keeps every subject.
    QString ParamsFrom(qsizetype i) const;
    // As ParamsFrom, with the ':' before a last parameter that was sent with one.
    QString WireFrom(qsizetype i) const;
    const QString& Sender() const { return Prefix.Nick; }
    bool IsOwnNick(const QString& nick) const;

    // Routing: every conversation a line can reach is picked by one of these.
    CChannel* FindChannel(const QString& name) const;
    // The query of a nick, never a plain conversation that happens to share the name.
    CConversation* FindQuery(const QString& nick) const;
    // The query of a nick, opened behind the front one when there is none; null when it cannot
    // be opened or too many have been opened in the last minute.
    CConversation* OpenQuery(const QString& nick) const;
    // Appends to the channel or query of that name; false when neither exists. With talk (the
    // sender's message as sent) the view may find a mention in it.
    bool ToConversation(const QString& name, const QString& text, LineKind kind, const QString* talk = nullptr) const;
    // A line from someone to the user: the sender's query, opened when needed; Status when the
    // sender has no nick or its query cannot be opened.
    void ToSendersQuery(const QString& line, const QString& statusLine, LineKind kind,
                        const QString* talk = nullptr) const;
    void Deliver(CConversation* conversation, const QString& line, LineKind kind, const QString* talk) const;
    void ToStatus(const QString& text, LineKind kind) const;
    // A server reply shown by its text.
    void ToStatus(const QString& text) const;
    // The window that asked about key (a nick, a channel, a command word) lately; null when none.
    CConversation* AskedWindow(const QString& key) const;
    // A reply about key: in the window that asked, else (with toOpen) in the open channel or
    // query of that name, else in Status.
    void ToAsker(const QString& key, const QString& text, LineKind kind = LineKind::Reply, bool toOpen = false) const;
    void ForgetAsked(const QString& key) const;
    // The sender is on the ignore list for lines of that type (ignore::Type); never the user.
    bool SenderIgnored(unsigned type) const;

    // Commands (SessionDispatch.cpp).
    static Handler CommandHandler(const QString& command);
    void OnPing();
    void OnPong();
    void OnError();
    void OnJoin();
    void OnPart();
    void OnQuit();
    void OnNick();
    void OnKick();
    void OnKill();
    void OnMode();
    void OnTopic();
    void OnInvite();
    void OnPrivmsg();
    void OnNotice();
    void ApplyMemberModes(CChannel* channel) const;

    // IRCv3 (SessionCaps.cpp).
    void OnCap();
    void OnAuthenticate();
    void OnAwayNotify();
    void OnAccount();
    void OnChghost();
    // What the capabilities bring (SessionIrcv3.cpp). An own PRIVMSG the server echoed (or
    // another client of the account said): shown as the user's own line; true when handled.
    bool OnOwnMessage(const QString& target, const QString& text);
    bool IsOwnNoticeEcho() const;
    void OnTagmsg();
    void OnStandardReply();
    void OnSetname();
    void OnMonitorOnline();
    void OnMonitorOffline();
    void OnMonitorListFull();
    void MonitorReport(bool online);
    // History (SessionHistory.cpp). BATCH +ref chathistory <target> / BATCH -ref.
    void OnBatch();
    // A message line with a msgid: false when it was shown before (from history or live) and
    // must not show again. Notes its msgid and time, and the start of a history batch.
    bool TakeMessageOnce();
    // The line belongs to an open chathistory batch.
    bool InHistoryBatch() const;
    // Appends a line to every channel that lists the nick.
    void ToChannelsWith(const QString& nick, const QString& text, LineKind kind) const;

    // Numeric replies (SessionReplies.cpp).
    static Handler NumericHandler(int number);
    void OnWelcome();
    void OnServerInfo();
    void OnSupport();
    void OnAway();
    void OnIson();
    void OnWhoisUser();
    void OnWhoisServer();
    void OnWhoisIdle();
    void OnWhoisChannels();
    void OnTopicIs();
    void OnTopicSetBy();
    void OnNames();
    void OnEndOfNames();
    void OnNickRefused();
    void OnLoginRefused();
    void OnOtherReply();
    // Replies to what the user asked (SessionAskedReplies.cpp).
    void OnAwayState();
    void OnNoTopic();
    void OnListStart();
    void OnListEntry();
    void OnListEnd();
    void OnWhoisEnd();
    void OnWhoisAccount();
    void SupportToken(const QString& token);
    void TryNextNick();

    // CTCP requests (SessionReplies.cpp); ctcp is the request without its delimiters.
    void OnCtcp(const QString& target, const QString& text);
    using CtcpHandler = void (Inbound::*)(const QString& target, const QString& ctcp);
    static CtcpHandler CtcpRequestHandler(const QString& command);
    void OnCtcpAction(const QString& target, const QString& ctcp);
    void OnCtcpVersion(const QString& target, const QString& ctcp);
    void OnCtcpPing(const QString& target, const QString& ctcp);
    void OnCtcpOther(const QString& target, const QString& ctcp);
};

// The first nick setting that holds a nick ("Kelvo" when none does): an empty one would stall
// the registration.
QString FirstNickSetting(const CSettings& network);
// Received text that goes back onto the wire loses CR, LF and NUL, so it cannot end the
// line early and smuggle in a second command.
QString StripLineBreaks(const QString& text);
// The duration text of a WHOIS idle reply ("1 h 2 min 5 s", "0 s").
QString FormatIdleDuration(qint64 seconds);
// Leading decimal digits with an optional sign; anything else counts as 0. Saturates.
qint64 ReadSigned(const QString& word);
quint64 ReadUnsigned(const QString& word);
// A topic time (seconds since 1970, UTC) as local "yyyy-mm-dd hh:mm:ss", offset by the
// time zone in force now; 64-bit, so times from 2038 on show their right date.
QString FormatTopicTime(quint64 seconds);
