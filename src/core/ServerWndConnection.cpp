// The life of one connection: the reader thread, the hand-off of received lines to the UI
// thread, SendLine and the disconnect.
//
// Everything the reader thread uses lives in a Connection shared between it and the window.
// The reader never touches the window itself: its progress lines, the received lines and the
// end of the connection are queued to the UI thread, which checks there that the window still
// owns that connection. The one read of window state off the UI thread is the keep-alive's look
// at the notify list, made under OwnerLock so that an abandoned reader cannot make it.
#include "core/ServerWnd.h"

#include "core/OutgoingPacer.h"
#include "core/OutgoingText.h"
#include "core/SendingClock.h"
#include "display/ConversationWnd.h"
#include "display/Log.h"
#include "net/NetSocket.h"
#include "platform/Codepage.h"
#include "platform/System.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QThread>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

namespace {

constexpr int DefaultKeepAliveMs = 30000;
constexpr int PollIntervalMs = 10;
constexpr int ReadSize = 1023;
// A poll reads at most this much before it hands off, so one batch stays small.
constexpr int ReadsPerPoll = 64;
// More than any IRC line, tags included; a longer line is dropped.
constexpr qsizetype PartialLineLimit = 16384;
// One outgoing line with CR LF fits what a server reads as one line.
constexpr qsizetype OutgoingBodyLimit = WireLineLimit - 2;
// How long CloseConnection waits for the reader: about five seconds in all. After the grace
// the socket is shut down, which cuts any blocking call short.
constexpr int StopGraceMs = 250;
constexpr int StopWaitMs = 5010;
// Lines wait in the connection until the socket takes them. A peer that takes nothing for the
// write timeout, or lets this much pile up, has as good as gone.
constexpr qsizetype OutgoingLimit = qsizetype(1) << 20;
constexpr int WriteStallMs = CNetSocket::DefaultWriteTimeoutMs;
// How long CloseConnection lets what is still queued (the QUIT) go out before it closes.
constexpr int CloseFlushMs = 1000;
constexpr ColorRef EchoColor = 0x808080;

std::atomic<int> KeepAliveOverrideMs{0};
std::atomic<int> AttemptOverrideMs{0};
std::atomic<int> HandshakeOverrideMs{0};
std::atomic<int> PingTimeoutOverrideMs{0};
std::atomic<int> ReconnectOverrideMs{0};
std::atomic<int> WriteStallOverrideMs{0};
std::atomic<int> StopWaitOverrideMs{0};

int OverriddenOr(const std::atomic<int>& override, int normal)
{
    const int value = override.load();
    return value > 0 ? value : normal;
}

constexpr int FirstReconnectMs = 2000;
constexpr int LongestReconnectMs = 5 * 60 * 1000;
std::atomic<int> LiveReaders{0};
std::mutex ConnectHookLock;
std::function<void()> ConnectHook;

bool OnUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

QString Clip(QString text)
{
    // Formatted messages were sized for 2000 wide characters.
    if (text.size() > 1999)
        text.truncate(1999);
    return text;
}

// The encoded line as it goes on the wire: cut at an inner CR, LF or zero character, cut to fit
// one line at a character boundary, and always ended by CR LF.
QByteArray FrameOutgoing(uint32_t codepage, const QString& text)
{
    QString body = text;
    if (body.endsWith(QLatin1String("\r\n")))
        body.chop(2);
    for (qsizetype i = 0; i < body.size(); ++i)
        if (body.at(i) == QLatin1Char('\r') || body.at(i) == QLatin1Char('\n') || body.at(i).unicode() == 0) {
            body.truncate(i);
            break;
        }
    QByteArray bytes = EncodeOutgoing(codepage, body);
    if (bytes.size() > OutgoingBodyLimit) {
        // The longest prefix of whole characters that fits.
        qsizetype lo = 0, hi = body.size();
        while (lo < hi) {
            const qsizetype mid = (lo + hi + 1) / 2;
            if (EncodeOutgoing(codepage, body.left(mid)).size() <= OutgoingBodyLimit)
                lo = mid;
            else
                hi = mid - 1;
        }
        if (lo > 0 && body.at(lo - 1).isHighSurrogate())
            --lo;
        bytes = EncodeOutgoing(codepage, body.left(lo));
    }
    const qsizetype zeroByte = bytes.indexOf('\0');
    if (zeroByte >= 0)
        bytes.truncate(zeroByte);
    bytes.append("\r\n", 2);
    return bytes;
}

QString EchoOf(const QString& text)
{
    // The password never shows, however the command word is written.
    if (text.startsWith(QLatin1String("PASS "), Qt::CaseInsensitive))
        return QStringLiteral("[>>] PASS ");
    // A login payload is the password in base64; only the mechanism and the markers are shown.
    if (text.startsWith(QLatin1String("AUTHENTICATE "))) {
        const QString argument = text.mid(13).trimmed();
        const bool plain = argument == QLatin1String("+") || argument == QLatin1String("*")
                           || argument.compare(QLatin1String("PLAIN"), Qt::CaseInsensitive) == 0
                           || argument.compare(QLatin1String("EXTERNAL"), Qt::CaseInsensitive) == 0
                           || argument.compare(QLatin1String("SCRAM-SHA-256"), Qt::CaseInsensitive) == 0;
        return plain ? QStringLiteral("[>>] AUTHENTICATE ") + argument : QStringLiteral("[>>] AUTHENTICATE ");
    }
    QString shown = text;
    if (shown.endsWith(QLatin1String("\r\n")))
        shown.chop(2);
    return QStringLiteral("[>>] ") + shown;
}

// One complete received line (without its LF): cut at a zero byte, decoded on its own (a line
// that does not survive the code page reads as code page 0), trimmed. In code page 0 a line
// that is not UTF-8 as a whole is read piece by piece between spaces, so one stray byte in the
// text cannot change how the sender's nick reads.
QString DecodeLine(uint32_t codepage, QByteArray bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    QString text;
    if (DecodeRoundTrip(codepage, bytes, &text) || (codepage != cp::Acp && DecodeRoundTrip(cp::Acp, bytes, &text)))
        return std::move(text).trimmed();
    QStringList pieces;
    for (const QByteArray& piece : bytes.split(' '))
        pieces.append(DecodeBytes(cp::Acp, piece));
    return pieces.join(QLatin1Char(' ')).trimmed();
}

// ":srv 001 me :Welcome": the server has taken the registration.
bool IsWelcome(QStringView line)
{
    // Walks the words in place: this runs for every line until the welcome.
    qsizetype at = 0;
    const auto nextWord = [&]() {
        while (at < line.size() && line[at] == QLatin1Char(' '))
            ++at;
        const qsizetype from = at;
        while (at < line.size() && line[at] != QLatin1Char(' '))
            ++at;
        return line.sliced(from, at - from);
    };
    QStringView word = nextWord();
    if (word.startsWith(QLatin1Char('@')))
        word = nextWord();
    if (word.startsWith(QLatin1Char(':')))
        word = nextWord();
    return word == QLatin1String("001");
}

bool IsQuit(const QString& line)
{
    return line.trimmed().section(QLatin1Char(' '), 0, 0).compare(QLatin1String("QUIT"), Qt::CaseInsensitive) == 0;
}

} // namespace

