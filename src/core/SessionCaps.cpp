// IRCv3: capability negotiation, the SASL login, STS, and the lines the capabilities add.
#include "core/SessionInbound.h"

#include "core/Channel.h"
#include "core/StsPolicy.h"
#include "platform/System.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <system_error>
#include <thread>

namespace {
// A PEM key (even with its parameters) is a few hundred bytes; anything larger is not one.
constexpr qint64 SaslKeyFileLimit = 64 * 1024;
} // namespace

void CSession::ApplyCapActions(const CapActions& actions)
{
    for (const QString& line : actions.Send)
        SendLine(line);
    for (const QString& text : actions.Status)
        ReportHere(text);
    if (DebugConv)
        for (const QString& text : actions.Debug)
            DebugConv->AddLine(text, LineKind::Status);
    if (actions.Work)
        RunSaslWork(actions.WorkTicket, actions.Work);
    if (actions.Close)
        CloseConnection();
}

void CSession::RunSaslWork(quint64 ticket, std::function<QByteArray()> work)
{
    // The key derivation may take most of a second: it runs off the UI thread, and its
    // answer is sent only if the login it belongs to is still going on.
    QPointer<CSession> self(this);
    auto deliver = [self, ticket](const QByteArray& result) {
        if (self)
            self->ApplyCapActions(self->Caps.OnWorkDone(ticket, result));
    };
    try {
        std::thread([work = std::move(work), deliver]() mutable {
            const QByteArray result = work();
            work = nullptr;
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app, [deliver, result] { deliver(result); }, Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the work is done here rather than not at all.
        deliver(work());
    }
}

void CSession::ReadSaslKey(CapConfig* sasl)
{
    sasl->Key.clear();
    if (sasl->Mechanism.compare(QLatin1String("ECDSA-NIST256P-CHALLENGE"), Qt::CaseInsensitive) != 0)
        return;
    const QString name = sasl->KeyFile.trimmed();
    if (name.isEmpty()) {
        ReportHere(
            QStringLiteral("SaslKeyFile is empty: ECDSA-NIST256P-CHALLENGE needs a PEM file with the EC private key."));
        return;
    }
    const QString path = QDir::isAbsolutePath(name) ? name : JoinPath(ProgramDirectory(), name);
    QByteArray pem;
    const ReadResult read = ReadRegularFile(path, SaslKeyFileLimit, &pem);
    if (read.Status != ReadStatus::Ok) {
        ReportHere(QStringLiteral("Unable to use the SASL key %1: %2")
                       .arg(path, read.Status == ReadStatus::Missing ? SystemReason(ENOENT) : read.Reason));
        return;
    }
    if ((read.Mode & 0044) != 0)
        ReportHere(QStringLiteral("The SASL key %1 can be read by other users; only you should be able to read it "
                                  "(chmod 600).")
                       .arg(path));
    if (const QString problem = CEcdsaChallenge::KeyProblem(pem); !problem.isEmpty()) {
        WipeBytes(pem);
        ReportHere(QStringLiteral("Unable to use the SASL key %1: %2").arg(path, problem));
        return;
    }
    sasl->Key = pem;
    WipeBytes(pem);
}

void CSession::NoteStsFileProblem(const QString& why)
{
    if (why.isEmpty() || why == StsFileProblem)
        return;
    StsFileProblem = why;
    ReportHere(QStringLiteral("The TLS-only policies in %1 could not be read: %2. Servers that asked for TLS only "
                              "may be reached without it.")
                   .arg(CStsStore::FilePath(), why));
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
    StsDuration = sts.Duration;
    StorePolicy(sts.Duration);
}

void CSession::StorePolicy(qint64 duration)
{
    CStsStore store;
    // A file that is there but cannot be read is not written over: what it holds stays.
    if (const QString why = store.Load(); !why.isEmpty()) {
        NoteStsFileProblem(why);
        ReportHere(QStringLiteral("The server's TLS-only policy could not be saved to %1.").arg(CStsStore::FilePath()));
        return;
    }
    store.Set(ConnectedHost, ConnectedPort, duration, QDateTime::currentSecsSinceEpoch());
    QString why;
    if (!store.Save(&why))
        ReportHere(QStringLiteral("The server's TLS-only policy could not be saved to %1: %2.")
                       .arg(CStsStore::FilePath(), why));
}

void CSession::RescheduleStsPolicy()
{
    // The policy lasts its duration from the end of the last connection that kept it.
    if (ConnectedSecure && StsDuration > 0)
        StorePolicy(StsDuration);
    StsDuration = -1;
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
    NoteStsFileProblem(store.Load());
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
    // What NEW lines offer is asked for once, after the batch of lines they came in.
    if (Session.Caps.HasNewRequest() && !Session.CapRequestQueued) {
        Session.CapRequestQueued = true;
        QPointer<CSession> self(&Session);
        QMetaObject::invokeMethod(
            &Session,
            [self] {
                if (!self)
                    return;
                self->CapRequestQueued = false;
                if (!self->StsUpgradePort)
                    self->ApplyCapActions(self->Caps.TakeNewRequest());
            },
            Qt::QueuedConnection);
    }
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
