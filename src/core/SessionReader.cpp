// The reader thread of a connection: connect and register, read and frame received lines,
// hand them to the UI thread, write what is queued, keep the link alive.
//
// Everything the reader thread uses lives in a Connection shared between it and the session.
// The reader never touches the session itself: its progress lines, the received lines and the
// end of the connection are queued to the UI thread, which checks there that the session still
// owns that connection. The one read of session state off the UI thread is the keep-alive's look
// at the notify list, made under OwnerLock so that an abandoned reader cannot make it.
#include "core/SessionConnection.h"
#include "util/ClipText.h"

#include "core/SendingClock.h"
#include "platform/Codepage.h"
#include "core/Sasl.h"
#include "platform/System.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace conn;

namespace {

// While the sending clock is frozen (tests), held lines are looked at this often.
constexpr int FrozenClockPollMs = 10;
// Large reads: a busy channel fills many lines a read, and each read costs a system call.
constexpr int ReadSize = 16384;
// A poll reads at most this much before it hands off, so one batch stays small.
constexpr int ReadsPerPoll = 16;
// More than any IRC line, tags included; a longer line is dropped.
constexpr qsizetype PartialLineLimit = 16384;
// Lines wait in the connection until the socket takes them. A peer that takes nothing for the
// write timeout, or lets this much pile up, has as good as gone.
constexpr qsizetype OutgoingLimit = qsizetype(1) << 20;
constexpr int WriteStallMs = CNetSocket::DefaultWriteTimeoutMs;
// How long CloseConnection lets what is still queued (the QUIT) go out before it closes.
constexpr int CloseFlushMs = 1000;

std::mutex ConnectHookLock;
std::function<void()> ConnectHook;

} // namespace

CWakeSignal::CWakeSignal()
    : Handle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CWakeSignal::~CWakeSignal()
{
    if (Handle >= 0)
        ::close(Handle);
}

void CWakeSignal::Signal()
{
    const uint64_t one = 1;
    if (Handle >= 0) [[maybe_unused]]
        const ssize_t n = ::write(Handle, &one, sizeof one);
}

void CWakeSignal::Drain()
{
    uint64_t count = 0;
    if (Handle >= 0) [[maybe_unused]]
        const ssize_t n = ::read(Handle, &count, sizeof count);
}

void CSession::SetConnectHookForTests(std::function<void()> hook)
{
    std::lock_guard lock(ConnectHookLock);
    ConnectHook = std::move(hook);
}

int CSession::ReaderThreadsRunning()
{
    return LiveReaders.load();
}

// ------------------------------------------------------------------------- reader thread

void CSession::ReportToViews(const std::shared_ptr<Connection>& link, const QString& text)
{
    // Once the connection is being closed its failures are the close's own doing.
    if (!link->Running)
        return;
    link->Post(link, [text](CSession* session) { session->ReportHere(text); });
}

bool CSession::Connection::Transmit(const std::shared_ptr<Connection>& self, const CIrcCommand& command)
{
    if (!Running)
        return false;
    // The same fit as every other line: a line too long for the server is cut, not split.
    for (const WireLine& line : FitAndSplit(command, Codepage, 0).Lines) {
        const QString echo = EchoOf(line.Text);
        Post(self, [echo](CSession* session) {
            if (session->DebugConv)
                session->DebugConv->AddLine(echo, LineKind::Sent);
        });
        if (Queue(line.Bytes) == Queued::Overflow) {
            Lost(self,
                 QStringLiteral("Connection lost while writing: %1")
                     .arg(CNetSocket::ErrorText(ENOBUFS, NetErrorKind::System)));
            return false;
        }
    }
    return Flush(self);
}

CSession::Connection::Queued CSession::Connection::Queue(const QByteArray& bytes, bool urgent)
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
    if (outcome == COutgoingPacer::Outcome::Held) {
        // The reader sleeps until its next timer: the held line's turn is one more.
        Wake.Signal();
        return Queued::Held;
    }
    {
        std::lock_guard lock(StateLock);
        WriteWanted = true;
    }
    StateChanged.notify_all();
    Wake.Signal();
    return Queued::Sent;
}