struct CServerWnd::Connection {
    // Copies taken by StartConnection: the reader never reads Settings or the window's Nick.
    QString Server; // the host part of the Server setting
    int Port = 0;
    bool Secure = false;
    QString Pass, Ident, Realname, Nick;
    std::atomic<uint32_t> Codepage{0}; // the UI thread keeps it current
    uint32_t KeepAliveMs = DefaultKeepAliveMs;
    TlsOptions Tls;
    int AttemptMs = CNetSocket::DefaultAttemptTimeoutMs;
    int HandshakeMs = CNetSocket::DefaultHandshakeTimeoutMs;
    int PingTimeoutMs = 0; // 0: a silent server is never given up
    CapConfig Sasl;
    bool IsReconnect = false; // started by the automatic reconnect

    // The user ended it (QUIT sent): no reconnect follows.
    std::atomic<bool> QuitSent{false};
    std::atomic<bool> Welcomed{false}; // under the UI thread: the server sent 001
    // Reader only: when the first keep-alive that nothing has answered yet went out.
    std::chrono::steady_clock::time_point AwaitingSince{};
    bool Awaiting = false;

    CNetSocket Socket;
    std::thread Thread; // joined or detached by the UI thread in CloseConnection

    // Encoded lines not yet taken by the socket, in the order they were sent. Any thread
    // appends; only the reader writes them out (and CloseConnection once the reader is gone),
    // so a blocked peer never holds the UI thread and lines never interleave.
    std::mutex OutLock;
    QByteArray Outgoing;
    bool OutgoingOverflowed = false;
    std::chrono::steady_clock::time_point LastProgress; // of Outgoing, under OutLock
    COutgoingPacer Pacer;                                 // lines held back, under OutLock

    // Running: the loop goes on. ReaderAlive: the reader has not ended yet. Both change under
    // StateLock so that StateChanged wakes the waits at once.
    std::atomic<bool> Running{false};
    std::atomic<bool> ReaderAlive{false};
    std::atomic<bool> ConnectionLost{false};
    std::atomic<bool> Connecting{false};
    std::atomic<bool> Connected{false}; // registration may be written
    std::mutex StateLock;
    std::condition_variable StateChanged;
    uint64_t HandOffsSent = 0; // reader only
    uint64_t HandOffsDone = 0; // under StateLock
    bool WriteWanted = false;  // under StateLock: Outgoing has new bytes for the reader
    std::mutex LossLock;       // the first loss reports; later ones (and a close) stay quiet

    // The window while it owns this connection; null once CloseConnection is through with it
    // (or gave the reader up). Written on the UI thread under OwnerLock; the reader reads it
    // only under OwnerLock.
    std::mutex OwnerLock;
    CServerWnd* Owner = nullptr;

