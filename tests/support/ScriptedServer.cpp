/*
 * Runs a small TCP or TLS server on its own thread and lets a test steer it and watch it from
 * another. Each constructor ends in Start, which binds the socket and launches Run; Run accepts a
 * client and stays in Serve until that connection is over. Test calls queue steps in Script, Serve
 * carries them out from the front and records what arrives. Lock guards the script, the responders
 * and the records, and Changed wakes the Wait methods whenever one of their conditions may have
 * become true.
 */
#include "ScriptedServer.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Milliseconds on the steady clock, so a change of the system time can't stretch or cut a pause or
// the handshake deadline.
long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Sends everything, never raising SIGPIPE; false once the client is gone.
bool SendAll(int fd, const char* data, size_t size, const std::atomic<bool>& stop)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The client socket is non-blocking, so a full send buffer shows up here. Waiting at most
        // 100 ms at a time keeps a client that doesn't read from holding up the destructor.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (stop)
                return false;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

ScriptedServer::ScriptedServer()
{
    Start();
}

ScriptedServer::ScriptedServer(const QString& certFile, const QString& keyFile)
    : CertFile(certFile)
    , KeyFile(keyFile)
{
    Start();
}

ScriptedServer::ScriptedServer(const Options& options)
    : CertFile(options.CertFile)
    , KeyFile(options.KeyFile)
    , Opts(options)
{
    Start();
}

ScriptedServer::~ScriptedServer()
{
    Stop = true;
    Changed.notify_all();
    // Run uses ListenFd until it returns, so the thread is joined before the socket is closed.
    // When Start failed there is no thread to join.
    if (Thread.joinable())
        Thread.join();
    if (ListenFd >= 0)
        ::close(ListenFd);
}

// Any failure returns with ListenFd still -1 and no thread started, which a test sees through
// Listening().
void ScriptedServer::Start()
{
    const int fd = ::socket(Opts.Ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_storage storage{};
    socklen_t length;
    if (Opts.Ipv6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&storage);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        a6->sin6_port = htons(uint16_t(Opts.Port));
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
        length = sizeof(sockaddr_in6);
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&storage);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a4->sin_port = htons(uint16_t(Opts.Port));
        length = sizeof(sockaddr_in);
    }
    // With port 0 the kernel picks the port during bind; getsockname writes it back into storage,
    // where ListenPort is read from below.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 8) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        ::close(fd);
        return;
    }
    ListenFd = fd;
    ListenPort = Opts.Ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                           : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    // Started last, because Run reads ListenFd without the lock.
    Thread = std::thread([this] { Run(); });
}

void ScriptedServer::Run()
{
    while (!Stop) {
        pollfd p{ListenFd, POLLIN, 0};
        // The short timeout lets the loop look at Stop about every 20 ms while no client comes.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(ListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Blocks until this connection is over; another client meanwhile waits in the listen
        // backlog.
        Serve(fd);
        ::close(fd);
        std::lock_guard lock(Lock);
        Connected = false;
        Changed.notify_all();
    }
}