void CSession::Connection::ReleaseHeld()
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

bool CSession::Connection::Flush(const std::shared_ptr<Connection>& self)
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
            // What went out leaves no copy behind (PASS and AUTHENTICATE lines pass here).
            QByteArray rest = Outgoing.mid(n);
            WipeBytes(Outgoing);
            Outgoing = std::move(rest);
            LastProgress = std::chrono::steady_clock::now();
        }
        if (!error && !Outgoing.isEmpty()
            && std::chrono::steady_clock::now() - LastProgress
                >= std::chrono::milliseconds(OverriddenOr(WriteStallOverrideMs, WriteStallMs)))
            error = ETIMEDOUT;
    }
    if (!error)
        return true;
    Lost(self,
         ClipToLimit(
             QStringLiteral("Connection lost while writing: %1")
                 .arg(CNetSocket::ErrorText(error,
                                            error == ENOBUFS || error == ETIMEDOUT ? NetErrorKind::System
                                                                                   : self->Socket.LastErrorKind()))));
    return false;
}

void CSession::Connection::FlushBeforeClose()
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

void CSession::Connection::Lost(const std::shared_ptr<Connection>& self, const QString& reason, CSession* here)
{
    std::lock_guard lock(LossLock);
    if (!Running)
        return;
    if (here)
        here->ReportHere(ClipToLimit(reason));
    else
        ReportToViews(self, reason);
    LostReason = ClipToLimit(reason);
    Connected = false;
    ConnectionLost = true;
    Stop();
}

void CSession::Connection::Frame(const std::shared_ptr<Connection>& self, const char* data, int size,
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
                Post(self, [](CSession* session) {
                    if (session->DebugConv)
                        session->DebugConv->AddLine(
                            QStringLiteral("Received a line longer than %1 bytes: dropped it.").arg(PartialLineLimit),
                            LineKind::Status);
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

void CSession::Connection::HandOff(const std::shared_ptr<Connection>& self, const QList<QByteArray>& lines)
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
                CSession* session = self->Owner;
                if (session && session->Link == self) {
                    // The views may gather what the batch writes (one log write per file).
                    ISessionView* view = session->GetView();
                    if (view)
                        view->BatchBegins();
                    // Decoded here, with the code page as it is now: a change applies at once.
                    const uint32_t codepage = session->Net().Codepage;
                    self->Codepage = codepage;
                    for (const QByteArray& line : lines)
                        session->LineQueue.append(DecodeLine(codepage, line));
                    session->OnLinesQueued();
                    // The session may have been closed by a line of the batch; its view goes
                    // with it only on a later pass of the event loop.
                    if (view && self->Owner == session)
                        view->BatchEnds();
                }
                finished();
            },
            Qt::QueuedConnection);
    }
    // One batch may wait for the UI thread while the next is read and framed, so reading and
    // dispatch overlap; a slower UI thread holds the reader, and the batches in flight stay two.
    // Lines the UI thread sends meanwhile go out at once.
    std::unique_lock lock(StateLock);
    for (;;) {
        StateChanged.wait(lock, [&] { return HandOffsDone + 1 >= ticket || !Running || WriteWanted; });
        if (HandOffsDone + 1 >= ticket || !Running)
            return;
        WriteWanted = false;
        lock.unlock();
        Flush(self);
        lock.lock();
    }
}

void CSession::ReaderThread(const std::shared_ptr<Connection>& link)
{
    link->PartialLine.clear();
    link->DroppingLine = false;
    link->ConnectionLost = false;
    if (!ConnectAndRegister(link)) {
        link->ReaderEnded();
        link->Post(link, [link](CSession* session) { session->ConnectionEnded(link); });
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
            && std::chrono::steady_clock::now() - link->AwaitingSince
                >= std::chrono::milliseconds(link->PingTimeoutMs)) {
            link->Lost(link,
                       QStringLiteral("Connection lost: the server has not answered for %1 seconds.")
                           .arg((link->PingTimeoutMs + 999) / 1000));
            break;
        }
        if (link->MoreToRead)
            continue;
        // Asleep on the socket until it has something, a line is queued, or the next timer is due:
        // an idle connection wakes only for its traffic, the keep-alive and held lines.
        {
            std::lock_guard lock(link->StateLock);
            if (!link->Running)
                break;
            if (link->WriteWanted) {
                link->WriteWanted = false;
                continue;
            }
        }
        link->Socket.Wait(link->Wake.Fd(), WaitMs(*link, noted), link->HasOutgoing());
        link->Wake.Drain();
    }
    link->ReaderEnded();
    if (link->ConnectionLost)
        link->Post(link, [link](CSession* session) { session->ConnectionEnded(link); });
    --LiveReaders;
}

