/*
 * Asks the update server over plain HTTP whether a newer version exists and tells the user.
 * RunUpdateCheck starts a detached thread that performs one exchange on its own socket, then
 * queues the result to the application object, where it is judged and any dialog is shown. Two
 * shared records track this: the Jobs list, under JobsLock, holds exchanges still on the network,
 * while the Pending count also covers results waiting to be reported. CancelUpdateChecks uses the
 * list to cut the sockets and wait for the threads; a new check is turned away while the count is
 * above zero.
 */
#include "net/UpdateCheck.h"

#include "net/NetSocket.h"
#include "platform/Codepage.h"
#include "platform/Dialogs.h"
#include "util/BuildVersion.h"
#include "util/ClipText.h"
#include "util/Tokenizer.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

QByteArray UpdateServerHost = DefaultUpdateServerHost;
int UpdateServerPort = DefaultUpdateServerPort;
int UpdateConnectTimeoutMs = DefaultUpdateTimeoutMs;
// Bounds everything after the connect, sending and all reads together, not each read on its own.
int UpdateReadTimeoutMs = DefaultUpdateTimeoutMs;

namespace {

const QString AppTitle = QStringLiteral("Kelvo");

} // namespace

// "Connection: Close" matters to the reader: when a reply declares no length, the server closing
// the connection is what ends it.
QByteArray BuildUpdateRequest(const QByteArray& host)
{
    return "GET /update.php HTTP/1.1\r\nHost: " + host + "\r\nConnection: Close\r\n\r\n";
}

bool IsGreaterVersion(const QString& value, const QString& current)
{
    return QString::compare(value, current, Qt::CaseSensitive) > 0;
}