void ScriptedServer::Serve(int fd)
{
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    BIO* in = nullptr; // what the client sent, for OpenSSL to read
    BIO* out = nullptr; // what OpenSSL wrote, for the socket
    // Holds references to the pointers, not copies, so it frees what is created further down, on
    // every return path. SSL_free also frees the two BIOs, which SSL_set_bio hands over to the SSL
    // object.
    struct Cleanup {
        SSL_CTX*& Ctx;
        SSL*& Ssl;
        ~Cleanup()
        {
            if (Ssl)
                SSL_free(Ssl);
            if (Ctx)
                SSL_CTX_free(Ctx);
        }
    } cleanup{ctx, ssl};

    const bool tls = !CertFile.isEmpty();
    if (tls) {
        ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, QFile::encodeName(CertFile).constData()) != 1
            || SSL_CTX_use_PrivateKey_file(ctx, QFile::encodeName(KeyFile).constData(), SSL_FILETYPE_PEM) != 1) {
            // An unusable certificate or key counts as a failed handshake, so a test finds it in
            // HandshakeFailures().
            ERR_clear_error();
            std::lock_guard lock(Lock);
            ++FailedHandshakes;
            Changed.notify_all();
            return;
        }
        if (Opts.Tls12Only)
            SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        // The callback accepts whatever certificate comes. Without SSL_VERIFY_FAIL_IF_NO_PEER_CERT
        // a client that presents none gets through as well, and its fingerprint stays empty.
        if (Opts.RequestClientCertificate)
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
        ssl = SSL_new(ctx);
        in = BIO_new(BIO_s_mem());
        out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl, in, out);
        SSL_set_accept_state(ssl);
    }

    // OpenSSL never touches the socket: it writes into the memory BIO, and this moves the bytes
    // on. For plain TCP out is null and there is nothing to do.
    auto flush = [&]() -> bool {
        char buffer[16384];
        int n;
        while (out && (n = BIO_read(out, buffer, sizeof buffer)) > 0)
            if (!SendAll(fd, buffer, size_t(n), Stop))
                return false;
        return true;
    };
    // 1 bytes arrived, 0 nothing yet, -1 closed or failed.
    auto receive = [&](int timeoutMs, QByteArray* plain) -> int {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return 0;
        char buffer[16384];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        if (n <= 0)
            return -1;
        if (!tls) {
            plain->append(buffer, n);
            return 1;
        }
        BIO_write(in, buffer, int(n));
        return 1;
    };
    auto send = [&](const QByteArray& bytes) -> bool {
        // A responder with nothing to say returns an empty array; that has to count as success,
        // since a false here ends the connection.
        if (bytes.isEmpty())
            return true;
        if (!tls)
            return SendAll(fd, bytes.constData(), size_t(bytes.size()), Stop);
        if (SSL_write(ssl, bytes.constData(), int(bytes.size())) <= 0) {
            ERR_clear_error();
            return false;
        }
        return flush();
    };

    if (tls) {
        // Long enough for a client that waits on a certificate question.
        const long long deadline = NowMs() + 30000;
        for (;;) {
            const int r = SSL_do_handshake(ssl);
            // Flushed before the result is looked at: the client needs the server's handshake
            // bytes to go on, and an alert should reach it even when the handshake failed.
            const bool flushed = flush();
            if (r == 1 && flushed)
                break;
            // SSL_get_error looks at the error queue, so it has to come before ERR_clear_error.
            const int e = SSL_get_error(ssl, r);
            ERR_clear_error();
            QByteArray unused;
            // Only a wish for more input keeps the handshake going. A receive that times out after
            // 20 ms returns 0 and leads to another round, so Stop and the deadline are checked
            // again.
            if (!flushed || e != SSL_ERROR_WANT_READ || Stop || NowMs() > deadline || receive(20, &unused) < 0) {
                std::lock_guard lock(Lock);
                ++FailedHandshakes;
                Changed.notify_all();
                return;
            }
        }
    }

    QString peerFingerprint;
    if (tls) {
        if (X509* peer = SSL_get1_peer_certificate(ssl)) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int size = 0;
            if (X509_digest(peer, EVP_sha256(), digest, &size) == 1)
                peerFingerprint = QString::fromLatin1(QByteArray(reinterpret_cast<char*>(digest), int(size)).toHex().toUpper());
            // SSL_get1_peer_certificate returns a reference of its own, which has to be given
            // back.
            X509_free(peer);
        }
    }
    QByteArray greeting;
    {
        // All set under one lock, so a test woken by WaitForConnection already sees this client's
        // fingerprint. PartialLine is emptied so that an unfinished line of the previous client
        // isn't joined to the first line of this one; ReceivedLines carries on across connections.
        std::lock_guard lock(Lock);
        PeerFingerprint = peerFingerprint;
        ++ConnectionCount;
        Connected = true;
        PartialLine.clear();
        greeting = Greeting;
        Changed.notify_all();
    }
    if (!send(greeting))
        return;

    // Zero makes the first step due at once: a pause left from an earlier connection doesn't carry
    // over.
    long long nextStepAt = 0;
    while (!Stop) {
        Step step;
        bool haveStep = false;
        {
            // The step is copied and the lock released before any sending, so tests can queue and
            // wait while the socket is slow.
            std::lock_guard lock(Lock);
            if (!Script.empty() && NowMs() >= nextStepAt) {
                step = Script.front();
                haveStep = true;
            }
        }
        if (haveStep) {
            bool ok = true;
            if (step.Close && step.Reset) {
                // Lingering for zero seconds makes the close in Run send an RST instead of the
                // normal end.
                const linger reset{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            } else if (step.Close) {
                if (tls) {
                    SSL_shutdown(ssl);
                    flush();
                }
            } else {
                ok = send(step.Bytes);
                // The pause counts from the end of the send and doesn't stop the reading below. A
                // step with a pause of 200 sent at 1000 makes the next one due at 1200, and as a
                // read waits up to 10 ms it may go out slightly later.
                nextStepAt = NowMs() + step.PauseAfterMs;
            }
            {
                std::lock_guard lock(Lock);
                Script.pop_front();
                Changed.notify_all();
            }
            if (step.Close || !ok)
                return;
            // Steps without a pause go out back to back, before the client is read again.
            continue;
        }

        QByteArray plain;
        // With TLS, bytes that came in with the end of the handshake may already wait in the BIO.
        const bool buffered = tls && (BIO_ctrl_pending(in) > 0 || SSL_pending(ssl) > 0);
        // Data already in the BIO must not wait for the socket, which may stay silent because the
        // client is waiting for an answer.
        const int got = receive(buffered ? 0 : 10, &plain);
        if (got < 0)
            return;
        if (got == 0 && !buffered)
            continue;
        if (tls) {
            char buffer[16384];
            int n;
            // One receive can bring several TLS records, so this reads until OpenSSL has no more
            // to give.
            while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0)
                plain.append(buffer, n);
            const int e = SSL_get_error(ssl, n);
            ERR_clear_error();
            flush();
            if (e == SSL_ERROR_ZERO_RETURN || (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)) {
                // Data that came together with the end of the TLS stream is still recorded and
                // answered.
                if (plain.isEmpty())
                    return;
            }
        }
        QList<QByteArray> lines;
        std::function<QByteArray(const QByteArray&)> responder;
        std::function<QList<Piece>(const QByteArray&)> scriptResponder;
        {
            std::lock_guard lock(Lock);
            ReceivedBytes.append(plain);
            PartialLine.append(plain);
            qsizetype at;
            // Reads needn't end where lines do: "NICK a\r\nUSER" yields the line "NICK a" and
            // keeps "USER" until the rest arrives. A bare LF ends a line too.
            while ((at = PartialLine.indexOf('\n')) >= 0) {
                QByteArray line = PartialLine.left(at);
                PartialLine.remove(0, at + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                ReceivedLines.append(line);
                lines.append(line);
            }
            // Copied so they can run without the lock. A responder may then call Send or Lines
            // itself; with the non-recursive mutex held, that would deadlock.
            responder = Responder;
            scriptResponder = ScriptResponder;
            Changed.notify_all();
        }
        // These answers bypass the script and any pause it is in. With both responders set, all
        // direct answers to this batch go out before the scripted ones are queued.
        if (responder)
            for (const QByteArray& line : lines)
                if (!send(responder(line)))
                    return;
        if (scriptResponder)
            for (const QByteArray& line : lines)
                SendPieces(scriptResponder(line));
    }
}