bool CSession::ConnectAndRegister(const std::shared_ptr<Connection>& link)
{
    ReportToViews(link,
                  ClipToLimit(QStringLiteral("Connecting to %1%2...")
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
                    ReportToViews(self, text);
            },
            link->Secure);
    }
    link->Connecting = false;
    if (!ok || !link->Running)
        return false;
    ReportToViews(link, QStringLiteral("Connected."));
    // Capabilities first: a server that knows them holds the registration until CAP END.
    link->Transmit(link, irc::CapLs());
    if (!link->Pass.isEmpty())
        link->Transmit(link, irc::Pass(link->Pass));
    link->Transmit(link, irc::Nick(link->Nick));
    link->Transmit(link, irc::User(link->Ident, link->Server, link->Realname));
    // Only now may the user's lines follow: the registration is queued first.
    if (link->Running && !link->ConnectionLost)
        link->Connected = true;
    link->Post(link, [](CSession* session) {
        session->NickAttempt = 0;
        session->Registered = false;
    });
    // A failed registration write has ended the loop already; the closed report follows.
    return true;
}

int CSession::WaitMs(Connection& link, uint32_t keepAliveNoted)
{
    int64_t wait = int64_t(link.KeepAliveMs) - int64_t(GetTickCount() - keepAliveNoted);
    if (link.Awaiting && link.PingTimeoutMs > 0) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                                  - link.AwaitingSince);
        wait = std::min<int64_t>(wait, link.PingTimeoutMs - waited.count());
    }
    {
        std::lock_guard lock(link.OutLock);
        const int64_t release = link.Pacer.MsUntilRelease(SendingClockMs());
        if (release >= 0)
            wait = std::min<int64_t>(wait, SendingClockFrozen() ? FrozenClockPollMs : release);
        // A peer that takes nothing is given up after the write stall: look again by then.
        if (!link.Outgoing.isEmpty())
            wait = std::min<int64_t>(wait, OverriddenOr(WriteStallOverrideMs, WriteStallMs));
    }
    // Without a wake signal (no descriptor to spare) queued lines are looked for as often as before.
    if (link.Wake.Fd() < 0)
        wait = std::min<int64_t>(wait, FrozenClockPollMs);
    // A little past the deadline, so the check after the wake finds it due.
    return int(std::clamp<int64_t>(wait + 1, 0, INT_MAX));
}

bool CSession::Connection::HasOutgoing()
{
    std::lock_guard lock(OutLock);
    return !Outgoing.isEmpty();
}

void CSession::ReadAvailable(const std::shared_ptr<Connection>& link)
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
                link->Lost(
                    link,
                    ClipToLimit(QStringLiteral("Connection lost while reading: %1").arg(link->Socket.LastErrorText())));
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

void CSession::KeepAlive(const std::shared_ptr<Connection>& link)
{
    QStringList nicks;
    {
        std::lock_guard owner(link->OwnerLock);
        if (!link->Owner)
            return;
        std::lock_guard notify(link->Owner->NotifyLock);
        const CPointerList<NotifyEntry>& entries = link->Owner->NotifyEntries;
        for (int i = 0; i < entries.GetCount(); ++i)
            if (!entries.GetAt(i)->Monitored)
                nicks.append(entries.GetAt(i)->Nick);
    }
    link->Transmit(link, nicks.isEmpty() ? irc::Ping(link->Server) : irc::Ison(nicks));
}
