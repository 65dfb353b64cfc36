// The life of one connection: the reader thread, the hand-off of received lines to the UI
// thread, SendLine and the disconnect.
//
// Everything the reader thread uses lives in a Connection shared between it and the window.
// The reader never touches the window itself: its progress lines, the received lines and the
// end of the connection are queued to the UI thread, which checks there that the window still
// owns that connection. The one read of window state off the UI thread is the keep-alive's look
// at the notify list, made under OwnerLock so that an abandoned reader cannot make it.
#include "core/ServerWnd.h"

#include "display/ConversationWnd.h"
#include "net/NetSocket.h"
#include "platform/Codepage.h"
#include "platform/System.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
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
// One outgoing line with CR LF and a terminating zero fits 2048 bytes.
constexpr qsizetype OutgoingBodyLimit = 2048 - 3;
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

// The encoded line as it goes on the wire: cut at a zero character, cut to fit the buffer at a
// character boundary, and always ended by CR LF.
QByteArray FrameOutgoing(uint32_t codepage, const QString& text)
{
    QString body = text;
    if (body.endsWith(QLatin1String("\r\n")))
        body.chop(2);
    const qsizetype zero = body.indexOf(QChar(0));
    if (zero >= 0)
        body.truncate(zero);
    QByteArray bytes = EncodeText(codepage, body);
    if (bytes.size() > OutgoingBodyLimit) {
        // The longest prefix of whole characters that fits.
        qsizetype lo = 0, hi = body.size();
        while (lo < hi) {
            const qsizetype mid = (lo + hi + 1) / 2;
            if (EncodeText(codepage, body.left(mid)).size() <= OutgoingBodyLimit)
                lo = mid;
            else
                hi = mid - 1;
        }
        if (lo > 0 && body.at(lo - 1).isHighSurrogate())
            --lo;
        bytes = EncodeText(codepage, body.left(lo));
    }
    const qsizetype zeroByte = bytes.indexOf('\0');
    if (zeroByte >= 0)
        bytes.truncate(zeroByte);
    bytes.append("\r\n", 2);
    return bytes;
}

QString EchoOf(const QString& text)
{
    if (text.startsWith(QLatin1String("PASS ")))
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
    if (RoundTrips(codepage, bytes))
        return DecodeBytes(codepage, bytes).trimmed();
    if (codepage != cp::Acp && RoundTrips(cp::Acp, bytes))
        return DecodeBytes(cp::Acp, bytes).trimmed();
    QStringList pieces;
    for (const QByteArray& piece : bytes.split(' '))
        pieces.append(DecodeBytes(cp::Acp, piece));
    return pieces.join(QLatin1Char(' ')).trimmed();
}

} // namespace

struct CServerWnd::Connection {
    // Copies taken by StartConnection: the reader never reads Settings or the window's Nick.
    QString Server;
    int Port = 0;
    bool Secure = false;
    QString Pass, Ident, Realname, Nick;
    uint32_t Codepage = 0;
    uint32_t KeepAliveMs = DefaultKeepAliveMs;

    CNetSocket Socket;
    std::thread Thread; // joined or detached by the UI thread in CloseConnection

    // Encoded lines not yet taken by the socket, in the order they were sent. Any thread
    // appends; only the reader writes them out (and CloseConnection once the reader is gone),
    // so a blocked peer never holds the UI thread and lines never interleave.
    std::mutex OutLock;
    QByteArray Outgoing;
    bool OutgoingOverflowed = false;
    std::chrono::steady_clock::time_point LastProgress; // of Outgoing, under OutLock

    // Running: the loop goes on. ReaderAlive: the reader has not ended yet. Both change under
    // StateLock so that StateChanged wakes the waits at once.
    std::atomic<bool> Running{false};
    std::atomic<bool> ReaderAlive{false};
    std::atomic<bool> ConnectionLost{false};
    std::atomic<bool> Connecting{false};
    std::atomic<bool> Connected{false}; // registration may be written
    std::atomic<bool> Abandoned{false};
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
    // Any thread: appends one encoded line and wakes the reader. False when the queue is past
    // its bound (the bytes are dropped; the caller reports the loss).
    bool Queue(const QByteArray& bytes);
    // Reader thread: writes what the socket takes now. False when the connection was lost
    // (write error, overflow or stall), reported already.
    bool Flush(const std::shared_ptr<Connection>& self);
    // UI thread, reader gone: gives what is queued up to CloseFlushMs to go out.
    void FlushBeforeClose();
    // Reader thread: cuts received bytes into lines, appending complete ones to batch.
    void Frame(const std::shared_ptr<Connection>& self, const char* data, int size, QStringList* batch);
    // Reader thread: has the UI thread dispatch the lines and waits until it has, or until the
    // connection is being closed.
    void HandOff(const std::shared_ptr<Connection>& self, const QStringList& lines);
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
    LineQueue.clear();
    ++QueueGeneration;
    emit ConnectLabelChanged(QStringLiteral("Disconnect"));
    // A test sink stands for a connection that is always up.
    if (LineSink)
        return;

