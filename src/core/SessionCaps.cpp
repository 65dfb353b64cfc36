// IRCv3: capability negotiation, the SASL login, STS, and the lines the capabilities add.
#include "core/SessionInbound.h"

#include "core/Channel.h"
#include "core/StsPolicy.h"

#include <QDateTime>
#include <QPointer>

void CSession::ApplyCapActions(const CapActions& actions)
{
    for (const QString& line : actions.Send)
        SendLine(line);
    for (const QString& text : actions.Status)
        ReportHere(text);
    if (actions.Close)
        CloseConnection();
}

void CSession::OnStsOffer(const QString& value)
{
    if (StsHandled)
        return;
    const StsValue sts = ParseStsValue(value);
    if (!ConnectedSecure) {
        // Over plain TCP only the port counts: the policy itself is learned over TLS.
        if (sts.Port == 0)
            return;
        StsHandled = true;
        ReportHere(QStringLiteral("The server accepts only secure connections: reconnecting over TLS to port %1.")
                       .arg(sts.Port));
        StsUpgradePort = sts.Port;
        // Not inside the dispatch of this line: the connection it arrived on goes first.
        QPointer<CSession> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (!self)
                    return;
                self->CloseConnection();
                self->StartConnection();
            },
            Qt::QueuedConnection);
        return;
    }
    if (sts.Duration < 0)
        return;
    StsHandled = true;
    CStsStore store;
    store.Load();
    store.Set(ConnectedHost, ConnectedPort, sts.Duration, QDateTime::currentSecsSinceEpoch());
    if (!store.Save())
        ReportHere(QStringLiteral("The server's TLS-only policy could not be saved to %1.").arg(CStsStore::FilePath()));
}

void CSession::ApplyStsPolicy(const QString& host, int* port, bool* secure)
{
    if (StsUpgradePort) {
        *port = StsUpgradePort;
        *secure = true;
        StsUpgradePort = 0;
        return;
    }
    if (*secure)
        return;
    CStsStore store;
    store.Load();
    if (const std::optional<StsPolicy> policy = store.Find(host, QDateTime::currentSecsSinceEpoch())) {
        ReportHere(QStringLiteral("%1 accepts only secure connections: connecting over TLS to port %2.")
                       .arg(host)
                       .arg(policy->Port));
        *port = policy->Port;
        *secure = true;
    }
}

// CAP <target> LS|ACK|NAK|NEW|DEL [*] :<capabilities>
void CSession::Inbound::OnCap()
{
    const CapActions actions = Session.Caps.OnCap(Message.Params);
    const QString sub = Param(1).toUpper();
    if ((sub == QLatin1String("LS") || sub == QLatin1String("NEW")) && Session.Caps.Offers(QStringLiteral("sts")))
        Session.OnStsOffer(Session.Caps.OfferedValue(QStringLiteral("sts")));
    // A plain connection that is about to move to TLS says no more on it: no login in the clear.
    if (Session.StsUpgradePort)
        return;
    Session.ApplyCapActions(actions);
}

// AUTHENTICATE <base64 piece> | +
void CSession::Inbound::OnAuthenticate()
{
    if (Session.StsUpgradePort)
        return;
    Session.ApplyCapActions(Session.Caps.OnAuthenticate(Message.Params));
}

void CSession::Inbound::ToChannelsWith(const QString& nick, const QString& text, LineKind kind) const
{
    for (auto& entry : Session.Named)
        if (entry.Value->Kind == KindChannel)
            if (auto* channel = static_cast<CChannel*>(entry.Value.get()); channel->HasNick(nick))
                channel->AddLine(text, kind);
}

// away-notify: :nick!user@host AWAY [:message]
void CSession::Inbound::OnAwayNotify()
{
    if (Sender().isEmpty() || IsOwnNick(Sender()))
        return;
    const QString text = ParamCount() > 0 && !LastParam().isEmpty()
        ? QStringLiteral("* ") + Sender() + QStringLiteral(" is away: ") + LastParam()
        : QStringLiteral("* ") + Sender() + QStringLiteral(" is back");
    ToChannelsWith(Sender(), text, LineKind::UserChange);
}

// account-notify: :nick!user@host ACCOUNT <account>|*
void CSession::Inbound::OnAccount()
{
    if (Sender().isEmpty() || ParamCount() < 1)
        return;
    const QString account = Param(0);
    const QString text = account == QLatin1String("*")
        ? QStringLiteral("* ") + Sender() + QStringLiteral(" has logged out")
        : QStringLiteral("* ") + Sender() + QStringLiteral(" is logged in as ") + account;
    ToChannelsWith(Sender(), text, LineKind::UserChange);
}

// chghost: :nick!olduser@oldhost CHGHOST <user> <host>
void CSession::Inbound::OnChghost()
{
    if (Sender().isEmpty() || ParamCount() < 2)
        return;
    ToChannelsWith(
        Sender(), QStringLiteral("* ") + Sender() + QStringLiteral(" is now ") + Param(0) + QLatin1Char('@') + Param(1),
        LineKind::UserChange);
}
