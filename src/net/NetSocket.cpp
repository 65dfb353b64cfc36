#include "net/NetSocket.h"

#include "config/Settings.h"
#include "platform/Dialogs.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

const char* const CNetSocket::CertificateCaption = "Kelvo SSL";
const char* const CNetSocket::CertificateQuestion =
    "The certificate issuer for this server is unknown. Still accept the certificate?";

namespace {

// Waits are cut into steps so that a Close from another thread is noticed quickly.
constexpr int WaitStepMs = 50;

long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

long long DeadlineAfter(int milliseconds)
{
    return milliseconds > 0 ? NowMs() + milliseconds : 0;
}

std::mutex& CaFilesLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<std::string>& CaFiles()
{
    static std::vector<std::string> files;
    return files;
}

int SocketExIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A socket BIO of our own: sends with MSG_NOSIGNAL, so a peer that went away gives EPIPE
// instead of ending the program.
int BioWrite(BIO* bio, const char* data, int size)
{
    auto* state = static_cast<NetSocketBio*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = send(state->Fd, data, size_t(size), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return int(n);
}

int BioRead(BIO* bio, char* buffer, int size)
{
    auto* state = static_cast<NetSocketBio*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = recv(state->Fd, buffer, size_t(size), 0);
    if (n == 0)
        state->Eof = true;
    else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return int(n);
}

long BioCtrl(BIO* bio, int cmd, long, void*)
{
    auto* state = static_cast<NetSocketBio*>(BIO_get_data(bio));
    switch (cmd) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return state && state->Eof ? 1 : 0;
    default:
        return 0;
    }
}

int BioPuts(BIO* bio, const char* text)
{
    return BioWrite(bio, text, int(strlen(text)));
}

const BIO_METHOD* SocketBioMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kelvo socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_puts(m, BioPuts);
        BIO_meth_set_ctrl(m, BioCtrl);
        return m;
    }();
    return method;
}

// Verification errors that only say the issuer is not known to be trusted; the user's
// setting decides those. Every other error (host name, dates, signatures) refuses.
bool IsUntrustedIssuer(int error)
{
    switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return true;
    default:
        return false;
    }
}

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

void CNetSocket::AddTrustedCaFile(const QString& path)
{
    std::lock_guard lock(CaFilesLock());
    CaFiles().push_back(path.toStdString());
}

void CNetSocket::ClearTrustedCaFiles()
{
    std::lock_guard lock(CaFilesLock());
    CaFiles().clear();
}

void CNetSocket::ReportError(const ReportFn& report, const char* format, ...)
{
    if (!report)
        return;
    va_list args;
    va_start(args, format);
    QString text = QString::vasprintf(format, args);
    va_end(args);
    // The messages were sized for a buffer of 2000 wide characters.
    if (text.size() > 1999)
        text.truncate(1999);
    report(text);
}

void CNetSocket::SetError(int error)
{
    Error.store(error);
    errno = error;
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

bool CNetSocket::ResolveName(const QByteArray& host, in_addr* address, long long deadline)
{
    // The lookup runs on a thread of its own so that Close and the timeout can give up on it.
    struct Lookup {
        std::mutex Lock;
        std::condition_variable Done;
        bool Finished = false;
        int Result = 0;
        int SystemError = 0;
        in_addr Address{};
    };
    auto lookup = std::make_shared<Lookup>();
    auto run = [lookup, name = host.toStdString()] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* found = nullptr;
        const int result = getaddrinfo(name.c_str(), nullptr, &hints, &found);
        const int systemError = errno;
        std::lock_guard lock(lookup->Lock);
        lookup->Result = result;
        lookup->SystemError = systemError;
        if (result == 0 && found)
            lookup->Address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        else if (result == 0)
            lookup->Result = EAI_NONAME;
        if (found)
            freeaddrinfo(found);
        lookup->Finished = true;
        lookup->Done.notify_all();
    };
    try {
        std::thread(run).detach();
    } catch (const std::system_error&) {
        run();
    }
    std::unique_lock lock(lookup->Lock);
    while (!lookup->Finished) {
        if (Cancel) {
            SetError(ECANCELED);
            return false;
        }
        if (deadline && NowMs() >= deadline) {
            SetError(ETIMEDOUT);
            return false;
        }
        lookup->Done.wait_for(lock, std::chrono::milliseconds(WaitStepMs));
    }
    if (lookup->Result != 0) {
        SetError(lookup->Result == EAI_SYSTEM ? lookup->SystemError : lookup->Result);
        return false;
    }
    *address = lookup->Address;
    return true;
}