    // Reader only.
    QByteArray PartialLine;
    bool DroppingLine = false;
    bool MoreToRead = false; // the last poll stopped at its budget with data still waiting

    void Stop()
    {
        {
            std::lock_guard lock(StateLock);
            Running = false;
        }
        StateChanged.notify_all();
    }

    void ReaderEnded()
    {
        {
            std::lock_guard lock(StateLock);
            ReaderAlive = false;
        }
        StateChanged.notify_all();
    }

    // Queues fn for the UI thread, where it runs only while the window still owns this
    // connection. Nothing is queued once the reader has been given up.
    bool Post(const std::shared_ptr<Connection>& self, std::function<void(CServerWnd*)> fn)
    {
        std::lock_guard lock(OwnerLock);
        QCoreApplication* app = QCoreApplication::instance();
        if (!Owner || !app)
            return false;
        QMetaObject::invokeMethod(
            app,
            [self, fn = std::move(fn)] {
                if (CServerWnd* window = self->Owner)
                    fn(window);
            },
            Qt::QueuedConnection);
        return true;
    }

    // Reader thread: the reader's own line (echo, encode with the connection's code page,
    // queue, flush). A failure ends the loop; the UI thread closes on the closed report.
    bool Transmit(const std::shared_ptr<Connection>& self, const QString& text);
    // Any thread: appends one encoded line (or holds it back for the pace) and wakes the reader.
    // Overflow: the queue is past its bound (the bytes are dropped; the caller reports the
    // loss). Refused: too much is held back; only this line is dropped.
    enum class Queued { Sent, Held, Refused, Overflow };
    Queued Queue(const QByteArray& bytes, bool urgent = true);
    // Moves the held lines whose turn has come to Outgoing; under OutLock.
    void ReleaseHeld();
    // Reader thread: writes what the socket takes now. False when the connection was lost
    // (write error, overflow or stall), reported already.
    bool Flush(const std::shared_ptr<Connection>& self);
    // UI thread, reader gone: gives what is queued up to CloseFlushMs to go out.
    void FlushBeforeClose();
    // Reader thread: cuts received bytes into lines, appending complete ones to batch.
    void Frame(const std::shared_ptr<Connection>& self, const char* data, int size, QList<QByteArray>* batch);
    // Reader thread: has the UI thread dispatch the lines and waits until it has, or until the
    // connection is being closed.
    void HandOff(const std::shared_ptr<Connection>& self, const QList<QByteArray>& lines);
    // The loop ends and the UI thread is told to close. Called with here by the owning window
    // on the UI thread, which shows the reason at once instead of posting it.
    void Lost(const std::shared_ptr<Connection>& self, const QString& reason, CServerWnd* here = nullptr);

    // Shuts the socket down from a thread of its own, so a call stuck inside it cannot block
    // the UI thread; whatever the reader was waiting in returns with a failure.
    static void CutSocket(const std::shared_ptr<Connection>& self)
    {
        try {
            std::thread([self] { self->Socket.Close(); }).detach();
        } catch (const std::system_error&) {
        }
    }
};

void CServerWnd::SetKeepAliveIntervalForTests(int milliseconds)
{
    KeepAliveOverrideMs = milliseconds > 0 ? milliseconds : 0;
}

void CServerWnd::SetTimeLimitsForTests(const TimeLimits& limits)
{
    AttemptOverrideMs = std::max(limits.AttemptMs, 0);
    HandshakeOverrideMs = std::max(limits.HandshakeMs, 0);
    PingTimeoutOverrideMs = std::max(limits.PingTimeoutMs, 0);
    ReconnectOverrideMs = std::max(limits.ReconnectMs, 0);
    WriteStallOverrideMs = std::max(limits.WriteStallMs, 0);
    StopWaitOverrideMs = std::max(limits.StopWaitMs, 0);
}

int CServerWnd::ReconnectDelayMs(int attempt, double spread, int firstMs)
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

void CServerWnd::SetConnectHookForTests(std::function<void()> hook)
{
    std::lock_guard lock(ConnectHookLock);
    ConnectHook = std::move(hook);
}

int CServerWnd::ReaderThreadsRunning()
{
    return LiveReaders.load();
}

void CServerWnd::ReportHere(const QString& text)
{
    if (DebugWnd)
        DebugWnd->AddLine(text, Settings.ModeColor);
    if (StatusWnd)
        StatusWnd->AddLine(text, Settings.ModeColor);
}

// ---------------------------------------------------------------------------- UI thread

