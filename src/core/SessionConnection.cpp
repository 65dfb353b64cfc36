// The UI thread's side of a connection: start, reconnect, close and SendLine, and the
// hand-off of received lines to the dispatcher. The reader thread is in ServerWndReader.cpp.
#include "core/SessionConnection.h"
#include "util/ClipText.h"

#include "core/OutgoingText.h"
#include "core/SendingClock.h"
#include "platform/System.h"

#include <QDir>
#include <QPointer>
#include <QThread>
#include <cerrno>
#include <climits>
#include <random>

using namespace conn;

namespace {

// How long CloseConnection waits for the reader: about five seconds in all. After the grace
// the socket is shut down, which cuts any blocking call short.
constexpr int StopGraceMs = 250;
constexpr int StopWaitMs = 5010;

std::atomic<int> KeepAliveOverrideMs{0};
std::atomic<int> AttemptOverrideMs{0};
std::atomic<int> HandshakeOverrideMs{0};
std::atomic<int> PingTimeoutOverrideMs{0};
std::atomic<int> ReconnectOverrideMs{0};
std::atomic<int> StopWaitOverrideMs{0};
std::atomic<int> SettledOverrideMs{0};

constexpr int FirstReconnectMs = 2000;
constexpr int LongestReconnectMs = 60 * 1000;
// A server that welcomes and then drops at once must not be hammered every 2 s for ever: only
// a connection that outlived this after its welcome starts the series over.
constexpr int SettledConnectionMs = 60 * 1000;

bool OnUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

} // namespace

std::atomic<int> conn::LiveReaders{0};
std::atomic<int> conn::WriteStallOverrideMs{0};

void CSession::SetKeepAliveIntervalForTests(int milliseconds)
{
    KeepAliveOverrideMs = milliseconds > 0 ? milliseconds : 0;
}

void CSession::SetTimeLimitsForTests(const TimeLimits& limits)
{
    AttemptOverrideMs = std::max(limits.AttemptMs, 0);
    HandshakeOverrideMs = std::max(limits.HandshakeMs, 0);
    PingTimeoutOverrideMs = std::max(limits.PingTimeoutMs, 0);
    ReconnectOverrideMs = std::max(limits.ReconnectMs, 0);
    WriteStallOverrideMs = std::max(limits.WriteStallMs, 0);
    StopWaitOverrideMs = std::max(limits.StopWaitMs, 0);
    SettledOverrideMs = std::max(limits.SettledMs, 0);
}

int CSession::ReconnectDelayMs(int attempt, double spread, int firstMs)
{
    if (firstMs <= 0)
        firstMs = FirstReconnectMs;
    long long delay = firstMs;
    for (int i = 1; i < attempt && delay < LongestReconnectMs; ++i)
        delay *= 2;
    delay = std::min<long long>(delay, LongestReconnectMs);
    spread = std::clamp(spread, 0.0, 1.0);
    return int(delay - (long long)(double(delay) * spread / 5.0));
}

void CSession::ReportHere(const QString& text)
{
    if (DebugConv)
        DebugConv->AddLine(text, LineKind::Status);
    if (StatusConv)
        StatusConv->AddLine(text, LineKind::Status);
}

// ---------------------------------------------------------------------------- UI thread

void CSession::BeginNewConnection()
{
    LineQueue.clear();
    DiscardPartialNames();
    // Member lists asked for on the last connection are that connection's.
    PrefixesUnsettled = false;
    NamesWanted.clear();
    NamesTimer.stop();
    NoteChannelKeys();
    // What the last connection told of users, topics and modes holds no longer.
    State.Clear();
    // Questions asked of the last connection get no answer now.
    Asked.Clear();
    if (Listing.IsRunning())
        Listing.End();
    EchoWaits.clear();
    TypedCommands.clear();
    MonitorLimit = -1;
    {
        std::lock_guard lock(NotifyLock);
        for (int i = 0; i < NotifyEntries.GetCount(); ++i)
            NotifyEntries.GetAt(i)->Monitored = false;
    }
    ++QueueGeneration;
    // A new connection: its welcome runs the automatic work, its host is not known yet.
    Registered = false;
    LoginRefusedBy = 0;
    SetConnectLabel(QStringLiteral("Disconnect"));
}

