// The socket core of CNetSocket: one operation at a time against Close from another thread,
// Connect's order of steps, the TCP connect, reads and writes (plain or over the TLS session).
// Name lookup is in NetSocketLookup.cpp, TLS and certificates in NetSocketTls.cpp.
#include "net/NetSocket.h"
#include "util/ClipText.h"
#include "net/NetSocketClock.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace net;

namespace {

// Sockets whose operations this thread is inside, so that a Close from within one (a nested
// event loop of the certificate question) does not wait for itself.
thread_local std::vector<const CNetSocket*> InsideOps;

bool ThisThreadInside(const CNetSocket* socket)
{
    for (const CNetSocket* s : InsideOps)
        if (s == socket)
            return true;
    return false;
}

} // namespace

// Marks an operation in progress; Close waits until none is.
class CNetSocket::Busy {
public:
    explicit Busy(CNetSocket& socket)
        : Socket(socket)
    {
        std::lock_guard lock(Socket.Lock);
        ++Socket.BusyCount;
        InsideOps.push_back(&Socket);
    }
    ~Busy()
    {
        InsideOps.pop_back();
        std::lock_guard lock(Socket.Lock);
        if (--Socket.BusyCount == 0) {
            if (Socket.ClosePending) {
                Socket.ClosePending = false;
                Socket.Release();
                Socket.Cancel = false;
            }
            Socket.Idle.notify_all();
        }
    }

private:
    CNetSocket& Socket;
};

CNetSocket::CNetSocket() = default;

CNetSocket::~CNetSocket()
{
    Close();
}

void CNetSocket::ReportError(const ReportFn& report, const char* format, ...)
{
    if (!report)
        return;
    va_list args;
    va_start(args, format);
    QString text = QString::vasprintf(format, args);
    va_end(args);
    report(ClipToLimit(text));
}

void CNetSocket::SetError(int error, NetErrorKind kind)
{
    Error.store(error);
    ErrorKind.store(kind);
    if (kind == NetErrorKind::System)
        errno = error;
}

QString CNetSocket::ErrorText(int error, NetErrorKind kind)
{
    QString text;
    switch (kind) {
    case NetErrorKind::System: {
        char buffer[256];
        text = QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
        break;
    }
    case NetErrorKind::Lookup:
        text = QString::fromLocal8Bit(gai_strerror(error));
        break;
    case NetErrorKind::Certificate:
        text = QString::fromLatin1(X509_verify_cert_error_string(error));
        break;
    case NetErrorKind::Tls: {
        const char* reason = ERR_reason_error_string(static_cast<unsigned long>(static_cast<unsigned int>(error)));
        text = reason ? QString::fromLatin1(reason) : QStringLiteral("TLS error");
        break;
    }
    }
    return QStringLiteral("%1 (%2)").arg(error).arg(text);
}

QString CNetSocket::HostAndPort(const QString& host, int port)
{
    const QString shown = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shown + QLatin1Char(':') + QString::number(port);
}

bool CNetSocket::SplitServer(const QString& server, QString* host, int* port)
{
    const QString text = server.trimmed();
    QString portText;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0) {
            *host = text;
            return true;
        }
        *host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (rest.isEmpty())
            return true;
        if (!rest.startsWith(QLatin1Char(':')))
            return false;
        portText = rest.mid(1);
    } else if (text.count(QLatin1Char(':')) == 1) {
        // One colon is a port; more are an IPv6 address written without brackets.
        *host = text.section(QLatin1Char(':'), 0, 0);
        portText = text.section(QLatin1Char(':'), 1);
    } else {
        *host = text;
        return true;
    }
    bool ok = !portText.isEmpty();
    for (QChar c : portText)
        ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!ok || portText.size() > 9)
        return false;
    *port = portText.toInt();
    return true;
}

bool CNetSocket::IsOpen() const
{
    std::lock_guard lock(Lock);
    return Held;
}

// Caller holds Lock (or is the only user).
void CNetSocket::Release()
{
    if (Ssl) {
        SSL_free(Ssl);
        Ssl = nullptr;
    }
    if (Ctx) {
        SSL_CTX_free(Ctx);
        Ctx = nullptr;
    }
    if (Fd >= 0) {
        ::close(Fd);
        Fd = -1;
    }
    Bio = NetSocketBio();
    PeekFailed = false;
    Held = false;
}