void CServerWnd::StartConnection()
{
    if (ThreadAlive.load())
        return;
    // The user's own connect ends any reconnect series.
    ReconnectTimer.stop();
    ReconnectFrom.reset();
    ReconnectAttempt = 0;
    LineQueue.clear();
    DiscardPartialNames();
    ++QueueGeneration;
    // A new connection: its welcome runs the automatic work, its host is not known yet.
    Registered = false;
    OwnUser.clear();
    OwnHost.clear();
    emit ConnectLabelChanged(QStringLiteral("Disconnect"));
    // A test sink stands for a connection that is always up.
    if (LineSink)
        return;

    auto link = std::make_shared<Connection>();
    const ConnectionTarget target = NextConnectionTarget();
    int port = target.Port;
    if (!CNetSocket::SplitServer(target.Server, &link->Server, &port)) {
        ReportHere(Clip(QStringLiteral("Unable to connect: the port in \"%1\" is not a number.").arg(target.Server)));
        emit ConnectLabelChanged(QStringLiteral("Connect"));
        return;
    }
    // Never wrapped to 16 bits: that would reach some other port.
    if (port < 1 || port > 65535) {
        ReportHere(QStringLiteral("Unable to connect: port %1 is not between 1 and 65535.").arg(port));
        emit ConnectLabelChanged(QStringLiteral("Connect"));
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
    link->Codepage = Settings.Codepage;
    link->Tls.SecureBehaviour = Settings.ServerSecureBehaviour;
    link->Tls.Fingerprints = CNetSocket::ParseFingerprints(target.Fingerprints);
    link->Sasl = target.Sasl;
    const QString certificate = target.ClientCertificate;
    if (!certificate.isEmpty())
        link->Tls.ClientCertificate = QDir::isAbsolutePath(certificate)
            ? certificate
            : JoinPath(ProgramDirectory(), certificate);
    const int attempt = AttemptOverrideMs.load();
    link->AttemptMs = attempt > 0 ? attempt : CNetSocket::DefaultAttemptTimeoutMs;
    const int handshake = HandshakeOverrideMs.load();
    link->HandshakeMs = handshake > 0 ? handshake : CNetSocket::DefaultHandshakeTimeoutMs;
    const int pingTimeout = PingTimeoutOverrideMs.load();
    link->PingTimeoutMs = pingTimeout > 0 ? pingTimeout
        : Settings.PingTimeout > 0           ? int(std::min<long long>(Settings.PingTimeout * 1000LL, INT_MAX))
                                             : 0;
    StartLink(link);
}

void CServerWnd::StartLink(const std::shared_ptr<Connection>& link)
{
    link->Nick = Nick;
    link->Pacer = COutgoingPacer(PacingLimits());
    ConnectedHost = link->Server;
    ConnectedPort = link->Port;
    ConnectedSecure = link->Secure;
    StsHandled = false;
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
        self->Post(self, [server, fingerprint](CServerWnd* window) { window->RememberFingerprint(server, fingerprint); });
    };
    link->Socket.SetAttemptTimeout(link->AttemptMs);
    link->Socket.SetHandshakeTimeout(link->HandshakeMs);
    link->Socket.SetTlsOptions(link->Tls);
    link->Owner = this;
    link->Running = true;
    link->ReaderAlive = true;
    ++LiveReaders;
    try {
        link->Thread = std::thread(&CServerWnd::ReaderThread, link);
    } catch (const std::system_error& error) {
        --LiveReaders;
        ReportHere(Clip(QStringLiteral("Unable to start the connection: %1 (%2)")
                            .arg(error.code().value())
                            .arg(QString::fromStdString(error.code().message()))));
        emit ConnectLabelChanged(QStringLiteral("Connect"));
        return;
    }
    Link = link;
    ThreadAlive = true;
}

void CServerWnd::RememberFingerprint(const QString& server, const QString& fingerprint)
{
    QString host;
    int port = 0;
    // The setting belongs to the Server setting; one changed meanwhile does not get it.
    if (!CNetSocket::SplitServer(Settings.Server, &host, &port) || host.compare(server, Qt::CaseInsensitive) != 0) {
        ReportHere(QStringLiteral("The certificate %1 is trusted for this connection only: ServerFingerprints belongs to %2.")
                       .arg(CNetSocket::FormatFingerprint(fingerprint), Settings.Server));
        return;
    }
    if (CNetSocket::ParseFingerprints(Settings.ServerFingerprints).contains(fingerprint))
        return;
    QString list = Settings.ServerFingerprints.trimmed();
    if (!list.isEmpty())
        list += QLatin1Char(',');
    list += CNetSocket::FormatFingerprint(fingerprint);
    if (list.size() > SettingStringLimit) {
        ReportHere(QStringLiteral("The certificate could not be remembered: ServerFingerprints is full."));
        return;
    }
    Settings.ServerFingerprints = list;
    // A settings file that cannot be written keeps it for this run only, and the line says so.
    const QString text = SaveSettings()
        ? QStringLiteral("Remembered the certificate %1 for %2.")
        : QStringLiteral("Remembered the certificate %1 for %2 until Kelvo exits: the settings file was not saved.");
    ReportHere(text.arg(CNetSocket::FormatFingerprint(fingerprint), server));
}