void CSession::StartConnection()
{
    if (ThreadAlive.load())
        return;
    // The user's own connect ends any reconnect series and starts at the network's first server.
    ReconnectTimer.stop();
    ReconnectFrom.reset();
    ReconnectAttempt = 0;
    ServerTry = 0;
    StartAtServerTry();
}

void CSession::StartAtServerTry()
{
    BeginNewConnection();
    // A test sink stands for a connection that is always up.
    if (LineSink)
        return;

    auto link = std::make_shared<Connection>();
    const ConnectionTarget target = NextConnectionTarget();
    int port = target.Port;
    if (!CNetSocket::SplitServer(target.Server, &link->Server, &port)) {
        ReportHere(
            ClipToLimit(QStringLiteral("Unable to connect: the port in \"%1\" is not a number.").arg(target.Server)));
        SetConnectLabel(QStringLiteral("Connect"));
        return;
    }
    // Never wrapped to 16 bits: that would reach some other port.
    if (port < 1 || port > 65535) {
        ReportHere(QStringLiteral("Unable to connect: port %1 is not between 1 and 65535.").arg(port));
        SetConnectLabel(QStringLiteral("Connect"));
        return;
    }
    link->Port = port;
    link->Secure = target.Secure;
    // A remembered STS policy moves a plain connection to its secure port.
    ApplyStsPolicy(link->Server, &link->Port, &link->Secure);
    link->Pass = target.Pass;
    link->Ident = target.Ident;
    link->Realname = target.Realname;
    link->Nick = target.Nick;
    link->Codepage = Net().Codepage;
    link->Tls.SecureBehaviour = Settings.ServerSecureBehaviour;
    link->Tls.Fingerprints = PinsFor(link->Server, link->Port, target.Configured);
    // An STS upgrade reaches the same server on its secure port: the pins of the port asked for
    // go with it.
    if (link->Port != port)
        for (const QString& pin : PinsFor(link->Server, port, target.Configured))
            if (!link->Tls.Fingerprints.contains(pin))
                link->Tls.Fingerprints.append(pin);
    link->Sasl = target.Sasl;
    ReadSaslKey(&link->Sasl);
    const QString certificate = target.ClientCertificate;
    if (!certificate.isEmpty())
        link->Tls.ClientCertificate = QDir::isAbsolutePath(certificate) ? certificate
                                                                        : JoinPath(ProgramDirectory(), certificate);
    const int attempt = AttemptOverrideMs.load();
    link->AttemptMs = attempt > 0 ? attempt : CNetSocket::DefaultAttemptTimeoutMs;
    const int handshake = HandshakeOverrideMs.load();
    link->HandshakeMs = handshake > 0 ? handshake : CNetSocket::DefaultHandshakeTimeoutMs;
    const int pingTimeout = PingTimeoutOverrideMs.load();
    link->PingTimeoutMs = pingTimeout > 0 ? pingTimeout
        : Settings.PingTimeout > 0        ? int(std::min<long long>(Settings.PingTimeout * 1000LL, INT_MAX))
                                          : 0;
    StartLink(link);
}

