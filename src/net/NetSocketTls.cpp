// TLS for CNetSocket (OpenSSL): the context and its trusted certificates, the client
// certificate, the session over our own socket BIO, the handshake and how the server's
// certificate is judged (pins, the standard checks, the user's question).
#include "net/NetSocket.h"
#include "net/NetSocketClock.h"

#include "platform/Dialogs.h"
#include "platform/System.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

using namespace net;

const char* const CNetSocket::CertificateCaption = "Kelvo SSL";
const char* const CNetSocket::
    CertificateQuestion = "The certificate issuer for this server is unknown. Still accept the certificate?";
const char* const CNetSocket::
    CertificateRemember = "Yes accepts it and remembers its fingerprint for this server, so it is not asked again.";

namespace {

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

// A certificate, its chain and key fit in far less; anything larger is not one.
constexpr qint64 ClientCertificateLimit = 1024 * 1024;

} // namespace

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
        auto isHex = [](QChar c) {
            return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        };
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

bool CNetSocket::SecureSession(const std::string& host, bool literal, long long deadline, const ReportFn& report)
{
    if (!StartTls(host, literal, report))
        return false;
    if (!Handshake(report, StepDeadline(HandshakeTimeoutMs, deadline)))
        return false;
    if (PinRefusal) {
        // Not one byte of ours goes over it: only the close alert, then the socket closes.
        {
            std::lock_guard tls(TlsLock);
            SSL_shutdown(Ssl);
            ERR_clear_error();
        }
        SetError(PinRefusal, NetErrorKind::Certificate);
        ReportError(report, "Unable to connect: %s", qPrintable(LastErrorText()));
        return false;
    }
    if (!SSL_get_current_cipher(Ssl) || !SSL_get_session(Ssl)) {
        SetError(ENOTCONN);
        ReportError(report, "WSAIoctl SO_SSL_GET_CONNECTION_INFO failed: %s", qPrintable(LastErrorText()));
        return false;
    }
    return true;
}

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
    const ReadResult read = directory ? ReadResult{}
                                      : ReadRegularFile(Tls.ClientCertificate, ClientCertificateLimit, &probe);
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
            // Its key is a secret: used all the same, and the user learns how it lies open.
            if ((read.Mode & 0044) != 0)
                ReportError(report,
                            "The client certificate %s holds a private key that other users can read; "
                            "only you should be able to read it (chmod 600).",
                            path.constData());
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
        const int error = standard ? self->UntrustedIssuer : X509_STORE_CTX_get_error(store);
        self->PinRefusal = error != X509_V_OK ? error : X509_V_ERR_CERT_REJECTED;
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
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
