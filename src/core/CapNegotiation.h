#pragma once
// IRCv3 capability negotiation and the SASL login inside it. Pure: it takes the parameters of
// the CAP, AUTHENTICATE and SASL numeric lines and says what to send and what to tell the user.
#include "core/Sasl.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

struct CapConfig {
    QString Mechanism; // empty: no SASL
    QString User;
    QString Pass;
    bool Required = false; // no login, no connection
    QString KeyFile = {};  // SaslKeyFile as set (ECDSA-NIST256P-CHALLENGE)
    QByteArray Key = {};   // its PEM, read when the connection starts
};

struct CapActions {
    QStringList Send;      // protocol lines, in order, each the ToText() of an irc:: builder
    QStringList Status;    // plain-words lines for the Status window
    QStringList Debug;     // lines for the Debug window only
    bool Close = false;    // give up the connection (a required login failed)
    bool Consumed = false; // the line answered the client's own CAP LS: not shown
    // Slow work for another thread (SCRAM's key derivation); its result goes to OnWorkDone
    // with the ticket.
    std::function<QByteArray()> Work;
    quint64 WorkTicket = 0;
    void Append(const CapActions& more)
    {
        Send += more.Send;
        Status += more.Status;
        Debug += more.Debug;
        Close = Close || more.Close;
        Consumed = Consumed || more.Consumed;
        if (more.Work) {
            Work = more.Work;
            WorkTicket = more.WorkTicket;
        }
    }
};

class CCapNegotiator {
public:
    // The capabilities the client understands, "sasl" and "cap-notify" included.
    static const QStringList& Supported();

    // A new connection: forget everything learned on the last one.
    void Start(const CapConfig& config);

    // params: the CAP line's parameters (target, subcommand, ...).
    CapActions OnCap(const QStringList& params);
    // params: the AUTHENTICATE line's parameters.
    CapActions OnAuthenticate(const QStringList& params);
    // 900-908, and 410/421/451 naming CAP (a server without capabilities); others are ignored.
    CapActions OnNumeric(int number, const QStringList& params);
    // 001: whatever was still open is over.
    CapActions OnWelcome();
    // The result of CapActions::Work; a ticket of an exchange that is over is ignored.
    CapActions OnWorkDone(quint64 ticket, const QByteArray& result);
    // The capabilities CAP NEW lines offered since the last call, as one request (or nothing):
    // a storm of NEW lines is answered once per batch of received lines.
    CapActions TakeNewRequest();
    bool HasNewRequest() const { return !NewWanted.isEmpty(); }

    bool Enabled(const QString& cap) const { return Active.contains(cap); }
    // The value a capability was offered with ("sts" -> "port=6697,duration=300"); null when not offered.
    QString OfferedValue(const QString& cap) const { return Offered.value(cap); }
    bool Offers(const QString& cap) const { return Offered.contains(cap); }
    bool Negotiating() const { return Now != Stage::Done && Now != Stage::Idle; }
    bool LoggedIn() const { return SaslSucceeded; }

private:
    enum class Stage { Idle, Listing, Requesting, Authenticating, Done };
    CapActions EndNegotiation();
    CapActions FinishListing();
    CapActions StartSasl();
    CapActions SaslAcknowledged(); // sasl ACKed: attempt, or skip a mechanism not offered
    CapActions SendResponse(const QByteArray& response);
    CapActions LoginProblem(const QString& why); // said, and the end when required
    CapActions SaslFailed(const QString& why);   // LoginProblem, then CAP END
    void AddOffers(const QString& list);

    CapConfig Config;
    Stage Now = Stage::Idle;
    QHash<QString, QString> Offered;
    QSet<QString> Active;
    QSet<QString> Pending; // requested, not yet answered
    QStringList NewWanted; // offered by CAP NEW, not yet requested
    std::unique_ptr<ISaslMechanism> Mechanism;
    CAuthenticateAssembler Incoming;
    bool SaslSucceeded = false;
    bool SaslTried = false;
    bool UnrequestedTold = false; // an ACK of something never requested was noted in Debug
    quint64 WorkTicket = 0;       // of the work in flight; never reused
    bool WorkPending = false;
};