void CSession::StartLink(const std::shared_ptr<Connection>& link)
{
    link->Nick = Nick;
    link->Pacer = COutgoingPacer(PacingLimits());
    ConnectedHost = link->Server;
    ConnectedPort = link->Port;
    ConnectedSecure = link->Secure;
    StsHandled = false;
    StsDuration = -1;
    Caps.Start(link->Sasl);
    const int keepAlive = KeepAliveOverrideMs.load();
    link->KeepAliveMs = uint32_t(keepAlive > 0 ? keepAlive : DefaultKeepAliveMs);
    // The reader stores a remembered certificate through the window, on the UI thread.
    const std::weak_ptr<Connection> weak = link;
    link->Tls.Remember = [weak](const QString& fingerprint) {
        std::shared_ptr<Connection> self = weak.lock();
        if (!self)
            return;
        // The copy of this connection (and of its reconnects) trusts it from now on.
        if (!self->Tls.Fingerprints.contains(fingerprint))
            self->Tls.Fingerprints.append(fingerprint);
        const QString server = self->Server;
        const int port = self->Port;
        self->Post(self, [server, port, fingerprint](CSession* session) {
            session->RememberFingerprint(server, port, fingerprint);
        });
    };
    link->Socket.SetAttemptTimeout(link->AttemptMs);
    link->Socket.SetHandshakeTimeout(link->HandshakeMs);
    link->Socket.SetTlsOptions(link->Tls);
    link->Owner = this;
    link->Running = true;
    link->ReaderAlive = true;
    ++LiveReaders;
    try {
        link->Thread = std::thread(&CSession::ReaderThread, link);
    } catch (const std::system_error& error) {
        --LiveReaders;
        ReportHere(ClipToLimit(QStringLiteral("Unable to start the connection: %1 (%2)")
                                   .arg(error.code().value())
                                   .arg(QString::fromStdString(error.code().message()))));
        SetConnectLabel(QStringLiteral("Connect"));
        return;
    }
    Link = link;
    ThreadAlive = true;
}

QStringList CSession::PinsFor(const QString& host, int port, bool configured) const
{
    const CSettings& net = Net();
    QStringList pins = CNetSocket::ParseFingerprints(
        PinsAt(net.ServerPins, CNetSocket::HostAndPort(host, port)).join(','));
    QString configuredHost;
    int configuredPort = net.ServerPort;
    // The old list belongs to the server it was stored for: the configured one, at its port.
    if (configured && CNetSocket::SplitServer(net.Server, &configuredHost, &configuredPort)
        && configuredHost.compare(host, Qt::CaseInsensitive) == 0 && configuredPort == port)
        for (const QString& pin : CNetSocket::ParseFingerprints(net.ServerFingerprints))
            if (!pins.contains(pin))
                pins.append(pin);
    return pins;
}

void CSession::RememberFingerprint(const QString& server, int port, const QString& fingerprint)
{
    CSettings& net = Net();
    QString host;
    int unused = 0;
    // Pins belong to the network's server; one /server named elsewhere does not get them.
    if (!CNetSocket::SplitServer(net.Server, &host, &unused) || host.compare(server, Qt::CaseInsensitive) != 0) {
        ReportHere(
            QStringLiteral("The certificate %1 is trusted for this connection only: ServerFingerprints belongs to %2.")
                .arg(CNetSocket::FormatFingerprint(fingerprint), net.Server));
        return;
    }
    const QString where = CNetSocket::HostAndPort(server, port);
    const QString plain = CNetSocket::ParseFingerprints(fingerprint).value(0);
    if (plain.isEmpty() || CNetSocket::ParseFingerprints(PinsAt(net.ServerPins, where).join(',')).contains(plain))
        return;
    if (!AddPin(&net.ServerPins, where, plain)) {
        ReportHere(QStringLiteral("The certificate could not be remembered: ServerPins is full."));
        return;
    }
    // A settings file that cannot be written keeps it for this run only, and the line says so.
    const QString text = SaveSettings()
        ? QStringLiteral("Remembered the certificate %1 for %2.")
        : QStringLiteral("Remembered the certificate %1 for %2 until Kelvo exits: the settings file was not saved.");
    ReportHere(text.arg(CNetSocket::FormatFingerprint(fingerprint), server));
}

