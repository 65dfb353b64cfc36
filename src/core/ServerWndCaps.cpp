// IRCv3: capability negotiation, the SASL login, STS, and the lines the capabilities add.
#include "core/ServerWndInbound.h"

#include "core/Channel.h"
#include "core/StsPolicy.h"
#include "display/ConversationWnd.h"

#include <QDateTime>
#include <QPointer>

// Carries out what the capability negotiator decides, moves plain connections to TLS when a server
// offers sts, and shows away, account and host changes in the channels. CAP and AUTHENTICATE lines
// go to Caps, and the actions it returns are applied here: lines sent first, then status text,
// then the close. An sts offer is looked at before those actions, because a pending StsUpgradePort
// holds them back. ApplyStsPolicy later uses up that port when it adjusts a connection's target.
void CServerWnd::ApplyCapActions(const CapActions& actions)
{
    for (const QString& line : actions.Send)
        SendLine(line);
    for (const QString& text : actions.Status)
        ReportHere(text);
    if (actions.Close)
        CloseConnection();
}

void CServerWnd::OnStsOffer(const QString& value)
{
    // StsHandled is set only once a usable value is acted on, so an offer without a port or
    // duration leaves a later one its chance.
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
        // Set at once, not in the queued call: OnCap and OnAuthenticate test it to stay silent
        // until the connection is closed.
        StsUpgradePort = sts.Port;
        // Not inside the dispatch of this line: the connection it arrived on goes first.
        QPointer<CServerWnd> self(this);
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
    // A negative duration stores nothing; zero still goes on to the store.
    if (sts.Duration < 0)
        return;
    StsHandled = true;
    CStsStore store;
    store.Load();
    // The port stored is the one this TLS connection uses; sts.Port plays no part here.
    store.Set(ConnectedHost, ConnectedPort, sts.Duration, QDateTime::currentSecsSinceEpoch());
    if (!store.Save())
        ReportHere(QStringLiteral("The server's TLS-only policy could not be saved to %1.").arg(CStsStore::FilePath()));
}

void CServerWnd::ApplyStsPolicy(const QString& host, int* port, bool* secure)
{
    // The upgrade works once and goes before any remembered policy: with 6697 pending, a plain
    // target on 6667 becomes TLS on 6697, and the port returns to 0.
    if (StsUpgradePort) {
        *port = StsUpgradePort;
        *secure = true;
        StsUpgradePort = 0;
        return;
    }
    // A target that is already secure keeps its own port.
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
void CServerWnd::Inbound::OnCap()
{
    // The negotiator must take the line first, since the sts checks below ask it what is offered.
    const CapActions actions = Server.Caps.OnCap(Message.Params);
    const QString sub = Param(1).toUpper();
    if ((sub == QLatin1String("LS") || sub == QLatin1String("NEW")) && Server.Caps.Offers(QStringLiteral("sts")))
        Server.OnStsOffer(Server.Caps.OfferedValue(QStringLiteral("sts")));
    // A plain connection that is about to move to TLS says no more on it: no login in the clear.
    if (Server.StsUpgradePort)
        return;
    Server.ApplyCapActions(actions);
}

// AUTHENTICATE <base64 piece> | +
void CServerWnd::Inbound::OnAuthenticate()
{
    if (Server.StsUpgradePort)
        return;
    Server.ApplyCapActions(Server.Caps.OnAuthenticate(Message.Params));
}

void CServerWnd::Inbound::ToChannelsWith(const QString& nick, const QString& text, ColorRef color) const
{
    // Names are collected first and looked up again one by one, so adding lines never depends on
    // indexes into a changing window list.
    QStringList names;
    for (int i = 0; i < Server.Windows.GetCount(); ++i)
        if (Server.Windows.GetAt(i)->Kind == KindChannel)
            names.append(Server.Windows.GetAt(i)->Name);
    for (const QString& name : names)
        if (auto* channel = ChannelWindow(name); channel && channel->HasNick(nick))
            channel->AddLine(text, color);
}

// away-notify: :nick!user@host AWAY [:message]
void CServerWnd::Inbound::OnAwayNotify()
{
    if (Sender().isEmpty() || IsOwnNick(Sender()))
        return;
    // AWAY with a missing or empty message means the user is back.
    const QString text = ParamCount() > 0 && !LastParam().isEmpty()
        ? QStringLiteral("* ") + Sender() + QStringLiteral(" is away: ") + LastParam()
        : QStringLiteral("* ") + Sender() + QStringLiteral(" is back");
    ToChannelsWith(Sender(), text, Settings.ModeColor);
}

// account-notify: :nick!user@host ACCOUNT <account>|*
void CServerWnd::Inbound::OnAccount()
{
    // Unlike away changes, the own nick's login is shown too.
    if (Sender().isEmpty() || ParamCount() < 1)
        return;
    const QString account = Param(0);
    const QString text = account == QLatin1String("*")
        ? QStringLiteral("* ") + Sender() + QStringLiteral(" has logged out")
        : QStringLiteral("* ") + Sender() + QStringLiteral(" is logged in as ") + account;
    ToChannelsWith(Sender(), text, Settings.ModeColor);
}

// chghost: :nick!olduser@oldhost CHGHOST <user> <host>
void CServerWnd::Inbound::OnChghost()
{
    if (Sender().isEmpty() || ParamCount() < 2)
        return;
    // For example, ":ann!a@old CHGHOST b new" shows "* ann is now b@new".
    ToChannelsWith(
        Sender(), QStringLiteral("* ") + Sender() + QStringLiteral(" is now ") + Param(0) + QLatin1Char('@') + Param(1),
        Settings.ModeColor);
}