void ScriptedServer::Send(const QByteArray& bytes, int pauseAfterMs)
{
    std::lock_guard lock(Lock);
    Script.push_back({bytes, pauseAfterMs, false, false});
    Changed.notify_all();
}

void ScriptedServer::SendPieces(const QList<Piece>& pieces)
{
    // One lock for the whole list keeps its pieces together when another thread queues steps too.
    std::lock_guard lock(Lock);
    for (const Piece& piece : pieces)
        Script.push_back({piece.Bytes, piece.PauseAfterMs, piece.Close, piece.Reset});
    Changed.notify_all();
}

void ScriptedServer::ClearScript()
{
    std::lock_guard lock(Lock);
    Script.clear();
    Changed.notify_all();
}

void ScriptedServer::CloseConnection()
{
    std::lock_guard lock(Lock);
    Script.push_back({QByteArray(), 0, true, false});
    Changed.notify_all();
}

void ScriptedServer::ResetConnection()
{
    std::lock_guard lock(Lock);
    Script.push_back({QByteArray(), 0, true, true});
    Changed.notify_all();
}

QString ScriptedServer::ClientCertificateFingerprint() const
{
    std::lock_guard lock(Lock);
    return PeerFingerprint;
}

void ScriptedServer::SetGreeting(const QByteArray& bytes)
{
    std::lock_guard lock(Lock);
    // Serve copies the greeting once a connection is up, so a change affects only later
    // connections.
    Greeting = bytes;
}