void CSession::ConnectionEnded(const std::shared_ptr<Connection>& link)
{
    if (Link != link)
        return;
    EndListing();
    // Lost, or an attempt of a reconnect series that failed: the series goes on. The user's
    // QUIT, or a first connect that failed, ends here. AutoReconnect is read now: turned off
    // during a series, it ends the series.
    bool again = Settings.AutoReconnect != 0 && !link->QuitSent && (link->ConnectionLost || link->IsReconnect);
    // A certificate refused on the way back is not tried again and again: the user decides.
    const bool refused = !link->ConnectionLost && link->Socket.LastErrorKind() == NetErrorKind::Certificate;
    if (link->Welcomed) {
        const int settledMs = SettledOverrideMs.load() > 0 ? SettledOverrideMs.load() : SettledConnectionMs;
        if (std::chrono::steady_clock::now() - link->WelcomedAt >= std::chrono::milliseconds(settledMs))
            ReconnectAttempt = 0;
    }
    // A first connect that came to nothing tries the network's next server at once.
    const bool tryNext = !link->Welcomed && !link->QuitSent && !link->IsReconnect && LoginRefusedBy == 0
        && OwnServer.isEmpty() && ServerTry + 1 < int(NetworkServers(Net()).size());
    StopConnection();
    if (tryNext) {
        ++ServerTry;
        ReportHere(QStringLiteral("Trying the next server of the network: %1")
                       .arg(NetworkServers(Net()).value(ServerTry).left(100)));
        StartAtServerTry();
        return;
    }
    if (again && refused) {
        ReportHere(QStringLiteral("Not reconnecting: the server's certificate was refused."));
        again = false;
        ReconnectAttempt = 0;
    }
    if (again && LoginRefusedBy != 0) {
        ReportHere(
            LoginRefusedBy == 464
                ? QStringLiteral("Not reconnecting: the server refused the password (464). Check it, then Connect.")
                : QStringLiteral("Not reconnecting: the server refused the login (465, banned)."));
        again = false;
        ReconnectAttempt = 0;
    }
    if (!again)
        return;
    ReconnectFrom = link;
    ++ReconnectAttempt;
    static thread_local std::mt19937 random{std::random_device{}()};
    const int delay = ReconnectDelayMs(ReconnectAttempt, std::uniform_real_distribution<double>(0.0, 1.0)(random),
                                       ReconnectOverrideMs.load());
    ReportHere(QStringLiteral("Reconnecting in %1 s (attempt %2)...")
                   .arg(QString::number(double(delay) / 1000.0, 'f', delay < 10000 ? 1 : 0))
                   .arg(ReconnectAttempt));
    connect(&ReconnectTimer, &QTimer::timeout, this, &CSession::Reconnect, Qt::UniqueConnection);
    ReconnectTimer.setSingleShot(true);
    ReconnectTimer.start(delay);
}

void CSession::Reconnect()
{
    std::shared_ptr<Connection> from = std::move(ReconnectFrom);
    ReconnectFrom.reset();
    if (!from || ThreadAlive.load() || LineSink)
        return;
    if (!Settings.AutoReconnect) {
        ReconnectAttempt = 0;
        ReportHere(QStringLiteral("Not reconnecting: AutoReconnect is off."));
        return;
    }
    BeginNewConnection();
    // The same server as the lost connection, whatever the settings say now.
    auto link = std::make_shared<Connection>();
    link->Server = from->Server;
    link->Port = from->Port;
    link->Secure = from->Secure;
    link->Pass = from->Pass;
    link->Ident = from->Ident;
    link->Realname = from->Realname;
    link->Codepage = Net().Codepage;
    link->Tls = from->Tls;
    link->AttemptMs = from->AttemptMs;
    link->HandshakeMs = from->HandshakeMs;
    link->PingTimeoutMs = from->PingTimeoutMs;
    link->Sasl = from->Sasl;
    link->IsReconnect = true;
    // A policy learned meanwhile (by another window) moves it to TLS as at a connect.
    ApplyStsPolicy(link->Server, &link->Port, &link->Secure);
    StartLink(link);
}

void CSession::EndAfterServerError()
{
    // The server has said its last word; waiting for it to close (or for the keep-alive to
    // give up) gains nothing. A lost connection, so AutoReconnect decides what follows.
    if (std::shared_ptr<Connection> link = Link)
        link->Lost(link, QStringLiteral("Connection closed by the server."), this);
}

void CSession::CloseConnection()
{
    // The user's own disconnect: nothing reconnects.
    ReconnectTimer.stop();
    ReconnectFrom.reset();
    ReconnectAttempt = 0;
    StopConnection();
}

