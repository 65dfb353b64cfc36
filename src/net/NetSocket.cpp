#include "net/NetSocket.h"

#include "config/Settings.h"
#include "platform/Dialogs.h"
#include "platform/System.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

const char* const CNetSocket::CertificateCaption = "Kelvo SSL";
const char* const CNetSocket::CertificateQuestion =
    "The certificate issuer for this server is unknown. Still accept the certificate?";
const char* const CNetSocket::CertificateRemember =
    "Yes accepts it and remembers its fingerprint for this server, so it is not asked again.";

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

// The deadline of one step: its own limit, or the whole connect's when that comes first.
long long StepDeadline(int milliseconds, long long overall)
{
    long long deadline = DeadlineAfter(milliseconds);
    if (overall && (!deadline || overall < deadline))
        deadline = overall;
    return deadline;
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

std::mutex& ResolverLock()
{
    static std::mutex lock;
    return lock;
}

CNetSocket::ResolverFn& TestResolver()
{
    static CNetSocket::ResolverFn resolver;
    return resolver;
}

void AppendAddress(const addrinfo* a, std::vector<NetAddress>* addresses)
{
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage))
        return;
    NetAddress address;
    std::memcpy(&address.Storage, a->ai_addr, a->ai_addrlen);
    address.Length = a->ai_addrlen;
    addresses->push_back(address);
}

// An IPv4 or IPv6 address written as such: no lookup is needed.
bool NumericAddress(const std::string& host, int port, std::vector<NetAddress>* addresses)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
        return false;
    for (addrinfo* a = list; a; a = a->ai_next)
        AppendAddress(a, addresses);
    freeaddrinfo(list);
    return !addresses->empty();
}

// The name's addresses, by the test resolver or getaddrinfo: 0 or an EAI_ code (EAI_SYSTEM
// with systemError).
int LookUpAddresses(const CNetSocket::ResolverFn& resolver, const std::string& host, int port,
                    std::vector<NetAddress>* addresses, int* systemError)
{
    int result = 0;
    if (resolver) {
        result = resolver(host, port, addresses);
    } else {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* list = nullptr;
        result = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
        *systemError = errno;
        for (addrinfo* a = list; result == 0 && a; a = a->ai_next)
            AppendAddress(a, addresses);
        if (list)
            freeaddrinfo(list);
    }
    if (result == 0 && addresses->empty())
        result = EAI_NONAME;
    return result;
}

bool IsBroadcast(const NetAddress& address)
{
    return address.Storage.ss_family == AF_INET
        && reinterpret_cast<const sockaddr_in*>(&address.Storage)->sin_addr.s_addr == INADDR_NONE;
}

// SHA-256 of the DER certificate, 64 upper-case hex digits.
QString FingerprintOf(X509* cert)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &length) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex().toUpper());
}

QString BioText(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QString text = size > 0 ? QString::fromUtf8(data, int(size)) : QString();
    BIO_free(bio);
    return text;
}

QString NameText(const X509_NAME* name)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return QString();
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    return BioText(bio);
}

QString TimeText(const ASN1_TIME* time)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return QString();
    ASN1_TIME_print(bio, time);
    return BioText(bio);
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

QString NetAddress::Text() const
{
    char buffer[INET6_ADDRSTRLEN] = {};
    if (Storage.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&Storage)->sin6_addr, buffer, sizeof buffer);
    else if (Storage.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&Storage)->sin_addr, buffer, sizeof buffer);
    return QString::fromLatin1(buffer);
}

void CNetSocket::SetResolverForTests(ResolverFn fn)
{
    std::lock_guard lock(ResolverLock());
    TestResolver() = std::move(fn);
}