bool CNetSocket::Close()
{
    Cancel = true;
    std::unique_lock lock(Lock);
    // Shutting down first wakes a thread blocked on this socket.
    if (Fd >= 0)
        ::shutdown(Fd, SHUT_RDWR);
    if (ThisThreadInside(this)) {
        // Called from inside one of our own operations: the last one to end releases.
        ClosePending = true;
        return true;
    }
    Idle.wait(lock, [this] { return BusyCount == 0; });
    Release();
    Cancel = false;
    return true;
}

bool CNetSocket::WaitFor(short events, long long deadline)
{
    for (;;) {
        if (Cancel) {
            SetError(ECANCELED);
            return false;
        }
        int step = WaitStepMs;
        if (deadline) {
            const long long left = deadline - NowMs();
            if (left <= 0) {
                SetError(ETIMEDOUT);
                return false;
            }
            if (left < step)
                step = int(left);
        }
        pollfd p{Fd, events, 0};
        const int r = ::poll(&p, 1, step);
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR) {
            SetError(errno);
            return false;
        }
    }
}

bool CNetSocket::Connect(const QByteArray& host, int port, const ReportFn& report, bool secure)
{
    Busy busy(*this);
    {
        std::lock_guard lock(Lock);
        if (Held || Ctx)
            Release();
        UntrustedIssuer = 0;
        PinRefusal = 0;
    }
    QuestionMs = 0;
    VerifyReport = report;
    const long long deadline = DeadlineAfter(ConnectTimeoutMs);
    std::string hostText = host.toStdString();
    // "[::1]" names the address inside the brackets.
    if (hostText.size() >= 2 && hostText.front() == '[' && hostText.back() == ']')
        hostText = hostText.substr(1, hostText.size() - 2);

    // A port that does not fit 16 bits would connect somewhere else entirely.
    if (port < 1 || port > 65535) {
        SetError(EINVAL);
        ReportError(report, "Unable to connect: port %d is not between 1 and 65535.", port);
        return false;
    }

    // The TLS context takes the place of the socket library's start; plain connections
    // touch nothing of TLS.
    if (secure && !CreateTlsContext(report))
        return false;
    std::vector<NetAddress> addresses;
    bool literal = false;
    if (!LookUp(hostText, port, deadline, report, &addresses, &literal))
        return false;
    if (!ConnectToAny(addresses, literal, deadline, report))
        return false;
    return !secure || SecureSession(hostText, literal, deadline, report);
}

bool CNetSocket::ConnectToAny(const std::vector<NetAddress>& addresses, bool literal, long long deadline,
                              const ReportFn& report)
{
    // Every address in the resolver's order; the first that takes the connection is used.
    for (const NetAddress& address : addresses) {
        if (!literal)
            ReportError(report, "Resolved to %s...", qPrintable(address.Text()));
        if (!OpenSocket(address, report))
            continue;
        if (ConnectTcp(address, StepDeadline(AttemptTimeoutMs, deadline)))
            return true;
        ReportError(report, "Unable to connect: %s", qPrintable(LastErrorText()));
        if (Cancel || (deadline && NowMs() >= deadline))
            break;
    }
    return false;
}