bool CNetSocket::Connect(const QByteArray& host, int port, const ReportFn& report, bool secure)
{
    Busy busy(*this);
    {
        std::lock_guard lock(Lock);
        if (Held || Ctx)
            Release();
        UntrustedIssuer = 0;
    }
    const long long deadline = DeadlineAfter(ConnectTimeoutMs);
    const std::string hostText = host.toStdString();

    // The TLS context takes the place of the socket library's start; plain connections
    // touch nothing of TLS.
    if (secure) {
        ERR_clear_error();
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx) {
            SetError(int(ERR_peek_last_error()));
            ReportError(report, "WSAStartup failed: %d", LastError());
            return false;
        }
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        // A peer that drops the connection without a close alert reads as closed, as in plain TCP.
        SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
        // Partial writes let TryWrite report each record as it goes out.
        SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
        SSL_CTX_set_default_verify_paths(ctx);
        {
            std::lock_guard lock(CaFilesLock());
            for (const std::string& file : CaFiles())
                SSL_CTX_load_verify_locations(ctx, file.c_str(), nullptr);
        }
        ERR_clear_error();
        SSL_CTX_set_cert_verify_callback(ctx, &CNetSocket::VerifyChain, this);
        std::lock_guard lock(Lock);
        Ctx = ctx;
    }

    in_addr address{};
    // Like inet_addr, 255.255.255.255 does not count as a dotted address and is looked up.
    const bool dotted = inet_aton(hostText.c_str(), &address) != 0 && address.s_addr != INADDR_NONE;
    if (dotted) {
        ReportError(report, "Address is an IP, skipping resolve...");
    } else {
        if (!ResolveName(host, &address, deadline)) {
            ReportError(report, "Unable to resolve host: %d", LastError());
            std::lock_guard lock(Lock);
            Release();
            return false;
        }
        const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
        ReportError(report, "Resolved to %d.%d.%d.%d...", b[0], b[1], b[2], b[3]);
        if (address.s_addr == INADDR_NONE) {
            ReportError(report, "Failed to create sensible address!");
            std::lock_guard lock(Lock);
            Release();
            return false;
        }
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    const int socketError = errno;
    {
        std::lock_guard lock(Lock);
        Held = true; // also after a failed creation, so that the owner's Close tidies up
        Fd = fd;
        Bio.Fd = fd;
    }
    if (fd < 0) {
        SetError(socketError);
        ReportError(report, "Unable to create socket: %d", LastError());
        return false;
    }

    if (secure) {
        ERR_clear_error();
        SSL* ssl = SSL_new(Ctx);
        bool ok = ssl != nullptr;
        if (ok) {
            std::lock_guard lock(Lock);
            Ssl = ssl;
        }
        if (ok) {
            BIO* bio = BIO_new(SocketBioMethod());
            ok = bio != nullptr;
            if (ok) {
                BIO_set_data(bio, &Bio);
                BIO_set_init(bio, 1);
                SSL_set_bio(ssl, bio, bio);
            }
        }
        // The name is sent (SNI) and the certificate must be issued for it.
        if (ok && dotted) {
            ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), inet_ntoa(address)) == 1;
        } else if (ok) {
            ok = SSL_set_tlsext_host_name(ssl, hostText.c_str()) == 1
                && SSL_set1_host(ssl, hostText.c_str()) == 1;
        }
        if (!ok) {
            SetError(ERR_peek_last_error() ? int(ERR_peek_last_error()) : EINVAL);
            ReportError(report, "Unable to set SockOpt: %d", LastError());
            return false;
        }
        ERR_clear_error();
        if (SSL_set_ex_data(ssl, SocketExIndex(), this) != 1) {
            SetError(ERR_peek_last_error() ? int(ERR_peek_last_error()) : EINVAL);
            ReportError(report, "WSAIoctl SO_SSL_SET_VALIDATE_CERT_HOOK failed: %d", LastError());
            return false;
        }
        SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    }

    if (!ConnectTcp(address, port, report, deadline))
        return false;
    if (secure) {
        if (!Handshake(report, deadline))
            return false;
        if (!SSL_get_current_cipher(Ssl) || !SSL_get_session(Ssl)) {
            SetError(ENOTCONN);
            ReportError(report, "WSAIoctl SO_SSL_GET_CONNECTION_INFO failed: %d", LastError());
            return false;
        }
    }
    return true;
}

