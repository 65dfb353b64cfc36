#pragma once
// One received line taken apart, and the handlers that act on it. Shared by the dispatcher
// (commands by word) and the replies (numerics by number, CTCP by word); internal to core/.
#include "core/ServerWnd.h"
#include "util/Tokenizer.h"

class CChannelWnd;
class CConversationWnd;

struct CServerWnd::Inbound {
    using Handler = void (Inbound::*)();

    // params is the text after the command; for a numeric the text after its target.
    Inbound(CServerWnd& server, const MessagePrefix& prefix, const QString& params);

    CServerWnd& Server;
    const MessagePrefix& Prefix;
    const QString Params;
    QString Target; // numerics only: the word before the reply parameters
    CTokenizer Words;

    // Word i of the parameters (runs of spaces are one separator; no space: the whole text).
    QString Word(int index) const { return Words.GetToken(QLatin1Char(' '), index); }
    // Everything after the first ':' of the parameters, spaces kept.
    QString Trailing() const { return Words.GetRawRest(QLatin1Char(':')); }
    // Everything after the first word, runs of spaces reduced to one.
    QString Rest() const { return Words.GetRest(QLatin1Char(' ')); }
    const QString& Sender() const { return Prefix.Nick; }
    bool IsOwnNick(const QString& nick) const { return nick == Server.Nick; }

    // Routing: every window a line can reach is picked by one of these.
    CChannelWnd* ChannelWindow(const QString& name) const;
    // Appends to the window named so when it is a channel or query; false when none has the name.
    bool ToConversation(const QString& name, const QString& text, ColorRef color) const;
    void ToStatus(const QString& text, ColorRef color) const;
    void ToStatus(const QString& text) const;

    // Commands (ServerWndDispatch.cpp).
    static Handler CommandHandler(const QString& command);
    void OnPing();
    void OnPong();
    void OnError();
    void OnJoin();
    void OnPart();
    void OnQuit();
    void OnNick();
    void OnKick();
    void OnMode();
    void OnTopic();
    void OnInvite();
    void OnPrivmsg();
    void OnNotice();
    void ApplyMemberModes(CChannelWnd* channel, const QString& changes) const;

    // Numeric replies (ServerWndReplies.cpp).
    static Handler NumericHandler(int number);
    void OnWelcome();
    void OnServerInfo();
    void OnSupport();
    void OnCountReply();
    void OnAway();
    void OnIson();
    void OnWhoisUser();
    void OnWhoisUserNoted();
    void OnHostHidden();
    void OnWhoisServer();
    void OnWhoisIdle();
    void OnWhoisChannels();
    void OnTopicIs();
    void OnTopicSetBy();
    void OnNames();
    void OnEndOfNames();
    void OnNickInUse();
    void OnOtherReply();

    // CTCP requests (ServerWndReplies.cpp); ctcp is the request without its delimiters.
    using CtcpHandler = void (Inbound::*)(const QString& target, const QString& ctcp);
    static CtcpHandler CtcpRequestHandler(const QString& command);
    void OnCtcpAction(const QString& target, const QString& ctcp);
    void OnCtcpVersion(const QString& target, const QString& ctcp);
    void OnCtcpPing(const QString& target, const QString& ctcp);
    void OnCtcpOther(const QString& target, const QString& ctcp);
};

// Received text that goes back onto the wire loses CR, LF and NUL, so it cannot end the
// line early and smuggle in a second command.
QString StripLineBreaks(const QString& text);
// The duration text of a WHOIS idle reply ("1 hrs 2 mins 5 secs").
QString FormatIdleDuration(qint64 seconds);
// A topic time (seconds since 1970, UTC) as local "yyyy-mm-dd hh:mm:ss", offset by the
// time zone in force now; 64-bit, so times from 2038 on show their right date.
QString FormatTopicTime(quint64 seconds);
