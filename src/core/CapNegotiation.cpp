/*
 * Drives IRCv3 capability negotiation and the SASL login as a state machine that does no input or
 * output itself: each handler returns CapActions, the lines to send, texts to show, work to run
 * and whether to close. Start resets everything for a connection. The listing collects offers,
 * FinishListing requests the useful ones, and the acknowledgement leads either to the login or
 * straight to CAP END. Now holds the stage (Listing, Requesting, Authenticating, Done), and
 * replies that don't fit it are mostly ignored. Login failures meet in LoginProblem, which decides
 * between going on without a login and disconnecting.
 */
#include "core/CapNegotiation.h"

#include "core/IrcCommand.h"

#include <utility>

namespace {
// Offers beyond this many are not kept: a server cannot grow the table without bound.
constexpr int OfferLimit = 256;
} // namespace

// A name added here is requested as soon as a server offers it, in the listing or later by NEW, so
// the rest of the client must be ready for its effects. The order is also the order of names in
// CAP REQ. Only sasl has further conditions.
const QStringList& CCapNegotiator::Supported()
{
    static const QStringList caps = {
        QStringLiteral("multi-prefix"),
        QStringLiteral("server-time"),
        QStringLiteral("message-tags"),
        QStringLiteral("away-notify"),
        QStringLiteral("account-notify"),
        QStringLiteral("extended-join"),
        QStringLiteral("chghost"),
        QStringLiteral("invite-notify"),
        QStringLiteral("userhost-in-names"),
        QStringLiteral("cap-notify"),
        QStringLiteral("sasl"),
        QStringLiteral("echo-message"),
        QStringLiteral("batch"),
        QStringLiteral("draft/chathistory"),
        QStringLiteral("setname"),
        QStringLiteral("account-tag"),
    };
    return caps;
}

// WorkTicket is deliberately absent from the reset: it keeps counting, so a result computed for an
// earlier connection can't carry the number of work begun after this call.
void CCapNegotiator::Start(const CapConfig& config)
{
    Config = config;
    Now = Stage::Listing;
    Offered.clear();
    Active.clear();
    Pending.clear();
    NewWanted.clear();
    Mechanism.reset();
    Incoming.Take();
    SaslSucceeded = false;
    SaslTried = false;
    UnrequestedTold = false;
    WorkPending = false;
}

// Splits each token at its first "=": "sasl=PLAIN,EXTERNAL" is stored as "sasl" with the value
// "PLAIN,EXTERNAL", and a token without "=" gets an empty value. A repeated name takes the newer
// value. Calls add up, which lets a listing span several lines.
void CCapNegotiator::AddOffers(const QString& list)
{
    for (const QString& token : list.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (Offered.size() >= OfferLimit)
            return;
        const qsizetype eq = token.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? token : token.left(eq);
        const QString value = eq < 0 ? QStringLiteral("") : token.mid(eq + 1);
        if (!name.isEmpty())
            Offered.insert(name, value);
    }
}

