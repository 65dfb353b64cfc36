#pragma once
// The connection a session shares with its reader thread, and the helpers both sides
// use; internal to core/. The UI thread's side is in ServerWndConnection.cpp, the reader's
// in ServerWndReader.cpp, the wire form of lines in ServerWndWire.cpp.
#include "core/OutgoingPacer.h"
#include "core/Session.h"
#include "net/NetSocket.h"

#include <QCoreApplication>
#include <QList>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

namespace conn {

constexpr int DefaultKeepAliveMs = 30000;

// Reader threads still running, abandoned ones included.
extern std::atomic<int> LiveReaders;
// Tests only: a shorter stall limit for writes (0: the normal one).
extern std::atomic<int> WriteStallOverrideMs;

inline int OverriddenOr(const std::atomic<int>& override, int normal)
{
    const int value = override.load();
    return value > 0 ? value : normal;
}

// The line as Debug shows it going out, secrets hidden.
QString EchoOf(const QString& text);
// One complete received line (without its LF), decoded and trimmed.
QString DecodeLine(uint32_t codepage, QByteArray bytes);
bool IsQuit(const QString& line);

} // namespace conn

// Wakes the reader from its sleep on the socket; signalled with every change the reader waits for.
class CWakeSignal {
public:
    CWakeSignal();
    ~CWakeSignal();
    CWakeSignal(const CWakeSignal&) = delete;
    CWakeSignal& operator=(const CWakeSignal&) = delete;
    int Fd() const { return Handle; }
    void Signal();
    void Drain();

private:
    int Handle = -1;
};

struct CSession::Connection {
    // Copies taken by StartConnection: the reader never reads Settings or the session's Nick.
    QString Server; // the host part of the Server setting
    int Port = 0;
    bool Secure = false;
    QString Pass, Ident, Realname, Nick;
    std::atomic<uint32_t> Codepage{0}; // the UI thread keeps it current
    uint32_t KeepAliveMs = conn::DefaultKeepAliveMs;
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
    COutgoingPacer Pacer;                               // lines held back, under OutLock

    // Running: the loop goes on. ReaderAlive: the reader has not ended yet. Both change under
    // StateLock so that StateChanged wakes the waits at once.
    std::atomic<bool> Running{false};
    std::atomic<bool> ReaderAlive{false};
    std::atomic<bool> ConnectionLost{false};
    std::atomic<bool> Connecting{false};
    std::atomic<bool> Connected{false}; // registration may be written
    std::mutex StateLock;
    std::condition_variable StateChanged;
    CWakeSignal Wake;
    uint64_t HandOffsSent = 0; // reader only
    uint64_t HandOffsDone = 0; // under StateLock
    bool WriteWanted = false;  // under StateLock: Outgoing has new bytes for the reader
    std::mutex LossLock;       // the first loss reports; later ones (and a close) stay quiet
    QString LostReason;        // under LossLock: what the first loss reported

    // The session while it owns this connection; null once CloseConnection is through with it
    // (or gave the reader up). Written on the UI thread under OwnerLock; the reader reads it
    // only under OwnerLock.
    std::mutex OwnerLock;
    CSession* Owner = nullptr;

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
        Wake.Signal();
    }

    void ReaderEnded()
    {
        {
            std::lock_guard lock(StateLock);
            ReaderAlive = false;
        }
        StateChanged.notify_all();
    }

    // Queues fn for the UI thread, where it runs only while the session still owns this
    // connection. Nothing is queued once the reader has been given up.
    bool Post(const std::shared_ptr<Connection>& self, std::function<void(CSession*)> fn)
    {
        std::lock_guard lock(OwnerLock);
        QCoreApplication* app = QCoreApplication::instance();
        if (!Owner || !app)
            return false;
        QMetaObject::invokeMethod(
            app,
            [self, fn = std::move(fn)] {
                if (CSession* session = self->Owner)
                    fn(session);
            },
            Qt::QueuedConnection);
        return true;
    }

    // Reader thread: the reader's own line (fit and encode with the connection's code page,
    // echo, queue, flush). A failure ends the loop; the UI thread closes on the closed report.
    bool Transmit(const std::shared_ptr<Connection>& self, const CIrcCommand& command);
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
    bool HasOutgoing();
    // UI thread, reader gone: gives what is queued up to CloseFlushMs to go out.
    void FlushBeforeClose();
    // Reader thread: cuts received bytes into lines, appending complete ones to batch.
    void Frame(const std::shared_ptr<Connection>& self, const char* data, int size, QList<QByteArray>* batch);
    // Reader thread: has the UI thread dispatch the lines and waits until it has, or until the
    // connection is being closed.
    void HandOff(const std::shared_ptr<Connection>& self, const QList<QByteArray>& lines);
    // The loop ends and the UI thread is told to close. Called with here by the owning session
    // on the UI thread, which shows the reason at once instead of posting it.
    void Lost(const std::shared_ptr<Connection>& self, const QString& reason, CSession* here = nullptr);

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
