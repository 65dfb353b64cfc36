#pragma once
// A loopback server for tests: accepts one client at a time on a free port of 127.0.0.1, plain
// or TLS, records everything the client sends, and plays a script of bytes, pauses and closes.
// After a connection ends it accepts the next one.
#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class ScriptedServer {
public:
    struct Piece {
        QByteArray Bytes;
        int PauseAfterMs = 0;
        bool Close = false; // closes the connection instead of sending
        bool Reset = false; // with Close: resets the connection (RST) instead of closing it
    };

    struct Options {
        QString CertFile, KeyFile; // empty: plain TCP
        bool Ipv6 = false;         // listens on ::1 instead of 127.0.0.1
        int Port = 0;              // 0: a free one
        // TLS: asks the client for a certificate (any issuer), whose fingerprint is recorded.
        bool RequestClientCertificate = false;
        // TLS: at most TLS 1.2, whose handshake still waits for the server after the client
        // has judged the certificate.
        bool Tls12Only = false;
    };

    // Plain TCP.
    ScriptedServer();
    // TLS with the given PEM certificate (chain) and key.
    ScriptedServer(const QString& certFile, const QString& keyFile);
    explicit ScriptedServer(const Options& options);
    ~ScriptedServer();

    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    bool Listening() const { return ListenFd >= 0; }
    int Port() const { return ListenPort; }

    // The script runs against the current connection, or the next one when none is up.
    void Send(const QByteArray& bytes, int pauseAfterMs = 0);
    void SendPieces(const QList<Piece>& pieces);
    // Drops what the script has not sent yet (steps left over when a connection ended wait for the next).
    void ClearScript();
    // Closes the connection once everything queued before has been sent.
    void CloseConnection();
    // Resets it (RST) once everything queued before has been sent.
    void ResetConnection();
    // Sent at once to every new connection, before the script goes on.
    void SetGreeting(const QByteArray& bytes);
    // Called on the server's thread for each received line (without CR LF); what it returns
    // is sent back at once.
    void SetResponder(std::function<QByteArray(const QByteArray& line)> responder);
    // The same, but what it returns is added to the script (pieces with pauses, a close).
    void SetScriptResponder(std::function<QList<Piece>(const QByteArray& line)> responder);

    // Waits until at least count connections have been accepted (and, with TLS, handshaken).
    bool WaitForConnection(int timeoutMs = 5000, int count = 1) const;
    // Waits for a received line, from index from on, that contains needle; its index or -1.
    int WaitForLine(const QByteArray& needle, int timeoutMs = 5000, int from = 0) const;
    int WaitForLineMatching(const std::function<bool(const QByteArray&)>& match, int timeoutMs = 5000,
                            int from = 0) const;
    // Waits until the current connection has ended (closed by the client or by the script).
    bool WaitForDisconnect(int timeoutMs = 5000) const;
    // Waits until the script queue is empty.
    bool WaitSent(int timeoutMs = 5000) const;

    QList<QByteArray> Lines() const;
    QByteArray Received() const;
    void ClearReceived();
    int Connections() const;
    int HandshakeFailures() const;
    bool ClientConnected() const;
    // SHA-256 of the certificate the last client presented (64 upper-case hex digits), or empty.
    QString ClientCertificateFingerprint() const;

private:
    struct Step {
        QByteArray Bytes;
        int PauseAfterMs = 0;
        bool Close = false;
        bool Reset = false;
    };
    void Start();
    void Run();
    void Serve(int fd);
    template <class Pred> bool WaitUntil(int timeoutMs, Pred pred) const;

    QString CertFile, KeyFile;
    Options Opts;
    QString PeerFingerprint;
    int ListenFd = -1;
    int ListenPort = 0;
    std::thread Thread;
    std::atomic<bool> Stop{false};

    mutable std::mutex Lock;
    mutable std::condition_variable Changed;
    std::deque<Step> Script;
    QByteArray Greeting;
    std::function<QByteArray(const QByteArray&)> Responder;
    std::function<QList<Piece>(const QByteArray&)> ScriptResponder;
    QList<QByteArray> ReceivedLines;
    QByteArray ReceivedBytes;
    QByteArray PartialLine;
    int ConnectionCount = 0;
    int FailedHandshakes = 0;
    bool Connected = false;
};