CapActions CCapNegotiator::OnCap(const QStringList& params)
{
    CapActions out;
    // CAP <target> <subcommand> [*] :<list>
    if (params.size() < 3)
        return out;
    const QString sub = params.at(1).toUpper();
    // A "*" before the list means that more lines follow. Offers are gathered until the last one,
    // because a request made earlier would miss capabilities still to come.
    const bool more = params.size() >= 4 && params.at(2) == QLatin1String("*");
    const QString& list = params.last();
    if (sub == QLatin1String("LS")) {
        AddOffers(list);
        if (!more && Now == Stage::Listing)
            return FinishListing();
    } else if (sub == QLatin1String("ACK")) {
        QStringList unrequested;
        for (QString cap : list.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // Only what was asked for is taken: names never requested cannot grow the set.
            if (!Pending.remove(cap)) {
                if (unrequested.size() < 5)
                    unrequested.append(cap.left(64));
                continue;
            }
            const bool off = cap.startsWith(QLatin1Char('-'));
            if (off)
                cap.remove(0, 1);
            if (off)
                Active.remove(cap);
            else
                Active.insert(cap);
        }
        if (!unrequested.isEmpty() && !UnrequestedTold) {
            UnrequestedTold = true;
            out.Debug.append(QStringLiteral("The server acknowledged capabilities that were not requested (%1); "
                                            "they are ignored.")
                                 .arg(unrequested.join(QLatin1Char(' '))));
        }
        // A request may be acknowledged over several ACK lines, so the stage ends only when
        // Pending is empty. An ACK for a later TakeNewRequest arrives in stage Done and just
        // updates Active.
        if (Now == Stage::Requesting && Pending.isEmpty()) {
            if (Active.contains(QStringLiteral("sasl")) && !Config.Mechanism.isEmpty() && !SaslTried) {
                out.Append(SaslAcknowledged());
                return out;
            }
            out.Append(EndNegotiation());
        }
    } else if (sub == QLatin1String("NAK")) {
        out.Status.append(QStringLiteral("The server refused the capabilities: ") + list);
        for (const QString& cap : list.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            Pending.remove(cap);
        // A refusal ends the negotiation with no second, smaller request. If the login is
        // required, SaslFailed quits; otherwise registration goes on with CAP END.
        if (Now == Stage::Requesting) {
            if (!Config.Mechanism.isEmpty() && Config.Required && !SaslSucceeded) {
                out.Append(SaslFailed(QStringLiteral("the server refused the sasl capability")));
                return out;
            }
            out.Append(EndNegotiation());
        }
    } else if (sub == QLatin1String("NEW")) {
        // The copy tells new offers from repeated ones: a capability listed before is not
        // requested again just because NEW names it. sasl is left out, so its return updates the
        // stored offer but starts no login after registration.
        const QHash<QString, QString> before = Offered;
        AddOffers(list);
        // Gathered, not asked at once: TakeNewRequest asks once for a whole batch of NEW lines.
        for (const QString& cap : Supported())
            if (cap != QLatin1String("sasl") && Offered.contains(cap) && !before.contains(cap) && !Active.contains(cap)
                && !Pending.contains(cap) && !NewWanted.contains(cap))
                NewWanted.append(cap);
    } else if (sub == QLatin1String("DEL")) {
        for (const QString& cap : list.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            Offered.remove(cap);
            Active.remove(cap);
            NewWanted.removeAll(cap);
        }
        // A login the server withdrew mid-way stops here: nothing more of it is sent.
        if (Now == Stage::Authenticating && !Offered.contains(QStringLiteral("sasl"))) {
            out.Append(SaslFailed(QStringLiteral("the server withdrew the sasl capability during the login")));
            return out;
        }
    }
    return out;
}

CapActions CCapNegotiator::FinishListing()
{
    QStringList wanted;
    for (const QString& cap : Supported()) {
        if (!Offered.contains(cap))
            continue;
        if (cap == QLatin1String("sasl") && Config.Mechanism.isEmpty())
            continue;
        wanted.append(cap);
    }
    CapActions out;
    // sasl is asked for even when our mechanism is not listed (SASL 3.2): the ACK decides.
    if (!Config.Mechanism.isEmpty() && !Offered.contains(QStringLiteral("sasl"))) {
        SaslTried = true;
        out.Append(LoginProblem(QStringLiteral("the server offers no SASL login")));
        if (out.Close)
            return out;
    }
    if (wanted.isEmpty()) {
        out.Append(EndNegotiation());
        return out;
    }
    // Pending must hold the names before the reply comes, since OnCap takes only acknowledgements
    // it finds there.
    Now = Stage::Requesting;
    Pending = QSet<QString>(wanted.begin(), wanted.end());
    out.Send.append(irc::CapReq(wanted).ToText());
    return out;
}

// Checks the offer once more before any login begins. With "sasl=PLAIN,EXTERNAL" a configured
// "plain" passes, as case is ignored, while "SCRAM-SHA-256" is reported as not offered.
CapActions CCapNegotiator::SaslAcknowledged()
{
    const QString mechanisms = Offered.value(QStringLiteral("sasl"));
    QString why;
    // Withdrawn (DEL) before its ACK came: not used.
    if (!Offered.contains(QStringLiteral("sasl")))
        why = QStringLiteral("the server withdrew the sasl capability");
    // A bare "sasl" (CAP 301) names no mechanisms: ours is tried and 908 tells.
    else if (!mechanisms.isEmpty()
             && !mechanisms.split(QLatin1Char(','), Qt::SkipEmptyParts).contains(Config.Mechanism, Qt::CaseInsensitive))
        why = QStringLiteral("the server does not offer %1 (it offers %2)").arg(Config.Mechanism, mechanisms.left(200));
    if (!why.isEmpty()) {
        SaslTried = true;
        CapActions out = LoginProblem(why);
        if (!out.Close)
            out.Append(EndNegotiation());
        return out;
    }
    return StartSasl();
}

// Sends only the mechanism's name; its responses follow in OnAuthenticate when the server asks.
// SaslTried is set first, so even a failed start counts as the one attempt of this connection.
CapActions CCapNegotiator::StartSasl()
{
    CapActions out;
    SaslTried = true;
    Mechanism = MakeSaslMechanism(Config.Mechanism, Config.User, Config.Pass, Config.Key);
    if (!Mechanism)
        return SaslFailed(QStringLiteral("%1 is not a SASL mechanism this client knows").arg(Config.Mechanism));
    // Set before the first Respond, so that a long computation is left for TakeWork instead of
    // running inside the handler.
    Mechanism->DeferWork = true;
    Now = Stage::Authenticating;
    out.Send.append(irc::Authenticate(Mechanism->Name()).ToText());
    return out;
}

CapActions CCapNegotiator::OnAuthenticate(const QStringList& params)
{
    CapActions out;
    if (Now != Stage::Authenticating || !Mechanism || params.isEmpty())
        return out;
    // A server message can span several AUTHENTICATE lines; nothing is answered until Add reports
    // it complete.
    if (!Incoming.Add(params.first()))
        return out;
    if (Incoming.Overflowed()) {
        Incoming.Take();
        // "*" aborts the exchange and has to go out before the CAP END that SaslFailed may add.
        // The stage is Done by then, so the server's 906 in reply isn't reported as a second
        // failure.
        out.Send.append(irc::Authenticate(QStringLiteral("*")).ToText());
        out.Append(SaslFailed(QStringLiteral("the server's SASL message is too long")));
        return out;
    }
    if (WorkPending) {
        // Nothing is owed before our answer: a server that talks over it is not followed.
        Incoming.Take();
        out.Send.append(irc::Authenticate(QStringLiteral("*")).ToText());
        out.Append(SaslFailed(QStringLiteral("the server sent more than the login expects")));
        return out;
    }
    const QByteArray response = Mechanism->Respond(Incoming.Take());
    // With work to do, the response is not sent: the caller runs Work and hands the result with
    // its ticket to OnWorkDone, where Resume makes the real answer. A mechanism that has already
    // failed skips this and is aborted in SendResponse.
    if (std::function<QByteArray()> work = Mechanism->TakeWork(); work && !Mechanism->Failed) {
        WorkPending = true;
        out.Work = std::move(work);
        out.WorkTicket = ++WorkTicket;
        return out;
    }
    out.Append(SendResponse(response));
    return out;
}

CapActions CCapNegotiator::SendResponse(const QByteArray& response)
{
    CapActions out;
    if (Mechanism->Failed) {
        out.Send.append(irc::Authenticate(QStringLiteral("*")).ToText());
        out.Append(SaslFailed(Mechanism->Error));
        return out;
    }
    // Base64 lengthens the response by a third, so 450 bytes become 600 characters, more than the
    // 400 that one AUTHENTICATE line may carry. Hence the split into chunks.
    for (const QString& chunk : ChunkAuthenticate(response.toBase64()))
        out.Send.append(irc::Authenticate(chunk).ToText());
    return out;
}

CapActions CCapNegotiator::OnWorkDone(quint64 ticket, const QByteArray& result)
{
    // The login may have ended while the work ran, for example through DEL or a 904, and
    // SaslFailed then cleared WorkPending. The ticket also rejects an old result when newer work
    // is waiting: with ticket 2 pending, a result for 1 is dropped.
    if (ticket != WorkTicket || !WorkPending || Now != Stage::Authenticating || !Mechanism)
        return {};
    WorkPending = false;
    return SendResponse(Mechanism->Resume(result));
}

CapActions CCapNegotiator::TakeNewRequest()
{
    CapActions out;
    QStringList wanted;
    // The exchange empties the list, so a second call sends nothing until another NEW arrives.
    // Each name is checked again because it may have changed state since it was gathered.
    for (const QString& cap : std::exchange(NewWanted, {}))
        if (Offered.contains(cap) && !Active.contains(cap) && !Pending.contains(cap))
            wanted.append(cap);
    if (wanted.isEmpty())
        return out;
    for (const QString& cap : wanted)
        Pending.insert(cap);
    out.Send.append(irc::CapReq(wanted).ToText());
    return out;
}

// The first parameter is the target, so a numeric's own text counts only when there are at least
// two. Most cases require a matching stage, which keeps late or unasked replies from changing a
// finished negotiation.
CapActions CCapNegotiator::OnNumeric(int number, const QStringList& params)
{
    CapActions out;
    const QString text = params.size() > 1 ? params.last() : QString();
    switch (number) {
    case 410: // ERR_INVALIDCAPCMD
    case 421: // ERR_UNKNOWNCOMMAND
    case 451: // ERR_NOTREGISTERED
        // These errors can concern any command, so the one they name must be CAP and the listing
        // must still be open. The stage is set directly, not by EndNegotiation, since a server
        // that doesn't know CAP would refuse CAP END as well.
        if (params.size() >= 2 && params.at(1).compare(QLatin1String("CAP"), Qt::CaseInsensitive) == 0
            && Now == Stage::Listing) {
            // A server without capabilities registers as it always did, and the user never
            // asked for CAP: its refusal is not shown.
            Now = Stage::Done;
            out.Consumed = true;
            if (!Config.Mechanism.isEmpty()) {
                SaslTried = true;
                out.Append(LoginProblem(QStringLiteral("the server knows no capabilities, so no SASL login")));
            }
        }
        break;
    case 903: // RPL_SASLSUCCESS
        if (Now != Stage::Authenticating)
            break;
        // Some mechanisms, such as SCRAM, also make the server prove that it knows the password. A
        // 903 that comes before that proof is treated as a failure.
        if (Mechanism && !Mechanism->Verified()) {
            out.Append(SaslFailed(QStringLiteral("the server claimed success without proving it knows the password")));
            break;
        }
        SaslSucceeded = true;
        out.Status.append(QStringLiteral("SASL login succeeded."));
        out.Append(EndNegotiation());
        break;
    case 902: // ERR_NICKLOCKED
    case 904: // ERR_SASLFAIL
    case 905: // ERR_SASLTOOLONG
    case 906: // ERR_SASLABORTED
        if (Now == Stage::Authenticating)
            out.Append(SaslFailed(text.isEmpty() ? QStringLiteral("the server refused the login") : text));
        break;
    case 907: // ERR_SASLALREADY
        // Only an exchange completed here (903 with SCRAM's signature checked) is a login; a
        // claim of an earlier one proves nothing.
        if (Now == Stage::Authenticating)
            out.Append(SaslFailed(QStringLiteral("the server claims an earlier login instead of completing this one")));
        break;
    case 908: // RPL_SASLMECHS
        // Information only: the stage stays as it is, and the login ends by one of the failure
        // numerics.
        if (params.size() >= 2)
            out.Status.append(QStringLiteral("The server offers these SASL mechanisms: ") + params.at(1));
        break;
    default:
        break;
    }
    return out;
}

CapActions CCapNegotiator::OnWelcome()
{
    CapActions out;
    // A server can register the client without ever answering CAP, so the stage may still be open
    // here. Closing it prevents a late CAP END. A required login that was never tried still leads
    // to a disconnect, even after the welcome.
    const bool wasOpen = Now != Stage::Done;
    Now = Stage::Done;
    if (wasOpen && !Config.Mechanism.isEmpty() && !SaslTried) {
        SaslTried = true;
        out.Append(LoginProblem(QStringLiteral("the server registered us without offering a login")));
    }
    return out;
}

// Reports the problem and, if the login is required, quits. It never sends CAP END itself, because
// FinishListing may still have capabilities to request. Setting Done along with Close makes a
// following EndNegotiation do nothing, so no CAP END trails the QUIT.
CapActions CCapNegotiator::LoginProblem(const QString& why)
{
    CapActions out;
    out.Status.append(QStringLiteral("SASL login failed: ") + why);
    if (Config.Required) {
        out.Status.append(QStringLiteral("Disconnecting: the login is required (SaslRequired)."));
        out.Send.append(irc::Quit(QStringLiteral("SASL login required")).ToText());
        out.Close = true;
        Now = Stage::Done;
    }
    return out;
}

// Ends a login for good: the mechanism is dropped, and clearing WorkPending makes OnWorkDone
// ignore a computation still running.
CapActions CCapNegotiator::SaslFailed(const QString& why)
{
    // why may be the mechanism's own error text, so it is used before the mechanism goes.
    CapActions out = LoginProblem(why);
    Mechanism.reset();
    WorkPending = false;
    if (!out.Close)
        out.Append(EndNegotiation());
    return out;
}

// The server holds registration back until CAP END, so each path that keeps the connection must
// come through here. The check for Done makes repeated calls harmless: the line goes out at most
// once after a Start.
CapActions CCapNegotiator::EndNegotiation()
{
    CapActions out;
    if (Now == Stage::Done)
        return out;
    Now = Stage::Done;
    Mechanism.reset();
    WorkPending = false;
    out.Send.append(irc::CapEnd().ToText());
    return out;
}