// After the grace the socket is cut, which ends whatever the reader waits in. False: the
// reader did not end in time.
bool CSession::WaitForReader(const std::shared_ptr<Connection>& link)
{
    std::unique_lock lock(link->StateLock);
    auto readerEnded = [&] { return !link->ReaderAlive; };
    if (link->StateChanged.wait_for(lock, std::chrono::milliseconds(StopGraceMs), readerEnded))
        return true;
    lock.unlock();
    Connection::CutSocket(link);
    lock.lock();
    const int stopWait = OverriddenOr(StopWaitOverrideMs, StopWaitMs);
    return link->StateChanged.wait_for(lock, std::chrono::milliseconds(stopWait - StopGraceMs), readerEnded);
}

void CSession::StopConnection()
{
    EndListing();
    if (std::shared_ptr<Connection> link = Link) {
        RescheduleStsPolicy();
        // A failed attempt that never held a socket ends without any message.
        const bool held = link->Socket.IsOpen() || link->ReaderAlive.load();
        if (held)
            ReportHere(QStringLiteral("Disconnecting..."));
        link->Stop();
        // A connect (name lookup, TCP, TLS, certificate question) does not look at Running.
        // The cut after the grace catches a connect that had not quite begun at the first.
        if (link->Connecting)
            Connection::CutSocket(link);
        if (WaitForReader(link)) {
            link->Thread.join();
            link->FlushBeforeClose();
            int held;
            {
                std::lock_guard lock(link->OutLock);
                held = link->Pacer.HeldLines();
            }
            if (held)
                ReportHere(QStringLiteral("%1 lines held back were not sent.").arg(held));
            {
                std::lock_guard lock(link->OwnerLock);
                link->Owner = nullptr;
            }
            link->Socket.Close();
        } else {
            // Give the reader up: it may still return from where it hangs, but from now on it
            // finds no window to post to and no reason to touch its socket again.
            ReportHere(QStringLiteral("Thread stuck, terminating..."));
            {
                std::lock_guard lock(link->OwnerLock);
                link->Owner = nullptr;
            }
            link->Thread.detach();
        }
        Link.reset();
        if (held)
            ReportHere(QStringLiteral("Disconnected."));
        if (link->Welcomed) {
            QString reason;
            {
                std::lock_guard lock(link->LossLock);
                reason = link->LostReason;
            }
            TellConversationsDisconnected(reason);
        }
    }
    ThreadAlive = false;
    Registered = false;
    SetConnectLabel(QStringLiteral("Connect"));

    if (!Settings.RejoinOnConnect)
        CloseChannels();
}

void CSession::TellConversationsDisconnected(const QString& reason)
{
    const QString text = reason.isEmpty() ? QStringLiteral("* Disconnected.")
                                          : QStringLiteral("* Disconnected: ") + reason;
    for (auto& entry : Named) {
        CConversation* conversation = entry.Value.get();
        conversation->AddLine(text, LineKind::Status);
        // Nobody is known to be in it until the rejoin lists them again.
        if (conversation->Kind == KindChannel)
            static_cast<CChannel*>(conversation)->ClearMembers();
    }
}

void CSession::CloseChannels()
{
    for (bool found = true; found;) {
        found = false;
        for (auto& entry : Named)
            if (entry.Value->Kind == KindChannel) {
                CloseConversation(entry.Value.get());
                found = true;
                break;
            }
    }
}

bool CSession::IsConnected() const
{
    return LineSink || (Link && Link->Connected);
}

void CSession::SendLine(const QString& text)
{
    if (!OnUiThread()) {
        // Nothing but the UI thread uses the window; the reader writes through its own path.
        QPointer<CSession> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, text] {
                if (self)
                    self->SendLine(text);
            },
            Qt::QueuedConnection);
        return;
    }
    QString body = text;
    if (body.endsWith(QLatin1String("\r\n")))
        body.chop(2);
    Send(CIrcCommand::Raw(body));
}

