#pragma once
// One TCP connection, plain or TLS (OpenSSL), driven by blocking calls.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_ctx_st X509_STORE_CTX;
typedef struct x509_st X509;

// What the socket BIO under a TLS session reads and writes.
struct NetSocketBio {
    int Fd = -1;
    bool Eof = false;
};

// One address a name resolved to, ready for connect.
struct NetAddress {
    sockaddr_storage Storage{};
    socklen_t Length = 0;
    // "127.0.0.1", "::1".
    QString Text() const;
};

// What kind of number LastError holds, so that its text can be found.
enum class NetErrorKind { System, Lookup, Certificate, Tls };

// How a TLS connection judges the server's certificate. The owner fills it from its own copy
// of the settings; the socket never reads the settings itself.
struct TlsOptions {
    int SecureBehaviour = 0; // 0 ask, 1 always accept, 2 never accept an unknown issuer
    // SHA-256 fingerprints (64 upper-case hex digits) trusted whatever the issuer, names and dates.
    QStringList Fingerprints;
    // A PEM file holding the client's certificate and key; empty for none.
    QString ClientCertificate;
    // Called on the connecting thread when the user chose to remember a certificate.
    std::function<void(const QString& fingerprint)> Remember;
};

class CNetSocket {
public:
    using ReportFn = std::function<void(const QString&)>;
    // Stands in for getaddrinfo in tests: fills the addresses (ports included) or returns an
    // EAI_ code.
    using ResolverFn = std::function<int(const std::string& host, int port, std::vector<NetAddress>* found)>;

    CNetSocket();
    // Releases whatever is still held (the owner normally calls Close first).
    virtual ~CNetSocket();

    CNetSocket(const CNetSocket&) = delete;
    CNetSocket& operator=(const CNetSocket&) = delete;

    // Resolves, tries every address in turn and (when secure) completes the TLS handshake,
    // judging the certificate by the TLS options. host is a name or an IPv4 or IPv6 address
    // (brackets allowed). Progress and the reason of a failure go to report (may be empty).
    // A failure before the socket exists leaves IsOpen false.
    bool Connect(const QByteArray& host, int port, const ReportFn& report, bool secure);
    void SetTlsOptions(const TlsOptions& options) { Tls = options; }

    // One receive: bytes read, 0 when the peer has closed, -1 on error (LastError tells).
    // Waits for data; a read timeout (SetReadTimeout) ends the wait with -1 and ETIMEDOUT.
    int Read(char* buffer, int size);
    // Sends all bytes, or -1 on error; never raises SIGPIPE.
    int Write(const char* data, int size);
    // Sends what the socket takes at once, never waiting: bytes taken (0 when it takes none
    // now), or -1 on error. The bytes not taken must lead the next TryWrite or Write, which
    // may be longer but not shorter (TLS retries the same record).
    int TryWrite(const char* data, int size);
    // True when a Read would return at once: data (also data already decrypted), the peer's
    // close, or an error.
    bool IsReadable();
    // Sleeps until the socket has something to read (or room to write, when asked), wakeFd is
    // readable, or timeoutMs (-1: no limit) is up. Decrypted data already waiting returns at once.
    void Wait(int wakeFd, int timeoutMs, bool writable);
    bool IsOpen() const;
    // Returns to holding no socket. May be called from another thread to cut a blocked
    // Connect, Read or Write short (a pending certificate question then counts as No).
    bool Close();

    // errno, the lookup's code, a certificate verification code or OpenSSL's error code of the
    // last failure: the number the failure messages show.
    int LastError() const { return Error.load(); }
    NetErrorKind LastErrorKind() const { return ErrorKind.load(); }
    // "104 (Connection reset by peer)": the number and the text the system gives for it.
    QString LastErrorText() const { return ErrorText(LastError(), LastErrorKind()); }
    static QString ErrorText(int error, NetErrorKind kind);

    // Bounds for the update check; 0 (the default) waits without limit.
    void SetConnectTimeout(int milliseconds) { ConnectTimeoutMs = milliseconds; }
    // How long one address may take to accept the TCP connection, and the TLS handshake may
    // take, before the attempt fails with ETIMEDOUT; 0 waits without limit.
    void SetAttemptTimeout(int milliseconds) { AttemptTimeoutMs = milliseconds; }
    void SetHandshakeTimeout(int milliseconds) { HandshakeTimeoutMs = milliseconds; }
    static constexpr int DefaultAttemptTimeoutMs = 10000;
    static constexpr int DefaultHandshakeTimeoutMs = 30000;
    void SetReadTimeout(int milliseconds) { ReadTimeoutMs = milliseconds; }
    // How long one Write may wait for the peer to take its bytes before it fails (ETIMEDOUT).
    void SetWriteTimeout(int milliseconds) { WriteTimeoutMs = milliseconds; }
    static constexpr int DefaultWriteTimeoutMs = 5000;

