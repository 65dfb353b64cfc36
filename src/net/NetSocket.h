#pragma once
// One TCP connection, plain or TLS (OpenSSL), driven by blocking calls.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_ctx_st X509_STORE_CTX;

// What the socket BIO under a TLS session reads and writes.
struct NetSocketBio {
    int Fd = -1;
    bool Eof = false;
};

class CNetSocket {
public:
    using ReportFn = std::function<void(const QString&)>;

    CNetSocket();
    // Releases whatever is still held (the owner normally calls Close first).
    virtual ~CNetSocket();

    CNetSocket(const CNetSocket&) = delete;
    CNetSocket& operator=(const CNetSocket&) = delete;

    // Resolves, connects and (when secure) completes the TLS handshake, asking about an unknown
    // certificate issuer as ServerSecureBehaviour says. Progress and the reason of a failure go
    // to report (may be empty). A failure before the socket exists leaves IsOpen false.
    bool Connect(const QByteArray& host, int port, const ReportFn& report, bool secure);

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
    bool IsOpen() const;
    // Returns to holding no socket. May be called from another thread to cut a blocked
    // Connect, Read or Write short (a pending certificate question then counts as No).
    bool Close();

    // errno, the lookup's code, a certificate verification code or OpenSSL's error code of the
    // last failure: the number the failure messages show.
    int LastError() const { return Error.load(); }

    // Bounds for the update check; 0 (the default) waits without limit.
    void SetConnectTimeout(int milliseconds) { ConnectTimeoutMs = milliseconds; }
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

    // The texts of the certificate question.
    static const char* const CertificateCaption;
    static const char* const CertificateQuestion;

private:
    class Busy;

    bool ConnectTcp(const struct in_addr& address, int port, const ReportFn& report, long long deadline);
    bool Handshake(const ReportFn& report, long long deadline);
    bool ResolveName(const QByteArray& host, struct in_addr* address, long long deadline);
    // Waits until fd has the events; false on cancel, timeout (ETIMEDOUT) or a poll error.
    bool WaitFor(short events, long long deadline);
    // One attempt to send without waiting: bytes taken, 0 when the socket (or TLS) would block
    // (waitFor then says on what), -1 on error.
    int SendSome(const char* data, int size, short* waitFor);
    void Release();
    void SetError(int error);
    int TlsError(int result, int sslError);
    static int VerifyChain(X509_STORE_CTX* store, void* arg);
    bool DecideUntrusted();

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

    std::atomic<bool> Cancel{false};
    std::atomic<int> Error{0};
    int ConnectTimeoutMs = 0;
    int ReadTimeoutMs = 0;
    int WriteTimeoutMs = DefaultWriteTimeoutMs;
};