// Guards OpenUrl, since the address comes from the reply: an empty one, or one with another scheme
// such as file:, is not opened.
bool IsWebAddress(const QString& url)
{
    return url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

UpdateReply ReadUpdateReply(const QString& text, const QString& currentVersion)
{
    UpdateReply reply;
    const qsizetype at = text.indexOf(QLatin1String("\r\n\r\n"));
    if (at < 0)
        return reply;
    reply.HasBody = true;
    const QString body = text.mid(at + 4);
    for (const QString& item : CTokenizer(body).Tokens(QLatin1Char('|'))) {
        const CTokenizer pair(item);
        const QString key = pair.GetToken(QLatin1Char('='), 0).trimmed();
        const QString value = pair.GetRest(QLatin1Char('=')).trimmed();
        if (key.compare(QLatin1String("version"), Qt::CaseInsensitive) == 0) {
            if (IsGreaterVersion(value, currentVersion))
                reply.Newer = true;
            reply.Version = value;
        } else if (key.compare(QLatin1String("url"), Qt::CaseInsensitive) == 0) {
            reply.Url = value;
        }
    }
    return reply;
}

// Returns -1 when the headers are not all in yet, when no length is declared, or when it is
// negative or not a number. Callers treat these alike, as no known length.
qint64 DeclaredBodyLength(const QByteArray& reply)
{
    const qsizetype end = reply.indexOf("\r\n\r\n");
    if (end < 0)
        return -1;
    const QList<QByteArray> headers = reply.left(end).split('\n');
    // Starts at 1 to pass over the status line. Splitting at the line feed leaves a carriage
    // return on each line, which trimmed() takes off.
    for (qsizetype i = 1; i < headers.size(); ++i) {
        const QByteArray line = headers[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().toLower() != "content-length")
            continue;
        bool ok = false;
        const qint64 length = line.mid(colon + 1).trimmed().toLongLong(&ok);
        return ok && length >= 0 ? length : -1;
    }
    return -1;
}

// A length of 0 or more implies the blank line was found, so indexOf cannot be -1 below. With the
// blank line at offset 100 and a declared length of 20, the body starts at 104 and the reply is
// complete at 124 bytes.
bool ReplyIsComplete(const QByteArray& reply)
{
    const qint64 length = DeclaredBodyLength(reply);
    if (length < 0)
        return false;
    const qsizetype body = reply.size() - (reply.indexOf("\r\n\r\n") + 4);
    return body >= length;
}

const char* const UpdateTimedOutText = "The update check timed out";

namespace {

using Clock = std::chrono::steady_clock;

// One running check: its socket can be cut from the UI thread at exit.
struct UpdateJob {
    CNetSocket Socket;
    // Set by the cancelling thread while the worker reads it, hence atomic.
    std::atomic<bool> Cancelled{false};
};

// Guards Jobs and is the mutex JobsChanged waits with; hold it for every access to the list.
std::mutex JobsLock;
std::condition_variable JobsChanged;
std::vector<std::shared_ptr<UpdateJob>> Jobs; // running exchanges
std::atomic<int> Pending{0};                  // started and not yet reported

UpdateExchange Exchange(UpdateJob& job, const QByteArray& host, int port, int connectMs, int readMs)
{
    UpdateExchange result;
    CNetSocket& socket = job.Socket;
    socket.SetConnectTimeout(connectMs);
    if (job.Cancelled || !socket.Connect(host, port, nullptr, false)) {
        result.Error = socket.LastError();
        socket.Close();
        return result;
    }
    const QByteArray request = BuildUpdateRequest(host);
    socket.SetWriteTimeout(readMs);
    // From here on the outcome changes only to TimedOut. A write that fails for another reason
    // still goes on to read, and whatever arrived is judged as the reply.
    result.Outcome = UpdateExchange::Received;
    // Taken before the write, so sending uses up the same time: with readMs 5000 and a write of
    // 1000 ms, the first read may wait about 4000. A server that trickles bytes cannot stretch the
    // exchange, as each read gets only what is left.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(readMs);
    if (socket.Write(request.constData(), int(request.size())) < 0 && socket.LastError() == ETIMEDOUT)
        result.Outcome = UpdateExchange::TimedOut;
    // Until the server closes, the declared length is in, or the buffer is full.
    QByteArray buffer(UpdateReceiveSize, '\0');
    while (result.Outcome == UpdateExchange::Received && result.Reply.size() < UpdateReceiveSize
           && !ReplyIsComplete(result.Reply) && !job.Cancelled) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            result.Outcome = UpdateExchange::TimedOut;
            break;
        }
        socket.SetReadTimeout(int(left));
        // Asking only for the room left keeps Reply from growing past UpdateReceiveSize.
        const int n = socket.Read(buffer.data(), int(UpdateReceiveSize - result.Reply.size()));
        if (n < 0 && socket.LastError() == ETIMEDOUT)
            result.Outcome = UpdateExchange::TimedOut;
        if (n <= 0)
            break;
        result.Reply.append(buffer.constData(), n);
    }
    socket.Close();
    return result;
}

// An automatic check stays silent about a failed connect or no new version, but still asks about a
// newer one and passes a timeout to status.
void Report(const UpdateExchange& exchange, bool automatic, const UpdateStatusFn& status)
{
    if (exchange.Outcome == UpdateExchange::ConnectFailed) {
        if (!automatic)
            ShowMessage(AppTitle, ClipToLimit(QString::asprintf("Unable to open update URL: %d", exchange.Error)));
        return;
    }
    if (exchange.Outcome == UpdateExchange::TimedOut) {
        // A half reply is not judged: it could name a version it never finished.
        if (status)
            status(QString::fromLatin1(UpdateTimedOutText));
        return;
    }
    // Cut while still bytes, because the declared length counts bytes and decoding may change the
    // count.
    QByteArray bytes = exchange.Reply;
    // Bytes past the declared body are not part of the reply.
    const qint64 declared = DeclaredBodyLength(bytes);
    if (declared >= 0)
        bytes.truncate(qsizetype(std::min<qint64>(bytes.size(), bytes.indexOf("\r\n\r\n") + 4 + declared)));
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    const UpdateReply reply = ReadUpdateReply(DecodeBytes(cp::Acp, bytes), GetBuildVersion());
    if (!reply.HasBody)
        return;
    if (reply.Newer) {
        const QString text = ClipToLimit(
            QStringLiteral("New version %1 is available.\nVisit the Kelvo website now?").arg(reply.Version));
        if (AskYesNo(QStringLiteral("Update found!"), text) && IsWebAddress(reply.Url))
            OpenUrl(reply.Url);
        return;
    }
    if (!automatic)
        ShowMessage(AppTitle, QStringLiteral("No new version is available"));
}