void CServerWnd::ConnectionEnded(const std::shared_ptr<Connection>& link)
{
    if (Link != link)
        return;
    // Lost, or an attempt of a reconnect series that failed: the series goes on. The user's
    // QUIT, or a first connect that failed, ends here. AutoReconnect is read now: turned off
    // during a series, it ends the series.
    bool again = Settings.AutoReconnect != 0 && !link->QuitSent && (link->ConnectionLost || link->IsReconnect);
    // A certificate refused on the way back is not tried again and again: the user decides.
    const bool refused = !link->ConnectionLost && link->Socket.LastErrorKind() == NetErrorKind::Certificate;
    if (link->Welcomed)
        ReconnectAttempt = 0;
    StopConnection();
    if (again && refused) {
        ReportHere(QStringLiteral("Not reconnecting: the server's certificate was refused."));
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
    connect(&ReconnectTimer, &QTimer::timeout, this, &CServerWnd::Reconnect, Qt::UniqueConnection);
    ReconnectTimer.setSingleShot(true);
    ReconnectTimer.start(delay);
}

void CServerWnd::Reconnect()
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
    LineQueue.clear();
    DiscardPartialNames();
    ++QueueGeneration;
    // A new connection: its welcome runs the automatic work, its host is not known yet.
    Registered = false;
    OwnUser.clear();
    OwnHost.clear();
    emit ConnectLabelChanged(QStringLiteral("Disconnect"));
    // The same server as the lost connection, whatever the settings say now.
    auto link = std::make_shared<Connection>();
    link->Server = from->Server;
    link->Port = from->Port;
    link->Secure = from->Secure;
    link->Pass = from->Pass;
    link->Ident = from->Ident;
    link->Realname = from->Realname;
    link->Codepage = Settings.Codepage;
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

void CServerWnd::CloseConnection()
{
    // The user's own disconnect: nothing reconnects.
    ReconnectTimer.stop();
    ReconnectFrom.reset();
    ReconnectAttempt = 0;
    StopConnection();
}

void CServerWnd::StopConnection()
{
    if (std::shared_ptr<Connection> link = Link) {
        // A failed attempt that never held a socket ends without any message.
        const bool held = link->Socket.IsOpen() || link->ReaderAlive.load();
        if (held)
            ReportHere(QStringLiteral("Disconnecting..."));
        link->Stop();
        // A connect (name lookup, TCP, TLS, certificate question) does not look at Running.
        // The cut after the grace catches a connect that had not quite begun at the first.
        if (link->Connecting)
            Connection::CutSocket(link);
        bool ended;
        {
            std::unique_lock lock(link->StateLock);
            auto readerEnded = [&] { return !link->ReaderAlive; };
            ended = link->StateChanged.wait_for(lock, std::chrono::milliseconds(StopGraceMs), readerEnded);
            if (!ended) {
                lock.unlock();
                Connection::CutSocket(link);
                lock.lock();
                const int stopWait = OverriddenOr(StopWaitOverrideMs, StopWaitMs);
                ended = link->StateChanged.wait_for(lock, std::chrono::milliseconds(stopWait - StopGraceMs),
                                                    readerEnded);
            }
        }
        if (ended) {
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
    }
    ThreadAlive = false;
    Registered = false;
    emit ConnectLabelChanged(QStringLiteral("Connect"));

    if (!Settings.RejoinOnConnect) {
        for (bool found = true; found;) {
            found = false;
            for (int i = 0; i < Windows.GetCount(); ++i)
                if (Windows.GetAt(i)->Kind == KindChannel) {
                    CloseWindowByName(Windows.GetAt(i)->Name);
                    found = true;
                    break;
                }
        }
    }
}

bool CServerWnd::IsConnected() const
{
    return LineSink || (Link && Link->Connected);
}

void CServerWnd::SendLine(const QString& text)
{
    if (!OnUiThread()) {
        // Nothing but the UI thread uses the window; the reader writes through its own path.
        QPointer<CServerWnd> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, text] {
                if (self)
                    self->SendLine(text);
            },
            Qt::QueuedConnection);
        return;
    }
    const bool connected = LineSink || (Link && Link->Connected);
    if (!connected) {
        if (StatusWnd)
            StatusWnd->AddLine(QStringLiteral("Not connected!"), Settings.ForegroundColor);
        return;
    }
    const FittedLines fitted = FitOutgoingLine(Settings.Codepage, text, OwnSourceLength());
    if (fitted.TooLong)
        ShowInStatus(QStringLiteral("Not sent, longer than one line the server takes: ") + EchoOf(text).mid(5, 60),
                     Settings.ForegroundColor);
    for (const QString& line : fitted.Lines) {
        if (DebugWnd)
            DebugWnd->AddLine(EchoOf(line), EchoColor);
        const QByteArray bytes = FrameOutgoing(Settings.Codepage, line);
        if (LineSink) {
            if (!LineSink->WriteLine(bytes)) {
                ReportHere(QStringLiteral("Connection lost while writing: 0"));
                CloseConnection();
                return;
            }
            continue;
        }
        // The reader writes it; the UI thread never waits for the peer.
        std::shared_ptr<Connection> link = Link;
        if (!link || !link->Connected)
            return;
        link->Codepage = Settings.Codepage;
        if (IsQuit(line))
            link->QuitSent = true;
        switch (link->Queue(bytes, IsUrgentLine(line))) {
        case Connection::Queued::Overflow:
            link->Lost(link, QStringLiteral("Connection lost while writing: %1").arg(CNetSocket::ErrorText(ENOBUFS, NetErrorKind::System)), this);
            return;
        case Connection::Queued::Refused: {
            bool notice;
            {
                std::lock_guard lock(link->OutLock);
                notice = link->Pacer.TakeRefusalNotice();
            }
            if (notice)
                ShowInStatus(QStringLiteral("Too much is waiting to go out: lines are not sent until it has gone, from ")
                                 + EchoOf(line).mid(5, 60),
                             Settings.ForegroundColor);
            break;
        }
        case Connection::Queued::Held: {
            bool notice;
            {
                std::lock_guard lock(link->OutLock);
                notice = link->Pacer.TakeHoldNotice();
            }
            if (notice)
                ShowInStatus(HeldBackNotice(), Settings.ModeColor);
            break;
        }
        case Connection::Queued::Sent:
            break;
        }
    }
}