    auto link = std::make_shared<Connection>();
    link->Server = Settings.Server;
    link->Port = Settings.ServerPort;
    link->Secure = Settings.ServerSecure > 0;
    ApplyStsPolicy(link->Server, &link->Port, &link->Secure);
    ConnectedHost = link->Server;
    ConnectedPort = link->Port;
    ConnectedSecure = link->Secure;
    StsHandled = false;
    Caps.Start({Settings.SaslMechanism, Settings.SaslUser, Settings.SaslPass, Settings.SaslRequired != 0});
    link->Pass = Settings.ServerPass;
    link->Ident = Settings.Ident;
    link->Realname = Settings.Realname;
    link->Nick = Nick;
    link->Codepage = Settings.Codepage;
    const int keepAlive = KeepAliveOverrideMs.load();
    link->KeepAliveMs = uint32_t(keepAlive > 0 ? keepAlive : DefaultKeepAliveMs);
    link->Owner = this;
    link->Running = true;
    link->ReaderAlive = true;
    ++LiveReaders;
    try {
        link->Thread = std::thread(&CServerWnd::ReaderThread, link);
    } catch (const std::system_error& error) {
        --LiveReaders;
        ReportHere(Clip(QStringLiteral("Unable to start the connection: %1").arg(error.code().value())));
        emit ConnectLabelChanged(QStringLiteral("Connect"));
        return;
    }
    Link = link;
    ThreadAlive = true;
}

void CServerWnd::CloseConnection()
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
                ended = link->StateChanged.wait_for(lock, std::chrono::milliseconds(StopWaitMs - StopGraceMs),
                                                    readerEnded);
            }
        }
        if (ended) {
            link->Thread.join();
            link->FlushBeforeClose();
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
            link->Abandoned = true;
            link->Thread.detach();
        }
        Link.reset();
        if (held)
            ReportHere(QStringLiteral("Disconnected."));
    }
    ThreadAlive = false;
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
    if (DebugWnd)
        DebugWnd->AddLine(EchoOf(text), EchoColor);
    const QByteArray bytes = FrameOutgoing(Settings.Codepage, text);
    if (LineSink) {
        if (!LineSink->WriteLine(bytes)) {
            ReportHere(QStringLiteral("Connection lost while writing: 0"));
            CloseConnection();
        }
        return;
    }
    // The reader writes it; the UI thread never waits for the peer.
    std::shared_ptr<Connection> link = Link;
    if (!link->Queue(bytes))
        link->Lost(link, QStringLiteral("Connection lost while writing: %1").arg(ENOBUFS), this);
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
    if (!Queue(FrameOutgoing(Codepage, text))) {
        Lost(self, QStringLiteral("Connection lost while writing: %1").arg(ENOBUFS));
        return false;
    }
    return Flush(self);
}

bool CServerWnd::Connection::Queue(const QByteArray& bytes)
{
    {
        std::lock_guard lock(OutLock);
        if (OutgoingOverflowed || Outgoing.size() + bytes.size() > OutgoingLimit) {
            OutgoingOverflowed = true;
            return false;
        }
        if (Outgoing.isEmpty())
            LastProgress = std::chrono::steady_clock::now();
        Outgoing += bytes;
    }
    {
        std::lock_guard lock(StateLock);
        WriteWanted = true;
    }
    StateChanged.notify_all();
    return true;
}

bool CServerWnd::Connection::Flush(const std::shared_ptr<Connection>& self)
{
    int error = 0;
    {
        std::lock_guard lock(OutLock);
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
            && std::chrono::steady_clock::now() - LastProgress >= std::chrono::milliseconds(WriteStallMs))
            error = ETIMEDOUT;
    }
    if (!error)
        return true;
    Lost(self, Clip(QStringLiteral("Connection lost while writing: %1").arg(error)));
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
                                   QStringList* batch)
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
            batch->append(DecodeLine(Codepage, PartialLine));
        PartialLine.clear();
        DroppingLine = false;
        pos = end + 1;
    }
}

void CServerWnd::Connection::HandOff(const std::shared_ptr<Connection>& self, const QStringList& lines)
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
                    window->LineQueue += lines;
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
        link->Post(link, [](CServerWnd* window) { window->OnServerClosed(); });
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
        link->Post(link, [](CServerWnd* window) { window->OnServerClosed(); });
    --LiveReaders;
}

bool CServerWnd::ConnectAndRegister(const std::shared_ptr<Connection>& link)
{
    ReportToWindows(link, Clip(QStringLiteral("Connecting to %1:%2%3...")
                                  .arg(link->Server)
                                  .arg(link->Port)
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
    QStringList batch;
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
                link->Lost(link, Clip(QStringLiteral("Connection lost while reading: %1").arg(link->Socket.LastError())));
            return;
        }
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