QString CNetSocket::FormatFingerprint(const QString& fingerprint)
{
    QString hex = fingerprint;
    hex.remove(QLatin1Char(':'));
    hex = hex.trimmed().toUpper();
    if (hex.size() != 64)
        return QString();
    QString out;
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        const QChar a = hex[i], b = hex[i + 1];
        auto isHex = [](QChar c) { return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')); };
        if (!isHex(a) || !isHex(b))
            return QString();
        if (i)
            out += QLatin1Char(':');
        out += a;
        out += b;
    }
    return out;
}

QStringList CNetSocket::ParseFingerprints(const QString& list)
{
    QStringList result;
    for (const QString& entry : list.split(QLatin1Char(','))) {
        QString formatted = FormatFingerprint(entry);
        if (formatted.isEmpty())
            continue;
        formatted.remove(QLatin1Char(':'));
        if (!result.contains(formatted))
            result.append(formatted);
    }
    return result;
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

bool CNetSocket::ResolveName(const std::string& host, int port, std::vector<NetAddress>* found, long long deadline)
{
    // The lookup runs on a thread of its own so that Close and the timeout can give up on it.
    struct Lookup {
        std::mutex Lock;
        std::condition_variable Done;
        bool Finished = false;
        int Result = 0;
        int SystemError = 0;
        std::vector<NetAddress> Addresses;
    };
    auto lookup = std::make_shared<Lookup>();
    ResolverFn resolver;
    {
        std::lock_guard lock(ResolverLock());
        resolver = TestResolver();
    }
    auto run = [lookup, resolver, host, port] {
        std::vector<NetAddress> addresses;
        int systemError = 0;
        const int result = LookUpAddresses(resolver, host, port, &addresses, &systemError);
        std::lock_guard lock(lookup->Lock);
        lookup->Result = result;
        lookup->SystemError = systemError;
        lookup->Addresses = std::move(addresses);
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
    if (lookup->Result == EAI_SYSTEM) {
        SetError(lookup->SystemError);
        return false;
    }
    if (lookup->Result != 0) {
        SetError(lookup->Result, NetErrorKind::Lookup);
        return false;
    }
    *found = lookup->Addresses;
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

bool CNetSocket::CreateTlsContext(const ReportFn& report)
{
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        SetError(int(ERR_peek_last_error()), NetErrorKind::Tls);
        ReportError(report, "WSAStartup failed: %s", qPrintable(LastErrorText()));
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
    {
        std::lock_guard lock(Lock);
        Ctx = ctx;
    }
    if (!Tls.ClientCertificate.isEmpty() && !LoadClientCertificate(ctx, report)) {
        std::lock_guard lock(Lock);
        Release();
        return false;
    }
    return true;
}

bool CNetSocket::LookUp(const std::string& host, int port, long long deadline, const ReportFn& report,
                        std::vector<NetAddress>* addresses, bool* literal)
{
    // Like inet_addr, 255.255.255.255 does not count as a dotted address and is looked up.
    *literal = NumericAddress(host, port, addresses) && !IsBroadcast(addresses->front());
    if (*literal) {
        ReportError(report, "Address is an IP, skipping resolve...");
        return true;
    }
    addresses->clear();
    if (!ResolveName(host, port, addresses, deadline)) {
        ReportError(report, "Unable to resolve host: %s", qPrintable(LastErrorText()));
        std::lock_guard lock(Lock);
        Release();
        return false;
    }
    const std::vector<NetAddress> all = *addresses;
    addresses->erase(std::remove_if(addresses->begin(), addresses->end(), IsBroadcast), addresses->end());
    if (addresses->empty()) {
        ReportError(report, "Resolved to %s...", qPrintable(all.front().Text()));
        ReportError(report, "Failed to create sensible address!");
        std::lock_guard lock(Lock);
        Release();
        return false;
    }
    return true;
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

bool CNetSocket::SecureSession(const std::string& host, bool literal, long long deadline, const ReportFn& report)
{
    if (!StartTls(host, literal, report))
        return false;
    if (!Handshake(report, StepDeadline(HandshakeTimeoutMs, deadline)))
        return false;
    if (!SSL_get_current_cipher(Ssl) || !SSL_get_session(Ssl)) {
        SetError(ENOTCONN);
        ReportError(report, "WSAIoctl SO_SSL_GET_CONNECTION_INFO failed: %s", qPrintable(LastErrorText()));
        return false;
    }
    return true;
}

namespace {
// A certificate, its chain and key fit in far less; anything larger is not one.
constexpr qint64 ClientCertificateLimit = 1024 * 1024;
} // namespace

bool CNetSocket::LoadClientCertificate(SSL_CTX* ctx, const ReportFn& report)
{
    const QByteArray path = QFile::encodeName(Tls.ClientCertificate);
    // An encrypted key would make OpenSSL ask on the terminal; it is refused instead.
    SSL_CTX_set_default_passwd_cb(ctx, [](char*, int, int, void*) { return 0; });
    ERR_clear_error();
    // Which part of the file failed, so the user knows what to mend.
    const char* what = "";
    // Looked at first without waiting: OpenSSL's own open would block on a FIFO for ever.
    QByteArray probe;
    const bool directory = QFileInfo(Tls.ClientCertificate).isDir();
    const ReadResult read = directory ? ReadResult{} : ReadRegularFile(Tls.ClientCertificate, ClientCertificateLimit, &probe);
    if (directory) {
        SetError(EISDIR);
    } else if (read.Status == ReadStatus::Missing) {
        SetError(ENOENT);
    } else if (read.Status == ReadStatus::Refused) {
        ReportError(report, "Unable to use the client certificate %s: %s", path.constData(), qPrintable(read.Reason));
        return false;
    } else {
        if (SSL_CTX_use_certificate_chain_file(ctx, path.constData()) != 1)
            what = "no certificate in it: ";
        else if (SSL_CTX_use_PrivateKey_file(ctx, path.constData(), SSL_FILETYPE_PEM) != 1
                 || SSL_CTX_check_private_key(ctx) != 1)
            what = ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH
                ? "its key does not belong to its certificate: "
                : "no unencrypted private key in it: ";
        else {
            ERR_clear_error();
            return true;
        }
        const unsigned long first = ERR_peek_error();
        SetError(first ? int(first) : EINVAL, first ? NetErrorKind::Tls : NetErrorKind::System);
        ERR_clear_error();
    }
    ReportError(report, "Unable to use the client certificate %s: %s%s", path.constData(), what,
                qPrintable(LastErrorText()));
    return false;
}

bool CNetSocket::StartTls(const std::string& host, bool literal, const ReportFn& report)
{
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
    // A name is sent (SNI) and the certificate must be issued for it; an address must be in
    // the certificate's addresses.
    if (ok && literal) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    } else if (ok) {
        ok = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
    }
    if (!ok) {
        if (ERR_peek_last_error())
            SetError(int(ERR_peek_last_error()), NetErrorKind::Tls);
        else
            SetError(EINVAL);
        ReportError(report, "Unable to set SockOpt: %s", qPrintable(LastErrorText()));
        return false;
    }
    ERR_clear_error();
    if (SSL_set_ex_data(ssl, SocketExIndex(), this) != 1) {
        if (ERR_peek_last_error())
            SetError(int(ERR_peek_last_error()), NetErrorKind::Tls);
        else
            SetError(EINVAL);
        ReportError(report, "WSAIoctl SO_SSL_SET_VALIDATE_CERT_HOOK failed: %s", qPrintable(LastErrorText()));
        return false;
    }
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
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

void CNetSocket::SetTlsError(int result, int sslError)
{
    const unsigned long queued = ERR_peek_last_error();
    // A failing system call shows as the system's error, over TLS as over plain TCP.
    if (queued && ERR_SYSTEM_ERROR(queued))
        SetError(ERR_GET_REASON(queued));
    else if (queued)
        SetError(int(queued), NetErrorKind::Tls);
    else if (sslError == SSL_ERROR_SYSCALL && errno)
        SetError(errno);
    else if (result == 0 || sslError == SSL_ERROR_SYSCALL)
        SetError(ECONNRESET);
    else
        SetError(sslError, NetErrorKind::Tls);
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
                if (verified != X509_V_OK)
                    SetError(int(verified), NetErrorKind::Certificate);
                else
                    SetTlsError(result, sslError);
                ERR_clear_error();
                break;
            }
        }
        // The time the user spent on the certificate question is not the server's.
        if (!WaitFor(sslError == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline ? deadline + QuestionMs : 0))
            break;
    }
    ReportError(report, "Unable to connect: %s", qPrintable(LastErrorText()));
    return false;
}

int CNetSocket::VerifyChain(X509_STORE_CTX* store, void* arg)
{
    auto* self = static_cast<CNetSocket*>(arg);
    self->UntrustedIssuer = 0;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    const QString fingerprint = leaf ? FingerprintOf(leaf) : QString();
    // A pinned certificate is the server's identity, whatever its issuer, names and dates.
    if (!fingerprint.isEmpty() && self->Tls.Fingerprints.contains(fingerprint)) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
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
    const bool standard = X509_verify_cert(store) > 0;
    if (standard && !self->UntrustedIssuer)
        return 1;
    if (!self->Tls.Fingerprints.isEmpty()) {
        // Not the certificate this server was known by: refused, and the user is told plainly.
        QStringList stored;
        for (const QString& known : self->Tls.Fingerprints)
            stored.append(FormatFingerprint(known));
        ReportError(self->VerifyReport,
                    "WARNING: the certificate of this server has changed! Stored fingerprint: %s. "
                    "Presented fingerprint: %s. The connection is refused.",
                    qPrintable(stored.join(QStringLiteral(", "))), qPrintable(FormatFingerprint(fingerprint)));
        if (standard)
            X509_STORE_CTX_set_error(store, self->UntrustedIssuer);
        return 0;
    }
    if (!standard) {
        // Refused on its names, dates or signature; a user who knows it can still pin it.
        if (!fingerprint.isEmpty())
            ReportError(self->VerifyReport,
                        "The server's certificate was refused. Its SHA-256 fingerprint is %s; "
                        "ServerFingerprints can name it to trust it.",
                        qPrintable(FormatFingerprint(fingerprint)));
        return 0;
    }
    if (leaf && self->DecideUntrusted(leaf, fingerprint)) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    X509_STORE_CTX_set_error(store, self->UntrustedIssuer);
    return 0;
}

bool CNetSocket::DecideUntrusted(X509* leaf, const QString& fingerprint)
{
    switch (Tls.SecureBehaviour) {
    case 1: // Always accept
        return true;
    case 2: // Never accept
        return false;
    default: { // Prompt user for action
        if (Cancel)
            return false;
        const QString text = QString::fromLatin1(CertificateQuestion) + QStringLiteral("\n\nSubject: ")
            + NameText(X509_get_subject_name(leaf)) + QStringLiteral("\nIssuer: ")
            + NameText(X509_get_issuer_name(leaf)) + QStringLiteral("\nValid from: ")
            + TimeText(X509_get0_notBefore(leaf)) + QStringLiteral("\nValid until: ")
            + TimeText(X509_get0_notAfter(leaf)) + QStringLiteral("\nSHA-256 fingerprint: ")
            + FormatFingerprint(fingerprint) + QStringLiteral("\n\n") + QString::fromLatin1(CertificateRemember);
        const long long asked = NowMs();
        const bool yes = AskYesNo(QString::fromLatin1(CertificateCaption), text, &Cancel);
        QuestionMs += NowMs() - asked;
        if (!yes || Cancel)
            return false;
        if (Tls.Remember)
            Tls.Remember(fingerprint);
        return true;
    }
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