void ScriptedServer::SetScriptResponder(std::function<QList<Piece>(const QByteArray&)> responder)
{
    std::lock_guard lock(Lock);
    ScriptResponder = std::move(responder);
}

void ScriptedServer::SetResponder(std::function<QByteArray(const QByteArray&)> responder)
{
    std::lock_guard lock(Lock);
    Responder = std::move(responder);
}

// Evaluates pred with Lock held, so pred must read the members directly and not call a method that
// locks. On a timeout the result is that of a last check of pred.
template <class Pred>
bool ScriptedServer::WaitUntil(int timeoutMs, Pred pred) const
{
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

bool ScriptedServer::WaitForConnection(int timeoutMs, int count) const
{
    // The count runs over the server's whole life: to wait for a reconnect after the first client,
    // pass 2.
    return WaitUntil(timeoutMs, [&] { return ConnectionCount >= count; });
}

int ScriptedServer::WaitForLine(const QByteArray& needle, int timeoutMs, int from) const
{
    return WaitForLineMatching([&](const QByteArray& line) { return line.contains(needle); }, timeoutMs, from);
}

int ScriptedServer::WaitForLineMatching(const std::function<bool(const QByteArray&)>& match, int timeoutMs,
                                        int from) const
{
    int found = -1;
    WaitUntil(timeoutMs, [&] {
        // Each wake-up searches again from the start index, with match called under the lock. To
        // look for a later line, pass the returned index plus one: after a hit at 4, search from
        // 5. ClearReceived starts the numbering over at 0.
        for (int i = std::max(from, 0); i < ReceivedLines.size(); ++i)
            if (match(ReceivedLines[i])) {
                found = i;
                return true;
            }
        return false;
    });
    return found;
}

bool ScriptedServer::WaitForDisconnect(int timeoutMs) const
{
    // Also true at once before any client has connected, so wait for the connection first.
    return WaitUntil(timeoutMs, [&] { return !Connected; });
}

bool ScriptedServer::WaitSent(int timeoutMs) const
{
    // A step stays queued while it is being sent, so an empty queue means the last one was carried
    // out or its send failed. The pause after the last step isn't waited for.
    return WaitUntil(timeoutMs, [&] { return Script.empty(); });
}

QList<QByteArray> ScriptedServer::Lines() const
{
    std::lock_guard lock(Lock);
    return ReceivedLines;
}

QByteArray ScriptedServer::Received() const
{
    std::lock_guard lock(Lock);
    return ReceivedBytes;
}

void ScriptedServer::ClearReceived()
{
    std::lock_guard lock(Lock);
    ReceivedLines.clear();
    ReceivedBytes.clear();
    // An unfinished line loses its beginning here; what follows is recorded as a line without it.
    PartialLine.clear();
}

int ScriptedServer::Connections() const
{
    std::lock_guard lock(Lock);
    return ConnectionCount;
}

int ScriptedServer::HandshakeFailures() const
{
    std::lock_guard lock(Lock);
    return FailedHandshakes;
}

bool ScriptedServer::ClientConnected() const
{
    std::lock_guard lock(Lock);
    return Connected;
}