bool CServerWnd::PaceHasRoomForReply()
{
    std::shared_ptr<Connection> link = Link;
    if (LineSink || !link)
        return true;
    std::lock_guard lock(link->OutLock);
    return link->Pacer.CanSendNow(COutgoingPacer::Limits().BytesPerLine, SendingClockMs());
}

void CServerWnd::OnLinesQueued()
{
    const qsizetype count = LineQueue.size();
    const unsigned generation = QueueGeneration;
    for (qsizetype i = 0; i < count && !LineQueue.isEmpty(); ++i) {
        const QString line = LineQueue.first();
        DispatchLine(line);
        // A new connection emptied the queue; what it holds now is not this batch.
        if (QueueGeneration != generation)
            return;
        if (!LineQueue.isEmpty())
            LineQueue.removeFirst();
    }
}

void CServerWnd::OnServerClosed()
{
    CloseConnection();
}


// ------------------------------------------------------------------------- reader thread

void CServerWnd::ReportToWindows(const std::shared_ptr<Connection>& link, const QString& text)
{
    // Once the connection is being closed its failures are the close's own doing.
    if (!link->Running)
        return;
    link->Post(link, [text](CServerWnd* window) { window->ReportHere(text); });
}

bool CServerWnd::Connection::Transmit(const std::shared_ptr<Connection>& self, const QString& text)
{
    if (!Running)
        return false;
    const QString echo = EchoOf(text);
    Post(self, [echo](CServerWnd* window) {
        if (window->DebugWnd)
            window->DebugWnd->AddLine(echo, EchoColor);
    });
    if (Queue(FrameOutgoing(Codepage, text)) == Queued::Overflow) {
        Lost(self, QStringLiteral("Connection lost while writing: %1").arg(CNetSocket::ErrorText(ENOBUFS, NetErrorKind::System)));
        return false;
    }
    return Flush(self);
}

CServerWnd::Connection::Queued CServerWnd::Connection::Queue(const QByteArray& bytes, bool urgent)
{
    COutgoingPacer::Outcome outcome;
    {
        std::lock_guard lock(OutLock);
        if (OutgoingOverflowed)
            return Queued::Overflow;
        QByteArray ready;
        outcome = Pacer.Push(bytes, urgent, SendingClockMs(), &ready);
        if (outcome == COutgoingPacer::Outcome::Refused)
            return Queued::Refused;
        if (Outgoing.size() + ready.size() > OutgoingLimit) {
            OutgoingOverflowed = true;
            return Queued::Overflow;
        }
        if (Outgoing.isEmpty())
            LastProgress = std::chrono::steady_clock::now();
        Outgoing += ready;
    }
    if (outcome == COutgoingPacer::Outcome::Held)
        return Queued::Held;
    {
        std::lock_guard lock(StateLock);
        WriteWanted = true;
    }
    StateChanged.notify_all();
    return Queued::Sent;
}

void CServerWnd::Connection::ReleaseHeld()
{
    QByteArray ready;
    Pacer.Release(SendingClockMs(), &ready);
    if (ready.isEmpty())
        return;
    if (Outgoing.size() + ready.size() > OutgoingLimit) {
        OutgoingOverflowed = true;
        return;
    }
    if (Outgoing.isEmpty())
        LastProgress = std::chrono::steady_clock::now();
    Outgoing += ready;
}