// Counts a check as pending until its report has run or can no longer run.
struct PendingGuard {
    PendingGuard() { ++Pending; }
    ~PendingGuard() { --Pending; }
    // A copy would lower Pending a second time for a single increment, so the guard is shared by
    // pointer instead.
    PendingGuard(const PendingGuard&) = delete;
    PendingGuard& operator=(const PendingGuard&) = delete;
};

} // namespace

void RunUpdateCheck(bool automatic, UpdateStatusFn status)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (Pending > 0) {
        if (!automatic && status)
            status(QStringLiteral("An update check is already running"));
        return;
    }
    // Held by this function, the thread's work and then the queued call; Pending drops when the
    // last of them lets go.
    auto guard = std::make_shared<PendingGuard>();
    auto job = std::make_shared<UpdateJob>();
    {
        std::lock_guard lock(JobsLock);
        // Listed before the thread starts, so a cancel can find the job at once and the worker's
        // removal cannot come first.
        Jobs.push_back(job);
    }
    // The worker gets copies, so changing these settings affects the next check and not the one
    // running.
    const QByteArray host = UpdateServerHost;
    const int port = UpdateServerPort;
    const int connectMs = UpdateConnectTimeoutMs;
    const int readMs = UpdateReadTimeoutMs;
    QPointer<QCoreApplication> target(app);
    // Needs mutable, because status and guard are moved out of the captures into the queued call.
    auto work = [job, guard, host, port, connectMs, readMs, automatic, status, target]() mutable {
        const UpdateExchange exchange = Exchange(*job, host, port, connectMs, readMs);
        const bool cancelled = job->Cancelled;
        {
            std::lock_guard lock(JobsLock);
            Jobs.erase(std::remove(Jobs.begin(), Jobs.end(), job), Jobs.end());
        }
        JobsChanged.notify_all();
        // The guard and the status function go back to the UI thread with the report.
        if (target && !cancelled) {
            QMetaObject::invokeMethod(
                target.data(),
                [exchange, automatic, status = std::move(status), guard = std::move(guard)] {
                    Report(exchange, automatic, status);
                },
                Qt::QueuedConnection);
        } else if (target) {
            // A cancelled check reports nothing; this empty call only carries the guard to the
            // application's thread.
            QMetaObject::invokeMethod(
                target.data(), [guard = std::move(guard)] {}, Qt::QueuedConnection);
        }
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        // No worker exists to take the job off the list, so it is done here, or CancelUpdateChecks
        // would wait its full time for it. Pending falls as the guard goes out of scope.
        std::lock_guard lock(JobsLock);
        Jobs.erase(std::remove(Jobs.begin(), Jobs.end(), job), Jobs.end());
    }
}

// Still counts a check whose dialog is open, since its guard lives until Report returns.
int UpdateChecksRunning()
{
    return Pending.load();
}

// Waits at most waitMs and returns even if a worker is still busy. An empty list means the
// exchanges have ended, not that Pending is zero.
void CancelUpdateChecks(int waitMs)
{
    std::vector<std::shared_ptr<UpdateJob>> running;
    {
        std::lock_guard lock(JobsLock);
        // Copied so that the sockets are closed without holding the lock, which workers need to
        // remove themselves. The shared pointers keep each job alive if its worker finishes
        // meanwhile.
        running = Jobs;
    }
    for (const std::shared_ptr<UpdateJob>& job : running) {
        // Set before Close, so a worker woken by the closed socket already sees the cancel and
        // drops its report.
        job->Cancelled = true;
        job->Socket.Close();
    }
    std::unique_lock lock(JobsLock);
    JobsChanged.wait_for(lock, std::chrono::milliseconds(waitMs), [] { return Jobs.empty(); });
}