bool CNetSocket::OpenSocket(const NetAddress& address, const ReportFn& report)
{
    {
        std::lock_guard lock(Lock);
        if (Fd >= 0)
            ::close(Fd);
        Fd = -1;
        Bio.Fd = -1;
    }
    const int fd = ::socket(address.Storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    const int socketError = errno;
    {
        std::lock_guard lock(Lock);
        Held = true; // also after a failed creation, so that the owner's Close tidies up
        Fd = fd;
        Bio.Fd = fd;
    }
    if (fd < 0) {
        SetError(socketError);
        ReportError(report, "Unable to create socket: %s", qPrintable(LastErrorText()));
        return false;
    }
    return true;
}

bool CNetSocket::ConnectTcp(const NetAddress& address, long long deadline)
{
    bool ok = ::connect(Fd, reinterpret_cast<const sockaddr*>(&address.Storage), address.Length) == 0;
    if (!ok && errno == EINPROGRESS) {
        if (WaitFor(POLLOUT, deadline)) {
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(Fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            // A Close from another thread shows as a reset; say what really happened.
            if (Cancel)
                error = ECANCELED;
            ok = error == 0;
            if (!ok)
                SetError(error);
        }
    } else if (!ok) {
        SetError(errno);
    }
    return ok;
}

int CNetSocket::Read(char* buffer, int size)
{
    Busy busy(*this);
    if (Fd < 0) {
        SetError(ENOTCONN);
        return -1;
    }
    if (size <= 0)
        return 0;
    const long long deadline = DeadlineAfter(ReadTimeoutMs);
    for (;;) {
        short waitFor = POLLIN;
        if (Ssl) {
            std::unique_lock tls(TlsLock);
            if (PeekFailed)
                return -1; // LastError still holds what the peek found
            ERR_clear_error();
            errno = 0;
            const int result = SSL_read(Ssl, buffer, size);
            if (result > 0)
                return result;
            const int sslError = SSL_get_error(Ssl, result);
            if (sslError == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (sslError == SSL_ERROR_WANT_WRITE)
                waitFor = POLLOUT;
            else if (sslError != SSL_ERROR_WANT_READ) {
                SetTlsError(result, sslError);
                ERR_clear_error();
                return -1;
            }
        } else {
            const ssize_t n = ::recv(Fd, buffer, size_t(size), 0);
            if (n >= 0)
                return int(n);
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                SetError(errno);
                return -1;
            }
        }
        if (!WaitFor(waitFor, deadline))
            return -1;
    }
}

int CNetSocket::SendSome(const char* data, int size, short* waitFor)
{
    *waitFor = POLLOUT;
    for (;;) {
        if (Ssl) {
            std::lock_guard tls(TlsLock);
            ERR_clear_error();
            errno = 0;
            const int result = SSL_write(Ssl, data, size);
            if (result > 0)
                return result;
            const int sslError = SSL_get_error(Ssl, result);
            if (sslError == SSL_ERROR_WANT_READ) {
                *waitFor = POLLIN;
                return 0;
            }
            if (sslError == SSL_ERROR_WANT_WRITE)
                return 0;
            SetTlsError(result, sslError);
            ERR_clear_error();
            return -1;
        }
        const ssize_t n = ::send(Fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return int(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        SetError(errno);
        return -1;
    }
}

int CNetSocket::Write(const char* data, int size)
{
    Busy busy(*this);
    if (Fd < 0) {
        SetError(ENOTCONN);
        return -1;
    }
    // A peer that stops reading must not hold the writer for ever.
    const long long deadline = DeadlineAfter(WriteTimeoutMs);
    int sent = 0;
    while (sent < size) {
        short waitFor = POLLOUT;
        const int n = SendSome(data + sent, size - sent, &waitFor);
        if (n < 0)
            return -1;
        sent += n;
        if (n == 0 && !WaitFor(waitFor, deadline))
            return -1;
    }
    return sent;
}

int CNetSocket::TryWrite(const char* data, int size)
{
    Busy busy(*this);
    if (Fd < 0) {
        SetError(ENOTCONN);
        return -1;
    }
    int sent = 0;
    while (sent < size) {
        short waitFor = POLLOUT;
        const int n = SendSome(data + sent, size - sent, &waitFor);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        sent += n;
    }
    return sent;
}

void CNetSocket::Wait(int wakeFd, int timeoutMs, bool writable)
{
    // Busy for the whole sleep: a close from another thread shuts the socket, which wakes it.
    Busy busy(*this);
    if (Ssl) {
        std::lock_guard tls(TlsLock);
        if (SSL_pending(Ssl) > 0 || SSL_has_pending(Ssl) == 1)
            return;
    }
    pollfd p[2] = {{Fd, short(POLLIN | (writable ? POLLOUT : 0)), 0}, {wakeFd, POLLIN, 0}};
    ::poll(p, 2, timeoutMs);
}

bool CNetSocket::IsReadable()
{
    Busy busy(*this);
    if (Fd < 0)
        return false;
    bool buffered = false;
    if (Ssl) {
        std::lock_guard tls(TlsLock);
        if (SSL_pending(Ssl) > 0)
            return true;
        buffered = SSL_has_pending(Ssl) == 1;
    }
    if (!buffered) {
        pollfd p{Fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return false;
        if (!Ssl)
            return true;
    }
    // Received bytes may hold only TLS housekeeping (session tickets); then nothing is readable.
    std::lock_guard tls(TlsLock);
    ERR_clear_error();
    errno = 0;
    char c;
    const int result = SSL_peek(Ssl, &c, 1);
    if (result > 0)
        return true;
    const int sslError = SSL_get_error(Ssl, result);
    // The socket tells its error once; the next Read must still see it, not a quiet end.
    if (sslError == SSL_ERROR_SYSCALL || sslError == SSL_ERROR_SSL) {
        SetTlsError(result, sslError);
        PeekFailed = true;
    }
    ERR_clear_error();
    return sslError != SSL_ERROR_WANT_READ && sslError != SSL_ERROR_WANT_WRITE;
}