bool CServerWnd::Connection::Flush(const std::shared_ptr<Connection>& self)
{
    int error = 0;
    {
        std::lock_guard lock(OutLock);
        ReleaseHeld();
        if (OutgoingOverflowed)
            error = ENOBUFS;
        while (!error && !Outgoing.isEmpty()) {
            const int n = Socket.TryWrite(Outgoing.constData(), int(qMin<qsizetype>(Outgoing.size(), INT_MAX)));
            if (n < 0) {
                error = Socket.LastError();
                break;
            }
            if (n == 0)
                break;
            Outgoing.remove(0, n);
            LastProgress = std::chrono::steady_clock::now();
        }
        if (!error && !Outgoing.isEmpty()
            && std::chrono::steady_clock::now() - LastProgress
                   >= std::chrono::milliseconds(OverriddenOr(WriteStallOverrideMs, WriteStallMs)))
            error = ETIMEDOUT;
    }
    if (!error)
        return true;
    Lost(self, Clip(QStringLiteral("Connection lost while writing: %1")
                        .arg(CNetSocket::ErrorText(error, error == ENOBUFS || error == ETIMEDOUT
                                                              ? NetErrorKind::System
                                                              : self->Socket.LastErrorKind()))));
    return false;
}

void CServerWnd::Connection::FlushBeforeClose()
{
    if (!Connected || ConnectionLost)
        return;
    std::lock_guard lock(OutLock);
    if (Outgoing.isEmpty() || OutgoingOverflowed)
        return;
    Socket.SetWriteTimeout(CloseFlushMs);
    Socket.Write(Outgoing.constData(), int(Outgoing.size()));
    Outgoing.clear();
}

void CServerWnd::Connection::Lost(const std::shared_ptr<Connection>& self, const QString& reason, CServerWnd* here)
{
    std::lock_guard lock(LossLock);
    if (!Running)
        return;
    if (here)
        here->ReportHere(Clip(reason));
    else
        ReportToWindows(self, reason);
    Connected = false;
    ConnectionLost = true;
    Stop();
}

void CServerWnd::Connection::Frame(const std::shared_ptr<Connection>& self, const char* data, int size,
                                   QList<QByteArray>* batch)
{
    int pos = 0;
    while (pos < size) {
        const char* lf = static_cast<const char*>(std::memchr(data + pos, '\n', size_t(size - pos)));
        const int end = lf ? int(lf - data) : size;
        if (!DroppingLine) {
            if (PartialLine.size() + (end - pos) > PartialLineLimit) {
                DroppingLine = true;
                PartialLine.clear();
                Post(self, [](CServerWnd* window) {
                    if (window->DebugWnd)
                        window->DebugWnd->AddLine(
                            QStringLiteral("Received a line longer than %1 bytes: dropped it.").arg(PartialLineLimit),
                            Settings.ModeColor);
                });
            } else {
                PartialLine.append(data + pos, end - pos);
            }
        }
        if (!lf)
            break;
        if (!DroppingLine)
            batch->append(PartialLine);
        PartialLine.clear();
        DroppingLine = false;
        pos = end + 1;
    }
}

void CServerWnd::Connection::HandOff(const std::shared_ptr<Connection>& self, const QList<QByteArray>& lines)
{
    const uint64_t ticket = ++HandOffsSent;
    auto finished = [self, ticket] {
        {
            std::lock_guard lock(self->StateLock);
            self->HandOffsDone = ticket;
        }
        self->StateChanged.notify_all();
    };
    {
        std::lock_guard lock(OwnerLock);
        QCoreApplication* app = QCoreApplication::instance();
        if (!Owner || !app)
            return;
        QMetaObject::invokeMethod(
            app,
            [self, lines, finished] {
                CServerWnd* window = self->Owner;
                if (window && window->Link == self) {
                    // The batch's log entries go out in one write per file when it is done.
                    const CLogBatch logBatch;
                    // Decoded here, with the code page as it is now: a change applies at once.
                    self->Codepage = Settings.Codepage;
                    for (const QByteArray& line : lines) {
                        window->LineQueue.append(DecodeLine(Settings.Codepage, line));
                        if (!self->Welcomed && IsWelcome(window->LineQueue.last()))
                            self->Welcomed = true;
                    }
                    window->OnLinesQueued();
                }
                finished();
            },
            Qt::QueuedConnection);
    }
    // Lines the UI thread sends meanwhile go out at once.
    std::unique_lock lock(StateLock);
    for (;;) {
        StateChanged.wait(lock, [&] { return HandOffsDone >= ticket || !Running || WriteWanted; });
        if (HandOffsDone >= ticket || !Running)
            return;
        WriteWanted = false;
        lock.unlock();
        Flush(self);
        lock.lock();
    }
}