bool CNetSocket::ConnectTcp(const in_addr& address, int port, const ReportFn& report, long long deadline)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(port));
    target.sin_addr = address;
    bool ok = ::connect(Fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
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
    if (!ok)
        ReportError(report, "Unable to connect: %d", LastError());
    return ok;
}

int CNetSocket::TlsError(int result, int sslError)
{
    const unsigned long queued = ERR_peek_last_error();
    if (queued)
        return int(queued);
    if (sslError == SSL_ERROR_SYSCALL && errno)
        return errno;
    if (result == 0 || sslError == SSL_ERROR_SYSCALL)
        return ECONNRESET;
    return sslError;
}

bool CNetSocket::Handshake(const ReportFn& report, long long deadline)
{
    for (;;) {
        int result, sslError, errorNumber;
        {
            std::lock_guard tls(TlsLock);
            ERR_clear_error();
            errno = 0;
            result = SSL_connect(Ssl);
            if (result == 1)
                return true;
            sslError = SSL_get_error(Ssl, result);
            errorNumber = errno;
            if (sslError != SSL_ERROR_WANT_READ && sslError != SSL_ERROR_WANT_WRITE) {
                const long verified = SSL_get_verify_result(Ssl);
                errno = errorNumber;
                SetError(verified != X509_V_OK ? int(verified) : TlsError(result, sslError));
                ERR_clear_error();
                break;
            }
        }
        if (!WaitFor(sslError == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
            break;
    }
    ReportError(report, "Unable to connect: %d", LastError());
    return false;
}

int CNetSocket::VerifyChain(X509_STORE_CTX* store, void* arg)
{
    auto* self = static_cast<CNetSocket*>(arg);
    self->UntrustedIssuer = 0;
    // Run the standard checks, holding back only the question of the issuer's trust.
    X509_STORE_CTX_set_verify_cb(store, [](int ok, X509_STORE_CTX* ctx) -> int {
        if (ok)
            return 1;
        const int error = X509_STORE_CTX_get_error(ctx);
        if (!IsUntrustedIssuer(error))
            return 0;
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* socket = ssl ? static_cast<CNetSocket*>(SSL_get_ex_data(ssl, SocketExIndex())) : nullptr;
        if (!socket)
            return 0;
        if (!socket->UntrustedIssuer)
            socket->UntrustedIssuer = error;
        return 1;
    });
    if (X509_verify_cert(store) <= 0)
        return 0;
    if (!self->UntrustedIssuer)
        return 1;
    if (self->DecideUntrusted()) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    X509_STORE_CTX_set_error(store, self->UntrustedIssuer);
    return 0;
}

bool CNetSocket::DecideUntrusted()
{
    switch (Settings.ServerSecureBehaviour) {
    case 1: // Always accept
        return true;
    case 2: // Never accept
        return false;
    default: // Prompt user for action
        if (Cancel)
            return false;
        return AskYesNo(QString::fromLatin1(CertificateCaption), QString::fromLatin1(CertificateQuestion), &Cancel)
            && !Cancel;
    }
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
                SetError(TlsError(result, sslError));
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
            SetError(TlsError(result, sslError));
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
    char c;
    const int result = SSL_peek(Ssl, &c, 1);
    if (result > 0)
        return true;
    const int sslError = SSL_get_error(Ssl, result);
    ERR_clear_error();
    return sslError != SSL_ERROR_WANT_READ && sslError != SSL_ERROR_WANT_WRITE;
}