    // Formats a printf-style message (at most 1999 characters) and hands it to report.
    static void ReportError(const ReportFn& report, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    // Tests only: a PEM file of CA certificates trusted beside the system's store.
    static void AddTrustedCaFile(const QString& path);
    static void ClearTrustedCaFiles();
    // Tests only: names resolved by fn instead of the system (null restores getaddrinfo).
    static void SetResolverForTests(ResolverFn fn);

    // "AB:CD:..." of a fingerprint given as hex with or without ':'; empty when it is not
    // 32 bytes of hex.
    static QString FormatFingerprint(const QString& fingerprint);
    // The fingerprints of a comma-separated list, each as 64 upper-case hex digits; entries that
    // are not fingerprints are left out.
    static QStringList ParseFingerprints(const QString& list);
    // How a host and a port read in "Connecting to ...": [::1]:6667 for IPv6.
    static QString HostAndPort(const QString& host, int port);
    // Splits "host", "host:port", "::1", "[::1]" or "[::1]:port"; port keeps its value when
    // the text names none. False when the text names a port that is not a number.
    static bool SplitServer(const QString& server, QString* host, int* port);

    // The texts of the certificate question.
    static const char* const CertificateCaption;
    static const char* const CertificateQuestion;
    static const char* const CertificateRemember;

private:
    class Busy;

    // Connect's steps: the TLS context (secure only), the name lookup, a socket per address
    // until one connects, the TLS session. Each reports its own failure.
    bool CreateTlsContext(const ReportFn& report);
    bool LookUp(const std::string& host, int port, long long deadline, const ReportFn& report,
                std::vector<NetAddress>* addresses, bool* literal);
    bool ConnectToAny(const std::vector<NetAddress>& addresses, bool literal, long long deadline,
                      const ReportFn& report);
    bool OpenSocket(const NetAddress& address, const ReportFn& report);
    bool SecureSession(const std::string& host, bool literal, long long deadline, const ReportFn& report);
    bool ConnectTcp(const NetAddress& address, long long deadline);
    bool StartTls(const std::string& host, bool literal, const ReportFn& report);
    bool Handshake(const ReportFn& report, long long deadline);
    bool LoadClientCertificate(SSL_CTX* ctx, const ReportFn& report);
    bool ResolveName(const std::string& host, int port, std::vector<NetAddress>* found, long long deadline);
    // Waits until fd has the events; false on cancel, timeout (ETIMEDOUT) or a poll error.
    bool WaitFor(short events, long long deadline);
    // One attempt to send without waiting: bytes taken, 0 when the socket (or TLS) would block
    // (waitFor then says on what), -1 on error.
    int SendSome(const char* data, int size, short* waitFor);
    void Release();
    void SetError(int error, NetErrorKind kind = NetErrorKind::System);
    void SetTlsError(int result, int sslError);
    static int VerifyChain(X509_STORE_CTX* store, void* arg);
    bool DecideUntrusted(X509* leaf, const QString& fingerprint);

    mutable std::mutex Lock; // guards the handles below against Close from another thread
    std::condition_variable Idle;
    int BusyCount = 0;
    bool ClosePending = false;
    std::mutex TlsLock; // one SSL call at a time: OpenSSL objects are not safe for concurrent use

    bool Held = false; // SocketHandle != 0
    int Fd = -1;
    SSL_CTX* Ctx = nullptr;
    SSL* Ssl = nullptr;
    NetSocketBio Bio;
    int UntrustedIssuer = 0;
    // A certificate that is not the pinned one: the handshake is let finish (a refusal inside
    // it leaves the server waiting), then the link is closed with nothing sent. Its error.
    int PinRefusal = 0;
    long long QuestionMs = 0; // spent on the certificate question in this Connect
    bool PeekFailed = false;  // IsReadable met a failure that the next Read reports

    std::atomic<bool> Cancel{false};
    std::atomic<int> Error{0};
    std::atomic<NetErrorKind> ErrorKind{NetErrorKind::System};
    TlsOptions Tls;
    ReportFn VerifyReport; // the report of the Connect in progress, for the certificate warning
    int ConnectTimeoutMs = 0;
    int AttemptTimeoutMs = DefaultAttemptTimeoutMs;
    int HandshakeTimeoutMs = DefaultHandshakeTimeoutMs;
    int ReadTimeoutMs = 0;
    int WriteTimeoutMs = DefaultWriteTimeoutMs;
};