void CSession::Send(const CIrcCommand& command)
{
    if (!IsConnected()) {
        if (StatusConv)
            StatusConv->AddLine(QStringLiteral("Not connected!"), LineKind::Feedback);
        return;
    }
    FittedCommand fitted = FitAndSplit(command, Net().Codepage, OwnSourceLength());
    switch (fitted.Outcome) {
    case FitOutcome::Whole:
    case FitOutcome::Split:
        break;
    case FitOutcome::Invalid:
        // Nothing typed before the first line break goes out as the empty line it was.
        if (command.IsRaw()) {
            fitted.Lines = {WireLine{QByteArrayLiteral("\r\n"), QString(), QString()}};
            break;
        }
        ShowHere(QStringLiteral("Not sent: ") + command.Problem(), LineKind::Feedback);
        return;
    case FitOutcome::NoRoom:
        ShowHere(QStringLiteral("Not sent, the name leaves no room for text: ") + command.Params().value(0).left(60),
                 LineKind::Feedback);
        return;
    default:
        // A line that is not a message is not cut: it goes whole or not at all.
        ShowHere(QStringLiteral("Not sent, longer than one line the server takes: ")
                     + EchoOf(command.ToText()).mid(5, 60),
                 LineKind::Feedback);
        return;
    }
    for (const WireLine& line : fitted.Lines)
        if (!WriteWireLine(line))
            return;
}

bool CSession::WriteWireLine(const WireLine& line)
{
    if (DebugConv)
        DebugConv->AddLine(EchoOf(line.Text), LineKind::Sent);
    NoteTypedCommand(line.Text);
    NoteOutgoingJoin(line.Text);
    if (LineSink) {
        if (!LineSink->WriteLine(line.Bytes)) {
            ReportHere(QStringLiteral("Connection lost while writing: 0"));
            CloseConnection();
            return false;
        }
        return true;
    }
    // The reader writes it; the UI thread never waits for the peer.
    std::shared_ptr<Connection> link = Link;
    if (!link || !link->Connected)
        return false;
    link->Codepage = Net().Codepage;
    if (IsQuit(line.Text))
        link->QuitSent = true;
    return QueueOnLink(link, line.Text, line.Bytes);
}

// Hands one framed line to the reader and says in Status when the pace holds it back or
// refuses it. False when the queue overflowed and the connection is lost.
bool CSession::QueueOnLink(const std::shared_ptr<Connection>& link, const QString& line, const QByteArray& bytes)
{
    switch (link->Queue(bytes, IsUrgentLine(line))) {
    case Connection::Queued::Overflow:
        link->Lost(link,
                   QStringLiteral("Connection lost while writing: %1")
                       .arg(CNetSocket::ErrorText(ENOBUFS, NetErrorKind::System)),
                   this);
        return false;
    case Connection::Queued::Refused: {
        LineRefused = true;
        bool notice;
        {
            std::lock_guard lock(link->OutLock);
            notice = link->Pacer.TakeRefusalNotice();
        }
        if (notice)
            ShowInStatus(QStringLiteral("Too much is waiting to go out: lines are not sent until it has gone, from ")
                             + EchoOf(line).mid(5, 60),
                         LineKind::Feedback);
        break;
    }
    case Connection::Queued::Held: {
        bool notice;
        {
            std::lock_guard lock(link->OutLock);
            notice = link->Pacer.TakeHoldNotice();
        }
        if (notice)
            ShowInStatus(HeldBackNotice(), LineKind::Status);
        break;
    }
    case Connection::Queued::Sent:
        break;
    }
    return true;
}

bool CSession::PaceHasRoomForReply()
{
    std::shared_ptr<Connection> link = Link;
    if (LineSink || !link)
        return true;
    std::lock_guard lock(link->OutLock);
    return link->Pacer.CanSendNow(COutgoingPacer::Limits().BytesPerLine, SendingClockMs());
}

void CSession::OnLinesQueued()
{
    const qsizetype count = LineQueue.size();
    const unsigned generation = QueueGeneration;
    InBatch = true;
    for (qsizetype i = 0; i < count && !LineQueue.isEmpty(); ++i) {
        const QString line = LineQueue.first();
        DispatchLine(line);
        // A new connection emptied the queue; what it holds now is not this batch.
        if (QueueGeneration != generation) {
            InBatch = false;
            return;
        }
        if (!LineQueue.isEmpty())
            LineQueue.removeFirst();
    }
    InBatch = false;
    SettlePrefixes();
}