void CServerWnd::ReaderThread(std::shared_ptr<Connection> link)
{
    link->PartialLine.clear();
    link->DroppingLine = false;
    link->ConnectionLost = false;
    if (!ConnectAndRegister(link)) {
        link->ReaderEnded();
        link->Post(link, [link](CServerWnd* window) { window->ConnectionEnded(link); });
        --LiveReaders;
        return;
    }
    uint32_t noted = GetTickCount();
    while (link->Running) {
        ReadAvailable(link);
        if (!link->Running || !link->Flush(link))
            break;
        const uint32_t now = GetTickCount();
        if (now - noted > link->KeepAliveMs) {
            noted = now;
            KeepAlive(link);
            if (!link->Awaiting) {
                link->Awaiting = true;
                link->AwaitingSince = std::chrono::steady_clock::now();
            }
        }
        // A server that answers nothing at all, not even the keep-alive, has gone.
        if (link->Awaiting && link->PingTimeoutMs > 0
            && std::chrono::steady_clock::now() - link->AwaitingSince >= std::chrono::milliseconds(link->PingTimeoutMs)) {
            link->Lost(link, QStringLiteral("Connection lost: the server has not answered for %1 seconds.")
                                 .arg((link->PingTimeoutMs + 999) / 1000));
            break;
        }
        if (link->MoreToRead)
            continue;
        std::unique_lock lock(link->StateLock);
        link->StateChanged.wait_for(lock, std::chrono::milliseconds(PollIntervalMs),
                                    [&] { return !link->Running || link->WriteWanted; });
        link->WriteWanted = false;
    }
    link->ReaderEnded();
    if (link->ConnectionLost)
        link->Post(link, [link](CServerWnd* window) { window->ConnectionEnded(link); });
    --LiveReaders;
}

bool CServerWnd::ConnectAndRegister(const std::shared_ptr<Connection>& link)
{
    ReportToWindows(link, Clip(QStringLiteral("Connecting to %1%2...")
                                  .arg(CNetSocket::HostAndPort(link->Server, link->Port))
                                  .arg(link->Secure ? QStringLiteral(" (secure)") : QString())));
    link->Connecting = true;
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(ConnectHookLock);
            hook = ConnectHook;
        }
        if (hook && link->Running)
            hook();
    }
    bool ok = false;
    // Stopped already: the socket is not touched at all.
    if (link->Running) {
        QByteArray host = EncodeText(cp::Acp, link->Server);
        if (host.size() > 2047)
            host.truncate(2047);
        const std::weak_ptr<Connection> weak = link;
        ok = link->Socket.Connect(
            host, link->Port,
            [weak](const QString& text) {
                if (std::shared_ptr<Connection> self = weak.lock())
                    ReportToWindows(self, text);
            },
            link->Secure);
    }
    link->Connecting = false;
    if (!ok || !link->Running)
        return false;
    ReportToWindows(link, QStringLiteral("Connected."));
    // Capabilities first: a server that knows them holds the registration until CAP END.
    link->Transmit(link, QStringLiteral("CAP LS 302"));
    if (!link->Pass.isEmpty())
        link->Transmit(link, QStringLiteral("PASS ") + link->Pass);
    link->Transmit(link, QStringLiteral("NICK ") + link->Nick);
    link->Transmit(link, QStringLiteral("USER ") + link->Ident + QStringLiteral(" \"dummy\" \"") + link->Server
                             + QStringLiteral("\" :") + link->Realname);
    // Only now may the user's lines follow: the registration is queued first.
    if (link->Running && !link->ConnectionLost)
        link->Connected = true;
    link->Post(link, [](CServerWnd* window) { window->NickAttempt = 0; window->Registered = false; });
    // A failed registration write has ended the loop already; the closed report follows.
    return true;
}

void CServerWnd::ReadAvailable(const std::shared_ptr<Connection>& link)
{
    link->MoreToRead = false;
    if (!link->Socket.IsReadable())
        return;
    QList<QByteArray> batch;
    char buffer[ReadSize + 1];
    for (int reads = 0; reads < ReadsPerPoll && link->Running; ++reads) {
        const int n = link->Socket.Read(buffer, ReadSize);
        if (n <= 0) {
            // What this poll completed was received before the end: it is dispatched first.
            if (!batch.isEmpty())
                link->HandOff(link, batch);
            if (n == 0)
                link->Lost(link, QStringLiteral("Connection closed by the server."));
            else
                link->Lost(link, Clip(QStringLiteral("Connection lost while reading: %1").arg(link->Socket.LastErrorText())));
            return;
        }
        link->Awaiting = false;
        link->Frame(link, buffer, n, &batch);
        // More is read at once only while it is there: a read never waits.
        if (!link->Socket.IsReadable())
            break;
        link->MoreToRead = reads + 1 == ReadsPerPoll;
    }
    if (!batch.isEmpty())
        link->HandOff(link, batch);
}

void CServerWnd::KeepAlive(const std::shared_ptr<Connection>& link)
{
    QString line;
    {
        std::lock_guard owner(link->OwnerLock);
        if (!link->Owner)
            return;
        std::lock_guard notify(link->Owner->NotifyLock);
        const CPointerList<NotifyEntry>& entries = link->Owner->NotifyEntries;
        if (entries.GetCount()) {
            line = QStringLiteral("ISON ");
            for (int i = 0; i < entries.GetCount(); ++i)
                line += entries.GetAt(i)->Nick + QLatin1Char(' ');
        }
    }
    if (line.isEmpty())
        line = QStringLiteral("PING :") + link->Server;
    link->Transmit(link, line);
}
